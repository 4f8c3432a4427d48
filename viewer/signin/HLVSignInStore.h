#pragma once
// A completed sign-in turned into stored state: the account's tokens, addresses, type and
// name in ".HostPref.plist", the accounts used on this Mac, the signed-in user in both
// preference files, and the account password in the Secret Service, never in a file.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/webservice/HLVSignInRecords.h"

#include "platform/store/SecretStore.h"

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

// At start: the passwords an older preference file still holds in clear, and those still under
// the keyring items older versions used, move to their one home in the Secret Service, on the
// account password's queue (off the GUI thread; the program's last step
// waits for it only as long as HLVAccountPassword::finishPending allows).
void moveSecretsOutOfPreferences();

// The account password's one home (platform::store::accountPasswords): schema
// "com.halvane.Account", attribute "username" = the user name, so `secret-tool lookup username
// <name>` finds it. The user preferences' "LoggedInPassword" is the same item.
class HLVAccountPassword {
 public:
  static platform::store::SecretStore& store();
  // Tests: use this store instead (nullptr goes back to the Secret Service).
  static void setStoreForTests(std::shared_ptr<platform::store::SecretStore> store);

  // Both calls go through one queue of the item's own, in the order they were made, so
  // that a sign-in right after a log-out keeps the password the log-out's removal would
  // otherwise take away.
  //
  // False when the Secret Service did not take it; the caller goes on. Waits for the
  // calls queued before it, and for the Secret Service: not for the GUI thread.
  static bool save(const std::string& username, const std::string& password);
  // The full log-out: forgets the password of this account (by default the signed-in
  // one, read from the user preferences now). Called before the signed-in user is
  // cleared; returns at once, the removal runs on the queue (a locked keyring may hold
  // it on its prompt).
  static void forget(const std::optional<std::string>& username = std::nullopt);
  // The program's last step: waits at most `limit` for the calls still queued; false when
  // one is still running (it is then left behind, the process does not wait for it).
  static bool finishPending(std::chrono::milliseconds limit);
};

}  // namespace viewer::signin
