/*
 * Drives the status item: its icon, tooltip and menu, the update checks with their window, and the
 * stored update reminder. awakeFromNib() builds the item and then subscribes to notifications;
 * from there on, sign-in and session announcements redraw the icon, while the menu is validated
 * afresh each time it is about to show. Sign-in state is read from the preferences when needed,
 * and the session flag is kept here. Actions on the main window go through the shell and do
 * nothing until one is set. Both update checks end in the same window, which is created and shown
 * from the main queue.
 */
#include "viewer/statusbar/HLVStatusBarWindowController.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/KeyedArchive.h"
#include "platform/system/Paths.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/StatusItem.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "viewer/statusbar/HLVStatusBarRules.h"
#include "viewer/statusbar/HLVUpgradeViewController.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

namespace {

namespace S = HLVConstants::StatusBar;

// Guards the slot only, not the controller inside it.
std::mutex gStatusBarWindowControllerMutex;
std::unique_ptr<HLVStatusBarWindowController>& statusBarWindowControllerSlot() {
  static std::unique_ptr<HLVStatusBarWindowController> slot;
  return slot;
}

// Returns at once; the work runs later, when the main queue reaches it.
void onMain(std::function<void()> work) {
  platform::dispatch::MainQueue::shared().async(std::move(work));
}

// The item's artwork: a ring for signed out, a filled disc for signed in, a dot in its
// middle while a session runs; grey shades only when the user asked for black and white.
QIcon drawIcon(bool online, bool inSession, bool blackAndWhite) {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = blackAndWhite ? (online ? QColor(20, 20, 20) : QColor(110, 110, 110))
                                      : (online ? QColor(24, 150, 198) : QColor(140, 140, 140));
  p.setPen(QPen(colour, 2));
  // Without a brush the circle stays hollow, which makes the signed-out ring.
  p.setBrush(online ? QBrush(colour) : Qt::NoBrush);
  p.drawEllipse(QRectF(3, 3, 16, 16));
  if (inSession) {
    p.setPen(Qt::NoPen);
    p.setBrush(blackAndWhite ? QColor(Qt::white) : QColor(255, 255, 255));
    p.drawEllipse(QRectF(8, 8, 6, 6));
  }
  // Painting has to be finished before the pixmap is passed on to the icon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace

// Creates the controller on first use. The reference holds only until releaseShared(), so code
// that runs later should call shared() again instead of keeping it.
HLVStatusBarWindowController& HLVStatusBarWindowController::shared() {
  std::lock_guard lock(gStatusBarWindowControllerMutex);
  auto& slot = statusBarWindowControllerSlot();
  if (!slot)
    slot.reset(new HLVStatusBarWindowController());
  return *slot;
}

// The controller is moved out under the lock but destroyed after the lock is released, because
// gone outlives the inner block. Destroying it inside would deadlock if anything in the teardown
// called shared(). A later shared() makes a new controller, which needs its own awakeFromNib().
void HLVStatusBarWindowController::releaseShared() {
  std::unique_ptr<HLVStatusBarWindowController> gone;
  {
    std::lock_guard lock(gStatusBarWindowControllerMutex);
    gone = std::move(statusBarWindowControllerSlot());
  }
}

HLVStatusBarWindowController::HLVStatusBarWindowController() = default;

// The observers go first, since several of their callbacks hold this. The two windows have no
// parent and don't delete themselves on closing, so they are deleted here; either may never have
// been created, and deleting null does nothing.
HLVStatusBarWindowController::~HLVStatusBarWindowController() {
  for (auto id : observers_)
    platform::notify::DistributedCenter::shared().removeObserver(id);
  delete upgradeWC_.data();
  delete proxySettingsWC_.data();
}

// May come after awakeFromNib(), as the actions look at shell_ only when they run.
void HLVStatusBarWindowController::setShell(std::shared_ptr<HLVStatusBarShell> shell) {
  shell_ = std::move(shell);
}

// ---- the item ----

void HLVStatusBarWindowController::awakeFromNib() {
  if (awake_)
    return;
  awake_ = true;
  // The order matters: loggedStateNotification() returns early without an item and hands over
  // statusMenu_, so both must exist before it. It also sets the icon and tooltip before the item
  // becomes visible. Observers come last, so no announcement meets a half-built item.
  statusItem_ = std::make_unique<platform::ui::StatusItem>();
  buildMenu();
  statusItem_->aboutToShow = [this] { validateMenuItems(); };
  loggedStateNotification();
  statusItem_->setVisible(true);
  addNotificationObservers();
}

void HLVStatusBarWindowController::buildMenu() {
  statusMenu_ = std::make_unique<QMenu>();
  platform::ui::named(statusMenu_.get(), "statusMenu", "Halvane");
  QMenu* m = statusMenu_.get();
  // Entries appear in the order of these calls. Passing this as the connection's context ends the
  // connection when the controller is destroyed.
  auto add = [this, m](const char* title, void (HLVStatusBarWindowController::*action)()) {
    QAction* a = m->addAction(QString::fromUtf8(title));
    QObject::connect(a, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return a;
  };
  // This entry and the enable and disable entries are kept in members together with their
  // separators, because validateMenuItems() hides and shows each pair.
  launchHalvaneItem = add(kLaunchTitle, &HLVStatusBarWindowController::launchHalvane);
  launchHalvaneSeparatorItem = m->addSeparator();
  add(kWebAccessTitle, &HLVStatusBarWindowController::halvaneWebAccess);
  m->addSeparator();
  enableHalvaneItem = add(kEnableTitle, &HLVStatusBarWindowController::enableHalvane);
  enableHalvaneSeparatorItem = m->addSeparator();
  disableHalvaneItem = add(kDisableTitle, &HLVStatusBarWindowController::disableHalvane);
  disableHalvaneSeparatorItem = m->addSeparator();
  add("Preferences...", &HLVStatusBarWindowController::openPreferences);
  add("Proxy Settings...", &HLVStatusBarWindowController::openProxySettings);
  m->addSeparator();
  add("Halvane Help", &HLVStatusBarWindowController::openHalvaneHelp);
  add("Send Error Report", &HLVStatusBarWindowController::sendErrorReport);
  add("Check for Updates...", &HLVStatusBarWindowController::checkForUpdates);
  m->addSeparator();
  add("Quit Halvane", &HLVStatusBarWindowController::quit);
  statusItem_->setMenu(m);
}

void HLVStatusBarWindowController::addNotificationObservers() {
  auto& center = platform::notify::DistributedCenter::shared();
  using platform::notify::Notification;
  namespace N = HLVNotificationNames;
  // Each id is kept so that the destructor can remove the observer.
  observers_.push_back(center.addObserver(
      N::userSessionState, [this](const Notification& n) { userSessionState(n); }));
  // The host-side programs' announcements need nothing from the viewer.
  for (const char* name :
       {N::enableHalvaneService, N::disableHalvaneService, N::halvaneUpgrade})
    observers_.push_back(center.addObserver(name, [](const Notification&) {}));
  // Another program's announcement starts the same check as the "Check for Updates..." entry,
  // including its banner when nothing newer exists.
  observers_.push_back(center.addObserver(
      N::halvaneLocalUpgrade, [this](const Notification&) { upgradeHalvaneViewerOnNotification(); }));
  observers_.push_back(center.addObserver(N::notconfigured, [](const Notification&) {}));
  observers_.push_back(center.addObserver(
      N::loggedState, [this](const Notification&) { loggedStateNotification(); }));
}

void HLVStatusBarWindowController::loggedStateNotification() {
  if (!statusItem_)
    return;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  // Unreadable preferences or a missing LoggedInState count as signed out.
  const bool loggedIn = prefs && prefs->LoggedInState.value_or(false);
  statusItem_->setToolTip(QString::fromStdString(
      loggedIn ? S::loggedInTooltip.text() : S::signInToHLVViewerTooltip.text()));
  changeMenuIcon();
  statusItem_->setMenu(statusMenu_.get());
}

void HLVStatusBarWindowController::changeMenuIcon() {
  if (!statusItem_)
    return;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool loggedIn = prefs && prefs->LoggedInState.value_or(false);
  // Only a stored 1 selects black and white; a missing or different number keeps the colours.
  blackAndWhite_ = prefs && prefs->UseBlackAndWhiteMenuBarIcon == std::optional<std::int64_t>(1);
  // The name is only recorded; the picture itself comes from drawIcon().
  iconName_ = loggedIn ? "Online-viewer-icon" : "Offline-viewer-icon";
  statusItem_->setIcon(drawIcon(loggedIn, isInSession.load(), blackAndWhite_));
}

void HLVStatusBarWindowController::userSessionState(const platform::notify::Notification& n) {
  const platform::store::PropertyList* active = n.userInfo.find("isSessionActive");
  if (!active)
    return;
  // The flag may arrive as a boolean or as an integer, where any number but 0 means active. A
  // missing flag or another type leaves the last known state and the icon as they are.
  std::optional<bool> value = active->asBoolean();
  if (!value) {
    if (auto i = active->asInteger())
      value = *i != 0;
  }
  if (!value)
    return;
  isInSession = *value;
  changeMenuIcon();
}

// ---- the menu ----

bool HLVStatusBarWindowController::mainWindowVisible() {
  // Having no shell or no window counts as not visible, so the launch entry shows and the enable
  // and disable entries stay hidden.
  QWidget* w = shell_ ? shell_->mainWindow() : nullptr;
  return w && w->isVisible();
}

// Reads the preferences on each call, so the result reflects what is stored now. For a signed-in
// "User" with the main window visible and ConfiguredState false, launch and disable are hidden and
// enable shows.
statusbar::MenuState HLVStatusBarWindowController::menuState() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  statusbar::MenuInputs in;
  in.mainWindowVisible = mainWindowVisible();
  in.configured = prefs && prefs->ConfiguredState.value_or(false);
  in.loggedIn = prefs && prefs->LoggedInState.value_or(false);
  in.userType = prefs ? prefs->UserType : std::nullopt;
  return statusbar::validateMenu(in);
}

void HLVStatusBarWindowController::validateMenuItems() {
  const auto state = menuState();
  // The separator follows its entry, so a hidden entry doesn't leave two separators side by side.
  auto apply = [](QAction* item, QAction* separator, const statusbar::EntryState& s) {
    item->setVisible(!s.hidden);
    separator->setVisible(!s.hidden);
    item->setEnabled(s.enabled);
  };
  apply(launchHalvaneItem, launchHalvaneSeparatorItem, state.launch);
  apply(enableHalvaneItem, enableHalvaneSeparatorItem, state.enable);
  apply(disableHalvaneItem, disableHalvaneSeparatorItem, state.disable);
}

void HLVStatusBarWindowController::launchHalvane() {
  if (shell_)
    shell_->bringMainWindowToFront();
}

void HLVStatusBarWindowController::halvaneWebAccess() {
  HLVWebManager::openLogin();
}

void HLVStatusBarWindowController::enableHalvane() {
  if (!shell_)
    return;
  shell_->bringMainWindowToFront();
  // Read again at the click, since the state may have changed after the menu was validated. A
  // "Super Admin" gets the pane even when access is already configured; for other users a
  // configured machine only brings the window forward.
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool superAdmin = prefs && prefs->UserType == std::optional<std::string>("Super Admin");
  const bool configured = prefs && prefs->ConfiguredState.value_or(false);
  if (superAdmin || !configured)
    shell_->showPane(HLVController::unattendedLogin, true);
}

void HLVStatusBarWindowController::disableHalvane() {
  // Without a network the shell isn't asked to disable anything.
  if (!shell_ || !HLVNetworkManager::isReachable())
    return;
  shell_->disableAccess();
}

void HLVStatusBarWindowController::openPreferences() {
  if (!shell_)
    return;
  shell_->bringMainWindowToFront();
  shell_->openPreferences();
}

HLVProxySettingsViewController* HLVStatusBarWindowController::proxySettingsWindow() const {
  return proxySettingsWC_;
}

void HLVStatusBarWindowController::openProxySettings() {
  // One window for the program's life: each showing reloads what is stored.
  if (!proxySettingsWC_) {
    proxySettingsWC_ = new HLVProxySettingsViewController();
    // Closing then only hides the window, so the pointer stays valid for the next opening; the
    // destructor deletes it.
    proxySettingsWC_->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  proxySettingsWC_->show();
  proxySettingsWC_->raise();
  proxySettingsWC_->activateWindow();
}

void HLVStatusBarWindowController::openHalvaneHelp() {
  HLVWebManager::openHalvaneHelp();
}

void HLVStatusBarWindowController::sendErrorReport() {
  if (!shell_)
    return;
  shell_->bringMainWindowToFront();
  shell_->showPane(HLVController::sendErrorReport, false);
  // The pane is put in place on the main queue; once it is there, the cursor goes to its
  // first empty field and an error line left from an earlier visit goes.
  QPointer<QWidget> main = shell_->mainWindow();
  // The block holds a QPointer, which turns null if the main window is destroyed before the block
  // runs; it then does nothing.
  platform::dispatch::MainQueue::shared().async([main] {
    if (!main)
      return;
    if (auto* pane = main->findChild<HLVSendErrorReportViewController*>()) {
      pane->focusField();
      pane->show("");
    }
  });
}

void HLVStatusBarWindowController::checkForUpdates() {
  upgradeHalvaneViewerOnNotification();
}

void HLVStatusBarWindowController::quit() {
  if (shell_)
    shell_->quit();
}

// ---- the update check ----

void HLVStatusBarWindowController::checkIfUpdateRequired(const std::string& latestVersion) {
  checkIfUpdateRequired(latestVersion, HLVSuiteUtil::appVersion());
}

void HLVStatusBarWindowController::checkIfUpdateRequired(const std::string& latestVersion,
                                                         const std::optional<std::string>& own) {
  if (latestVersion.empty())
    return;
  if (!own) {
    print("Halvane could not fetch latest version");
    return;
  }
  switch (statusbar::compareVersions(*own, latestVersion)) {
    case statusbar::VersionOrder::noNumber:
      print("Halvane could not fetch latest version");
      return;
    case statusbar::VersionOrder::older:
      showUpgradeWindow();
      return;
    case statusbar::VersionOrder::sameOrNewer:
      print("Your version of Halvane is up-to-date");
      return;
  }
}

void HLVStatusBarWindowController::upgradeHalvaneViewerOnNotification() {
  // The answer may come after this controller has been released, so the callback holds no this and
  // asks shared() for the current one.
  HLVJSPManager::getLatestVersion([](const std::string& latest) {
    HLVStatusBarWindowController::shared().answerOnDemandCheck(latest,
                                                               HLVSuiteUtil::appVersion());
  });
}

// Unlike checkIfUpdateRequired(), this tells the user by a banner when the program is up to date,
// and ends silently when either version is missing or can't be compared.
void HLVStatusBarWindowController::answerOnDemandCheck(const std::string& latestVersion,
                                                       const std::optional<std::string>& own) {
  if (latestVersion.empty() || !own)
    return;
  switch (statusbar::compareVersions(*own, latestVersion)) {
    case statusbar::VersionOrder::noNumber:
      return;
    case statusbar::VersionOrder::older:
      showUpgradeWindow();
      return;
    case statusbar::VersionOrder::sameOrNewer:
      platform::ui::Banner::shared().deliver(
          {localizedString("HALVANE"), "", S::hlvIsUpToDate.text()});
      return;
  }
}

// Puts the window in the top right corner of the available area. QRect::right() is left + width -
// 1, hence the + 1: for an area at (0, 25) of 1440 by 875 and a window 400 wide, x is 1439 + 1 -
// 400 = 1040 and y is 25.
QRect HLVStatusBarWindowController::getWindowPostionFrame(const QRect& available,
                                                          const QSize& size) {
  return QRect(QPoint(available.right() + 1 - size.width(), available.top()), size);
}

HLVUpgradeViewController* HLVStatusBarWindowController::upgradeViewController() const {
  return upgradeVC_;
}

QWidget* HLVStatusBarWindowController::upgradeWindow() const {
  return upgradeWC_;
}

// Widgets belong to the main thread, so the work is queued there and the caller goes on before the
// window shows. The block looks the controller up again rather than holding this.
void HLVStatusBarWindowController::showUpgradeWindow() {
  onMain([] { HLVStatusBarWindowController::shared().showUpgradeWindowNow(); });
}

void HLVStatusBarWindowController::showUpgradeWindowNow() {
  // A window made earlier is reused, even after it was closed, and keeps its position.
  if (upgradeWC_) {
    upgradeWC_->show();
    upgradeWC_->raise();
    upgradeWC_->activateWindow();
    return;
  }
  // The unique_ptr owns the window while it is being built. After release() below, upgradeWC_
  // refers to it and the destructor deletes it; the view controller is its child and goes with it.
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  platform::ui::named(window.get(), "HLVUpgradeWindow");
  window->setWindowTitle(QObject::tr("Software Update"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window.get());
  upgradeVC_ = new HLVUpgradeViewController(window.get());
  layout->addWidget(upgradeVC_);
  // The window takes the size its contents ask for before it is measured; both the corner position
  // and the fixed size depend on that measurement.
  window->adjustSize();
  const QSize size = window->size();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen)
    window->setGeometry(getWindowPostionFrame(screen->availableGeometry(), size));
  window->setFixedSize(size);
  upgradeWC_ = window.release();
  upgradeWC_->show();
  upgradeWC_->raise();
  upgradeWC_->activateWindow();
}

// ---- the reminder ----

std::string HLVStatusBarWindowController::dateFilePath() const {
  return platform::Paths::resolve(std::string(S::applicationSupportPath) + "/" + S::updateDateKey +
                                  "." + S::fileExtensionXml);
}

// A text that matches no choice still sets a reminder, one day ahead, through the default in
// reminderDelay().
void HLVStatusBarWindowController::setSelectedDayForUpdate(const std::string& choice) {
  setDate(statusbar::reminderDelay(choice));
}

// A row outside the list, such as -1, passes on an empty text and so ends at the one-day default.
void HLVStatusBarWindowController::setSelectedDayForUpdate(int row) {
  const auto choices = HLVConstants::PopOver::upgradeDataSource();
  setSelectedDayForUpdate(row >= 0 && static_cast<std::size_t>(row) < choices.size()
                              ? choices[static_cast<std::size_t>(row)]
                              : std::string());
}

// Adds the seconds to the program clock's current time and stores the result as six integers in
// local time, without a time zone; whoever reads them must take them as local. When no moment can
// be worked out, it returns false before writing, so an earlier file stays as it was.
bool HLVStatusBarWindowController::setDate(double withDuration) {
  const auto moment =
      statusbar::reminderMoment(platform::dispatch::Clock::shared().now(), withDuration);
  if (!moment)
    return false;
  const std::string bytes = platform::store::KeyedArchive::archiveIntegerDictionary(
      {{S::dateKey, moment->date},
       {S::monthKey, moment->month},
       {S::yearKey, moment->year},
       {S::hourKey, moment->hour},
       {S::minKey, moment->min},
       {S::secKey, moment->sec}});
  // True is returned only once the file has been written; both outcomes are logged.
  if (platform::store::KeyedArchive::writeFile(dateFilePath(), bytes)) {
    print("Update date is updated in updatedate.xml file");
    return true;
  }
  print("Update date to be set in updatedate.xml file failed due to some reason");
  return false;
}

}  // namespace viewer
