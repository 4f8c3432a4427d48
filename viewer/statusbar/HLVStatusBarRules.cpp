/*
 * Works out menu visibility, a version verdict and a calendar moment from its arguments, apart
 * from the localised texts and the local time zone it looks up. It keeps no state: the caller
 * gathers the inputs and acts on the answer. Versions are split into digit strings and compared as
 * text, so no component is too long to compare.
 */
#include "viewer/statusbar/HLVStatusBarRules.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "viewer/core/HLVLocalizedKeys.h"

namespace viewer::statusbar {

namespace {

// The user type must match exactly, including case; a missing type counts as not allowed.
bool mayHostAccess(const MenuInputs& in) {
  return in.loggedIn && in.mainWindowVisible && in.userType &&
         (*in.userType == "User" || *in.userType == "Super Admin");
}

// The components as digit strings without leading zeros; nothing when one is not a
// whole number.
std::optional<std::vector<std::string>> components(const std::string& text) {
  if (text.empty() || text.size() > 256)
    return std::nullopt;
  std::vector<std::string> out;
  std::string current;
  // Closes one component: "007" is stored as "7", and "0" as an empty string, the same value
  // compareVersions() uses for a missing component. An empty component fails, as in ".1".
  auto finish = [&]() -> bool {
    if (current.empty())
      return false;
    const auto first = current.find_first_not_of('0');
    out.push_back(first == std::string::npos ? std::string() : current.substr(first));
    current.clear();
    return true;
  };
  for (char c : text) {
    if (c == '.') {
      if (!finish())
        return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      current.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  // The last component has no dot after it, so it is closed here; "1.2." fails at this point.
  if (!finish())
    return std::nullopt;
  return out;
}

// -1, 0, 1 for two digit strings without leading zeros, of any length.
int compareNumbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger: "10" beats "9". At equal length, text
  // order is number order.
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

MenuState validateMenu(const MenuInputs& in) {
  MenuState s;
  s.launch.hidden = in.mainWindowVisible;
  s.launch.enabled = !in.mainWindowVisible;
  // At most one of the two entries shows; without host access both are hidden.
  const bool enable = !in.configured && mayHostAccess(in);
  const bool disable = in.configured && mayHostAccess(in);
  s.enable = {!enable, enable};
  s.disable = {!disable, disable};
  return s;
}

VersionOrder compareVersions(const std::string& own, const std::string& latest) {
  const auto a = components(own);
  const auto b = components(latest);
  if (!a || !b)
    return VersionOrder::noNumber;
  const std::size_t n = std::max(a->size(), b->size());
  // The first difference decides. For 1.2 against 1.2.0 the third pair is two empty strings, so
  // the versions are equal.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string x = i < a->size() ? (*a)[i] : std::string();
    const std::string y = i < b->size() ? (*b)[i] : std::string();
    const int c = compareNumbers(x, y);
    if (c != 0)
      return c < 0 ? VersionOrder::older : VersionOrder::sameOrNewer;
  }
  return VersionOrder::sameOrNewer;
}

double reminderDelay(const std::string& choice) {
  namespace S = HLVConstants::StatusBar;
  const std::pair<const HLVLocalizedKey*, double> table[] = {
      {&S::oneDay, 86400},    {&S::twoDay, 172800},  {&S::threeDay, 259200},
      {&S::fourDay, 345600},  {&S::fiveDay, 432000}, {&S::tenDay, 864000},
      {&S::fifteenDay, 1296000},
  };
  // Matches against the texts of the current language, so the choice must come from the same
  // language.
  for (const auto& [key, seconds] : table)
    if (choice == key->text())
      return seconds;
  return 86400;
}

std::optional<ReminderMoment> reminderMoment(std::chrono::system_clock::time_point now,
                                             double delaySeconds) {
  // NaN and infinity have no integer tick count, so they must not reach the cast below.
  if (!std::isfinite(delaySeconds))
    return std::nullopt;
  const auto then = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(delaySeconds));
  const std::time_t t = std::chrono::system_clock::to_time_t(then);
  std::tm tm{};
  if (!localtime_r(&t, &tm))
    return std::nullopt;
  // tm counts months from 0 and years from 1900: tm_mon 2 and tm_year 125 become 3 and 2025.
  return ReminderMoment{tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                        tm.tm_hour, tm.tm_min,     tm.tm_sec};
}

}  // namespace viewer::statusbar
