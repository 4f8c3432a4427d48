/*
 * Signs in again with the stored token and chooses between signing out, waiting for the network
 * and going on signed in. The program is reached through hooks and shared services, and an unset
 * hook is skipped or read as a missing answer. The request's outcome hops to the main queue before
 * it touches the program. The wake and password-change duties are separate from that path and
 * leave nothing in this object between calls.
 */
#include "viewer/shell/HLVAccountSignIn.h"

#include <string>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVSignInRecords.h"

namespace viewer {

using platform::dispatch::MainQueue;

HLVAccountSignIn::HLVAccountSignIn() {
  hooks.preferences = [] { return HLVUserPrefManager::shared().getPreferences(); };
  hooks.writePreferences = [](const UserPreferences& record) {
    HLVUserPrefManager::shared().writeUserPreference(record);
  };
  hooks.networkReachable = [] { return HLVNetworkManager::isReachable(); };
}

HLVAccountSignIn::~HLVAccountSignIn() {
  *alive_ = false;
}

std::optional<UserPreferences> HLVAccountSignIn::record() const {
  return hooks.preferences ? hooks.preferences() : std::nullopt;
}

void HLVAccountSignIn::autoLogin() {
  if (hooks.startLoadingIndicator)
    hooks.startLoadingIndicator();
  const auto record = this->record();
  // Captures nothing of this object, so a refused answer can still sign the program out after the
  // object has gone.
  const auto signOut = [](const std::string& key) {
    HLVUserPrefManager::shared().setIsUserSettingsChanged(true);
    HLVShellServices::shared()->logoutOfApplication(localizedString(key));
  };
  // Tested before the network, so a missing record, a missing token or an empty token signs out
  // even when offline.
  if (!record || !record->viewerToken || record->viewerToken->empty()) {
    signOut(HLVConstants::Login::errorTryAgain.key);
    return;
  }
  // An unset reachability hook counts as offline. The token stays stored and nothing is retried
  // from here, so a later call starts afresh.
  if (!hooks.networkReachable || !hooks.networkReachable()) {
    if (hooks.setUserDetailsFetched)
      hooks.setUserDetailsFetched(false);
    if (hooks.updateViewsForLogin)
      hooks.updateViewsForLogin();
    return;
  }
  // The CGI client judges the answer: a non-2xx status, or a text beginning with "Error:",
  // is a failure.
  HLVCGIManager::makeServiceCall<HLVAutoLoginRequest>(
      HLVURL::requestHeaders(), HLVAutoLoginRequest{record->viewerToken}, std::nullopt,
      HLVHTTPMethod::post,
      HLVApiUrl::cgiBaseUrl() + std::string(cgiPath(APIEndPoints::CGI::auto_login)), false, false,
      [alive = std::weak_ptr<bool>(alive_), this, signOut](
          bool success, const std::optional<std::string>&, const std::optional<HLVErrorList>&) {
        if (!success) {
          MainQueue::shared().async([signOut] { signOut(HLVConstants::Login::errorTryAgain.key); });
          return;
        }
        // Tested inside the queued block, because the object can go between the answer and its
        // turn on the main queue.
        MainQueue::shared().async([alive, this] {
          if (!alive.lock())
            return;
          print("Auto login");
          if (hooks.refreshUserPlanType)
            hooks.refreshUserPlanType([alive, this] {
              MainQueue::shared().async([alive, this] {
                if (!alive.lock())
                  return;
                if (hooks.setUserDetailsFetched)
                  hooks.setUserDetailsFetched(true);
                if (hooks.updateViewsForLogin)
                  hooks.updateViewsForLogin();
              });
            });
          if (hooks.updateViewsForLogin)
            hooks.updateViewsForLogin();
          // Read afresh: the preferences may have changed while the request ran, and writing back
          // the earlier copy would undo that.
          if (auto prefs = this->record()) {
            prefs->LoggedInState = true;
            if (hooks.writePreferences)
              hooks.writePreferences(*prefs);
          }
          if (hooks.fetchGroupDetails)
            hooks.fetchGroupDetails();
          if (hooks.initiateConnection)
            hooks.initiateConnection();
        });
      });
}

void HLVAccountSignIn::receiveWakeNote() {
  HLVLogger::log("Receive Wake Note");
  if (!hooks.networkReachable || !hooks.networkReachable())
    return;
  const auto record = this->record();
  // A missing record or an unset ConfiguredState counts as not configured, so the socket is
  // closed.
  if (record && record->ConfiguredState.value_or(false)) {
    HLVLogger::log("Receive Wake Note: Suite is configured");
    return;
  }
  HLVLogger::log("Receive Wake Note: Suite not configured: Closing WS");
  if (hooks.closeConnectedSocket)
    hooks.closeConnectedSocket();
}

void HLVAccountSignIn::passwordChangedError() {
  HLVUserPrefManager::shared().setIsPasswordChanged(true);
  HLVShellServices::shared()->logoutOfApplication(
      localizedString(HLVConstants::MainwindowConstants::passwordChangedLoginWithNewPassword.key));
}

}  // namespace viewer
