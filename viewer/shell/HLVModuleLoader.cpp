/*
 * Switches the pane in the main window and the strip beneath it. A request is compared with what
 * is up now and then queued on the main queue, where the old widget is taken out, the new state
 * recorded and the new widget placed. Widgets that are out of the window wait under a hidden
 * parking widget, which owns them meanwhile. Log-out clears the account's state and then asks for
 * the login pane by the same route. Queued work holds the shared loader weakly, so it does nothing
 * once the loader is gone.
 */
#include "viewer/shell/HLVModuleLoader.h"

#include <QHBoxLayout>

#include <mutex>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVLoginPaneLink.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/core/controls/HLVViewExtensions.h"
#include "viewer/hostcommands/HLVWakeOnLAN.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVAboutHalvaneViewController.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVPaneWiring.h"
#include "viewer/shell/HLVUserAccount.h"
#include "viewer/shell/HLVUserNotificationManager.h"
#include "viewer/signin/HLVSignInStore.h"

namespace viewer {
namespace {

using Selection = HLVConstants::MainwindowConstants::SelectionType;

std::mutex& moduleLoaderMutex() {
  static std::mutex m;
  return m;
}
// The sole lasting owner of the shared loader. The accessors below hold moduleLoaderMutex while
// they read or change it.
std::shared_ptr<HLVModuleLoader>& moduleLoaderSlot() {
  static std::shared_ptr<HLVModuleLoader> slot;
  return slot;
}

void onMain(std::function<void()> fn) {
  platform::dispatch::MainQueue::shared().async(std::move(fn));
}

// Runs fn with the loader on the main queue, when that loader still exists by then: a job
// queued before the end of the program never reaches a released loader.
void onMainWith(const HLVModuleLoader* loader, std::function<void(HLVModuleLoader&)> fn) {
  // For a loader that no shared_ptr owns this is empty, and the job then does nothing. The
  // const_cast is there so that const callers can queue jobs which change the loader.
  std::weak_ptr<HLVModuleLoader> weak =
      const_cast<HLVModuleLoader*>(loader)->weak_from_this();
  onMain([weak = std::move(weak), fn = std::move(fn)] {
    // The locked pointer keeps the loader alive until fn returns, even if releaseShared runs
    // meanwhile.
    if (auto self = weak.lock())
      fn(*self);
  });
}

// A missing preferences record or an unset state counts as signed out.
bool loaderLoggedIn() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  return prefs && prefs->LoggedInState.value_or(false);
}

// Makes a pane from its storyboard and hands ownership to the parking widget through Qt's parent
// link. Returns null when the board yields no such pane; callers store that null, and the next
// visit tries again.
template <class T>
T* make(platform::ui::Storyboard& board, const char* identifier, QWidget* parking) {
  auto pane = board.instantiate<T>(identifier);
  if (!pane)
    return nullptr;
  pane->setParent(parking);
  pane->hide();
  return pane.release();
}

}  // namespace

// Makes the loader at first use, and again if called after releaseShared. The returned reference
// does not keep the loader alive; code that may run while the program ends uses existing(), which
// returns an owning pointer or null and never creates one.
HLVModuleLoader& HLVModuleLoader::shared() {
  std::lock_guard<std::mutex> lock(moduleLoaderMutex());
  if (!moduleLoaderSlot())
    moduleLoaderSlot() = std::make_shared<HLVModuleLoader>();
  return *moduleLoaderSlot();
}

std::shared_ptr<HLVModuleLoader> HLVModuleLoader::existing() {
  std::lock_guard<std::mutex> lock(moduleLoaderMutex());
  return moduleLoaderSlot();
}

void HLVModuleLoader::releaseShared() {
  std::lock_guard<std::mutex> lock(moduleLoaderMutex());
  moduleLoaderSlot().reset();
}

void HLVModuleLoader::resetSharedForTests() {
  std::lock_guard<std::mutex> lock(moduleLoaderMutex());
  moduleLoaderSlot().reset();
}

HLVModuleLoader::HLVModuleLoader() = default;
HLVModuleLoader::~HLVModuleLoader() = default;

// Made at first need and not shown here. Panes still parked when the loader is destroyed are
// deleted with it, as its Qt children.
QWidget* HLVModuleLoader::parking() {
  if (!parking_)
    parking_ = std::make_unique<QWidget>();
  return parking_.get();
}

// With no pane or no main controller nothing happens, so callers may pass the result of a failed
// make.
void HLVModuleLoader::place(QWidget* pane) {
  if (!pane || !mainViewController)
    return;
  // make and takeOut hide the pane explicitly, and Qt keeps such a widget hidden even when its
  // parent is visible, so it has to be shown again here.
  pane->show();
  addChildVC(mainViewController, pane, mainViewController->mainContainerView);
}

// The pane is moved, not deleted, so a reused pane keeps its contents until the next visit.
// Calling this on a pane that is already parked does no harm.
void HLVModuleLoader::takeOut(QWidget* pane) {
  if (!pane)
    return;
  pane->hide();
  pane->setParent(parking());
}

void HLVModuleLoader::setBottomHeight(int height) {
  if (mainViewController)
    mainViewController->setBottomContainerHeight(height);
}

// ---- pane switch ----

void HLVModuleLoader::loadViewController(HLVController item,
                                         bool shouldLoadBottomViewImmedietly,
                                         std::optional<std::string> message) {
  (void)shouldLoadBottomViewImmedietly;
  // Compared with the pane that is up at the time of the call, not with one that is still waiting
  // in the queue.
  if (item == visible_.load())
    return;
  // The set-up pane cannot be left while it is working. Its flag lives on the main thread:
  // a request from there is refused at once, one from elsewhere when it gets there.
  const auto setUpBusy = [this] {
    return visible_.load() == HLVController::unattendedLogin && unattendedLogin &&
           unattendedLogin->actionInProgress();
  };
  if (platform::dispatch::MainQueue::shared().isMainThread() && setUpBusy())
    return;
  onMainWith(this, [item, message](HLVModuleLoader& self) {
    // Checked again even for a request from the main thread, as the set-up pane may have started
    // its work while this job waited.
    const bool busy = self.visible_.load() == HLVController::unattendedLogin &&
                      self.unattendedLogin && self.unattendedLogin->actionInProgress();
    if (!busy)
      self.switchPane(item, message);
  });
}

// The order matters: removeCurrentChild reads visible_ to find the pane to take out, so it runs
// before the new value is stored. The new value must be stored before a strip is asked for, as
// showConfigureNow decides by it.
void HLVModuleLoader::switchPane(HLVController item, const std::optional<std::string>& message) {
  removeCurrentChild();
  visible_ = item;
  // The login and host list panes discard these cursor rectangles once they are placed; a switch
  // to anything else puts them back.
  if (item != HLVController::login && item != HLVController::hostList && mainViewController)
    mainViewController->resetAlwaysOnCursorRects();
  switch (item) {
    case HLVController::login:
      showLogin(message);
      if (mainViewController)
        mainViewController->discardAlwaysOnCursorRects();
      loadBottomViewController(HLVBottomController::signup);
      break;
    case HLVController::provideOneTimeAccess:
      showProvideOneTimeAccess();
      // Signed out, no strip is requested and the one from the pane before stays. Coming from the
      // login pane, that is the sign-up strip.
      if (loaderLoggedIn())
        loadBottomViewController(HLVBottomController::configureNow);
      break;
    case HLVController::connectUsingOneTimeID:
      showConnectUsingOneTimeID();
      if (loaderLoggedIn())
        loadBottomViewController(HLVBottomController::configureNow);
      break;
    case HLVController::hostList:
      showHostList();
      if (mainViewController)
        mainViewController->discardAlwaysOnCursorRects();
      loadBottomViewController(HLVBottomController::configureNow);
      break;
    case HLVController::unattendedLogin:
      showUnattendedLogin();
      break;
    case HLVController::preferences:
      showPreferences();
      break;
    case HLVController::sendErrorReport:
      showSendErrorReport();
      loadBottomViewController(HLVBottomController::none);
      break;
    case HLVController::none:
      break;
  }
  // Repeated after each switch, because the sign-in state that decides which tabs show may have
  // changed since the last one.
  showOneTimeTabs();
}

// A person without an account can still offer this computer to someone who helps them:
// the provide tab stays beside the sign-in pane. Signed in, the connect tab is the one
// that shows.
void HLVModuleLoader::showOneTimeTabs() {
  if (!mainViewController)
    return;
  auto* main = mainViewController.data();
  // The tabs' titles, for the person who reads them (their names are for assistive tools).
  if (main->provideOneTimeAccessButton->text().isEmpty())
    main->provideOneTimeAccessButton->setText(QStringLiteral("Provide One-Time Access"));
  if (main->connectUsingOneTimeIDButton->text().isEmpty())
    main->connectUsingOneTimeIDButton->setText(QStringLiteral("Connect Using One-Time ID"));
  // Each tab fills its holder, so that its title shows whole.
  const std::pair<QWidget*, QWidget*> tabs[] = {
      {main->provideOneTimeAccessView, main->provideOneTimeAccessButton},
      {main->connectOneTimeAccessView, main->connectUsingOneTimeIDButton}};
  // A holder that already has a layout was filled by an earlier call, so running this at each
  // switch adds nothing twice.
  for (const auto& [holder, tab] : tabs) {
    if (holder->layout())
      continue;
    auto* fill = new QHBoxLayout(holder);
    fill->setContentsMargins(0, 0, 0, 0);
    // The bar keeps its height: the tab takes what its holder is given.
    tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    fill->addWidget(tab);
  }
  // Signed in, only the connect tab is touched; the provide tab's visibility is left as it is.
  if (loaderLoggedIn()) {
    main->connectOneTimeAccessView->show();
    return;
  }
  main->oneTimeAccessControlsView->show();
  main->provideOneTimeAccessView->show();
  main->connectOneTimeAccessView->hide();
}

void HLVModuleLoader::showLogin(const std::optional<std::string>& message) {
  if (!login) {
    auto pane = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
    // A pane that does not implement HLVLoginPaneLink is dropped here with its owning pointer.
    // login then stays null and place does nothing.
    if (pane && dynamic_cast<HLVLoginPaneLink*>(pane.get())) {
      pane->setParent(parking());
      login = pane.release();
    }
  }
  // Handed over before the pane is placed, so that it comes up with its error already set.
  if (message && login) {
    if (auto* link = dynamic_cast<HLVLoginPaneLink*>(login.data()))
      link->setErrorToDisplay(message);
  }
  place(login);
  if (mainViewController)
    mainViewController->enableArrow(Selection::alwaysOnRemoteAccess);
}

void HLVModuleLoader::showProvideOneTimeAccess() {
  if (!instantAccess)
    instantAccess = make<HLVInstantAccessViewController>(
        HLVStoryboards::instantAccessSB(), "HLVInstantAccessViewController", parking());
  place(instantAccess);
  if (mainViewController)
    mainViewController->enableArrow(Selection::provideOneTimeAccess);
}

void HLVModuleLoader::showConnectUsingOneTimeID() {
  if (!connectUsingOneTimeID)
    connectUsingOneTimeID = make<HLVConnectInstantAccessViewController>(
        HLVStoryboards::instantAccessSB(), "HLVConnectInstantAccessViewController", parking());
  place(connectUsingOneTimeID);
  if (mainViewController)
    mainViewController->enableArrow(Selection::connectUsingOneTimeID);
}

// Only makes the pane, hidden and parked; showHostList is what places it. A second call keeps the
// existing pane and its contents.
void HLVModuleLoader::setHostlistController() {
  if (!hostList)
    hostList = make<HLVHostListViewController>(HLVStoryboards::hostListSB(),
                                               "HLVHostListViewController", parking());
}

void HLVModuleLoader::showHostList() {
  setHostlistController();
  place(hostList);
  if (mainViewController)
    mainViewController->enableArrow(Selection::alwaysOnRemoteAccess);
}

void HLVModuleLoader::showUnattendedLogin() {
  // Made anew on every visit; the previous one goes.
  if (unattendedLogin) {
    // Out of the window at once, while deleteLater leaves the destruction to the event loop. After
    // a normal switch the pane is already parked and this changes nothing.
    takeOut(unattendedLogin);
    unattendedLogin->deleteLater();
  }
  unattendedLogin = make<HLVUnattendedLoginViewController>(
      HLVStoryboards::unattendedLoginSB(), "HLVUnattendedLoginViewController", parking());
  place(unattendedLogin);
}

void HLVModuleLoader::showPreferences() {
  if (!preferences)
    preferences = make<HLVPreferencesViewController>(HLVStoryboards::prefrencesSB(),
                                                     "HLVPreferencesViewController", parking());
  place(preferences);
  if (mainViewController)
    mainViewController->enableArrow(Selection::none);
  // Signed in, the preferences stand without a strip; signed out, the sign-up strip shows below
  // them.
  loadBottomViewController(loaderLoggedIn() ? HLVBottomController::none
                                            : HLVBottomController::signup);
}

void HLVModuleLoader::showSendErrorReport() {
  if (!sendErrorReport)
    sendErrorReport = make<HLVSendErrorReportViewController>(
        HLVStoryboards::errorReportSB(), "HLVSendErrorReportViewController", parking());
  place(sendErrorReport);
  if (mainViewController)
    mainViewController->enableArrow(Selection::none);
  loadBottomViewController(HLVBottomController::none);
}

// Takes out the pane that visible_ names and leaves visible_ itself to switchPane. Except for the
// login pane, what is taken out is kept for reuse or for its own show method to replace.
void HLVModuleLoader::removeCurrentChild() {
  switch (visible_.load()) {
    case HLVController::none:
      return;
    case HLVController::login: {
      takeOut(login);
      auto* link = dynamic_cast<HLVLoginPaneLink*>(login.data());
      // Leaving the login pane normally discards it, so the next visit starts with a fresh one.
      // While its single sign-on child is loading, it is only parked, and showLogin brings the
      // same pane back.
      if (login && !(link && link->isSSOChildLoading())) {
        login->deleteLater();
        login = nullptr;
      }
      return;
    }
    case HLVController::connectUsingOneTimeID:
      // During a connection the pane is neither hidden nor parked, but stays a child of the main
      // container.
      if (connectUsingOneTimeID && connectUsingOneTimeID->isConnectionInProgress())
        return;
      takeOut(connectUsingOneTimeID);
      return;
    case HLVController::provideOneTimeAccess:
      takeOut(instantAccess);
      return;
    case HLVController::hostList:
      takeOut(hostList);
      return;
    case HLVController::unattendedLogin:
      takeOut(unattendedLogin);
      return;
    case HLVController::preferences:
      takeOut(preferences);
      return;
    case HLVController::sendErrorReport:
      takeOut(sendErrorReport);
      return;
  }
}

// ---- bottom strip ----

void HLVModuleLoader::loadBottomViewController(HLVBottomController item) {
  if (item == visibleBottom_.load())
    return;
  onMainWith(this, [item](HLVModuleLoader& self) { self.switchStrip(item); });
}

void HLVModuleLoader::switchStrip(HLVBottomController item) {
  // The old strip is only parked here. currentBottomController goes on pointing to it until a new
  // strip has been made, and that is when the old one is deleted.
  takeOut(currentBottomController);
  visibleBottom_ = item;
  switch (item) {
    case HLVBottomController::none:
      hideBottomView();
      return;
    case HLVBottomController::signup:
      showBottomView(item);
      showSignupView();
      return;
    case HLVBottomController::configureNow:
      showBottomView(item);
      showConfigureNow();
      return;
    case HLVBottomController::trustedInfo:
      showBottomView(item);
      showSignupView();
      if (mainViewController)
        mainViewController->showDeviceTrustedInfo();
      return;
  }
}

// Recording none matters when showConfigureNow declines: visibleBottom_ is configureNow by then,
// and a later request for that strip would be dropped as a repeat. Set back to none, the strip can
// be tried again after the user type or the pane has changed.
void HLVModuleLoader::hideBottomView() {
  onMainWith(this, [](HLVModuleLoader& self) {
    self.takeOut(self.currentBottomController);
    self.setBottomHeight(0);
    self.visibleBottom_ = HLVBottomController::none;
  });
}

void HLVModuleLoader::showBottomView(HLVBottomController item) {
  // This runs after the switch that queued it. For trustedInfo, showSignupView first sets
  // kSignupHeight directly and this job then sets kStripHeight, which is the height that stays.
  onMainWith(this, [item](HLVModuleLoader& self) {
    self.setBottomHeight(item == HLVBottomController::signup ? kSignupHeight : kStripHeight);
  });
}

void HLVModuleLoader::showSignupView() {
  setBottomHeight(kSignupHeight);
  auto* strip = make<HLVSignupViewController>(HLVStoryboards::bottomViewsSB(),
                                              "HLVSignupViewController", parking());
  // On failure the previous strip stays parked and is still owned there.
  if (!strip)
    return;
  // Strips are made anew each time; the one before goes.
  if (currentBottomController)
    currentBottomController->deleteLater();
  currentBottomController = strip;
  // Without a main controller the new strip simply stays parked and hidden.
  if (mainViewController) {
    strip->show();
    addChildVC(mainViewController, strip, mainViewController->bottomContainerView);
  }
}

// Decides afresh on each call whether the strip belongs under the current pane, and either builds
// a new one or has the bottom area closed.
void HLVModuleLoader::showConfigureNow() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const auto type = prefs ? prefs->UserType : std::nullopt;
  // An unset type equals neither name, so a missing preferences record also hides the strip.
  if (type != "User" && type != "Super Admin") {
    hideBottomView();
    return;
  }
  const auto visible = visible_.load();
  // The pane may have changed between the request and this job, so the strip is refused under
  // panes that do not carry it.
  if (visible != HLVController::provideOneTimeAccess &&
      visible != HLVController::connectUsingOneTimeID && visible != HLVController::hostList) {
    hideBottomView();
    return;
  }
  auto* strip = make<HLVConfigureViewController>(HLVStoryboards::bottomViewsSB(),
                                                 "HLVConfigureViewController", parking());
  if (!strip) {
    // visibleBottom_ already says configureNow here, so this request is not taken for a repeat,
    // and it closes the empty area.
    loadBottomViewController(HLVBottomController::none);
    return;
  }
  if (currentBottomController)
    currentBottomController->deleteLater();
  currentBottomController = strip;
  if (mainViewController) {
    strip->show();
    addChildVC(mainViewController, strip, mainViewController->bottomContainerView);
  }
}

void HLVModuleLoader::reloadBottomView() {
  onMainWith(this, [](HLVModuleLoader& self) {
    // loadBottomViewController would drop a request for the strip that is already up. Building it
    // directly makes it read the user type and the current pane again.
    if (self.visibleBottom_.load() == HLVBottomController::configureNow)
      self.showConfigureNow();
    else
      self.loadBottomViewController(HLVBottomController::configureNow);
  });
}

void HLVModuleLoader::hideDeviceTrustedInfo() {
  onMainWith(this, [](HLVModuleLoader& self) {
    if (self.mainViewController)
      self.mainViewController->hideTrustedBanner();
    self.showSignupView();
    // Recorded as none although the sign-up strip has just been placed, so a later request for
    // signup or trustedInfo is carried out and not dropped as a repeat.
    self.visibleBottom_ = HLVBottomController::none;
  });
}

// ---- log-out ----

void HLVModuleLoader::logoutOfApplication(std::optional<std::string> message) {
  onMainWith(this, [message](HLVModuleLoader& self) { self.logoutSequence(message); });
}

// There are two ways out. A configured computer whose password or user settings changed only signs
// the user out and keeps its set-up. Otherwise remote access is disabled if it was configured, the
// token, assignment and stored password are cleared, and the new state is announced. Both ways
// reset the host data and ask for the login pane with the message.
void HLVModuleLoader::logoutSequence(const std::optional<std::string>& message) {
  auto& prefs = HLVUserPrefManager::shared();
  platform::store::UserDefaults::standard().setObject(
      HLVConstants::MainwindowConstants::hostRemovedErrorKey, platform::store::PropertyList(false));
  if (mainViewController)
    mainViewController->searchField->clear();

  const auto record = prefs.getPreferences();
  // Worked out once, before the setters below change the preferences, and used for both ways out.
  const bool configured = record && record->ConfiguredState.value_or(false);
  if (configured && (prefs.isPasswordChanged() || prefs.isUserSettingsChanged())) {
    // This computer stays an always-on host and keeps its tokens; nothing is announced.
    prefs.setIsPasswordChanged(false);
    // With both flags cleared, the next log-out takes the full way unless one of them has been set
    // again.
    prefs.setIsUserSettingsChanged(false);
    prefs.setIsUserLoggedIn(false);
    if (mainViewController)
      mainViewController->updateViewsForLogout();
    // This only queues the switch, so the two resets below still run before the login pane comes
    // up.
    loadViewController(HLVController::login, false, message);
    resetDirectory();
    resetHostListPane();
    if (record->IsInstanstAccessEnabled.value_or(false))
      instantaccess::closeConnection();
    return;
  }

  if (record && record->IsInstanstAccessEnabled.value_or(false))
    instantaccess::closeConnection();
  if (configured)
    disableRemoteAccess(false);
  prefs.setNeedToCloseWS(false);
  prefs.setViewerToken(std::string());
  prefs.setIsUserLoggedIn(false);
  prefs.setIsMachineAssigned(false);
  shouldAutoLogin = false;
  // The account's password leaves the Secret Service with the account; read the name before
  // it is cleared below.
  signin::HLVAccountPassword::forget(prefs.loggedInUserName());
  // The user name moves to the last-user key in one locked change, so that nothing written
  // between the read and the write is lost.
  platform::store::PlistFile(prefs.userPrefPlist(), 0600)
      .update([](platform::store::PropertyList& root) {
        const platform::store::PropertyList before = root;
        // With LoggedInUsername "user1", LastLoggedInUserName becomes "user1" and LoggedInUsername
        // becomes empty. When the name is missing or is not a string, the last-user key is
        // removed, so that no older name stays behind.
        if (const auto* name = root.find("LoggedInUsername"); name && name->asString())
          root.set("LastLoggedInUserName", *name);
        else
          root.erase("LastLoggedInUserName");
        root.set("LoggedInUsername", platform::store::PropertyList(std::string()));
        // Compared with the copy taken at the start, so the result tells whether anything really
        // changed.
        return root != before;
      });
  resetDirectory();
  resetHostListPane();
  if (mainViewController)
    mainViewController->updateViewsForLogout();
  loadViewController(HLVController::login, false, message);
  // Posted last, when the preferences and the directory have been reset. The switch to the login
  // pane is still in the queue at this point.
  viewer::post(HLVNotificationPayloads::loggedState());
}

void HLVModuleLoader::resetDirectory() {
  HLVHostListManager::shared().resetDirectory();
}

void HLVModuleLoader::resetHostListPane() {
  // Nothing to reset when the host list was never shown.
  if (!hostList)
    return;
  hostList->removeObservers();
  hostList->resetViews();
}

// ---- services for the lower layers ----

// These are called from any thread, also while the program ends: they reach the loader
// only while it exists, and never make one.
void HLVShellServicesForLoader::logoutOfApplication(const std::string& message) {
  if (auto loader = HLVModuleLoader::existing())
    loader->logoutOfApplication(message.empty() ? std::nullopt : std::optional(message));
}

void HLVShellServicesForLoader::setSelectedDayForUpdate(int row) {
  HLVStatusBarWindowController::shared().setSelectedDayForUpdate(row);
}

// Without a loader the answer is none, the same as when no pane is up.
HLVController HLVShellServicesForLoader::currentVisibleController() const {
  const auto loader = HLVModuleLoader::existing();
  return loader ? loader->currentVisibleController() : HLVController::none;
}

void HLVShellServicesForLoader::removeHostWithMachineId(
    const std::optional<std::string>& machineId) {
  // The id is copied because the caller's reference may be gone when the job runs. The loader is
  // looked up inside the job, so one released in the meantime is not touched; with no host list
  // pane made yet, there is nothing to remove.
  platform::dispatch::MainQueue::shared().async([machineId] {
    const auto loader = HLVModuleLoader::existing();
    if (!loader)
      return;
    if (auto pane = loader->hostList)
      pane->removeHost(machineId, HLVHostListViewController::ByMachineId{});
  });
}

void HLVShellServicesForLoader::showNotification(const std::string& title,
                                                 const std::string& message,
                                                 bool shouldOverride) {
  HLVUserNotificationManager::showNotification(title, message, shouldOverride);
}

void HLVShellServicesForLoader::refreshUserPlanType(RefreshCallback callback) {
  HLVUserAccountProtocol().refreshUserPlanType(std::move(callback));
}

// Does nothing when no loader exists by the time the job runs; the pointer held in the job keeps
// the loader alive through all the steps.
void HLVShellServicesForLoader::reloadViewsAfterAccountRefresh() {
  platform::dispatch::MainQueue::shared().async([] {
    const auto existing = HLVModuleLoader::existing();
    if (!existing)
      return;
    auto& loader = *existing;
    // Only queued here, so the strip is switched after the host list and the main controller below
    // have been updated.
    loader.loadBottomViewController(HLVBottomController::configureNow);
    if (auto pane = loader.hostList)
      pane->resetViews();
    if (auto main = loader.mainViewController)
      main->updateViewsForLogin();
  });
}

void HLVShellServicesForLoader::sendWakeOnLANToHost(const std::optional<std::string>& wolData) {
  // Returns at once: the runner reaps, caps and ends the tool's runs.
  hostcommands::HLVWakeOnLAN::shared().sendWakeOnLANToHost(wolData);
}

}  // namespace viewer
