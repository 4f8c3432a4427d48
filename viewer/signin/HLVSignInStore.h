#pragma once
// A completed sign-in turned into stored state: the account's tokens, addresses, type and
// name in ".HostPref.plist", the accounts used on this Mac, the signed-in user in both
// preference files, and the account password in the Secret Service, never in a file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/webservice/HLVSignInRecords.h"

namespace platform::store {
class SecretStore;
}

namespace viewer::signin {

// Stores the answer's fields, then the identity fields, each step its own locked update
// in this order; a step whose file cannot be read changes nothing and the next is tried.
// password, when given and not empty, goes to the account's Secret Service item.
void updateUserPreference(const std::string& username,
                          const std::optional<std::string>& password,
                          const HLVLoginResponse& response);

// The accounts offered for sign-in with username added when no entry matches it
// (compared lower-cased and trimmed); nothing when the list stays as it is.
std::optional<std::vector<std::string>> addedLoggedInUser(
    const std::optional<std::vector<std::string>>& users,
    const std::string& username);

// Another account signs in: the remembered computer logins of the previous one go, each
// password item of the secret store with its entry, so that none is left behind unreachable.
void forgetRememberedLogins();

// The account password's item: schema "com.halvane.Account", attribute "username" =
// the user name, so the session program's web link and `secret-tool lookup username
// <name>` find it.
class HLVAccountPassword {
 public:
  static constexpr const char* kSchema = "com.halvane.Account";
  static constexpr const char* kAttribute = "username";

  static platform::store::SecretStore& store();
  // Tests: use this store instead (nullptr goes back to the Secret Service).
  static void setStoreForTests(std::shared_ptr<platform::store::SecretStore> store);

  // False when the Secret Service did not take it; the caller goes on.
  static bool save(const std::string& username, const std::string& password);
  // The full log-out: forgets the password of this account (by default the signed-in
  // one, read from the user preferences). Called before the signed-in user is cleared.
  static void forget(const std::optional<std::string>& username = std::nullopt);
};

}  // namespace viewer::signin
