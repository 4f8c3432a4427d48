/*
 * Reads the deployment values from the build settings, builds the pop-over and group lists from
 * localised keys, and fills the version into log file names. The settings are asked on each call
 * and the lists are built afresh, so callers own what they get. An environment variable can take
 * the place of the broker setting.
 */
#include "viewer/core/HLVConstants.h"

#include <cstdlib>

#include "platform/system/Settings.h"

namespace viewer::HLVConstants {

namespace {

// Keeps the order of the keys, so the entries of a list stand as written at the call.
std::vector<std::string> texts(std::initializer_list<HLVLocalizedKey> keys) {
  std::vector<std::string> out;
  for (const HLVLocalizedKey& k : keys)
    out.push_back(k.text());
  return out;
}

}  // namespace

std::string broker1() {
  // Tests and the demo point instant access at a broker on loopback, which needs a port:
  // the back end's ":"-separated answers cannot carry one.
  if (const char* v = std::getenv("HALVANE_BROKER1"); v && *v)
    return v;
  // Also reached when the variable is set but empty.
  return platform::Settings::broker1();
}
std::string AES_KEY() {
  return platform::Settings::aesKey();
}
std::string holePunchingID() {
  return platform::Settings::holePunchingId();
}
std::string InstantAccess::instantAccessKey() {
  return platform::Settings::instantAccessKey();
}

std::string ErrorReport::withLoggerVersion(const std::string& name) {
  const auto at = name.find("%@");
  if (at == std::string::npos)
    return name;
  // Only the first "%@" is replaced: "HalvaneHost%@.log" becomes "HalvaneHost7.log". The 2 skips
  // the placeholder itself.
  return name.substr(0, at) + loggerVersion + name.substr(at + 2);
}

std::vector<std::string> PopOver::groupsDataSource() {
  return texts({PopOver::groups, PopOver::online, PopOver::inSession, PopOver::offline});
}
std::vector<std::string> PopOver::withoutGroupsDataSource() {
  return texts({PopOver::allComputers, PopOver::online, PopOver::inSession, PopOver::offline});
}
std::vector<std::string> PopOver::upgradeDataSource() {
  return texts({StatusBar::oneDay, StatusBar::twoDay, StatusBar::threeDay, StatusBar::fourDay,
                StatusBar::fiveDay, StatusBar::tenDay, StatusBar::fifteenDay});
}
std::vector<std::string> PopOver::logoutDataSource() {
  return texts({MainwindowConstants::sendErrorReport, PopOver::logut});
}
std::vector<std::string> Groups::allGroupsTitleArray() {
  return texts({Groups::allGroups});
}

}  // namespace viewer::HLVConstants
