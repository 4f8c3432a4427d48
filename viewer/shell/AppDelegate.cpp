#include "viewer/shell/AppDelegate.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/SingleInstance.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostcommands/HLVWakeOnLAN.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/shell/HLVApplicationControl.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVMainWindow.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVProcessKiller.h"
#include "viewer/shell/HLVSoundPermissionViewController.h"
#include "viewer/shell/HLVPaneWiring.h"
#include "viewer/shell/HLVUserNotificationManager.h"
#include "viewer/signin/HLVSignInStore.h"
#include "viewer/statusbar/HLVStatusBarWindowController.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {
namespace {

// What the status item asks of the main window and the account, for the life of the
// delegate.
class StatusBarShell : public HLVStatusBarShell {
 public:
  explicit StatusBarShell(AppDelegate* delegate) : delegate_(delegate) {}
  QWidget* mainWindow() override { return delegate_->mainWindow(); }
  void bringMainWindowToFront() override {
    if (auto* w = delegate_->mainWindow())
      w->bringToFront();
  }
  void showPane(HLVController item, bool hideBottomView) override {
    if (hideBottomView)
      HLVModuleLoader::shared().hideBottomView();
    HLVModuleLoader::shared().loadViewController(item);
  }
  void openPreferences() override { delegate_->openPreferences(); }
  void disableAccess() override { delegate_->confirmDisableAccess(); }
  void quit() override { delegate_->quitHalvane(); }

 private:
  AppDelegate* delegate_;
};

using platform::store::PropertyList;

// One locked read-modify-write of a preference file; nothing is written when the file is
// not a property list.
void update(const std::string& path, const std::function<void(PropertyList& root)>& change) {
  platform::store::PlistFile(path, 0600).update([&](PropertyList& root) {
    const PropertyList before = root;
    change(root);
    return root != before;
  });
}
void updateUser(const std::function<void(PropertyList& root)>& change) {
  update(HLVUserPrefManager::shared().userPrefPlist(), change);
}
void updateViewer(const std::function<void(PropertyList& root)>& change) {
  update(HLVViewerPrefManager::shared().viewerPrefPlist(), change);
}

void setValue(PropertyList& root, const std::string& key, const std::optional<std::string>& v) {
  if (v)
    root.set(key, PropertyList(*v));
  else
    root.erase(key);
}

// Keeps a stored integer; anything else becomes the default.
void keepIntegerOr(const std::string& key, std::int64_t fallback) {
  updateUser([&](PropertyList& root) {
    const PropertyList* v = root.find(key);
    if (!v || !v->asInteger())
      root.set(key, PropertyList(fallback));
  });
}

// Keeps true; anything else becomes false (the key is present afterwards).
void keepTrueOrFalse(const std::string& key) {
  updateUser([&](PropertyList& root) {
    const PropertyList* v = root.find(key);
    const bool on = v && v->asBoolean() == std::optional<bool>(true);
    root.set(key, PropertyList(on));
  });
}

std::string helperName() {
  if (const char* name = std::getenv("HALVANE_HOST_FT_HELPER"); name && *name)
    return name;
  return AppDelegate::kHostFileTransferHelper;
}

// A dictionary whose keys are all texts, as pairs of texts (values that are not texts are
// left out); nothing for any other payload.
std::optional<std::vector<std::pair<std::string, std::string>>> textDictionary(
    const PropertyList& info) {
  const auto* dict = info.asDict();
  if (!dict || dict->empty())
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : *dict) {
    if (const auto* text = value.asString())
      out.emplace_back(key, *text);
  }
  return out;
}

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}
AppDelegate::AppDelegate(Options options) : options_(options) {}

AppDelegate::~AppDelegate() {
  for (auto id : observers_)
    platform::notify::DistributedCenter::shared().removeObserver(id);
  stopExternalIp();
  if (launched_) {
    // Widgets go while the application object still exists; the status item and its
    // windows first, as they ask this delegate for the main window.
    HLVStatusBarWindowController::releaseShared();
    soundPermissionWC.reset();
    window_.reset();
    // Web completions from here on find the services that do nothing; one already inside
    // the shell's services finds no loader and makes none.
    HLVShellServices::setShared(nullptr);
    HLVModuleLoader::releaseShared();
  }
}

void AppDelegate::stopExternalIp() {
  if (externalIpCancel_)
    externalIpCancel_->cancel();
  if (externalIp_.joinable())
    externalIp_.join();
}

void AppDelegate::applicationDidFinishLaunching() {
  if (options_.claimSingleInstance) {
    single_ = std::make_unique<platform::system::SingleInstance>(
        [this] { applicationShouldHandleReopen(); });
    if (single_->claim() == platform::system::SingleInstance::Outcome::otherActivated) {
      // The running copy shows its window; this one ends without touching anything.
      secondCopy_ = true;
      QCoreApplication::exit(0);
      return;
    }
  }
  launched_ = true;
  HLVShellServices::setShared(std::make_shared<HLVShellServicesForLoader>());
  registerPaneScenes();
  registerSoundPermissionScene();
  HLVMainWindow::MenuActions menu;
  menu.about = [this] { abouteHalvane(); };
  menu.preferences = [this] { openPreferences(); };
  menu.sendErrorReport = [this] { sendErrorReportAction(); };
  menu.help = [this] { openHalvaneHelp(); };
  menu.quit = [this] { quitHalvane(); };
  menu.editGroups = [this] {
    if (window_)
      window_->content()->editGroups();
  };
  // The status item's commands act the same from the window's menu.
  using StatusBar = HLVStatusBarWindowController;
  menu.proxySettings = [] { StatusBar::shared().openProxySettings(); };
  menu.checkForUpdates = [] { StatusBar::shared().checkForUpdates(); };
  menu.webAccess = [] { StatusBar::shared().halvaneWebAccess(); };
  menu.enableAccess = [] { StatusBar::shared().enableHalvane(); };
  menu.disableAccess = [] { StatusBar::shared().disableHalvane(); };
  menu.menuState = [] { return StatusBar::shared().menuState(); };
  window_ = std::make_unique<HLVMainWindow>(std::move(menu));
  // The window stays hidden while the files are set up and the first pane is chosen.
  window_->hide();
  window_->content()->viewDidLoad();
  startUp();
  if (options_.showWindow) {
    platform::dispatch::MainQueue::shared().async([this] {
      if (!window_)
        return;
      window_->bringToFront();
      window_->content()->viewDidAppear();
    });
  }
}

void AppDelegate::startUp() {
  auto& viewerPrefs = HLVViewerPrefManager::shared();
  window_->resize(window_->minimumSize());
  HLVLogger::log("**********Halvane suite application starting: [:]***********");

  const auto mac = HLVSuiteUtil::getMacAddress();
  updateUser([&](PropertyList& root) {
    const PropertyList* id = root.find("uniqueId");
    if ((!id || !id->asString()) && mac)
      root.set("uniqueId", PropertyList(*mac));
  });
  updateViewer([&](PropertyList& root) { setValue(root, "uniqueId", mac); });
  const auto version = HLVSuiteUtil::appVersion();
  updateUser([&](PropertyList& root) { setValue(root, "HalvaneVersion", version); });
  const auto release = HLVSuiteUtil::appReleaseDate();
  updateUser([&](PropertyList& root) { setValue(root, "HalvaneRelaseDate", release); });
  recordExternalIp();
  updateUser([](PropertyList& root) {
    const PropertyList* v = root.find("inactivityTimeOut");
    const auto seconds = v ? v->asInteger() : std::nullopt;
    const std::int64_t minutes = seconds ? *seconds / 60 : 0;
    root.set("inactivityTimeOut", PropertyList(minutes * 60));
  });
  keepIntegerOr("removeWallpaperCheckBoxState", 1);
  keepIntegerOr("disableAnimationCheckboxState", 1);
  viewerPrefs.setIsLockOnSessionEnd(0);
  keepIntegerOr("enablingLANCheckBoxState", 1);
  keepIntegerOr("UseBlackAndWhiteMenuBarIcon", 0);
  keepTrueOrFalse("UserLevelNotificationIsActive");
  updateUser([](PropertyList& root) { root.set("isAutoUpdateState", PropertyList(1)); });
  keepIntegerOr("StartSuiteWhileRestart", 1);
  updateUser([](PropertyList& root) { root.set("isRemoteCursorInSync", PropertyList(1)); });
  keepIntegerOr("sleepEnabled", 1);

  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool sleep = prefs && prefs->sleepEnabled == std::optional<std::int64_t>(1);
  viewer::post(HLVNotificationPayloads::sleepState(sleep));

  updateViewer([](PropertyList& root) {
    const PropertyList* v = root.find("displayquality");
    const std::string* text = v ? v->asString() : nullptr;
    const bool known =
        text && (*text == "Automatic" || *text == "Optimize Quality" || *text == "Optimize Speed");
    root.set("displayquality", PropertyList(known ? *text : std::string("Automatic")));
  });
  viewerPrefs.setIsRemoteCursorInSync(1);
  viewerPrefs.setIsSoundEnable(1);
  keepIntegerOr("RememberMe", 1);
  updateUser([](PropertyList& root) { root.set("isFTAllowed", PropertyList("1")); });
  keepTrueOrFalse("AllowMacLogin");
  signin::moveSecretsOutOfPreferences();

  auto& statusBar = HLVStatusBarWindowController::shared();
  statusBar.setShell(std::make_shared<StatusBarShell>(this));
  statusBar.awakeFromNib();
  HLVJSPManager::getLatestVersion([](const std::string& latest) {
    HLVStatusBarWindowController::shared().checkIfUpdateRequired(latest);
  });
  viewer::post(HLVNotificationPayloads::loggedState());

  auto& defaults = platform::store::UserDefaults::standard();
  if (defaults.stringForKey("UPDATE_SUCCESS") == "Success") {
    HLVUserNotificationManager::showNotification(localizedString("HALVANE"),
                                                 localizedString("UPDATE_SUCCESS"), true);
    defaults.setObject("UPDATE_SUCCESS", PropertyList("Fail"));
  }
  registerObservers();
  HLVUserPrefManager::shared().setIsMachineAssigned(false);
  defaults.setObject("shouldShowHostRemovedKey", PropertyList(true));
}

void AppDelegate::recordExternalIp() {
  // The answer may take the whole request time-out: ask off the main thread and write the
  // address when it comes.
  externalIpCancel_ = std::make_shared<platform::http::Cancellation>();
  externalIp_ = std::jthread([cancel = externalIpCancel_] {
    const auto ip = HLVJSPManager::getExternalIp(cancel);
    // A lookup given up at quit says nothing about the address: the kept one stays.
    if (cancel->cancelled())
      return;
    updateUser([&](PropertyList& root) { setValue(root, "externalIp", ip); });
  });
}

void AppDelegate::waitForExternalIp() {
  if (externalIp_.joinable())
    externalIp_.join();
}

void AppDelegate::registerObservers() {
  auto& center = platform::notify::DistributedCenter::shared();
  using platform::notify::Notification;
  observers_.push_back(center.addObserver(HLVNotificationNames::closeHostFT,
                                          [this](const Notification&) { closeFileTransfer(); }));
  observers_.push_back(
      center.addObserver(HLVNotificationNames::dragAndDropProgress,
                         [this](const Notification& n) { openDragAndDropProgress(n.userInfo); }));
  observers_.push_back(center.addObserver(
      HLVNotificationNames::cancelDragAndDropProgress,
      [this](const Notification& n) { cancelDragAndDrop(n.object, n.userInfo); }));
  observers_.push_back(center.addObserver(HLVNotificationNames::kextAllowDialog,
                                          [this](const Notification&) { showKextAllowDialog(); }));
  observers_.push_back(
      center.addObserver(HLVNotificationNames::sslFail,
                         [this](const Notification& n) { sslValidationFail(n.userInfo); }));
  observers_.push_back(center.addObserver(HLVNotificationNames::installingDone,
                                          [this](const Notification&) { autoUpdateSuccess(); }));
}

void AppDelegate::applicationWillTerminate() {
  // The bus name goes first, so that a start from now on is the one copy and shows itself
  // instead of asking a copy that is ending.
  single_.reset();
  if (!launched_)
    return;
  // Nothing at exit waits for the network.
  stopExternalIp();
  platform::store::UserDefaults::standard().setObject(
      HLVConstants::MainwindowConstants::hostRemovedErrorKey, PropertyList(false));
  for (auto id : observers_)
    platform::notify::DistributedCenter::shared().removeObserver(id);
  observers_.clear();
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  if (prefs && prefs->RememberMe == std::optional<std::int64_t>(0)) {
    HLVUserPrefManager::shared().setIsUserLoggedIn(false);
    if (window_)
      window_->content()->updateViewsForLogout();
  }
  // The long-lived objects end here, while the application object and TLS still exist:
  // first the windows that follow file transfers, then the host directory with its broker
  // socket (a connect or handshake under way is interrupted, not waited out).
  HLVFileTransferManager::releaseShared();
  HLVHostListManager::shutdownShared();
  // Wake tools under way are stopped, not waited out.
  hostcommands::HLVWakeOnLAN::shared().stopAll();
  // A log-out's removal of the account password may still be with the Secret Service
  // (a locked keyring's prompt): it gets a little time, not the user's.
  if (!signin::HLVAccountPassword::finishPending(platform::store::SecretStore::kFinishBound))
    print("Quit: the Secret Service had not yet forgotten the account password");
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (window_)
    window_->bringToFront();
  return true;
}

void AppDelegate::openPreferences() {
  if (!window_)
    return;
  window_->bringToFront();
  window_->content()->enableArrow(HLVMainViewController::SelectionType::none);
  window_->content()->settingsAction();
}

// The tray's Disable is the one disable path: it asks, checks the state again, records
// "selfHostDisabled" and ignores a second Disable while the first is under way.
void AppDelegate::confirmDisableAccess() {
  HLVRemoteAccessConfigProtocol().disableAccess(false);
}

void AppDelegate::openHalvaneHelp() {
  HLVWebManager::openHalvaneHelp();
}

void AppDelegate::quitHalvane() {
  if (HLVApplicationControl::isQuitting())
    return;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool configured = prefs && prefs->ConfiguredState.value_or(false);
  platform::ui::Alert alert;
  alert.messageText = localizedString("HALVANE");
  alert.informativeText =
      localizedString(configured ? "QUIT_HALVANE_USER_ALERT" : "QUIT_HALVANE_ALERT");
  alert.buttons = {localizedString("YES_BUTTON_TITLE"), localizedString("CANCEL_BUTTON_TITLE")};
  alert.style = 0;
  platform::ui::Alerts::shared().show(alert, [this](int response) {
    if (response == platform::ui::Alerts::kFirstButton)
      quitApplication();
  });
}

void AppDelegate::sendErrorReportAction() {
  HLVModuleLoader::shared().loadViewController(HLVController::sendErrorReport);
}

void AppDelegate::abouteHalvane() {
  auto about = HLVStoryboards::aboutHalvaneSB().instantiateInitialController();
  if (!about || !about->isWindow())
    return;
  if (aboutHalvaneWC)
    aboutHalvaneWC->deleteLater();
  about->setAttribute(Qt::WA_DeleteOnClose);
  aboutHalvaneWC = about.release();
  aboutHalvaneWC->show();
}

void AppDelegate::closeFileTransfer() {
  // Only our own user's processes of exactly that executable name; never a broad kill.
  const int stopped = killOwnProcessesNamed(helperName(), SIGKILL);
  HLVLogger::log("closeFileTransfer: stopped " + std::to_string(stopped));
}

void AppDelegate::openDragAndDropProgress(const PropertyList& userInfo) {
  if (const auto* info = userInfo.asDict(); info && !info->empty())
    HLVFileTransferManager::shared().openDragAndDropProgress(*info);
}

void AppDelegate::cancelDragAndDrop(const std::string& object, const PropertyList& userInfo) {
  const bool decimal = !object.empty() && object.size() < 12 &&
                       std::all_of(object.begin(), object.end(),
                                   [](unsigned char c) { return c >= '0' && c <= '9'; });
  if (decimal) {
    HLVFileTransferManager::shared().cancelDragAndDrop(std::stol(object));
    return;
  }
  if (const auto* info = userInfo.asDict(); info && !info->empty()) {
    platform::dispatch::MainQueue::shared().async(
        [report = *info] { HLVFileTransferManager::shared().stopFTNotifier(report); });
  }
}

void AppDelegate::showKextAllowDialog() {
  auto dialog = HLVStoryboards::soundDialogSB().instantiateInitialController();
  if (!dialog || !dialog->isWindow())
    return;
  // A newer request replaces the window shown before, so one window stays on the screen.
  soundPermissionWC = std::move(dialog);
  soundPermissionWC->show();
  soundPermissionWC->raise();
  soundPermissionWC->activateWindow();
}

void AppDelegate::sslValidationFail(const PropertyList& userInfo) {
  // The details may name the broker's address; only their keys go to the log.
  if (const auto info = textDictionary(userInfo)) {
    std::string keys;
    for (const auto& [key, value] : *info)
      keys += (keys.empty() ? "" : ", ") + key;
    HLVLogger::log("SSL failure details: [" + keys + "]");
  }
  HLVLogger::log("SSL Certificate validation failed for broker connection");
  HLVModuleLoader::shared().logoutOfApplication(localizedString("SSL_CERT_FAILED"));
}

void AppDelegate::autoUpdateSuccess() {
  HLVLogger::log("The latest version of the Halvane application has been updated successfully");
  HLVUserNotificationManager::showNotification(localizedString("HALVANE"),
                                               localizedString("HLV_AUTO_UPDATE"), true);
}

std::unique_ptr<HLVApplicationDelegate> makeShellDelegate() {
  return std::make_unique<AppDelegate>();
}

}  // namespace viewer
