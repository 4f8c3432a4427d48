#include "viewer/core/HLVNotificationPayloads.h"

#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVNotificationNames.h"

namespace viewer {

namespace HLVNotificationPayloads {

namespace N = HLVNotificationNames;
namespace HL = HLVConstants::HostList;

namespace {

void setIf(PropertyList& dict, const char* key, const Text& value) {
  if (value)
    dict.set(key, *value);
}

HLVNotificationPost bare(const char* name) {
  return {name, PropertyList()};
}

}  // namespace

PropertyList broadcastEnvelope(const HLVBroadcastTarget& target, PropertyList details) {
  PropertyList envelope = PropertyList::dict();
  envelope.set(HL::messageTypeKey, "MESSAGE_TO");
  setIf(envelope, HL::toMachineIdKey, target.machineId);
  setIf(envelope, HL::toUserNameKey, target.username);
  envelope.set(HL::messageDetailsKey, details.isDict() ? std::move(details) : PropertyList::dict());
  return envelope;
}

HLVNotificationPost sleepState(bool sleepModeDisabled) {
  PropertyList info = PropertyList::dict();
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
  info.set("isInstantAccess", isInstantAccess);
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

HLVNotificationPost endSession(const HLVBroadcastTarget& target,
                               const Text& hostdesc,
                               const Text& computerName) {
  PropertyList details = PropertyList::dict();
  setIf(details, HL::hostDescKey, hostdesc);
  setIf(details, HL::computerNameKey, computerName);
  details.set(HL::typeKey, HL::endSession);
  return {N::endSession, broadcastEnvelope(target, details)};
}

HLVNotificationPost restartHost(const HLVBroadcastTarget& target,
                                std::int64_t rtype,
                                const Text& hostdesc,
                                const Text& viewerPT) {
  PropertyList details = PropertyList::dict();
  details.set("rtype", PropertyList::integer(rtype));
  setIf(details, HL::hostDescKey, hostdesc);
  details.set(HL::typeKey, "RemoteReboot");
  setIf(details, HL::viewerPTKey, viewerPT);
  return {N::restartHost, broadcastEnvelope(target, details)};
}

HLVNotificationPost removeHostFromSuiteBroadcast(const HLVBroadcastTarget& target,
                                                 const Text& machineId,
                                                 const Text& hostdesc,
                                                 const Text& viewerPT) {
  PropertyList details = PropertyList::dict();
  setIf(details, HL::mechineIdKey, machineId);
  setIf(details, HL::hostDescKey, hostdesc);
  details.set(HL::typeKey, "HostRemoved");
  setIf(details, HL::viewerPTKey, viewerPT);
  PropertyList info = PropertyList::dict();
  info.set(HL::hlvBroadCastMessageKey, broadcastEnvelope(target, details));
  return {N::removeHostFromSuite, info};
}

HLVNotificationPost removeHostFromSuiteMessage(const Text& machineId) {
  PropertyList details = PropertyList::dict();
  setIf(details, HL::mechineIdKey, machineId);
  PropertyList message = PropertyList::dict();
  message.set(HL::messageTypeKey, "REMOVE_HOST");
  message.set(HL::detailsKey, details);
  PropertyList info = PropertyList::dict();
  info.set(HL::hlvMessageKey, message);
  return {N::removeHostFromSuite, info};
}

namespace {
PropertyList renameDetails(const Text& hostdesc, const std::string& newName, const Text& viewerPT) {
  PropertyList details = PropertyList::dict();
  setIf(details, HL::hostDescKey, hostdesc);
  details.set(HL::newNameKey, newName);
  details.set(HL::typeKey, HL::updateName);
  setIf(details, HL::viewerPTKey, viewerPT);
  return details;
}
}  // namespace

HLVNotificationPost renameHost(const HLVBroadcastTarget& target,
                               const Text& hostdesc,
                               const std::string& newName,
                               const Text& viewerPT) {
  PropertyList info = PropertyList::dict();
  info.set(HL::hlvBroadCastMessageKey,
           broadcastEnvelope(target, renameDetails(hostdesc, newName, viewerPT)));
  return {N::renameHost, info};
}

HLVNotificationPost selfRename(const Text& hostdesc,
                               const std::string& newName,
                               const Text& viewerPT) {
  return {N::selfRename, renameDetails(hostdesc, newName, viewerPT)};
}

HLVNotificationPost selfKeySet(const Text& hostdesc, const Text& personalKey) {
  PropertyList info = PropertyList::dict();
  setIf(info, HL::hostDescKey, hostdesc);
  info.set(HL::typeKey, HL::personalKey);
  info.set(HL::pkKeySet, base64EncodedString(personalKey.value_or("")).value_or(""));
  return {N::selfKeySet, info};
}

HLVNotificationPost sendNotificationToServiceBroadcatWol(const Text& wolData) {
  PropertyList info = PropertyList::dict();
  info.set(HL::typeKey, HLVConstants::WSSConnection::type::wolDetails);
  setIf(info, "wolData", wolData);
  return {N::sendNotificationToServiceBroadcatWol, info};
}

HLVNotificationPost uninstallAction() {
  return bare(N::uninstallAction);
}

HLVNotificationPost halvaneConnectionAborted(const std::string& hostName, const Text& machineId) {
  const char* blanks = " \t\n\r\v\f";
  const auto first = hostName.find_first_not_of(blanks);
  const std::string trimmed =
      first == std::string::npos
          ? std::string()
          : hostName.substr(first, hostName.find_last_not_of(blanks) - first + 1);
  PropertyList info = PropertyList::dict();
  info.set(HLVConstants::InstantAccess::hostNameKey, trimmed);
  if (machineId && !machineId->empty())
    info.set("machine_id", *machineId);
  return {N::halvaneConnectionAborted, info};
}

}  // namespace HLVNotificationPayloads

void post(const HLVNotificationPost& notification) {
  platform::notify::DistributedCenter::shared().post(notification.name, {}, notification.userInfo);
}

std::optional<nlohmann::json> payloadToJson(const platform::store::PropertyList& value) {
  using Kind = platform::store::PropertyList::Kind;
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
    case Kind::None:
    case Kind::Date:
    case Kind::Data:
      break;
  }
  return std::nullopt;
}

}  // namespace viewer
