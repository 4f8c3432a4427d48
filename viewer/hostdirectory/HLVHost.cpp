/*
 * Ties the members of three records to the names they have on the wire, and gives a host its icon
 * name and an unselected copy. The coders work from the tables returned by fields(), so a member
 * that is not listed there is neither read nor written.
 */
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer {

// The table is built on the first call and kept for the life of the program, so the returned
// reference stays valid. The members for local list state are left out on purpose, which keeps
// them off the wire.
const record::FieldTable<HLVHost>& HLVHost::fields() {
  static const auto table = [] {
    record::FieldTable<HLVHost> t;
    t.add("host_register_time", &HLVHost::host_register_time)
        .add("group_info", &HLVHost::group_info)
        .add("flag5", &HLVHost::flag5)
        .add("flag4", &HLVHost::flag4)
        .add("flag3", &HLVHost::flag3)
        .add("flag2", &HLVHost::flag2)
        .add("flag1", &HLVHost::flag1)
        .add("viewer_last_session_time", &HLVHost::viewer_last_session_time)
        .add("host_type", &HLVHost::host_type)
        .add("viewer_session_close_time", &HLVHost::viewer_session_close_time)
        .add("reconnect_flag", &HLVHost::reconnect_flag)
        .add("wol", &HLVHost::wol)
        .add("host_os_version", &HLVHost::host_os_version)
        .add("remotedata_status", &HLVHost::remotedata_status)
        .add("block", &HLVHost::block)
        .add("host_ip", &HLVHost::host_ip)
        .add("comments", &HLVHost::comments)
        .add("viewer_ip", &HLVHost::viewer_ip)
        .add("host_os", &HLVHost::host_os)
        .add("machine_id", &HLVHost::machine_id)
        .add("host_status", &HLVHost::host_status)
        .add("version", &HLVHost::version)
        .add("proxy", &HLVHost::proxy)
        .add("host_name", &HLVHost::host_name)
        .add("viewer_username", &HLVHost::viewer_username)
        .add("username", &HLVHost::username);
    return t;
  }();
  return table;
}

const record::FieldTable<HLDeleteCommentsRequest>& HLDeleteCommentsRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLDeleteCommentsRequest> t;
    t.add("token", &HLDeleteCommentsRequest::token)
        .add("username", &HLDeleteCommentsRequest::username)
        .add("machineId", &HLDeleteCommentsRequest::machineId);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVStopProgressHost>& HLVStopProgressHost::fields() {
  static const auto table = [] {
    record::FieldTable<HLVStopProgressHost> t;
    t.add("id", &HLVStopProgressHost::id)
        .add("hostName", &HLVStopProgressHost::hostName)
        .add("sessionType", &HLVStopProgressHost::sessionType);
    return t;
  }();
  return table;
}

// Joins a system prefix and a presence suffix: host_os "2" with host_status "2" gives
// "mac_insession", and "6" with "0" gives "linux_offline".
std::string HLVHost::hostIcon() const {
  const auto prefix = [&]() -> const char* {
    // An absent optional never equals a text, so a missing field falls through to nullptr just
    // like an unknown code.
    if (host_os == "1")
      return "win";
    if (host_os == "2")
      return "mac";
    if (host_os == "6")
      return "linux";
    return nullptr;
  }();
  const auto state = [&]() -> const char* {
    if (host_status == "0")
      return "_offline";
    if (host_status == "1")
      return "_online";
    if (host_status == "2")
      return "_insession";
    return nullptr;
  }();
  // One unknown half replaces the whole name: host_os "1" with host_status "5" gives "mac_online",
  // not a "win" icon.
  if (!prefix || !state)
    return "mac_online";
  return std::string(prefix) + state;
}

HLVHost HLVHost::copy() const {
  HLVHost c = *this;
  // Only the selection is cleared; progress state is copied along. The copy still equals its
  // original, since hosts compare by name.
  c.isSelected = false;
  return c;
}

}  // namespace viewer
