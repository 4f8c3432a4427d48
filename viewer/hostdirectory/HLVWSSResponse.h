#pragma once
// The broker's host-list messages. One message is a flat JSON object carrying the keys of
// several records at once: the dispatcher reads it as HLVWSSResponse for its type and again
// as the record of that type, each read taking the keys it knows.
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer {

struct HLVWSSResponse {
  std::optional<std::string> type;
  std::optional<std::vector<HLVHost>> host_details;
  std::optional<std::string> requested_user;
  std::optional<std::string> wolData;
  std::optional<std::string> desc;
  std::optional<std::string> hostdesc;

  static const record::FieldTable<HLVWSSResponse>& fields();
};

// A computer removed from the account.
struct HLVRemoveHost {
  std::optional<std::string> from_machine_id;
  std::optional<std::string> from_username;
  std::optional<std::string> hostdesc;
  std::optional<std::string> machine_id;

  static const record::FieldTable<HLVRemoveHost>& fields();
  bool operator==(const HLVRemoveHost&) const = default;
};

// The account's per-computer rights as the broker pushes them (text flags).
struct HLVUpdateComputerSettings {
  std::optional<std::string> file_transfer;
  std::optional<std::string> hide_tray;
  std::optional<std::string> block_remote_input;
  std::optional<std::string> blank_host_screen;
  std::optional<std::string> remote_reboot;
  std::optional<std::string> type;
  std::optional<std::string> sys_auth;

  static const record::FieldTable<HLVUpdateComputerSettings>& fields();
  bool operator==(const HLVUpdateComputerSettings&) const = default;
};

// HLVUpdateUserSettings (is_admin, sso_flag) is the core's: the user preferences store it.

}  // namespace viewer
