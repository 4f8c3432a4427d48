#pragma once
// Builders of the distributed notifications the main program posts: each fixes its
// payload's keys and kinds, so that the host-side suite and the session program always
// read the same form, and every poster uses them. The messages a computer also gets
// through the broker (end session, restart, removal, rename, personal key, wake) are made
// once, as the broker's JSON, by the host commands; their posts carry that JSON as is. Payloads are never logged (one of them carries a personal key).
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

namespace HLVNotificationPayloads {

using platform::store::PropertyList;
using Text = std::optional<std::string>;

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
