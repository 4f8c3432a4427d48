#pragma once
// Builders of the distributed notifications the main program posts: each fixes its
// payload's keys and kinds, so that the host-side suite and the session program always
// read the same form. Payloads are never logged (one of them carries a personal key).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/store/PropertyList.h"

namespace viewer {

struct HLVNotificationPost {
  std::string name;
  platform::store::PropertyList userInfo;  // None: posted without user info
};

// The host a request is meant for: each absent field leaves its key out.
struct HLVBroadcastTarget {
  std::optional<std::string> machineId;  // "to_machine_id"
  std::optional<std::string> username;   // "to_username"
};

namespace HLVNotificationPayloads {

using platform::store::PropertyList;
using Text = std::optional<std::string>;

// The broadcast envelope: "message_type" = "MESSAGE_TO", the target's keys when known, and
// "message_details" = details.
PropertyList broadcastEnvelope(const HLVBroadcastTarget& target, PropertyList details);

HLVNotificationPost sleepState(bool sleepModeDisabled);
HLVNotificationPost suiteLaunch(bool launchWithSystem);
HLVNotificationPost allowMacLogin();
// connectionType: "Unattended" or "Instant".
HLVNotificationPost enableBothHost(const std::string& connectionType);
HLVNotificationPost enableHalvaneService();
HLVNotificationPost disableHalvaneService(bool isInstantAccess);
HLVNotificationPost stopCurrentSession();
HLVNotificationPost startDownload();
HLVNotificationPost hostDetailsUpdate(const std::string& configureGroupId);
HLVNotificationPost notconfigured();
HLVNotificationPost loggedState();
HLVNotificationPost endSession(const HLVBroadcastTarget& target,
                               const Text& hostdesc,
                               const Text& computerName);
HLVNotificationPost restartHost(const HLVBroadcastTarget& target,
                                std::int64_t rtype,
                                const Text& hostdesc,
                                const Text& viewerPT);
// The two posts of one removal, in order; the caller waits a second between them.
HLVNotificationPost removeHostFromSuiteBroadcast(const HLVBroadcastTarget& target,
                                                 const Text& machineId,
                                                 const Text& hostdesc,
                                                 const Text& viewerPT);
HLVNotificationPost removeHostFromSuiteMessage(const Text& machineId);
HLVNotificationPost renameHost(const HLVBroadcastTarget& target,
                               const Text& hostdesc,
                               const std::string& newName,
                               const Text& viewerPT);
HLVNotificationPost selfRename(const Text& hostdesc,
                               const std::string& newName,
                               const Text& viewerPT);
// The key travels as Base64 of its UTF-8 bytes (of the empty text when there is none).
HLVNotificationPost selfKeySet(const Text& hostdesc, const Text& personalKey);
HLVNotificationPost sendNotificationToServiceBroadcatWol(const Text& wolData);
HLVNotificationPost uninstallAction();
// hostName is trimmed of blanks and line breaks at both ends. The machine id (when given and
// not empty) tells the session which of two computers named alike is meant; a session
// program that finds none compares the name.
HLVNotificationPost halvaneConnectionAborted(const std::string& hostName, const Text& machineId);

}  // namespace HLVNotificationPayloads

// Posts on the process's distributed centre (the user's session bus).
void post(const HLVNotificationPost& notification);

// A payload as JSON, kinds kept: text as strings, integers as integers, Booleans as
// Booleans, reals as numbers, dictionaries and arrays as such; data and dates have no JSON
// form and make the whole conversion fail. The form records decode from.
std::optional<nlohmann::json> payloadToJson(const platform::store::PropertyList& value);

}  // namespace viewer
