#pragma once
// From a user's wish to control a computer of the list, or to exchange files with it, to
// the start of the session program or the file-transfer helper: the checks, the choice of
// personal key and computer login (saved values or the prompt), the request and the
// helper's arguments. The decisions are plain functions; HLVHostConnector is the glue.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVEnums.h"
#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostlist/HLVKeyPrompt.h"
#include "viewer/hostlist/HLVLaunch.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace viewer {

using HLVHostConnectionType = HLVConstants::HostList::HLVHostConnectionType;

// "Viewer", "Morvenal", "None".
std::string connectionTypeRawValue(HLVHostConnectionType type);

// An optional sign and at least one decimal digit, nothing else.
bool isDecimalIntegerText(const std::optional<std::string>& text);

// The first four characters of the owner's topic; a shorter topic gives the whole topic,
// none gives the empty text. A contract with the hosts: never shown or logged.
std::string automaticPersonalKey(const std::optional<std::string>& username);

// Whether a double click on this computer row starts a connect.
bool doubleClickStartsConnect(const HLVHost& host, const std::optional<std::string>& uniqueId);

enum class HLVConnectCheck { proceed, suspended, unavailable };
// Suspended account first (alert), then an offline or in-session computer (silent).
HLVConnectCheck connectCheck(const HLVHost& host);

// What a connect knows when it chooses key and login.
struct HLVConnectFacts {
  std::optional<std::string> flag1, flag3;
  std::string savedKey;  // empty when none
  bool remember = false;
  std::string savedLoginUser, savedLoginPassword;
  std::optional<std::string> username;  // the owner's topic
  bool organisation = false;
};

struct HLVConnectDecision {
  bool prompt = false;
  std::string personalKey;
  std::optional<std::string> osUsername, osPassword;
  bool operator==(const HLVConnectDecision&) const = default;
};
HLVConnectDecision decideConnect(const HLVConnectFacts& facts);

// The session request for a computer, key and login (login only when both are given).
HLVRemoteAccessRequest remoteAccessRequest(const HLVHost& host,
                                           const std::string& personalKey,
                                           const std::optional<std::string>& osUsername,
                                           const std::optional<std::string>& osPassword,
                                           const std::optional<UserPreferences>& preferences);

// The helper's 18 arguments; the personal key and the broker token are secrets.
std::vector<HLVHelperArgument> fileTransferArguments(
    const HLVHost& host,
    const std::string& personalKey,
    const std::optional<UserPreferences>& preferences);

// The remembered computer logins: the user name in the preference file, the password in
// the secret store under the computer's machine id. A password still found in the file is
// moved to the store at the next write of the logins.
class HLVRememberedLogins {
 public:
  static std::string secretItem(const std::string& machineId);
  // User name and password, each empty when absent.
  static std::pair<std::string, std::string> load(const std::optional<UserPreferences>& preferences,
                                                  const std::optional<std::string>& machineId);
  // Stores (or replaces) the login; false when the secret store refused the password, in
  // which case nothing is remembered.
  static bool remember(const std::string& machineId,
                       const std::string& user,
                       const std::string& password);
  static void forget(const std::string& machineId);
};

class HLVHostConnector {
 public:
  // Callbacks into the host-list pane, all on the main thread.
  struct Hooks {
    // The computer is now busy with this type (mark every copy of it).
    std::function<void(const HLVHost&, HLVHostConnectionType)> markBusy;
    // Whether the network is usable.
    std::function<bool()> isReachable;
  };
  explicit HLVHostConnector(Hooks hooks = {});
  ~HLVHostConnector();
  HLVHostConnector(HLVHostConnector&&) = delete;

  // Runs the checks and marks the row busy; reads the saved key and remembered login on a
  // worker; back on the main queue, makes the choice, shows the prompt (application-modal,
  // parented to parentForPrompt) when the choice asks for it, fills the request and starts
  // the program. done(true) once a start was handed over, done(false) when nothing started
  // (checks, Cancel, helper running, missing program): the row goes back to idle.
  void connect(const HLVHost& host,
               HLVHostConnectionType type,
               QWidget* parentForPrompt,
               std::function<void(bool started)> done);

  // The two starts, also called by the prompt's OK.
  bool connect(const HLVHost& host,
               const std::string& personalKey,
               const std::optional<std::string>& osUsername,
               const std::optional<std::string>& osPassword);
  bool fileTransfer(const HLVHost& host,
                    const std::string& personalKey,
                    const std::optional<std::string>& osUsername,
                    const std::optional<std::string>& osPassword);

  // Shows the prompt; tests replace it. The function gets the host (marked busy), what was
  // read for the prompt and a completion: nullopt for Cancel, else the key and login the
  // prompt confirmed and what to do with the remembered login.
  using PromptAnswer = HLVHostKeyViewContoller::Answer;
  using PromptKnown = HLVHostKeyViewContoller::Known;
  using PromptRunner = std::function<void(const HLVHost&,
                                          const PromptKnown&,
                                          QWidget*,
                                          std::function<void(std::optional<PromptAnswer>)>)>;
  void setPromptRunner(PromptRunner runner) { promptRunner_ = std::move(runner); }

  // Tests: wait until the Secret Service work asked for so far has run.
  void drainSecretsForTests();

 private:
  void answered(const HLVHost& host,
                HLVHostConnectionType type,
                std::optional<PromptAnswer> answer,
                const std::function<void(bool)>& finish);
  bool fileTransfer(const HLVHost& host,
                    const std::string& personalKey,
                    const std::optional<std::string>& osUsername,
                    const std::optional<std::string>& osPassword,
                    const std::optional<UserPreferences>& preferences);
  bool start(const HLVHost& host,
             HLVHostConnectionType type,
             const std::string& key,
             const std::optional<std::string>& user,
             const std::optional<std::string>& password,
             const std::optional<UserPreferences>& preferences);
  // Runs work on the secrets worker, then then(result) on the main queue while this
  // connector lives.
  template <class Work, class Then>
  void offMain(Work work, Then then);
  Hooks hooks_;
  PromptRunner promptRunner_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Remembered logins, and the passwords of remembered transfer logins, live in the Secret
  // Service: a keyring that is slow to answer must not freeze the window. Declared last, so
  // that it finishes its jobs before the rest of the connector goes.
  std::unique_ptr<platform::dispatch::SerialQueue> secrets_;
};

}  // namespace viewer
