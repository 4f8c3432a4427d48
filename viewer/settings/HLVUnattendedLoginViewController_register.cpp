// The registration of this computer as a host: the back end's calls, the preferences, the
// signals to the host-side suite, and the return to the host list.
#include <QPointer>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"
#include "viewer/settings/HLVUnattendedLoginConfigureAnswer.h"
#include "viewer/settings/HLVUnattendedLoginViewController.h"
#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

namespace {

using platform::store::PropertyList;
namespace Names = HLVNotificationNames;

// One field changed in a freshly read record; nothing when the file cannot be read.
template <class Fn>
void changePrefs(Fn&& set) {
  auto& prefs = HLVUserPrefManager::shared();
  // Each change reads and writes the whole record, so a copy taken earlier with readPrefs goes
  // stale; the steps below read again after a change they depend on. Without a record the change
  // is dropped and the caller is not told.
  if (auto record = prefs.getPreferences()) {
    set(*record);
    prefs.writeUserPreference(record);
  }
}

std::optional<UserPreferences> readPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}

std::string internetText() {
  return HLVConstants::InstantAccess::instantAccessUnableToConnectToRemoteComputerDueToInternetIssue
      .text();
}

// The message of a failed update of the host's entry: the back end's own text for a
// refusal, the internet text when no answer came.
std::string updateFailureText(const std::optional<std::string>& description, bool unanswered) {
  // A missing answer outranks any description, and an empty description counts as none. "Quota
  // reached" is shown as sent, while "" gives the internet text, so a refusal without words still
  // has a message.
  if (unanswered || !description || description->empty())
    return internetText();
  return *description;
}

std::optional<std::string> firstErrorDescription(const std::optional<HLVErrorList>& errors) {
  // Only the first error is looked at; the callers compare its text with the HostSetupWire texts.
  if (!errors || errors->empty())
    return std::nullopt;
  return errors->front().description;
}

// Web answers arrive on the web client's thread; the set-up goes on on the main queue, and
// only while the pane exists.
template <class Fn>
void onMain(QPointer<HLVUnattendedLoginViewController> pane, Fn&& fn) {
  // The pane is checked when the task runs, not when it is queued, because it can be closed in
  // between. If it is gone, fn is dropped together with the completion it carries, so nothing may
  // depend on these steps being reached after the pane closes.
  platform::dispatch::MainQueue::shared().async([pane, fn = std::forward<Fn>(fn)]() mutable {
    if (pane)
      fn(*pane);
  });
}

}  // namespace

void HLVUnattendedLoginViewController::enableNowAction() {
  // The controls are disabled only by a queued task, so a second press could arrive before that.
  // This flag is set at once and turns such a press away.
  if (actionInProgress_)
    return;
  actionInProgress_ = true;
  enableRemoteAccess();
}

void HLVUnattendedLoginViewController::enableRemoteAccess() {
  fillIvars();
  // A way out taken before the completion exists must clear the flag itself, or enableNowAction
  // would ignore every later press.
  if (!validateFields()) {
    actionInProgress_ = false;
    return;
  }
  if (!HLVNetworkManager::isReachable()) {
    actionInProgress_ = false;
    return;
  }
  startLoadingIndicator();
  // The snapshot must be taken before configureMachine, whose fillPreferences writes the new name
  // and keys straight into the record. Only a computer already marked as configured has something
  // to go back to; otherwise before_ stays empty.
  before_.reset();
  earlierRegistrationEnded_ = false;
  if (auto prefs = readPrefs(); prefs && prefs->ConfiguredState.value_or(false))
    before_ = std::move(prefs);
  fillIvars();
  QPointer<HLVUnattendedLoginViewController> self(this);
  // An answer can arrive after the pane is closed, so the completion holds a QPointer instead of
  // this. While the pane lives, every path from here must end by calling it once, because
  // setUpCompleted is what clears actionInProgress_.
  Completion completion = [self](bool success) {
    if (self)
      self->setUpCompleted(success);
  };
  if (!newHostDescription_) {
    completion(false);
    return;
  }
  configureMachine(std::move(completion));
}

void HLVUnattendedLoginViewController::configureMachine(Completion callback) {
  fillPreferences();
  const auto prefs = readPrefs();
  bool registeredBefore = false;
  // Only the last entry counts. With [{u1: t1}, {u2: t2}], user u2 goes to updateHostInfo to
  // refresh the entry, while u1 goes to configureClients. If that gives u1 the token t3, the list
  // becomes [{u2: t2}, {u1: t3}], as a registration puts the user's entry at the end.
  if (prefs && prefs->LoggedInUsername && prefs->loggedInHostIDS &&
      !prefs->loggedInHostIDS->empty()) {
    registeredBefore = prefs->loggedInHostIDS->back().count(*prefs->LoggedInUsername) > 0;
  }
  if (registeredBefore)
    updateHostInfo(std::move(callback));
  else
    configureClients(std::move(callback));
}

void HLVUnattendedLoginViewController::fillPreferences() {
  fillIvars();
  // This and the writes below happen before the back end has agreed, which is why setUpCompleted
  // has to put the fields back after a failed refresh.
  changePrefs([this](UserPreferences& r) { r.HostDescription = newHostDescription_; });
  const auto prefs = readPrefs();
  if (prefs && prefs->UserType == std::string("Super Admin") &&
      !prefs->isPersonalKeySet.value_or(false)) {
    // An administrator who has not set a key gets one derived from the host topic. Without a
    // stored topic both key fields are emptied here, and updateKeys fills them once update has
    // stored a topic.
    std::optional<std::string> derived;
    if (prefs->ProxyTopicHost)
      derived = derivedPersonalKey(*prefs->ProxyTopicHost, 5);
    changePrefs([&](UserPreferences& r) { r.hostKey = derived; });
    changePrefs([&](UserPreferences& r) { r.confirmhostKey = derived; });
  } else {
    changePrefs([this](UserPreferences& r) { r.hostKey = personalKey_; });
    changePrefs([this](UserPreferences& r) { r.confirmhostKey = confirmPersonalKey_; });
  }
  // With no signed-in name, the fields set from it are emptied instead of keeping an earlier
  // account's values.
  const auto user = readPrefs() ? readPrefs()->LoggedInUsername : std::nullopt;
  changePrefs([&](UserPreferences& r) { r.Username = user; });
  changePrefs(
      [&](UserPreferences& r) { r.Password = user ? base64EncodedString(*user) : std::nullopt; });
}

void HLVUnattendedLoginViewController::configureClients(Completion callback) {
  const auto prefs = readPrefs();
  // Without a preference record the call still goes out, with only the system version and the
  // computer's name filled in.
  HLVConfigureClientsRequest request;
  // Plain values: the web client encodes each form value once.
  if (prefs) {
    request.token = prefs->viewerToken;
    request.topic_id = prefs->proxyTopic;
    request.app_pwd = prefs->APP_Password;
    request.id = prefs->uniqueId;
    request.version = prefs->HalvaneVersion;
    request.trust_token = prefs->trust_token;
  }
  request.os = HLVSuiteUtil::getMacOSVersion();
  request.host_description = newHostDescription_;
  QPointer<HLVUnattendedLoginViewController> self(this);
  HLVJSPManager::makeServiceCall<HLVConfigureClientsRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::configureClients, std::nullopt,
      std::optional(request), std::nullopt, HLVHTTPMethod::post, false, false, HLVNilValue,
      [self, callback](bool, const std::optional<HLVResponse>& envelope,
                       const std::optional<HLVErrorList>&) {
        // The verdict needs nothing from the pane, so it is reached on the web client's thread;
        // only the outcome crosses to the main queue, where widgets and members are used.
        const HLVConfigureAnswer answer = judgeConfigureAnswer(envelope);
        onMain(self, [answer, callback](HLVUnattendedLoginViewController& pane) {
          using Kind = HLVConfigureAnswer::Kind;
          switch (answer.kind) {
            case Kind::loggedOut:
              HLVLogger::log("Configure clients: the back end refused the account");
              // The sign-out comes before the callback, so setUpCompleted sees the login state it
              // left. If that is logged out, the record is neither restored nor marked.
              HLVShellServices::shared()->logoutOfApplication(std::string());
              callback(false);
              break;
            case Kind::failed:
              HLVLogger::log("Configure clients: no usable answer");
              // The message outlasts the callback: setUpCompleted stops the indicator again
              // without a text, and that leaves the label alone.
              pane.stopLoadingIndicator(internetText());
              callback(false);
              break;
            case Kind::nameTaken:
              pane.stopLoadingIndicator(
                  HLVConstants::UnattendedLogin::computerNameAlreadyExistTryAnotherError.text());
              callback(false);
              break;
            case Kind::registered:
              // The set-up is not finished yet, so the callback is handed on instead of called;
              // the host's entry still has to be updated.
              pane.updateHostInfoAferConfigure(answer.response, callback);
              break;
          }
        });
      },
      nullptr, nullptr);
}

void HLVUnattendedLoginViewController::updateHostInfoAferConfigure(
    const HLVConfigureClientResponse& configureResponse,
    Completion callback) {
  HLVUserPrefManager::shared().setNeedToCloseWS(false);
  platform::notify::LocalCenter::shared().post(Names::networkEvent, objectName().toStdString());
  // Held in members until the host's entry is accepted; only then does update write them to the
  // record as hostID and ProxyTopicHost.
  hostToken_ = configureResponse.access_token;
  proxyTopicHost_ = configureResponse.proxy_topic;
  if (const auto prefs = readPrefs(); prefs && prefs->LoggedInUsername) {
    const std::string user = *prefs->LoggedInUsername;
    changePrefs([&](UserPreferences& r) {
      // Drops the entries holding the signed-in user and appends the new token. That leaves the
      // user one entry, in the last place, where configureMachine looks for it.
      prefs::TextDictList ids;
      for (auto& entry : r.loggedInHostIDS.value_or(prefs::TextDictList{})) {
        if (!entry.count(user))
          ids.push_back(entry);
      }
      if (hostToken_)
        ids.push_back({{user, *hostToken_}});
      r.loggedInHostIDS = std::move(ids);
    });
  }
  QPointer<HLVUnattendedLoginViewController> self(this);
  HLVCGIManager::updateHostInfo(
      HLVHostInfoRequest::update(hostToken_, newHostDescription_, false),
      [self, callback](bool success, const std::optional<std::string>& answer,
                       const std::optional<HLVErrorList>& errors) {
        const auto description = firstErrorDescription(errors);
        // Only a call with neither success nor an answer counts as unanswered; a refusal is
        // recognised by its description.
        const bool unanswered = !success && !answer;
        onMain(self, [callback, description, unanswered](HLVUnattendedLoginViewController& pane) {
          // The comparison uses the text as sent, but the user sees the localised wording, the
          // same as when configureClients finds the name taken.
          if (description == std::string(HostSetupWire::hostDescriptionNotAvailable)) {
            pane.stopLoadingIndicator(
                HLVConstants::UnattendedLogin::computerNameAlreadyExistTryAnotherError.text());
            callback(false);
            return;
          }
          if (unanswered || description) {
            // Not registered: keep the identity it had, and say why.
            HLVLogger::log(unanswered ? "Update host info: no answer"
                                      : "Update host info: refused");
            pane.stopLoadingIndicator(updateFailureText(description, unanswered));
            callback(false);
            return;
          }
          HLVUserPrefManager::shared().setIsclickedDisable(false);
          // The order matters: updateKeys reads the topic and the service state that update has
          // just stored, and the callback comes last because setUpCompleted announces the finished
          // set-up.
          pane.update(pane.hostToken_, pane.proxyTopicHost_);
          pane.updateKeys();
          callback(true);
        });
      });
}

void HLVUnattendedLoginViewController::updateHostInfo(Completion callback) {
  const auto prefs = readPrefs();
  const std::optional<std::string> hostID = prefs ? prefs->hostID : std::nullopt;
  // A registration stores the user's entry before the host's entry is accepted, but hostID only
  // afterwards. When a first set-up fails between the two, the next try arrives here with an entry
  // and no hostID, and has to register from the start.
  if (!hostID) {
    configureClients(std::move(callback));
    return;
  }
  QPointer<HLVUnattendedLoginViewController> self(this);
  HLVCGIManager::updateHostInfo(
      HLVHostInfoRequest::update(hostID, newHostDescription_, false),
      [self, callback, hostID](bool success, const std::optional<std::string>& answer,
                               const std::optional<HLVErrorList>& errors) {
        const auto description = firstErrorDescription(errors);
        const bool unanswered = !success && !answer;
        onMain(self, [callback, description, unanswered,
                      hostID](HLVUnattendedLoginViewController& pane) {
          if (description == std::string(HostSetupWire::hostDescriptionNotAvailable)) {
            pane.stopLoadingIndicator(
                HLVConstants::UnattendedLogin::computerNameAlreadyExistTryAnotherError.text());
            callback(false);
            return;
          }
          if (description == std::string(HostSetupWire::noSuchActiveTokenFound)) {
            // This must come before configureClients: it drops the snapshot, so a failure of the
            // new registration cannot bring the dead token back, and it sets the flag that puts
            // the explanation before the error. The same callback goes along, so the completion
            // still runs once.
            pane.endEarlierRegistration();
            pane.configureClients(callback);
            return;
          }
          if (unanswered || description) {
            HLVLogger::log(unanswered ? "Update host info: no answer"
                                      : "Update host info: refused");
            pane.stopLoadingIndicator(updateFailureText(description, unanswered));
            callback(false);
            return;
          }
          // From here on the refresh has been accepted. The token stays the one that was sent; no
          // new one is issued on this path.
          HLVUserPrefManager::shared().setIsclickedDisable(false);
          const auto prefs = readPrefs();
          pane.update(hostID, prefs ? prefs->proxyTopic : std::nullopt);
          pane.updateKeys();
          callback(true);
        });
      });
}

void HLVUnattendedLoginViewController::endEarlierRegistration() {
  HLVLogger::log("Update host info: the earlier registration is gone, registering anew");
  earlierRegistrationEnded_ = true;
  before_.reset();
  // Its token is dead: nothing may present it again, whatever the new registration gives.
  changePrefs([](UserPreferences& r) { r.hostID = std::nullopt; });
  if (const auto prefs = readPrefs(); prefs && prefs->LoggedInUsername) {
    const std::string user = *prefs->LoggedInUsername;
    // The user's entry has to go along with hostID. If the new registration then fails before
    // adding an entry, the next attempt finds none and goes straight to configureClients.
    changePrefs([&](UserPreferences& r) {
      if (!r.loggedInHostIDS)
        return;
      prefs::TextDictList ids;
      for (auto& entry : *r.loggedInHostIDS) {
        if (!entry.count(user))
          ids.push_back(entry);
      }
      r.loggedInHostIDS = std::move(ids);
    });
  }
}

void HLVUnattendedLoginViewController::update(const std::optional<std::string>& hostID,
                                              const std::optional<std::string>& proxyTopic) {
  // The identity is stored before a signal goes out, so whoever reads the record on receiving it
  // finds the new values.
  changePrefs([&](UserPreferences& r) { r.hostID = hostID; });
  changePrefs([&](UserPreferences& r) { r.ProxyTopicHost = proxyTopic; });
  const auto prefs = readPrefs();
  // If the service is already on, a signal is enough. If it is off, the shell's function switches
  // it on; only without such a function are the flag and the signal handled here, so the two ways
  // never both run.
  if (prefs && prefs->isServiceEnabled.value_or(false)) {
    viewer::post(HLVNotificationPayloads::enableBothHost("Unattended"));
  } else if (shell_.enableHalvaneService) {
    shell_.enableHalvaneService();
  } else {
    changePrefs([](UserPreferences& r) { r.isServiceEnabled = true; });
    viewer::post(HLVNotificationPayloads::enableHalvaneService());
  }
}

void HLVUnattendedLoginViewController::updateKeys() {
  platform::notify::LocalCenter::shared().post(Names::serviceIsEnabled);
  // Read afresh because update may just have caused the service to be switched on. If the flag is
  // still off, IsInstanstAccessEnabled is cleared as well.
  auto prefs = readPrefs();
  if (!prefs || !prefs->isServiceEnabled.value_or(false))
    changePrefs([](UserPreferences& r) { r.IsInstanstAccessEnabled = false; });
  prefs = readPrefs();
  // update may have stored a different topic, and a key derived from the old one would no longer
  // belong to it. A key marked by isPersonalKeySet is left alone.
  if (prefs && prefs->UserType == std::string("Super Admin") &&
      !prefs->isPersonalKeySet.value_or(false) && prefs->ProxyTopicHost) {
    const std::string derived = derivedPersonalKey(*prefs->ProxyTopicHost, 4);
    changePrefs([&](UserPreferences& r) { r.hostKey = derived; });
    changePrefs([&](UserPreferences& r) { r.confirmhostKey = derived; });
  }
}

void HLVUnattendedLoginViewController::setUpCompleted(bool success) {
  actionInProgress_ = false;
  const auto prefs = readPrefs();
  // If the account was signed out meanwhile, the set-up ends here: the indicator stops, and
  // neither the snapshot nor ConfiguredState is written.
  if (!prefs || !prefs->LoggedInState.value_or(false)) {
    stopLoadingIndicator();
    return;
  }
  auto& center = platform::notify::LocalCenter::shared();
  if (!success) {
    stopLoadingIndicator();
    if (before_) {
      // A refresh that failed: the computer stays set up, as its host service does.
      const UserPreferences was = *std::exchange(before_, std::nullopt);
      // Puts back the name, key, login and identity fields, not the whole record, so other changes
      // made meanwhile survive. A further field written by the set-up would need its own line
      // here. ConfiguredState was true when the snapshot was taken and is not touched.
      changePrefs([&was](UserPreferences& r) {
        r.HostDescription = was.HostDescription;
        r.hostKey = was.hostKey;
        r.confirmhostKey = was.confirmhostKey;
        r.Username = was.Username;
        r.Password = was.Password;
        r.loggedInHostIDS = was.loggedInHostIDS;
        r.hostID = was.hostID;
        r.ProxyTopicHost = was.ProxyTopicHost;
      });
      HLVLogger::log("Set-up refresh failed: this computer keeps its earlier set-up");
      return;
    }
    // Reached by a failed first set-up and by one whose earlier registration had ended, since
    // neither has a snapshot.
    changePrefs([](UserPreferences& r) { r.ConfiguredState = false; });
    const auto now = readPrefs();
    if (now && now->LoggedInState.value_or(false) && now->UserType == std::string("Super Admin")) {
      viewer::post(HLVNotificationPayloads::notconfigured());
    }
    return;
  }
  before_.reset();
  changePrefs([](UserPreferences& r) { r.ConfiguredState = true; });
  if (prefs->UserType == std::string("User"))
    changePrefs([](UserPreferences& r) { r.isPersonalKeySet = false; });
  auto& defaults = platform::store::UserDefaults::standard();
  // Without a chosen group, a name stored by an earlier set-up stays in place.
  if (selectedGroupName_)
    defaults.setObject("configureGroupName", PropertyList(*selectedGroupName_));
  defaults.setObject("selfHostDisabled", PropertyList(false));
  defaults.synchronize();
  if (shell_.changeMenuIcon)
    shell_.changeMenuIcon();
  const auto wol = HLVUserPrefManager::shared().getWOLStatus();
  // Only the first character counts: "1" or "2" sends WolConfigured as "1", while "0", an empty
  // text or no value sends "0".
  const bool wolConfigured = wol && !wol->empty() && (wol->front() == '1' || wol->front() == '2');
  PropertyList info = PropertyList::dict();
  info.set("WolConfigured", std::string(wolConfigured ? "1" : "0"));
  center.post(Names::configurToEdit, {}, info);
  center.post(Names::hostConfigured, objectName().toStdString());
  QPointer<HLVUnattendedLoginViewController> self(this);
  // The return to the host list waits three seconds, and this path does not stop the indicator
  // before then. The timer only queues a task, so the pane is checked and used on the main queue,
  // and closing it during the wait makes the task do nothing.
  platform::dispatch::Clock::shared().schedule(std::chrono::milliseconds(3000), false, [self] {
    platform::dispatch::MainQueue::shared().async([self] {
      if (!self)
        return;
      if (self->shell_.loadViewController)
        self->shell_.loadViewController(HLVController::hostList);
      self->stopLoadingIndicator();
    });
  });
}

}  // namespace viewer
