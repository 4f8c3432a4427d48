#pragma once
// The group records: a group as the web service lists it, the group fetch's query, the
// answer of the group calls, and the broker's group-update message with its inner change.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVRecord.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVRealCodec.h"

namespace viewer {

struct HLVHostGroup {
  std::optional<std::string> team_name;
  std::optional<std::string> team_id;
  std::optional<std::string> team_creator_id;
  std::optional<std::int64_t> team_owner_id;
  std::optional<double> create_date;
  std::optional<double> modified_date;
  std::optional<std::int64_t> team_user;
  std::optional<std::int64_t> team_computer;

  // Local state, never coded: the group's computers as the directory merged them, and
  // its row's expansion and selection.
  std::optional<std::vector<HLVHost>> hosts;
  bool isExpanded = false;
  bool isSelected = false;

  static const record::FieldTable<HLVHostGroup>& fields();
  // A deep copy: its hosts are copies too (unselected); the group keeps its own marks.
  HLVHostGroup copy() const;
  // The group's own fields and marks, without its computers (none are copied).
  HLVHostGroup withoutHosts() const;
  bool operator==(const HLVHostGroup&) const = default;
};

// Query of the group fetch.
struct HLVHostGroupRequest {
  std::optional<std::string> token;
  std::optional<std::string> proxy_topic;

  static const record::FieldTable<HLVHostGroupRequest>& fields();
  bool operator==(const HLVHostGroupRequest&) const = default;
};

// Payload of the create, rename and delete group answers.
struct HLVGroupUpdateResponse {
  std::optional<HLVHostGroup> group_info;
  std::optional<std::string> machine_desc;
  std::optional<std::string> desc;

  static const record::FieldTable<HLVGroupUpdateResponse>& fields();
  bool operator==(const HLVGroupUpdateResponse&) const = default;
};

// One group change pushed by the broker ("ADD", "RENAME", "DELETE").
struct HLVGroupUpdateWSSResponse {
  std::optional<std::string> op;
  std::optional<std::string> team_name;
  std::optional<std::string> team_id;
  std::optional<std::int64_t> team_user;
  std::optional<std::int64_t> team_computer;
  std::optional<std::string> team_oldname;

  static const record::FieldTable<HLVGroupUpdateWSSResponse>& fields();
  bool operator==(const HLVGroupUpdateWSSResponse&) const = default;
};

// The outer form of a group-update message: group_info is the change as JSON text.
struct HLVGroupUpdateWSServiceResponse {
  std::optional<std::string> type;
  std::optional<std::string> group_info;

  static const record::FieldTable<HLVGroupUpdateWSServiceResponse>& fields();
  bool operator==(const HLVGroupUpdateWSServiceResponse&) const = default;
};

}  // namespace viewer
