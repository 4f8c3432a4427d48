#pragma once
// The host directory's host record and the two small records that name a host: what the
// broker says about one computer of the account, the comment-deletion body, and the
// session program's stop-progress payload.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "viewer/core/HLVEnums.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

// One computer of the account. Every coded field is a text kept as the broker sent it;
// the host list interprets a few of them (host_status "0"/"1"/"2", host_os, wol).
struct HLVHost {
  std::optional<std::string> host_register_time;
  std::optional<std::string> group_info;
  std::optional<std::string> flag5;
  std::optional<std::string> flag4;
  std::optional<std::string> flag3;
  std::optional<std::string> flag2;
  std::optional<std::string> flag1;
  std::optional<std::string> viewer_last_session_time;
  std::optional<std::string> host_type;
  std::optional<std::string> viewer_session_close_time;
  std::optional<std::string> reconnect_flag;
  std::optional<std::string> wol;
  std::optional<std::string> host_os_version;
  std::optional<std::string> remotedata_status;
  std::optional<std::string> block;
  std::optional<std::string> host_ip;
  std::optional<std::string> comments;
  std::optional<std::string> viewer_ip;
  std::optional<std::string> host_os;
  std::optional<std::string> machine_id;
  std::optional<std::string> host_status;
  std::optional<std::string> version;
  std::optional<std::string> proxy;
  std::optional<std::string> host_name;
  std::optional<std::string> viewer_username;
  std::optional<std::string> username;

  // Local state of the lists that show the host; never coded.
  bool isActionInProgress = false;
  HLVConstants::HostList::HLVHostConnectionType connectionInProgressType =
      HLVConstants::HostList::HLVHostConnectionType::notInProgress;
  bool isSelected = false;

  static const record::FieldTable<HLVHost>& fields();

  // The image standing for the host's system and presence.
  std::string hostIcon() const;
  // An independent copy, never selected.
  HLVHost copy() const;

  // A host is known by its name: lists find, replace and de-duplicate hosts by it.
  bool operator==(const HLVHost& other) const { return host_name == other.host_name; }
};

// Body of the comment-deletion call (multipart).
struct HLDeleteCommentsRequest {
  std::optional<std::string> token;
  std::optional<std::string> username;
  std::optional<std::string> machineId;

  static const record::FieldTable<HLDeleteCommentsRequest>& fields();
  bool operator==(const HLDeleteCommentsRequest&) const = default;
};

// What the session program says when a row's progress is to stop.
struct HLVStopProgressHost {
  std::optional<std::string> id;
  std::optional<std::string> hostName;
  std::optional<std::string> sessionType;

  static const record::FieldTable<HLVStopProgressHost>& fields();
  bool operator==(const HLVStopProgressHost&) const = default;
};

}  // namespace viewer

template <>
struct std::hash<viewer::HLVHost> {
  std::size_t operator()(const viewer::HLVHost& h) const noexcept {
    return std::hash<std::optional<std::string>>{}(h.host_name);
  }
};
