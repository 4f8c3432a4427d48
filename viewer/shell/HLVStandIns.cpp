/*
 * Gives the host list, several other panes, the status item and the access services a minimal
 * body, mostly an object name, a counter or a log line. The path with the widest effect is
 * autoLogin(): it refreshes the account's rights, moves to the main queue, marks the user details
 * as fetched and then starts the host list's connection and group fetch. disableRemoteAccess()
 * also changes stored state and can end the program. registerStandInScenes() hands the storyboards
 * factories rather than finished panes.
 */
#include "viewer/shell/HLVStandIns.h"

#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVAboutHalvaneViewController.h"
#include "viewer/shell/HLVApplicationControl.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVUserAccount.h"

namespace viewer {
namespace {

// The same string serves as the object name, by which Qt can find the widget, and as the
// accessible name read by assistive tools.
void named(QWidget* w, const char* name) {
  w->setObjectName(name);
  w->setAccessibleName(name);
}

class HostListAccount : public HLVUserAccountProtocol {};

}  // namespace

HLVHostListViewController::HLVHostListViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVHostListViewController");
}

// Refreshes the rights first and does the rest in the callback. The three results are not looked
// at, so a refused or failed refresh carries on to the feed just like a good one.
void HLVHostListViewController::autoLogin() {
  HLVLogger::log("hostList: autoLogin");
  // The answer can arrive after the pane is gone; QPointer then reads null and the queued step
  // stops before touching the windows or starting the feed.
  QPointer<HLVHostListViewController> self(this);
  HostListAccount().refreshUserPlanType([self](bool, bool, bool) {
    // The refresh calls back on the web client's completion thread, while widgets may only be
    // touched on the main thread.
    platform::dispatch::MainQueue::shared().async([self] {
      if (!self)
        return;
      auto& loader = HLVModuleLoader::shared();
      if (loader.mainViewController) {
        loader.mainViewController->isUserDetailsFetched = true;
        loader.mainViewController->updateViewsForLogin();
      }
      HLVHostListManager::shared().initiateConnection();
      HLVHostListManager::shared().fetchGroupDetails();
    });
  });
}

void HLVHostListViewController::resetViews() {
  ++resets_;
  HLVLogger::log("hostList: resetViews");
}

void HLVHostListViewController::removeObservers() {
  ++observerRemovals_;
}

void HLVHostListViewController::removeHost(const std::optional<std::string>& named) {
  removed_.push_back(named);
  HLVLogger::log("hostList: removeHost");
}

// The unnamed ByMachineId argument only separates this overload from the one above, since both
// take an optional string. A missing id is recorded as well.
void HLVHostListViewController::removeHost(const std::optional<std::string>& machineId,
                                           ByMachineId) {
  removedIds_.push_back(machineId);
  HLVLogger::log("hostList: removeHost machineId");
}

void HLVHostListViewController::registerForNotifications() {
  HLVLogger::log("hostList: registerForNotifications");
}

void HLVHostListViewController::viewTypeChanged(const std::string& with) {
  // An unknown text yields no type and leaves the current viewType as it was, though the log line
  // is still written. The full qualification is needed because the member viewType hides the
  // function of that name inside this class.
  if (const auto type = ::viewer::viewType(with))
    viewType = *type;
  HLVLogger::log("hostList: viewTypeChanged " + with);
}

void HLVHostListViewController::collapseOrExpandGroup() {
  HLVLogger::log("hostList: collapseOrExpandGroup");
}

void HLVHostListViewController::searchDidEnter() {
  HLVLogger::log("hostList: searchDidEnter");
}

void HLVHostListViewController::textDidChange(HLVSearchField*) {}

HLVInstantAccessViewController::HLVInstantAccessViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVInstantAccessViewController");
}
HLVConnectInstantAccessViewController::HLVConnectInstantAccessViewController(QWidget* parent)
    : QWidget(parent) {
  named(this, "HLVConnectInstantAccessViewController");
}
HLVUnattendedLoginViewController::HLVUnattendedLoginViewController(QWidget* parent)
    : QWidget(parent) {
  named(this, "HLVUnattendedLoginViewController");
}
HLVPreferencesViewController::HLVPreferencesViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVPreferencesViewController");
}
HLVSendErrorReportViewController::HLVSendErrorReportViewController(QWidget* parent)
    : QWidget(parent) {
  named(this, "HLVSendErrorReportViewController");
}
HLVConfigureViewController::HLVConfigureViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVConfigureViewController");
}

HLVStatusBarWindowController& HLVStatusBarWindowController::shared() {
  static HLVStatusBarWindowController controller;
  return controller;
}

void HLVStatusBarWindowController::setSelectedDayForUpdate(const std::string& day) {
  HLVLogger::log("statusBar: setSelectedDayForUpdate " + day);
}
void HLVStatusBarWindowController::changeMenuIcon() {
  HLVLogger::log("statusBar: changeMenuIcon");
}
void HLVStatusBarWindowController::loadStatusItem() {
  HLVLogger::log("statusBar: loadStatusItem");
}
void HLVStatusBarWindowController::checkForUpdate() {
  HLVLogger::log("statusBar: checkForUpdate");
}

namespace instantaccess {
void closeConnection(std::function<void(bool)> callback) {
  HLVLogger::log("instantAccess: closeConnection");
  (void)callback;
}
void startOrStopInstantConnection() {
  HLVLogger::log("instantAccess: startOrStopInstantConnection");
}
void disableAccess() {
  HLVLogger::log("instantAccess: disableAccess");
}
}  // namespace instantaccess

void disableRemoteAccess(bool shouldQuit) {
  HLVLogger::log("remoteAccess: disableRemoteAccess");
  // Stored before the program may be told to end, so the change is made in either case.
  HLVUserPrefManager::shared().setIsUserConfigured(false);
  if (shouldQuit)
    HLVApplicationControl::terminate();
}

void registerStandInScenes() {
  static std::once_flag once;
  // Repeat calls return without registering again. declareAll() comes first so that the
  // storyboards are declared before scenes are added to them.
  std::call_once(once, [] {
    HLVStoryboards::declareAll();
    HLVStoryboards::hostListSB().registerScene(
        "HLVHostListViewController", [] { return std::make_unique<HLVHostListViewController>(); });
    HLVStoryboards::instantAccessSB().registerScene("HLVInstantAccessViewController", [] {
      return std::make_unique<HLVInstantAccessViewController>();
    });
    HLVStoryboards::instantAccessSB().registerScene("HLVConnectInstantAccessViewController", [] {
      return std::make_unique<HLVConnectInstantAccessViewController>();
    });
    HLVStoryboards::unattendedLoginSB().registerScene("HLVUnattendedLoginViewController", [] {
      return std::make_unique<HLVUnattendedLoginViewController>();
    });
    HLVStoryboards::prefrencesSB().registerScene("HLVPreferencesViewController", [] {
      return std::make_unique<HLVPreferencesViewController>();
    });
    HLVStoryboards::errorReportSB().registerScene("HLVSendErrorReportViewController", [] {
      return std::make_unique<HLVSendErrorReportViewController>();
    });
    HLVStoryboards::bottomViewsSB().registerScene(
        "HLVSignupViewController", [] { return std::make_unique<HLVSignupViewController>(); });
    HLVStoryboards::aboutHalvaneSB().registerInitialController(
        [] { return std::make_unique<HLVAboutHalvaneViewController>(); });
    HLVStoryboards::bottomViewsSB().registerScene("HLVConfigureViewController", [] {
      return std::make_unique<HLVConfigureViewController>();
    });
  });
}

}  // namespace viewer
