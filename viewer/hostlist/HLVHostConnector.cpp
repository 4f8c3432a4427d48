/*
 * Takes a request to control a listed computer, or to exchange files with it, through to the
 * launch of a program. The connector checks network and host status at once, marks the row busy,
 * then has a serial worker read preferences and secrets. Back on the main queue decideConnect
 * picks a key and login or asks for the prompt; a prompt answer makes a second trip through the
 * worker before the launch. Plain functions make the choices and build the request or helper
 * arguments, so they need no connector. Continuations that come back from the worker are dropped
 * once the connector is gone.
 */
#include "viewer/hostlist/HLVHostConnector.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/SecretStore.h"
#include "platform/text/Characters.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostlist/HLVKeyPrompt.h"

namespace viewer {

namespace {

// An absent flag and an empty one both read as "0", so a host that reports neither lands in the
// "0"/"0" branch of decideConnect.
std::string flagOrZero(const std::optional<std::string>& flag) {
  return (flag && !flag->empty()) ? *flag : std::string("0");
}

// Reads one preference through a member pointer, so that missing preferences and an unset member
// reach the request builders as the same nullopt.
template <class T>
std::optional<T> pref(const std::optional<UserPreferences>& p,
                      std::optional<T> UserPreferences::*member) {
  if (!p)
    return std::nullopt;
  return (*p).*member;
}

}  // namespace

std::string connectionTypeRawValue(HLVHostConnectionType type) {
  switch (type) {
    case HLVHostConnectionType::remoteAccess:
      return "Viewer";
    case HLVHostConnectionType::fileTransfer:
      return "Morvenal";
    case HLVHostConnectionType::notInProgress:
      break;
  }
  return "None";
}

// Looks at the characters and never converts them, so the length of the number does not matter:
// "-12" passes, while "", "+" and "x1" do not.
bool isDecimalIntegerText(const std::optional<std::string>& text) {
  if (!text || text->empty())
    return false;
  // Starts behind a sign; if that is already the end, the text was a sign alone.
  std::size_t i = (text->front() == '+' || text->front() == '-') ? 1 : 0;
  if (i == text->size())
    return false;
  for (; i < text->size(); ++i) {
    if ((*text)[i] < '0' || (*text)[i] > '9')
      return false;
  }
  return true;
}

// Counts user-visible characters, not bytes: "étés!" gives "étés", which is six bytes in UTF-8.
std::string automaticPersonalKey(const std::optional<std::string>& username) {
  if (!username)
    return {};
  return platform::text::firstGraphemes(*username, 4);
}

// An absent status differs from "1", so such a row does not start. Two absent ids compare equal,
// so a row without a machine id counts as this computer when uniqueId is absent too.
bool doubleClickStartsConnect(const HLVHost& host, const std::optional<std::string>& uniqueId) {
  return host.host_status == std::optional<std::string>("1") &&
         host.connectionInProgressType == HLVHostConnectionType::notInProgress &&
         !host.isActionInProgress && host.machine_id != uniqueId;
}

// The value of the block text does not matter, only that it is an integer: "0" suspends as much as
// "-12". An absent status passes here, although doubleClickStartsConnect turns it down.
HLVConnectCheck connectCheck(const HLVHost& host) {
  if (isDecimalIntegerText(host.block))
    return HLVConnectCheck::suspended;
  if (host.host_status && (*host.host_status == "0" || *host.host_status == "2"))
    return HLVConnectCheck::unavailable;
  return HLVConnectCheck::proceed;
}

// Chooses by the pair flag1/flag3. Pairs without a branch of their own, such as "1"/"0" or
// "2"/"1", reach the last return, where neither a saved login nor the organisation plan has any
// effect.
HLVConnectDecision decideConnect(const HLVConnectFacts& f) {
  const std::string f1 = flagOrZero(f.flag1), f3 = flagOrZero(f.flag3);
  // Half a login counts as none: a user name without a password falls through to the saved key or
  // the prompt.
  const bool loginComplete = !f.savedLoginUser.empty() && !f.savedLoginPassword.empty();
  // A saved login travels with the automatic key, even when a personal key is saved as well.
  const auto withLogin = [&] {
    return HLVConnectDecision{false, automaticPersonalKey(f.username), f.savedLoginUser,
                              f.savedLoginPassword};
  };
  // The saved key counts only while remembering is switched on; a key left over from earlier is
  // passed over and the prompt comes up.
  const auto savedKeyOrPrompt = [&] {
    if (f.remember && !f.savedKey.empty())
      return HLVConnectDecision{false, f.savedKey, std::nullopt, std::nullopt};
    return HLVConnectDecision{true, {}, std::nullopt, std::nullopt};
  };
  if (f1 == "1" && f3 == "1")
    return loginComplete ? withLogin() : savedKeyOrPrompt();
  if (f1 == "0" && f3 == "1") {
    if (loginComplete)
      return withLogin();
    // An organisation is asked here even if a remembered key exists, so this test has to stay
    // ahead of savedKeyOrPrompt.
    if (f.organisation)
      return HLVConnectDecision{true, {}, std::nullopt, std::nullopt};
    return savedKeyOrPrompt();
  }
  if (f1 == "0" && f3 == "0") {
    // No login is passed on here, not even a complete saved one: the topic "ownertopic" gives the
    // key "owne" and the session starts without a computer login.
    if (f.organisation)
      return HLVConnectDecision{false, automaticPersonalKey(f.username), std::nullopt,
                                std::nullopt};
    return savedKeyOrPrompt();
  }
  return savedKeyOrPrompt();
}

HLVRemoteAccessRequest remoteAccessRequest(const HLVHost& host,
                                           const std::string& personalKey,
                                           const std::optional<std::string>& osUsername,
                                           const std::optional<std::string>& osPassword,
                                           const std::optional<UserPreferences>& p) {
  HLVRemoteAccessRequest r;
  r.ownerTopicId = host.username;
  r.machineId = host.machine_id;
  r.isNewUser = true;
  r.personalKey = personalKey;
  r.proxyTopic = pref(p, &UserPreferences::proxyTopic);
  r.connectionBroker = pref(p, &UserPreferences::connectionBroker);
  r.hostIp = host.host_ip;
  r.hostOs = host.host_os;
  r.version = host.version;
  r.osVersion = host.host_os_version;
  r.sessionType = "2";
  r.viewerToken = pref(p, &UserPreferences::viewerToken);
  r.hostName = host.host_name;
  r.userName = pref(p, &UserPreferences::LoggedInUsername);
  r.password = r.userName;  // the account password never goes to the session program
  if (host.proxy) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Walks from comma to comma and drops empty pieces. For "a:1,,b:2" the commas are at 3 and 4,
    // so the ranges are 0 to 3, 4 to 4 (dropped) and 5 to 8. After a trailing comma start equals
    // the size, which the <= admits for one last empty range.
    while (start <= host.proxy->size()) {
      const std::size_t comma = host.proxy->find(',', start);
      const std::size_t end = comma == std::string::npos ? host.proxy->size() : comma;
      if (end > start)
        pieces.push_back(host.proxy->substr(start, end - start));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
    // A proxy text made of commas alone leaves both fields unset, so "withProxy" never appears
    // without at least one proxy.
    if (!pieces.empty()) {
      r.proxies = std::move(pieces);
      r.hostWithproxy = "withProxy";
    }
  }
  // An absent flag2 becomes empty text here, unlike the other fields, which stay unset.
  r.hostPublicIp = host.flag2.value_or(std::string());
  // Both halves or neither: a user name without a password is left out of the request altogether.
  if (osUsername && osPassword) {
    r.hostOsname = osUsername;
    r.hostOspass = osPassword;
  }
  return r;
}

std::vector<HLVHelperArgument> fileTransferArguments(const HLVHost& host,
                                                     const std::string& personalKey,
                                                     const std::optional<UserPreferences>& p) {
  const auto user = pref(p, &UserPreferences::LoggedInUsername);
  // Absence is kept apart from empty text: with no user the argument has no value at all, rather
  // than an encoded empty one.
  const std::optional<std::string> encodedUser =
      user ? std::optional<std::string>(reservedCharacterEncoded(*user)) : std::nullopt;
  // Anything but 1, an unset preference included, selects "102".
  const auto lan = pref(p, &UserPreferences::enablingLANCheckBoxState);
  std::optional<std::string> hostName;
  // Trims before encoding, otherwise outer blanks would be escaped into the name: " Lab PC\n"
  // becomes "Lab%20PC".
  if (host.host_name)
    hostName = reservedCharacterEncoded(trimmedWhitespace(*host.host_name));
  // The arguments carry no names, so the order is the contract with the helper and an absent value
  // still has to take its place. The second member marks a secret, which must not appear on the
  // command line.
  return {
      {encodedUser, false},
      {encodedUser, false},
      {std::string(lan && *lan == 1 ? "100" : "102"), false},
      {std::string("-1"), false},
      {hostName, false},
      {fallbackHolePunchingAddress(), false},
      {reservedCharacterEncoded(personalKey), true},
      {host.host_ip, false},
      {std::string("-1"), false},
      {std::string("1"), false},
      {pref(p, &UserPreferences::proxyTopic), false},
      {pref(p, &UserPreferences::viewerToken), true},
      {pref(p, &UserPreferences::connectionBroker), false},
      {std::string("2"), false},
      {host.username, false},
      {host.machine_id, false},
      {host.host_os, false},
      {host.version, false},
  };
}

// ---- remembered logins

std::string HLVRememberedLogins::secretItem(const std::string& machineId) {
  return platform::store::rememberedLoginItem(machineId);
}

// The preference file decides whether a login exists; without an entry for the machine the store
// is not asked. May wait on the keyring, so it belongs on the worker.
std::pair<std::string, std::string> HLVRememberedLogins::load(
    const std::optional<UserPreferences>& p,
    const std::optional<std::string>& machineId) {
  if (!p || !p->windowsAuthCreds || !machineId)
    return {};
  const auto it = p->windowsAuthCreds->find(*machineId);
  if (it == p->windowsAuthCreds->end())
    return {};
  std::string password;
  const auto lookup = platform::store::SecretStore::shared().get(secretItem(*machineId));
  // The store wins over the file. If it has no answer, for whatever reason, a password still in
  // the file is used, else the password stays empty.
  if (lookup.status == platform::store::SecretStore::Status::Ok)
    password = lookup.secret;
  else if (it->second.hostPassword)
    password = *it->second.hostPassword;  // written before the store held these
  return {it->second.hostusername.value_or(std::string()), password};
}

namespace {
// Moves every password still in the file into the store (kept in the file when the store
// refuses, so that nothing is lost).
void movePasswordsToStore(prefs::Credentials& creds) {
  for (auto& [id, entry] : creds) {
    // The reset depends on set having succeeded, so at each moment the password is in at least one
    // of the two places.
    if (entry.hostPassword && platform::store::SecretStore::shared().set(
                                  HLVRememberedLogins::secretItem(id), *entry.hostPassword))
      entry.hostPassword.reset();
  }
}
}  // namespace

bool HLVRememberedLogins::remember(const std::string& machineId,
                                   const std::string& user,
                                   const std::string& password) {
  // The store comes first: if it refuses, the preference file is left untouched and no entry is
  // listed whose password was lost.
  if (!platform::store::SecretStore::shared().set(secretItem(machineId), password)) {
    HLVLogger::log("The computer login cannot be remembered: the secret store is not available");
    return false;
  }
  return HLVUserPrefManager::shared().changeWindowsAuthCreds(
      [&](std::optional<prefs::Credentials>& creds) {
        if (!creds)
          creds.emplace();
        // The entry is built without a password, since the store already has it, and replaces the
        // earlier entry for this machine.
        HLVWindowsHostCredentials entry;
        entry.hostusername = user;
        (*creds)[machineId] = entry;
        // Uses this write to move the other machines' passwords as well.
        movePasswordsToStore(*creds);
      });
}

void HLVRememberedLogins::forget(const std::string& machineId) {
  HLVUserPrefManager::shared().changeWindowsAuthCreds(
      [&](std::optional<prefs::Credentials>& creds) {
        // With no logins on file there is nothing to change, but the store's item is still removed
        // below.
        if (!creds)
          return;
        // Erased before the move, so that a password still in the file is not put into the store
        // on its way out.
        creds->erase(machineId);
        movePasswordsToStore(*creds);
      });
  platform::store::SecretStore::shared().remove(secretItem(machineId));
}

// ---- the glue

HLVHostConnector::HLVHostConnector(Hooks hooks)
    : hooks_(std::move(hooks)),
      secrets_(std::make_unique<platform::dispatch::SerialQueue>("remembered logins")) {
  promptRunner_ = [](const HLVHost& host, const PromptKnown& known, QWidget* parent,
                     std::function<void(std::optional<PromptAnswer>)> answer) {
    HLVHostKeyViewContoller::run(host, known, parent, std::move(answer));
  };
}

// Its jobs hold the connector only weakly (alive_): a keyring that keeps them past the
// bound is left to finish on its own, and quitting does not wait for it.
HLVHostConnector::~HLVHostConnector() {
  platform::dispatch::SerialQueue::finishOrAbandon(std::move(secrets_),
                                                   platform::store::SecretStore::kFinishBound);
}

// Waits for the worker alone. What its jobs handed to the main queue still needs that queue's
// turn.
void HLVHostConnector::drainSecretsForTests() {
  secrets_->drain();
}

// work may outlive the connector, so it must own what it uses and must not capture this; then may
// capture this, because it runs behind the alive check.
template <class Work, class Then>
void HLVHostConnector::offMain(Work work, Then then) {
  std::weak_ptr<int> alive = alive_;
  secrets_->async([work = std::move(work), then = std::move(then), alive]() mutable {
    auto result = std::make_shared<decltype(work())>(work());
    platform::dispatch::MainQueue::shared().async(
        [then = std::move(then), alive, result]() mutable {
          // Checked in the main-queue turn itself, right before the call, which holds as long as
          // the connector is destroyed on that same thread. If it is gone, the result is dropped
          // and the caller's done is not called.
          if (alive.lock())
            then(std::move(*result));
        });
  });
}

namespace {
// What a connect reads before it chooses: the preferences and
// the computer's remembered login.
struct ConnectReading {
  std::optional<UserPreferences> preferences;
  HLVConnectFacts facts;
  std::optional<std::pair<std::string, std::string>> rememberedLogin;
};

// Runs on the worker. It reads the preferences once, and that same snapshot goes on to the start,
// so the key, the login and the request agree with each other.
ConnectReading readForConnect(const HLVHost& host) {
  ConnectReading r;
  r.preferences = HLVUserPrefManager::shared().getPreferences();
  const auto& p = r.preferences;
  HLVConnectFacts& facts = r.facts;
  facts.flag1 = host.flag1;
  facts.flag3 = host.flag3;
  // Saved keys are filed by machine id; a host without one has no saved key.
  if (p && p->personalKeyDict && host.machine_id) {
    if (const auto it = p->personalKeyDict->find(*host.machine_id); it != p->personalKeyDict->end())
      facts.savedKey = it->second;
  }
  facts.remember = p && p->shouldRememberPersonalKey.value_or(false);
  std::tie(facts.savedLoginUser, facts.savedLoginPassword) =
      HLVRememberedLogins::load(p, host.machine_id);
  // Set whenever the file lists the machine, even if name and password came back empty, so the
  // prompt can tell a listed login from none.
  if (p && p->windowsAuthCreds && host.machine_id && p->windowsAuthCreds->count(*host.machine_id))
    r.rememberedLogin.emplace(facts.savedLoginUser, facts.savedLoginPassword);
  facts.username = host.username;
  facts.organisation = p && p->planDescription == std::optional<std::string>("Ordane");
  return r;
}
}  // namespace

void HLVHostConnector::connect(const HLVHost& given,
                               HLVHostConnectionType type,
                               QWidget* parentForPrompt,
                               std::function<void(bool started)> done) {
  // Lets callers pass an empty done; a return path that ends the request goes through here.
  const auto finish = [done](bool started) {
    if (done)
      done(started);
  };
  const bool reachable =
      hooks_.isReachable ? hooks_.isReachable() : HLVNetworkManager::isReachable();
  if (!reachable)
    return finish(false);
  // These refusals come before markBusy and before any worker job, so done(false) arrives inside
  // the call and the row was not touched.
  switch (connectCheck(given)) {
    case HLVConnectCheck::suspended: {
      platform::ui::Alert alert;
      alert.messageText = localizedString("HALVANE");
      alert.informativeText = localizedString("ACCOUNT_SUSPENDED_MSG");
      alert.buttons = {localizedString("OK_BUTTON_TITLE")};
      platform::ui::Alerts::shared().runModal(alert);
      return finish(false);
    }
    case HLVConnectCheck::unavailable:
      return finish(false);
    case HLVConnectCheck::proceed:
      break;
  }
  HLVHost host = given.copy();
  // Set on the copy before it is handed on, so the hook and the prompt both see the host as busy.
  host.connectionInProgressType = type;
  if (hooks_.markBusy)
    hooks_.markBusy(host, type);

  // The window may be destroyed while the worker reads; the pointer then turns null and the prompt
  // gets no parent instead of a dangling one.
  QPointer<QWidget> parent(parentForPrompt);
  // Each lambda owns its copy of the host, as the caller's reference need not last until the
  // worker or the main queue gets there.
  offMain([host = host.copy()] { return readForConnect(host); },
          [this, host = host.copy(), type, parent, finish](ConnectReading reading) {
            const HLVConnectDecision decision = decideConnect(reading.facts);
            if (!decision.prompt)
              return finish(start(host, type, decision.personalKey, decision.osUsername,
                                  decision.osPassword, reading.preferences));
            PromptKnown known;
            if (reading.preferences)
              known.planDescription = reading.preferences->planDescription;
            known.rememberedLogin = reading.rememberedLogin;
            // The prompt can stay open longer than the connector lives, so its completion needs a
            // check of its own; offMain's covers only the step up to here.
            std::weak_ptr<int> alive = alive_;
            promptRunner_(host, known, parent.data(),
                          [this, alive, host = host.copy(), type,
                           finish](std::optional<PromptAnswer> answer) {
                            // Tested before this is touched. Unlike a reading dropped by offMain,
                            // a late prompt answer still reports done(false).
                            if (!answer || !alive.lock())
                              return finish(false);
                            answered(host, type, std::move(answer), finish);
                          });
          });
}

// answer must hold a value; the caller has already dealt with Cancel.
void HLVHostConnector::answered(const HLVHost& host,
                                HLVHostConnectionType type,
                                std::optional<PromptAnswer> answer,
                                const std::function<void(bool)>& finish) {
  using Memory = HLVHostKeyViewContoller::LoginMemory;
  // Copied out first, because the second lambda below moves the answer away and the worker needs
  // its own texts.
  const Memory memory = answer->loginMemory;
  const std::string machineId = host.machine_id.value_or(std::string());
  const std::string user = answer->osUsername.value_or(std::string());
  const std::string password = answer->osPassword.value_or(std::string());
  offMain(
      [memory, machineId, user, password] {
        // Any other choice changes nothing. The result of remember is not looked at: a store that
        // refuses does not stop the connect.
        if (memory == Memory::remember)
          HLVRememberedLogins::remember(machineId, user, password);
        else if (memory == Memory::forget)
          HLVRememberedLogins::forget(machineId);
        // Read after the change, so that the start sees the preferences as they now stand.
        return HLVUserPrefManager::shared().getPreferences();
      },
      [this, host = host.copy(), type, answer = std::move(*answer),
       finish](std::optional<UserPreferences> preferences) {
        finish(start(host, type, answer.personalKey, answer.osUsername, answer.osPassword,
                     preferences));
      });
}

bool HLVHostConnector::start(const HLVHost& host,
                             HLVHostConnectionType type,
                             const std::string& key,
                             const std::optional<std::string>& user,
                             const std::optional<std::string>& password,
                             const std::optional<UserPreferences>& preferences) {
  // Whatever is not a file transfer goes to the session program.
  if (type == HLVHostConnectionType::fileTransfer)
    return fileTransfer(host, key, user, password, preferences);
  return HLVRemoteAccess::connectToHost(remoteAccessRequest(host, key, user, password, preferences),
                                        preferences);
}

bool HLVHostConnector::connect(const HLVHost& host,
                               const std::string& personalKey,
                               const std::optional<std::string>& osUsername,
                               const std::optional<std::string>& osPassword) {
  const auto p = HLVUserPrefManager::shared().getPreferences();
  return HLVRemoteAccess::connectToHost(
      remoteAccessRequest(host, personalKey, osUsername, osPassword, p));
}

bool HLVHostConnector::fileTransfer(const HLVHost& host,
                                    const std::string& personalKey,
                                    const std::optional<std::string>& osUsername,
                                    const std::optional<std::string>& osPassword) {
  return fileTransfer(host, personalKey, osUsername, osPassword,
                      HLVUserPrefManager::shared().getPreferences());
}

bool HLVHostConnector::fileTransfer(const HLVHost& host,
                                    const std::string& personalKey,
                                    const std::optional<std::string>& osUsername,
                                    const std::optional<std::string>& osPassword,
                                    const std::optional<UserPreferences>& p) {
  if (osUsername && osPassword && p) {
    // The preference manager puts the password into the secret store, which may wait on
    // the keyring: never on the GUI thread.
    std::optional<prefs::Credentials> creds;
    // The login is filed under the machine id, so without one there is no entry to build.
    if (host.machine_id) {
      HLVWindowsHostCredentials entry;
      entry.hostusername = osUsername;
      entry.hostPassword = osPassword;
      creds = prefs::Credentials{{*host.machine_id, entry}};
    }
    // The job owns its copy and does not use the connector. Nobody waits for it: the helper is
    // launched meanwhile, and the login is stored even if that launch fails.
    secrets_->async([creds] { HLVUserPrefManager::shared().setFTAuthCreds(creds); });
  }
  bool started = false;
  // The callback writes to a local variable, so it has to run before this call returns; if it is
  // not called, the answer stays false.
  HLVRemoteAccess::fileTransfer(host.host_name, fileTransferArguments(host, personalKey, p),
                                [&started](bool s) { started = s; });
  return started;
}

}  // namespace viewer
