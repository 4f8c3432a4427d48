#pragma once
// Bodies of the e-mail alert calls (form text) and of the group calls (multipart), with the
// values each call puts into them.
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVRecord.h"

namespace viewer {

struct HLVEmailAlertRequest {
  std::optional<std::string> token;
  std::optional<std::string> proxy_topic;
  std::optional<std::string> computer_name;
  std::optional<std::string> new_computer_name;
  std::optional<std::string> moved_from_group;
  std::optional<std::string> moved_to_group;
  std::optional<std::string> viewer_pt;

  static const record::FieldTable<HLVEmailAlertRequest>& fields();
  bool operator==(const HLVEmailAlertRequest&) const = default;

  // An alert the main program composes itself: viewer_pt carries the account's proxy topic
  // too. The move alert's computer_name is the moved computers' names joined by ",".
  static HLVEmailAlertRequest own(std::optional<std::string> token,
                                  std::optional<std::string> proxyTopic,
                                  std::optional<std::string> computerName);
  static HLVEmailAlertRequest move(std::optional<std::string> token,
                                   std::optional<std::string> proxyTopic,
                                   const std::vector<std::string>& computerNames,
                                   std::string movedFromGroup,
                                   std::string movedToGroup);
};

// Body of the create, delete and move group calls.
struct HLVCreateGroupRequest {
  std::optional<std::string> group_name;
  std::optional<std::string> proxy_topic;
  std::optional<std::string> token;
  std::optional<std::string> mch;

  static const record::FieldTable<HLVCreateGroupRequest>& fields();
  bool operator==(const HLVCreateGroupRequest&) const = default;

  // Create sends an empty mch, delete none, move the machine ids joined by "," (no spaces).
  static HLVCreateGroupRequest create(std::string groupName,
                                      std::string proxyTopic,
                                      std::string token);
  static HLVCreateGroupRequest remove(std::string groupName,
                                      std::string proxyTopic,
                                      std::string token);
  static HLVCreateGroupRequest move(std::string toGroup,
                                    std::string proxyTopic,
                                    std::string token,
                                    const std::vector<std::string>& machineIds);
};

// Body of the rename group call; mch is always an empty text.
struct HLVRenameGroupRequest {
  std::optional<std::string> oldgroup_name;
  std::optional<std::string> newgroup_name;
  std::optional<std::string> proxy_topic;
  std::optional<std::string> token;
  std::optional<std::string> mch;

  static const record::FieldTable<HLVRenameGroupRequest>& fields();
  bool operator==(const HLVRenameGroupRequest&) const = default;

  static HLVRenameGroupRequest rename(std::string oldName,
                                      std::string newName,
                                      std::string proxyTopic,
                                      std::string token);
};

// The texts joined by "," with nothing between them.
std::string joinedByComma(const std::vector<std::string>& texts);

}  // namespace viewer
