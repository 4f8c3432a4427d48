/*
 * Turns the host service on and off and takes this computer out of remote access. A removal enters
 * through disableAccess, which moves to the main thread, asks the user unless the host was already
 * removed, and hands over to disableRemoteAccess. That clears the local state, tells the back end
 * and, after its answer and a pause, lets finishSwitchOff do the actual switch on the main queue.
 * Preferences are shared through one manager, and whatever needs the rest of the program goes
 * through optional hooks, each tested before it is called.
 */
#include "viewer/settings/HLVRemoteAccessConfig.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/text/Characters.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVSuiteAlerts.h"
#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVHostConfigRecords.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {
namespace {

using platform::dispatch::MainQueue;
using platform::store::PropertyList;
namespace N = HLVNotificationNames;

// Set only when the user confirms the removal on the sheet; a removal reported from outside sets
// HLVConstants::ConfigureView::hostRemovedKey instead.
constexpr const char* kSelfHostDisabledKey = "selfHostDisabled";

HLVUserPrefManager& userPrefs() {
  return HLVUserPrefManager::shared();
}

// A missing preferences record or an unset value counts as off.
bool instantAccessOn() {
  const auto record = userPrefs().getPreferences();
  return record && record->IsInstanstAccessEnabled.value_or(false);
}

// What comes after the back end was told: the switch itself, on the main queue.
void finishSwitchOff(bool shouldQuit) {
  // The service is always switched off first, even when one-time access will switch it on again:
  // with that access on, the enabled preference goes to false and then back to true, and both
  // changes are posted. Termination comes last, so every post has been made before the program is
  // asked to end.
  auto& local = platform::notify::LocalCenter::shared();
  local.post(N::serviceDisabled);
  HLVRemoteAccessConfigProtocol service;
  service.disableHalvaneService();
  // One-time access keeps the host service on.
  if (instantAccessOn())
    service.enableHalvaneService();
  const auto record = userPrefs().getPreferences();
  if (record && record->LoggedInState.value_or(false))
    platform::notify::DistributedCenter::shared().post(N::refreshHostList);
  local.post(N::closeWolWindow);
  PropertyList configured = PropertyList::dict();
  configured.set("WolConfigured", PropertyList("0"));
  local.postValue(N::configurToEdit, configured);
  if (shouldQuit) {
    HLVLogger::log("Terminating HalvaneSuite");
    auto& hooks = HLVHostServiceHooks::shared();
    if (hooks.terminate)
      hooks.terminate();
  }
}

// The name may be empty, when there is no record or it has no description; the hook is called all
// the same and has to cope with that.
void removeOwnRow() {
  auto& hooks = HLVHostServiceHooks::shared();
  const auto record = userPrefs().getPreferences();
  const auto name = record ? record->HostDescription : std::nullopt;
  if (hooks.removeHostNamed)
    hooks.removeHostNamed(name);
}

}  // namespace

HLVHostServiceHooks& HLVHostServiceHooks::shared() {
  static HLVHostServiceHooks hooks;
  return hooks;
}

namespace remoteaccess {

// Cuts by visible characters, not bytes, so an accented letter or an emoji is never split. Without
// a topic host there is no key, rather than an empty one.
std::optional<std::string> defaultPersonalKey(const std::optional<std::string>& proxyTopicHost,
                                              std::size_t length) {
  if (!proxyTopicHost)
    return std::nullopt;
  return platform::text::firstGraphemes(*proxyTopicHost, length);
}

}  // namespace remoteaccess

void HLVRemoteAccessConfigProtocol::enableHalvaneService() {
  // Stored before the post, so a receiver that reads the preference already finds the new state.
  // Switching off keeps the same order.
  userPrefs().setIsServiceEnabled(true);
  viewer::post(HLVNotificationPayloads::enableHalvaneService());
}

void HLVRemoteAccessConfigProtocol::disableHalvaneService() {
  userPrefs().setIsServiceEnabled(false);
  viewer::post(HLVNotificationPayloads::disableHalvaneService(instantAccessOn()));
}

void HLVRemoteAccessConfigProtocol::disableAccess(bool hostRemoved) {
  // The broker reports a removal on its own thread; the list and the sheet live on main.
  if (!MainQueue::shared().isMainThread()) {
    // Captures only the flag and uses a new object, so the caller's object may be gone by the time
    // the main queue gets here.
    MainQueue::shared().async(
        [hostRemoved] { HLVRemoteAccessConfigProtocol().disableAccess(hostRemoved); });
    return;
  }
  // Offline, nothing is changed at all, because the back end could not be told of the removal.
  if (!HLVNetworkManager::isReachable())
    return;
  auto& pm = userPrefs();
  // Keeps a second request from repeating a removal already begun. The mark is set on the sheet
  // only after "Yes", so answering "No" leaves the user free to ask again.
  if (pm.isclickedDisable())
    return;
  auto& hooks = HLVHostServiceHooks::shared();
  if (hostRemoved) {
    pm.setIsclickedDisable(true);
    removeOwnRow();
    disableRemoteAccess(false);
    platform::store::UserDefaults::standard().setObject(HLVConstants::ConfigureView::hostRemovedKey,
                                                        PropertyList(true));
    const auto proxyTopic = pm.proxyTopic();
    const auto token = pm.viewerToken();
    const auto name = pm.hostDescription();
    HLVJSPManager::sendEmailAlert(APIEndPoints::JSP::removeComputerAlert,
                                  HLVEmailAlertRequest::own(token, proxyTopic, name));
    return;
  }
  // The user asked: confirm on the main window. Without a window there is nobody to ask.
  QWidget* window = hooks.mainWindow ? hooks.mainWindow() : nullptr;
  if (!window)
    return;
  HLVSuiteAlerts::showAlertAsSheet(window, "Halvane Confirmation",
                                   localizedString("CONFIRMATION_QUESTION_TO_DISABLE_ACCESS"), 0,
                                   {"Yes", "No"}, [](int response) {
                                     if (response != 1000)
                                       return;
                                     // Read afresh, since the configuration may have changed while
                                     // the sheet was open; a computer no longer configured has
                                     // nothing to remove.
                                     const auto record = userPrefs().getPreferences();
                                     if (!record || !record->ConfiguredState.value_or(false))
                                       return;
                                     auto& defaults = platform::store::UserDefaults::standard();
                                     defaults.setObject(kSelfHostDisabledKey, PropertyList(true));
                                     defaults.synchronize();
                                     userPrefs().setIsclickedDisable(true);
                                     removeOwnRow();
                                     HLVRemoteAccessConfigProtocol().disableRemoteAccess(false);
                                   });
}

void HLVRemoteAccessConfigProtocol::disableRemoteAccess(bool shouldQuit) {
  auto& hooks = HLVHostServiceHooks::shared();
  if (hooks.isInSession && hooks.isInSession())
    viewer::post(HLVNotificationPayloads::stopCurrentSession());
  HLVLogger::log("disableRemoteAccess for the machine");
  auto& pm = userPrefs();
  pm.setIsUserConfigured(false);
  pm.setIsMachineAssigned(false);
  // Plain values: the form coder escapes each once.
  const auto request = HLVHostInfoRequest::update(pm.hostID(), pm.hostDescription(), true);
  const auto record = pm.getPreferences();
  // Applies only to a "Super Admin" who has not set a personal key. Key and confirmation get the
  // same value, so the two agree.
  if (record && record->UserType == "Super Admin" && !record->isPersonalKeySet.value_or(false)) {
    const auto key = remoteaccess::defaultPersonalKey(pm.proxyTopicHost());
    pm.setHostKey(key);
    pm.setConfirmHostKey(key);
  }
  // The switch runs once: after the back end's answer or, when quitting, after a bounded
  // wait for it, so that a back end that never answers cannot keep the program open.
  auto started = std::make_shared<std::atomic<bool>>(false);
  const auto proceed = [shouldQuit, started] {
    // exchange returns the old value: the first caller gets false and goes on, a later one gets
    // true and stops. The flag is shared because the answer and the timer both outlive this
    // function.
    if (started->exchange(true))
      return;
    // The pause is a timer, not a sleep on the web client's thread; the switch, its posts
    // and the termination run on the main queue.
    MainQueue::shared().async([shouldQuit] {
      platform::dispatch::Clock::shared().schedule(
          std::chrono::milliseconds(kSwitchPauseMs), false, [shouldQuit] {
            MainQueue::shared().async([shouldQuit] { finishSwitchOff(shouldQuit); });
          });
    });
  };
  // The result is not looked at: a refused or failed update still leads to the local switch-off.
  HLVCGIManager::updateHostInfo(request, [proceed](bool, const std::optional<std::string>&,
                                                   const std::optional<HLVErrorList>&) {
    HLVLogger::log("updateHostInfo completed");
    proceed();
  });
  if (shouldQuit) {
    platform::dispatch::Clock::shared().schedule(
        std::chrono::milliseconds(kQuitAnswerWaitMs), false, [proceed, started] {
          // This check only decides whether to log. If the answer arrives between it and
          // proceed(), the exchange there still lets just one of them through.
          if (!started->load())
            HLVLogger::log("updateHostInfo: no answer in time, quitting all the same");
          proceed();
        });
  }
}

}  // namespace viewer
