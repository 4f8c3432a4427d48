/*
 * Switches one-time access to this computer on and off through the shared preferences, the back
 * end and the host service. Switching on takes two calls in a row: registering yields a client ID
 * and a nonce, the nonce goes into the signature of the second call, and only the answer to that
 * one stores the offer and its key. Both answers hop to the main queue and are dropped when the
 * object that started the flow is gone. Switching off clears the flags, stops the service, empties
 * the stored offer and then restarts the service for a configured host.
 */
#include "viewer/instantaccess/HLVInstantAccessProtocols.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/instantaccess/HLVInstantAccessText.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {
namespace {

using platform::dispatch::MainQueue;
namespace N = HLVNotificationNames;

HLVUserPrefManager& userPrefs() {
  return HLVUserPrefManager::shared();
}

// Without stored preferences the request still goes out, with just the OS version filled in.
HLVRegisterMachineRequest registerRequest() {
  HLVRegisterMachineRequest request;
  if (const auto p = userPrefs().getPreferences()) {
    request.id = p->uniqueId;
    request.version = p->HalvaneVersion;
    request.token = p->viewerToken;
    request.proxy_topic = p->proxyTopic;
  }
  request.os = HLVSuiteUtil::getMacOSVersion();
  return request;
}

using Done = std::function<void(bool)>;

// The answer's message on the main queue, when the adopter is still there.
HLVResponseHandler onMain(std::weak_ptr<void> alive,
                          std::function<void(std::optional<std::string>)> next) {
  // A failed call and a success without a response both reach next as an empty message, so callers
  // have one case to test. The error list is not passed on.
  return [alive, next](bool success, const std::optional<HLVResponse>& response,
                       const std::optional<HLVErrorList>&) {
    std::optional<std::string> message =
        success && response ? response->message : std::optional<std::string>();
    MainQueue::shared().async([alive, next, message] {
      // The check runs on the main queue, right before next, because the object can still go away
      // while the block waits there.
      if (alive.lock())
        next(message);
    });
  };
}

// A service that is already on is told of the offer by a notification; one that is off, or has no
// stored preferences, is switched on instead.
void enableHostForInstantConnect() {
  const auto p = userPrefs().getPreferences();
  if (p && p->isServiceEnabled.value_or(false)) {
    viewer::post(HLVNotificationPayloads::enableBothHost("Instant"));
    return;
  }
  HLVRemoteAccessConfigProtocol().enableHalvaneService();
}

// The answer is read and the key drawn before the first write, so a false result leaves the
// preferences as they were on entry.
bool handleCreateConnectionResponse(const std::string& clientId, const std::string& response) {
  const auto answer = instant::readGenerateAnswer(response);
  if (!answer)
    return false;
  // Without a random key there is no offer: a fixed key would let anyone in.
  const auto key = instant::oneTimeKey();
  if (!key) {
    HLVLogger::log("Instant access: no random key available, the offer is not made");
    return false;
  }
  auto& pm = userPrefs();
  // The broker is the fourth field of the answer and ota the fifth, so ota cannot be there without
  // a broker. With no broker named, the default is written, so that one from an earlier offer does
  // not linger.
  if (answer->broker) {
    pm.setInstantConnectionBroker(*answer->broker);
    if (answer->ota)
      pm.setInstantOTA(*answer->ota);
  } else {
    pm.setInstantConnectionBroker(HLVConstants::broker1());
  }
  pm.setIsInstanstAccessEnabled(true);
  pm.setInstantHostID(answer->hostId);
  pm.setHostDescriptionInstant(clientId);
  pm.setInstantHostDescription(answer->description);
  pm.setInstantProxyTopic(clientId);
  if (answer->password) {
    // The suite reads the password from the shared file in this form.
    pm.setPassword(base64EncodedString(*answer->password));
    pm.setInstantActionPwd(*answer->password);
  }
  pm.setInstantHostKey(*key);
  // Comes after the writes, so that the ID, broker and key of this offer are already stored when
  // the host side is set going.
  enableHostForInstantConnect();
  return true;
}

void createInstantConnection(std::weak_ptr<void> alive,
                             const std::string& clientId,
                             const std::string& nonce,
                             Done done) {
  auto& pm = userPrefs();
  pm.setInstantUserName(clientId);
  pm.setSessionId(clientId);
  const auto p = pm.getPreferences();
  const auto uniqueId = p ? p->uniqueId : std::nullopt;
  // The signature is made from this computer's unique ID and the nonce of the register answer.
  // With no unique ID stored, an empty string is signed and mac_id stays unset.
  const std::string signature = clientSignature(uniqueId.value_or(""), nonce);
  pm.setHostClientSignature(signature);
  HLVCreateAccountRequest request;
  request.client_id = clientId;
  request.client_signature = signature;  // escaped once, by the form coder
  if (p) {
    request.token = p->viewerToken;
    request.proxy_topic = p->proxyTopic;
  }
  request.mac_id = uniqueId;
  HLVJSPManager::makeServiceCall<HLVCreateAccountRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::create_account, std::nullopt, request, std::nullopt,
      HLVHTTPMethod::post, false, false, HLVNilValue,
      onMain(alive,
             [clientId, done](std::optional<std::string> message) {
               // The && keeps an empty message from being dereferenced: a failed call gives
               // done(false) without touching the stored offer.
               done(message && handleCreateConnectionResponse(clientId, *message));
             }),
      nullptr, nullptr);
}

}  // namespace

void HLVEnableInstantAccessProtocol::enableInstantAccess(std::function<void(bool)> callback) {
  const Done done = [callback](bool ok) {
    if (callback)
      callback(ok);
  };
  auto& pm = userPrefs();
  const auto p = pm.getPreferences();
  std::string provisional;
  // A stored session ID is used again; a random one is drawn only when there is none. Either way
  // it is provisional: once the register answer is in, createInstantConnection replaces the user
  // name with the client ID from the back end.
  if (p && p->sessionId) {
    provisional = *p->sessionId;
  } else if (const auto random = instant::randomUInt32()) {
    provisional = instant::provisionalId(*random);
  } else {
    HLVLogger::log("Instant access: no random provisional ID available");
    return done(false);
  }
  pm.setInstantUserName(provisional);
  pm.setHostDescriptionInstant(provisional);
  // The callbacks hold this weak handle and not the object itself. The second call gets the same
  // handle, so losing the object between the two answers also ends the flow.
  std::weak_ptr<void> alive = adopterAlive();
  HLVJSPManager::makeServiceCall<HLVRegisterMachineRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::register_machine, std::nullopt, registerRequest(),
      std::nullopt, HLVHTTPMethod::post, false, false, HLVNilValue,
      onMain(alive,
             [alive, done](std::optional<std::string> message) {
               const auto answer = message ? instant::readRegisterAnswer(*message) : std::nullopt;
               if (!answer)
                 return done(false);
               createInstantConnection(alive, answer->clientId, answer->nonce, done);
             }),
      nullptr, nullptr);
}

void HLVDisableInstantAccessProtocol::disableInstantAccess(std::function<void()> callBack) {
  // Any answer but "Yes" leaves the offer as it is, and callBack does not run.
  if (userPrefs().isEnabledThroughtInstantAccess() && !getConfirmationBeforeClose())
    return;
  closeConnection(std::move(callBack));
}

bool HLVDisableInstantAccessProtocol::getConfirmationBeforeClose() {
  const auto p = userPrefs().getPreferences();
  // The session flag alone is not enough, as the session must also be of the "Instant" type. The
  // result picks the warning text and nothing else.
  const bool inSession =
      userPrefs().isInstantAccessInSession() && p && p->ConnectionType == "Instant";
  platform::ui::Alert alert;
  alert.messageText = localizedString("HALVANE_CONFIRMATION");
  alert.informativeText = localizedString(inSession ? "REMOTE_SESSION_ACTIVE_WARNING"
                                                    : "DISABLE_ONETIME_ACCESS_WARNING");
  // "Yes" has to stay first, because the return value compares the pressed button with
  // kFirstButton.
  alert.buttons = {localizedString("YES_BUTTON_TITLE"), localizedString("NO_BUTTON_TITLE")};
  alert.style = 0;
  return platform::ui::Alerts::shared().runModal(alert) == platform::ui::Alerts::kFirstButton;
}

void HLVDisableInstantAccessProtocol::closeConnection(std::function<void()> callBack) {
  auto& pm = userPrefs();
  pm.setIsInstanstAccessEnabled(false);
  pm.setIsServiceEnabled(false);
  disableHalvaneService();
  for (auto setter :
       {&HLVUserPrefManager::setInstantUserName, &HLVUserPrefManager::setHostDescriptionInstant,
        &HLVUserPrefManager::setInstantHostKey, &HLVUserPrefManager::setInstantHostID})
    (pm.*setter)(std::string());
  platform::notify::LocalCenter::shared().post(N::instantDetailsWindowClosed);
  // Read again after the writes above. A host with ConfiguredState set gets its service back here,
  // since withdrawing the offer stopped the service for both uses.
  const auto p = pm.getPreferences();
  if (p && p->ConfiguredState.value_or(false))
    enableHalvaneService();
  auto& hooks = HLVHostServiceHooks::shared();
  if (hooks.showInstantEnableScreenIfVisible)
    hooks.showInstantEnableScreenIfVisible();
  if (callBack)
    callBack();
}

void HLVInstantAccessProtocol::startOrStopInstantConnection(bool shouldStart) {
  auto& pm = userPrefs();
  // Offline, a start request is handled as a stop too, since the offer cannot be made without the
  // back end.
  if (!HLVNetworkManager::isReachable()) {
    disbaleAccess();
    return;
  }
  const auto p = pm.getPreferences();
  const bool service = p && p->isServiceEnabled.value_or(false);
  const bool instant = p && p->IsInstanstAccessEnabled.value_or(false);
  // The service runs but nothing is offered. A stop request returns from here as well, without
  // reaching closeConnection, which would take the running service down.
  if (service && !instant) {
    pm.setEnableThroughInst(true);
    pm.setIsclickedInstantEnable(true);
    if (shouldStart)
      enableInstantAccess();
    return;
  }
  if (!shouldStart) {
    closeConnection();
    return;
  }
  // A service without an offer was dealt with above, so this amounts to "already offered" and a
  // second start does nothing.
  if (service || instant)
    return;
  enableInstantAccess();
  // Set as soon as the flow has started, without waiting for its result. disbaleAccess reads this
  // flag to decide whether it may close without a question.
  pm.setEnableThroughInst(true);
}

void HLVInstantAccessProtocol::disbaleAccess() {
  // Offline the offer is still withdrawn here; this computer's always-on host token stays.
  if (userPrefs().enableThroughInst()) {
    closeConnection();
    return;
  }
  disableInstantAccess();
}

}  // namespace viewer
