/*
 * Builds the viewer's panes and gives them the callbacks through which they reach the host
 * directory, the preferences, the main window and one another. registerPaneScenes() puts factories
 * on the storyboards; when a factory runs, it makes a new pane and, where the pane needs
 * callbacks, fills them in before handing it over. Most callbacks ask HLVModuleLoader for a window
 * or pane at the moment they run and do nothing when it is gone, so panes and windows can come and
 * go in any order. The host-service hooks and the sign-in hooks are filled in the same way.
 */
#include "viewer/shell/HLVPaneWiring.h"

#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/groups/HLVGroupCalls.h"
#include "viewer/groups/HLVGroupScenes.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/hostlist/HLVHostConnector.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/shell/HLVAboutHalvaneViewController.h"
#include "viewer/shell/HLVAccountSignIn.h"
#include "viewer/shell/HLVApplicationControl.h"
#include "viewer/shell/HLVHostListCommands.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVUserAccount.h"
#include "viewer/webservice/HLVEmailAlertRelay.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {
std::unique_ptr<HLVHostListViewController> makeHostListPane() {
  auto pane = std::make_unique<HLVHostListViewController>();
  auto& directory = HLVHostListManager::shared();
  // Looked up on each call instead of being captured once, so a callback gets the main window of
  // that moment. It can be null, and the users below test for that.
  const auto mainView = [] { return HLVModuleLoader::shared().mainViewController; };
  // Callbacks that may run after the pane is destroyed hold this pointer and test it; Qt sets it
  // to null when the pane goes.
  QPointer<HLVHostListViewController> weak(pane.get());

  // The pane: the broker connection it asks for when shown, and the session program's
  // notices it relays.
  pane->hooks.isConnectionON = [&directory] { return directory.isConnectionON.load(); };
  pane->hooks.initiateConnection = [&directory] { directory.initiateConnection(); };
  pane->hooks.takeShouldAutoLogin = [] {
    // exchange() reads and clears the flag in one step, so one request for an automatic sign-in is
    // taken once: with the flag set, the first call returns true and the next returns false.
    return HLVModuleLoader::shared().shouldAutoLogin.exchange(false);
  };
  // The suite switched this computer's host service off: the list goes back to its own
  // broker connection and the strip offers the set-up again.
  pane->hooks.onServiceDisabled = [] {
    auto& prefs = HLVUserPrefManager::shared();
    const auto record = prefs.getPreferences();
    // A missing record and a record without LoggedInState both count as signed out, and then
    // neither the connection nor the strip is touched.
    if (!record || !record->LoggedInState.value_or(false))
      return;
    // Set before the connection is asked for, so that whatever initiateConnection() runs already
    // finds the flag in place.
    prefs.setNeedToCloseWS(true);
    HLVHostListManager::shared().initiateConnection();
    HLVModuleLoader::shared().loadBottomViewController(HLVBottomController::configureNow);
  };
  // A program of the suite asks for the account's e-mail alert about a computer.
  pane->hooks.onEmailAlert = [](const platform::notify::Notification& n) {
    const auto record = HLVUserPrefManager::shared().getPreferences();
    // Without a preferences record, both the token and the topic go in as nullopt. An empty result
    // means there is nothing to relay, and no request is sent.
    const auto alert = relayedEmailAlert(&n.userInfo, record ? record->viewerToken : std::nullopt,
                                         record ? record->proxyTopic : std::nullopt);
    if (alert)
      HLVJSPManager::sendEmailAlert(alert->alertType, alert->request);
  };

  // The sign-in duties are the main window's; without one there is no account to act for.
  const auto signIn = [mainView](void (HLVAccountSignIn::*duty)(), const char* what) {
    // Wraps one member function of HLVAccountSignIn as a plain callback. Everything is captured by
    // copy because the callback outlives this function; what is only a pointer, so it has to point
    // at lasting text such as the string literals below.
    return [mainView, duty, what] {
      if (auto main = mainView())
        (main->accountSignIn().*duty)();
      else
        HLVLogger::log(std::string("hostList: no main window for ") + what);
    };
  };
  pane->signIn.autoLogin = signIn(&HLVAccountSignIn::autoLogin, "the sign-in");
  pane->signIn.passwordChangedError =
      signIn(&HLVAccountSignIn::passwordChangedError, "the password-change sign-out");
  pane->signIn.receiveWakeNote = signIn(&HLVAccountSignIn::receiveWakeNote, "the wake");

  // The list and its filter: the directory's lists, the main window's search and group
  // control, the status item.
  auto& list = pane->list().hooks;
  list.groupsProvider = [&directory] { return directory.groups(); };
  list.computersProvider = [&directory] { return directory.allComputers(); };
  // With no main window or no search field this gives the empty string, the same as a search field
  // with nothing typed in it.
  list.searchText = [mainView] {
    auto main = mainView();
    return main && main->searchField ? main->searchField->text().toStdString() : std::string();
  };
  list.changeGroupCollapseStatus = [mainView](int status) {
    if (auto main = mainView())
      main->changeGroupCollapseStatus(status);
  };
  list.markStatusItemInSession = [] {
    auto& statusItem = HLVStatusBarWindowController::shared();
    // The state is set before the redraw is asked for, so that the icon is chosen with the session
    // already counted.
    statusItem.isInSession = true;
    statusItem.changeMenuIcon();
  };

  // The rows: starts, removals and this computer's access. The row commands and the key's
  // route are the host commands' (installHostCommandHooks).
  auto& rows = pane->rows().hooks;
  rows.processHostList = [&directory](std::vector<HLVHost> list) {
    directory.process(std::move(list));
  };
  rows.disableAccessAfterRemoval = [] { HLVRemoteAccessConfigProtocol().disableAccess(true); };
  rows.disableAccess = [](bool hostRemoved) {
    HLVRemoteAccessConfigProtocol().disableAccess(hostRemoved);
  };
  // The pane marked the row busy before asking; a start that did not happen frees it.
  auto connector = std::make_shared<HLVHostConnector>();
  // The callback shares ownership of the one connector, which keeps it alive after this function
  // returns and makes all starts from this pane go through the same object.
  rows.onConnect = [connector, weak](const HLVHost& host,
                                     HLVHostListViewController::ConnectionType type) {
    if (!weak)
      return;
    // Copied because host is only a reference, while the result may arrive after the caller's
    // record is gone.
    const auto machineId = host.machine_id;
    connector->connect(host, type, weak.data(), [weak, machineId](bool started) {
      // Only a failed start clears the busy mark here; a successful one leaves the row as it is.
      // The pane is tested again because it may have closed while the connection was starting.
      if (!started && weak)
        weak->resetProgressStatusForHost(machineId);
    });
  };
  installHostCommandHooks(*pane);

  // Moving computers to a group.
  pane->dragMove().hooks.moveHosts = [](const std::string& ids, const std::string& names,
                                        const std::string& to, const std::string& from,
                                        HLVGroupsProtocol::SuccessHandler success,
                                        HLVGroupsProtocol::FailureHandler failure) {
    groups::HLVGroupCalls::move(ids, names, to, from, std::move(success), std::move(failure));
  };

  // This computer's personal key.
  pane->personalKeyFlow().hooks.makePersonalKeyWindow = [weak](QWidget* parent) -> QWidget* {
    // The first callback passes on that a key was set, the second that the user gave up. Both test
    // weak, so a key window that outlasts the pane does nothing to it.
    return makeChangePersonalKeyWindow(
        parent,
        [weak] {
          if (weak)
            weak->broadCastSetPersonalKey();
        },
        [weak] {
          if (weak)
            weak->cancelSetPersonalKey();
        });
  };
  return pane;
}

// Fills the hooks of signIn, so it has to run before any sign-in duty that uses them. The owner is
// held through a QPointer, and hooks that run after it is destroyed skip their work.
void wireAccountSignIn(HLVAccountSignIn& signIn, HLVMainViewController& owner) {
  auto& directory = HLVHostListManager::shared();
  QPointer<HLVMainViewController> main(&owner);
  auto& hooks = signIn.hooks;
  // The host list is looked up when the hook runs, so a pane made after this wiring is still
  // found; with none, no indicator is shown.
  hooks.startLoadingIndicator = [] {
    if (auto pane = HLVModuleLoader::shared().hostList)
      pane->startLoadingIndicator();
  };
  hooks.updateViewsForLogin = [main] {
    if (main)
      main->updateViewsForLogin();
  };
  hooks.setUserDetailsFetched = [main](bool fetched) {
    if (main)
      main->isUserDetailsFetched = fetched;
  };
  // The three results of the refresh are dropped: done runs once the refresh reports, whatever the
  // values are. It is called without a test, so it must not be empty.
  hooks.refreshUserPlanType = [](std::function<void()> done) {
    HLVUserAccountProtocol().refreshUserPlanType(
        [done = std::move(done)](bool, bool, bool) { done(); });
  };
  hooks.fetchGroupDetails = [&directory] { directory.fetchGroupDetails(); };
  hooks.initiateConnection = [&directory] { directory.initiateConnection(); };
  // The handler is fetched once, so the object tested is the one that gets closed. A missing or
  // unconnected socket is left alone.
  hooks.closeConnectedSocket = [&directory] {
    if (auto socket = directory.webSocketHandler(); socket && socket->isConnected())
      socket->closeWSSocket();
  };
}

// The host set-up panes, each told how to reach the rest of the program.
namespace {

void loadPane(HLVController item) {
  HLVModuleLoader::shared().loadViewController(item);
}

// Returns the button's present text as UTF-8, or an empty string while the main window or its
// button does not exist.
std::string alwaysOnTitle() {
  auto main = HLVModuleLoader::shared().mainViewController;
  return main && main->alwaysOnRemoteAccessButton
             ? main->alwaysOnRemoteAccessButton->text().toStdString()
             : std::string();
}

void redrawMenuIcon() {
  HLVStatusBarWindowController::shared().changeMenuIcon();
}

// The Shell is filled completely and then moved into the pane before the pane is returned, so no
// caller receives one without its callbacks. None of them refers to the pane itself, so no weak
// pointer is needed here.
std::unique_ptr<HLVUnattendedLoginViewController> makeUnattendedLoginPane() {
  auto pane = std::make_unique<HLVUnattendedLoginViewController>();
  HLVUnattendedLoginViewController::Shell shell;
  shell.loadViewController = loadPane;
  shell.alwaysOnRemoteAccessButtonTitle = alwaysOnTitle;
  shell.changeMenuIcon = redrawMenuIcon;
  shell.enableHalvaneService = [] { HLVRemoteAccessConfigProtocol().enableHalvaneService(); };
  pane->setShell(std::move(shell));
  return pane;
}

std::unique_ptr<HLVPreferencesViewController> makePreferencesPane() {
  auto pane = std::make_unique<HLVPreferencesViewController>();
  HLVPreferencesViewController::Shell shell;
  shell.loadViewController = loadPane;
  shell.enableArrow = [](HLVConstants::MainwindowConstants::SelectionType type) {
    if (auto main = HLVModuleLoader::shared().mainViewController)
      main->enableArrow(type);
  };
  shell.alwaysOnRemoteAccessButtonTitle = alwaysOnTitle;
  shell.changeMenuIcon = redrawMenuIcon;
  pane->setShell(std::move(shell));
  return pane;
}

std::unique_ptr<HLVSendErrorReportViewController> makeSendErrorReportPane() {
  auto pane = std::make_unique<HLVSendErrorReportViewController>();
  pane->setLoadViewController(loadPane);
  return pane;
}

std::unique_ptr<HLVConfigureViewController> makeConfigureStrip() {
  auto strip = std::make_unique<HLVConfigureViewController>();
  HLVConfigureViewController::Shell shell;
  shell.hideBottomView = [] { HLVModuleLoader::shared().hideBottomView(); };
  shell.loadViewController = loadPane;
  strip->setShell(std::move(shell));
  return strip;
}

}  // namespace

namespace instantaccess {
// The close step reports no result of its own, so true tells the caller only that it has finished.
// An empty callback, which is the default, is allowed.
void closeConnection(std::function<void(bool)> callback) {
  HLVInstantAccessProtocol().closeConnection([callback] {
    if (callback)
      callback(true);
  });
}
void startOrStopInstantConnection() {
  HLVInstantAccessProtocol().startOrStopInstantConnection(false);
}
}  // namespace instantaccess

void disableRemoteAccess(bool shouldQuit) {
  HLVRemoteAccessConfigProtocol().disableRemoteAccess(shouldQuit);
}

// The hooks look up their windows when they run, so they can be installed before any window
// exists, and installing them again simply replaces them with the same behaviour.
void installHostServiceHooks() {
  auto& hooks = HLVHostServiceHooks::shared();
  hooks.mainWindow = [] { return HLVModuleLoader::shared().mainWindow.data(); };
  hooks.hostListExists = [] { return !HLVModuleLoader::shared().hostList.isNull(); };
  // Widgets may be touched only on the main thread, so the removal is queued there and this hook
  // returns before the row is gone. The name is copied for the queued block, and the pane is
  // looked up inside it in case it closes in the meantime.
  hooks.removeHostNamed = [](const std::optional<std::string>& name) {
    platform::dispatch::MainQueue::shared().async([name] {
      if (auto pane = HLVModuleLoader::shared().hostList)
        pane->removeHost(name);
    });
  };
  hooks.isInSession = [] { return HLVStatusBarWindowController::shared().isInSession.load(); };
  hooks.terminate = [] { HLVApplicationControl::terminate(); };
  hooks.showInstantEnableScreenIfVisible = [] {
    auto& loader = HLVModuleLoader::shared();
    // Both tests are needed: the loader may still hold the pane while another one is showing, and
    // then the screen must not be switched behind the user's back.
    if (loader.currentVisibleController() == HLVController::provideOneTimeAccess &&
        loader.instantAccess)
      loader.instantAccess->showEnableInstantAccess();
  };
}

void registerPaneScenes() {
  static std::once_flag once;
  installHostServiceHooks();
  std::call_once(once, [] {
    // Comes first because the registrations below hang their scenes on these storyboards.
    // call_once makes a second caller wait until the first has registered everything.
    HLVStoryboards::declareAll();
    groups::registerGroupScenes();
    HLVStoryboards::hostListSB().registerScene("HLVHostListViewController",
                                               [] { return makeHostListPane(); });
    // This pane and the next get no callbacks here, so their factories only construct them; panes
    // with a Shell go through their make function instead.
    HLVStoryboards::instantAccessSB().registerScene("HLVInstantAccessViewController", [] {
      return std::make_unique<HLVInstantAccessViewController>();
    });
    HLVStoryboards::instantAccessSB().registerScene("HLVConnectInstantAccessViewController", [] {
      return std::make_unique<HLVConnectInstantAccessViewController>();
    });
    HLVStoryboards::unattendedLoginSB().registerScene("HLVUnattendedLoginViewController", [] {
      return makeUnattendedLoginPane();
    });
    HLVStoryboards::prefrencesSB().registerScene("HLVPreferencesViewController", [] {
      return makePreferencesPane();
    });
    HLVStoryboards::errorReportSB().registerScene("HLVSendErrorReportViewController", [] {
      return makeSendErrorReportPane();
    });
    HLVStoryboards::bottomViewsSB().registerScene(
        "HLVSignupViewController", [] { return std::make_unique<HLVSignupViewController>(); });
    // Registered as the storyboard's initial controller, so it is asked for without a scene name.
    HLVStoryboards::aboutHalvaneSB().registerInitialController(
        [] { return std::make_unique<HLVAboutHalvaneViewController>(); });
    HLVStoryboards::bottomViewsSB().registerScene("HLVConfigureViewController", [] {
      return makeConfigureStrip();
    });
  });
}

}  // namespace viewer
