/*
 * Builds the name and user info of each distributed post, sends such a post, and turns a payload
 * into JSON. The builders only return a value; nothing leaves the process until post() is called
 * with it. Value kinds matter as much as keys, since the receiver sees each value with its D-Bus
 * type.
 */
#include "viewer/core/HLVNotificationPayloads.h"

#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNotificationNames.h"

namespace viewer {

namespace HLVNotificationPayloads {

namespace N = HLVNotificationNames;

namespace {

// The user info is None, yet a listener on the bus still receives an empty dictionary.
HLVNotificationPost bare(const char* name) {
  return {name, PropertyList()};
}

}  // namespace

HLVNotificationPost sleepState(bool sleepModeDisabled) {
  PropertyList info = PropertyList::dict();
  // Text and not a Boolean: true is sent as "1".
  info.set("sleep", sleepModeDisabled ? "1" : "0");
  return {N::sleepState, info};
}

HLVNotificationPost suiteLaunch(bool launchWithSystem) {
  PropertyList info = PropertyList::dict();
  info.set("suite_launch", launchWithSystem);
  return {N::suiteLaunch, info};
}

HLVNotificationPost allowMacLogin() {
  return bare(N::allowMacLogin);
}

HLVNotificationPost enableBothHost(const std::string& connectionType) {
  PropertyList info = PropertyList::dict();
  info.set("CONNECTION_TYPE", connectionType);
  return {N::enableBothHost, info};
}

HLVNotificationPost enableHalvaneService() {
  return bare(N::enableHalvaneService);
}

HLVNotificationPost disableHalvaneService(bool isInstantAccess) {
  PropertyList info = PropertyList::dict();
  // A number, 1 or 0: what the suite has always read here.
  info.set("isInstantAccess", PropertyList::integer(isInstantAccess ? 1 : 0));
  return {N::disableHalvaneService, info};
}

HLVNotificationPost stopCurrentSession() {
  return bare(N::stopCurrentSession);
}

HLVNotificationPost startDownload() {
  return bare(N::startDownload);
}

HLVNotificationPost hostDetailsUpdate(const std::string& configureGroupId) {
  PropertyList info = PropertyList::dict();
  info.set("configureGroupId", configureGroupId);
  return {N::hostDetailsUpdate, info};
}

HLVNotificationPost notconfigured() {
  return bare(N::notconfigured);
}

HLVNotificationPost loggedState() {
  return bare(N::loggedState);
}

// For "  host a \n" the first kept character is at 2 and the last at 7, so substr(2, 6) gives
// "host a". A name of blanks only becomes empty.
HLVNotificationPost halvaneConnectionAborted(const std::string& hostName, const Text& machineId) {
  const char* blanks = " \t\n\r\v\f";
  const auto first = hostName.find_first_not_of(blanks);
  const std::string trimmed =
      first == std::string::npos
          ? std::string()
          : hostName.substr(first, hostName.find_last_not_of(blanks) - first + 1);
  PropertyList info = PropertyList::dict();
  info.set(HLVConstants::InstantAccess::hostNameKey, trimmed);
  // An empty id is left out like a missing one, so a receiver never sees an empty "machine_id".
  if (machineId && !machineId->empty())
    info.set("machine_id", *machineId);
  return {N::halvaneConnectionAborted, info};
}

}  // namespace HLVNotificationPayloads

void post(const HLVNotificationPost& notification) {
  platform::notify::DistributedCenter::shared().post(notification.name, {}, notification.userInfo);
}

// Recurses into containers; one item without a JSON form, at any depth, gives nullopt and not a
// shorter result.
std::optional<nlohmann::json> payloadToJson(const platform::store::PropertyList& value) {
  using Kind = platform::store::PropertyList::Kind;
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added.
  switch (value.kind()) {
    case Kind::String:
      return nlohmann::json(*value.asString());
    case Kind::Integer:
      return nlohmann::json(*value.asInteger());
    case Kind::Real:
      return nlohmann::json(*value.asReal());
    case Kind::Boolean:
      return nlohmann::json(*value.asBoolean());
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : *value.asArray()) {
        auto j = payloadToJson(item);
        if (!j)
          return std::nullopt;
        out.push_back(std::move(*j));
      }
      return out;
    }
    case Kind::Dict: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : *value.asDict()) {
        auto j = payloadToJson(item);
        if (!j)
          return std::nullopt;
        out[key] = std::move(*j);
      }
      return out;
    }
    // None fails as well, so the payload of a post made by bare() has no JSON, while an empty
    // dictionary gives {}.
    case Kind::None:
    case Kind::Date:
    case Kind::Data:
      break;
  }
  return std::nullopt;
}

}  // namespace viewer
