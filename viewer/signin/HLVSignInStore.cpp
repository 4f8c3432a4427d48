/*
 * Records the result of a successful sign-in and removes what earlier ones left behind.
 * updateUserPreference spreads the response over the user preferences, the viewer preferences and
 * the Secret Service. Saving, forgetting and moving account passwords share one serial queue, so
 * they run in the order they were asked for; of these three only saving makes the caller wait. A
 * password or user list that cannot be stored is logged, and the sign-in goes on.
 */
#include "viewer/signin/HLVSignInStore.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/SerialQueue.h"
#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/signin/HLVLoginProtocol.h"
#include "viewer/webservice/HLVCoder.h"

namespace viewer::signin {

namespace {

using platform::store::PlistFile;
using platform::store::PropertyList;
using platform::store::SecretStore;

// Never destroyed: a removal the Secret Service holds at exit must not hold the process
// with it (the exit waits for it only as long as finishPending allows).
platform::dispatch::SerialQueue& passwordQueue() {
  static auto* queue = new platform::dispatch::SerialQueue("account password");
  return *queue;
}

std::string lowerTrimmed(const std::string& text) {
  std::string out = trimmed(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One read-modify-write of the user-preference file under its lock. An unreadable file
// is left as it is; the manager's own log line would say why, so the step says it here.
void updateUserFile(const char* step, const std::function<bool(PropertyList& root)>& change) {
  const PlistFile file(HLVUserPrefManager::shared().userPrefPlist(), 0600);
  // Failures end in a log line and are not returned, so the caller carries on with its next step.
  switch (file.update(change)) {
    case PlistFile::UpdateResult::Written:
    case PlistFile::UpdateResult::Unchanged:
      return;
    case PlistFile::UpdateResult::Unparseable:
      print({"Login: ", step, ": the user preferences are not a property list; not stored"}, "");
      return;
    case PlistFile::UpdateResult::WriteFailed:
      print({"Login: ", step, ": the user preferences could not be written"}, "");
      return;
  }
}

// Null, a value that is no array and an array with even one non-text entry give nullopt; an empty
// array gives an empty list. addedLoggedInUser treats both results alike and starts a new list.
std::optional<std::vector<std::string>> textList(const PropertyList* value) {
  if (!value || !value->isArray())
    return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : *value->asArray()) {
    const std::string* text = entry.asString();
    if (!text)
      return std::nullopt;  // a list of another kind reads as absent
    out.push_back(*text);
  }
  return out;
}

}  // namespace

// Returns the list to store, or nullopt when the name is already there and nothing needs writing.
// Case and surrounding blanks count only in what is stored, not in the comparison: with {"Alpha"},
// the name " alpha " gives nullopt, while "Beta" gives {"Alpha", "Beta"}.
std::optional<std::vector<std::string>> addedLoggedInUser(
    const std::optional<std::vector<std::string>>& users,
    const std::string& username) {
  if (!users || users->empty())
    return std::vector<std::string>{username};
  const std::string wanted = lowerTrimmed(username);
  for (const auto& entry : *users) {
    if (lowerTrimmed(entry) == wanted)
      return std::nullopt;
  }
  auto out = *users;
  out.push_back(username);
  return out;
}

void updateUserPreference(const std::string& username,
                          const std::optional<std::string>& password,
                          const HLVLoginResponse& response) {
  const auto& user = HLVUserPrefManager::shared();
  const auto& viewerPrefs = HLVViewerPrefManager::shared();

  user.setViewerToken(response.access_token);
  user.setProxyTopic(response.proxy_topic);
  user.setConnectionBroker(response.broker_server);
  user.setUserType(response.userType);
  user.setAppPassword(response.app_password);
  user.setTrustToken(response.trust_token);
  user.setFirstName(response.first_name);
  user.setLastName(response.last_name);
  if (response.userPreferences) {
    // Settings that do not decode are skipped, and the stored ones stay as they were.
    if (auto settings = HLVCoder().decode<HLVUpdateUserSettings>(*response.userPreferences))
      user.setUserSettings(*settings);
  }

  // The list is read inside the change function, under the file's lock, so that a name added by
  // another writer just before is extended and not overwritten.
  updateUserFile("loggedInUsers", [&](PropertyList& root) {
    if (!root.isDict())
      return false;
    auto users = addedLoggedInUser(textList(root.find("loggedInUsers")), username);
    if (!users)
      return false;
    PropertyList::Array list;
    for (auto& u : *users)
      list.emplace_back(std::move(u));
    root.set("loggedInUsers", PropertyList(std::move(list)));
    return true;
  });
  user.setIsUserLoggedIn(true);
  // This must run before setLoggedInUserName below, because it copies the name still stored from
  // the previous sign-in. If "old" is stored and "new" signs in, LastLoggedInUserName becomes
  // "old" and only then LoggedInUsername becomes "new"; in the other order both would read "new".
  updateUserFile("LastLoggedInUserName", [](PropertyList& root) {
    if (!root.isDict())
      return false;
    const PropertyList* current = root.find("LoggedInUsername");
    const std::string* name = current ? current->asString() : nullptr;
    // An empty current name keeps the last name already recorded, whereas a missing or non-text
    // one erases it further down.
    if (name && name->empty())
      return false;
    const PropertyList before = root;
    if (name)
      root.set("LastLoggedInUserName", PropertyList(*name));
    else
      root.erase("LastLoggedInUserName");
    // Signing in again with the same names leaves the dictionary equal to the copy, which reports
    // that there is nothing to write.
    return root != before;
  });
  user.setLoggedInUserName(username);
  // The viewer file's password key holds the user name in Base64, as the host set-up
  // writes it; the account password itself is kept only by the Secret Service, in the one
  // item the user file's password key reads through the preference manager, so nothing
  // more is written for it.
  const auto encodedName = base64EncodedString(username);
  // A sign-in without a password, or with an empty one, does not touch an item stored earlier.
  if (password && !password->empty() && !HLVAccountPassword::save(username, *password))
    print("Login: no Secret Service took the account password; the sign-in goes on without it");
  viewerPrefs.setUsername(username);
  viewerPrefs.setPassword(encodedName);
}

void forgetRememberedLogins() {
  auto& prefs = HLVUserPrefManager::shared();
  if (const auto creds = prefs.windowsAuthCreds()) {
    // The computer ids needed to find the stored items come from these preferences, so the items
    // are removed before the entry is cleared. A failed removal is logged and the loop goes on to
    // the next computer.
    for (const auto& [machineId, entry] : *creds) {
      if (!SecretStore::shared().remove(platform::store::rememberedLoginItem(machineId)))
        print("Login: the Secret Service did not forget a remembered computer login");
    }
  }
  prefs.setWindowsAuthCreds(std::nullopt);
}

void moveSecretsOutOfPreferences() {
  // Sharing the password queue keeps this move from overlapping a save or a removal, and the
  // caller does not wait for the file or the Secret Service.
  passwordQueue().async([] {
    if (!HLVUserPrefManager::shared().moveSecretsOutOfFile())
      print("Login: the preference file could not be written to move its passwords");
  });
}

SecretStore& HLVAccountPassword::store() {
  return platform::store::accountPasswords();
}

void HLVAccountPassword::setStoreForTests(std::shared_ptr<SecretStore> store) {
  platform::store::setAccountPasswordsForTests(std::move(store));
}

bool HLVAccountPassword::save(const std::string& username, const std::string& password) {
  bool stored = false;
  // Waiting here is what makes the captures by reference valid and the result available on return.
  // A removal queued earlier finishes first, so it cannot delete the password being saved now.
  passwordQueue().sync([&] { stored = store().set(username, password); });
  return stored;
}

void HLVAccountPassword::forget(const std::optional<std::string>& username) {
  // The name is settled now, on the caller's thread, and moved into the task. Looked up later on
  // the queue, it could already be that of the next user to sign in.
  auto name = username ? username : HLVUserPrefManager::shared().loggedInUserName();
  if (!name || name->empty())
    return;
  passwordQueue().async([name = std::move(*name)] {
    if (!store().remove(name))
      print("Login: the Secret Service did not forget the account password");
  });
}

bool HLVAccountPassword::finishPending(std::chrono::milliseconds limit) {
  // Bounds the wait for queued removals and moves, so that a Secret Service that does not answer
  // cannot hold the caller longer than the limit.
  return passwordQueue().drainFor(limit);
}

}  // namespace viewer::signin
