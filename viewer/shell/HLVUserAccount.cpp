/*
 * Fetches the rights an administrator set for the account, stores them, and carries out a quit.
 * refreshUserPlanType() sends the stored token and topic, and the web call's completion hands the
 * answer to completeRefresh(), which writes the preferences key by key, reloads the bottom view
 * and reports three flags to the caller. A changed single sign-on flag cuts this short and logs
 * the user out. quitApplication() ends the program directly, or first takes an enabled host out of
 * service. Both work on the shared preferences and the module loader.
 */
#include "viewer/shell/HLVUserAccount.h"

#include <QWidget>

#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/shell/HLVApplicationControl.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVPaneWiring.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/HLVSignInRecords.h"
#include "viewer/webservice/HLVWebservice.h"

namespace viewer {
namespace {

void call(const HLVUserAccountProtocol::RefreshCallback& callback, bool a, bool b, bool c) {
  if (callback)
    callback(a, b, c);
}

// Missing settings and settings without the flag both read as empty, so the two compare as equal
// and cause no log-out.
std::optional<bool> ssoFlag(const std::optional<HLVUpdateUserSettings>& settings) {
  return settings ? settings->sso_flag : std::nullopt;
}

}  // namespace

void HLVUserAccountProtocol::refreshUserPlanType(RefreshCallback callback) {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  HLVGetUserPlanTypeRequest request;
  if (prefs) {
    request.token = prefs->viewerToken;
    request.proxy_topic = prefs->proxyTopic;
  }
  const auto items = HLVWebservice::queryItems(record::toJson(request));
  HLVJSPManager::makeServiceCall<std::string, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::userPlanType, std::nullopt, std::nullopt, items,
      HLVHTTPMethod::get, false, false, HLVNilValue,
      [callback](bool success, const std::optional<HLVResponse>& response,
                 const std::optional<HLVErrorList>& errors) {
        // completeRefresh() is static and the lambda holds its own copy of the callback, so the
        // account object may be gone when the answer comes; the host list calls this on a
        // temporary.
        completeRefresh(success, response, errors, callback);
      },
      nullptr, nullptr);
}

// Each way out calls the callback once: a failed call or a status other than OK gives false,
// false, false; an OK answer that cannot be decoded gives true, false, false; a stored one gives
// true, true and whether the user type changed.
void HLVUserAccountProtocol::completeRefresh(bool success,
                                             const std::optional<HLVResponse>& response,
                                             const std::optional<HLVErrorList>& errors,
                                             const RefreshCallback& callback) {
  if (!success) {
    std::string description = "API Error";
    if (errors && !errors->empty() && errors->front().description)
      description = *errors->front().description;
    HLVLogger::log("fetch user plan type: " + description);
    call(callback, false, false, false);
    return;
  }
  if (!response || response->status != std::optional<std::string>("OK")) {
    call(callback, false, false, false);
    return;
  }
  bool applied = false;
  bool changed = false;
  const auto answer = response->message
                          ? HLVCoder().decode<HLVGetUserPlanTypeResponse>(response->message)
                          : std::nullopt;
  if (answer) {
    auto& pm = HLVUserPrefManager::shared();
    // Each row is its own locked change of one key, in this order.
    const auto before = pm.getPreferences();
    // Read before anything is stored, because the sys_auth rule below goes by the type held so
    // far: a stored Super Admin whose answer says User still gets sys_auth applied.
    const auto storedType = before ? before->UserType : std::nullopt;
    pm.setProxyTopic(answer->topic);
    pm.setFirstName(answer->first_name);
    pm.setLastName(answer->last_name);
    pm.setIsFTAllowed(answer->file_transfer);
    // The right is sent as a permission and stored as a prohibition: "0" stores true, while "1",
    // another text or an absent field stores false.
    pm.setIsRemoteRebootDisabled(answer->remote_reboot == std::optional<std::string>("0"));
    pm.setIsBlockRemoteInputDisabled(answer->block_remote_input == std::optional<std::string>("0"));
    pm.setIsBlankHostScreenDisabled(answer->blank_host_screen == std::optional<std::string>("0"));
    if (storedType == std::optional<std::string>("Super Admin"))
      pm.setAllowMacLogin(answer->sys_auth == std::optional<std::string>("1"));
    viewer::post(HLVNotificationPayloads::allowMacLogin());

    if (answer->userPreferences) {
      const auto settings = HLVCoder().decode<HLVUpdateUserSettings>(answer->userPreferences);
      if (settings) {
        const auto stored = pm.getPreferences();
        const auto storedFlag = ssoFlag(stored ? stored->userSettings : std::nullopt);
        // An absent flag differs from false, so an answer with false against no stored flag also
        // counts as a change.
        if (storedFlag != settings->sso_flag) {
          // The single sign-on setting changed: the sign-in is over. The caller hears one
          // failure and nothing further is stored from this answer.
          pm.setIsUserSettingsChanged(true);
          pm.setUserSettings(settings);
          call(callback, false, false, false);
          HLVModuleLoader::shared().logoutOfApplication(
              localizedString("ADMIN_CHANGES_COMMON_ERROR"));
          return;
        }
      }
    }
    const auto current = pm.getPreferences();
    const auto currentType = current ? current->UserType : std::nullopt;
    // Compared before the new type is written, otherwise the two would always match. Two absent
    // types count as unchanged.
    changed = currentType != answer->userType;
    pm.setUserType(answer->userType);
    applied = true;
  }
  HLVModuleLoader::shared().reloadBottomView();
  call(callback, true, applied, changed);
}

void HLVUserAccountProtocol::quitApplication() {
  // A quit already under way makes this return at once, so the host is not taken out of service
  // twice.
  if (!HLVApplicationControl::beginQuit())
    return;
  auto& pm = HLVUserPrefManager::shared();
  const auto prefs = pm.getPreferences();
  if (!prefs || !prefs->isServiceEnabled.value_or(false)) {
    HLVApplicationControl::terminate();
    return;
  }
  // Switching the host off takes a few seconds: the window says so and takes no more
  // input meanwhile.
  if (QWidget* window = HLVModuleLoader::shared().mainWindow.data()) {
    window->setWindowTitle(QStringLiteral("Halvane (quitting…)"));
    window->setEnabled(false);
  }
  HLVLogger::log("Quit Halvane from menu");
  pm.setIsclickedDisable(true);
  // The computer's row goes only when the host list was ever shown.
  if (auto hostList = HLVModuleLoader::shared().hostList)
    hostList->removeHost(prefs->HostDescription);
  disableRemoteAccess(true);
  // Read again because switching the host off may have changed the preferences since the first
  // snapshot.
  const auto again = pm.getPreferences();
  if (again && again->IsInstanstAccessEnabled.value_or(false)) {
    // The host token is a credential: the log says only whether there is one.
    HLVLogger::log(std::string("quiteHalvane: tempHostId: ") + (again->hostID ? "present" : "nil"));
    pm.setIsInstanstAccessEnabled(false);
    pm.setIsServiceEnabled(false);
  }
}

void HLVUserAccountProtocol::disableRemoteAccess(bool shouldQuit) {
  // The namespace qualifier is needed: without it the member would call itself without end.
  viewer::disableRemoteAccess(shouldQuit);
}

}  // namespace viewer
