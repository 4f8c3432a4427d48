#pragma once
// The two host-directory records that the user-preference record stores inside itself.
#include <optional>
#include <string>

#include "viewer/core/HLVRecord.h"

namespace viewer {

// Settings that the account's administrator sets for the user ("userSettings").
struct HLVUpdateUserSettings {
  std::optional<bool> is_admin;
  std::optional<bool> sso_flag;

  static const record::FieldTable<HLVUpdateUserSettings>& fields();
  bool operator==(const HLVUpdateUserSettings&) const = default;
};

// A remembered operating-system login of a remote computer ("windowsAuthCreds",
// "FTAuthCreds").
struct HLVWindowsHostCredentials {
  std::optional<std::string> hostusername;
  std::optional<std::string> hostPassword;

  static const record::FieldTable<HLVWindowsHostCredentials>& fields();
  bool operator==(const HLVWindowsHostCredentials&) const = default;
};

}  // namespace viewer
