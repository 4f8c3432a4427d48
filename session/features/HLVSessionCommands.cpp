/*
 * Builds the session's menu bar and the table of commands behind it, and answers which commands
 * the host, the user's rights and the session allow right now. Each command is stored under an
 * action name with an optional rule and a function to run. Menu items carry that name as a
 * property, so an opening menu can look up the rules and enable its items. A chosen item goes to
 * perform, which checks the rule once more before running the command. Some rules also rename,
 * show or hide their item, so validating is not free of side effects.
 */
#include "session/features/HLVSessionCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <limits>

#include "platform/ui/Alerts.h"
#include "platform/ui/Outlets.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/protocol/HLVIOEvent.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/HLVKeyWindows.h"
#include "session/features/monitors/HLVMonitors.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"

namespace session {

namespace {
using engine::launchState;

// splitMode compares the delegate's splitScreenSelected with this value to recognise
// separate-window mode.
constexpr int kSplitAllMonitors = 9999;

// Digits read as a number that stops growing at the largest 64-bit value.
std::int64_t saturatingNumber(const std::string& digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    // Reading ends at the first character that is not a digit: "10a" gives 10, and "" or "-5"
    // gives 0.
    if (c < '0' || c > '9')
      break;
    const int d = c - '0';
    // The test comes before the multiplication because signed overflow is undefined. The largest
    // value ends in 7, so after 922337203685477580 a 7 still fits, while an 8 lowers the bound to
    // 922337203685477579 and the result stops at the maximum.
    if (value > (kMax - d) / 10)
      return kMax;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

HLVSessionCommands::HLVSessionCommands(HLVVAppDelegate& delegate)
    : delegate_(delegate), ownMenuBar_(std::make_unique<QMenuBar>()) {
  // menuBar_ points at the bar whoever owns it. ownMenuBar_ owns it at first, and the destructor
  // looks at ownMenuBar_ to tell whether that is still so.
  menuBar_ = ownMenuBar_.get();
  platform::ui::named(menuBar_.data(), "mainMenu");
  // The bar belongs to the window, not to a desktop-wide menu: the window's sizing counts it.
  menuBar_->setNativeMenuBar(false);
  // The rules and commands reach the items through this object when they are called, so they can
  // be built before the items exist. The menus must come before HLVMonitors, which is given two of
  // their actions.
  buildCommands();
  buildMenus();
  buildSoundCommands();
  monitors_ = std::make_unique<HLVMonitors>(*this, delegate_, monitorsMenu_, screenResolutions_);
  // The delegate receives the windows as a shared pointer, and the windows keep a reference back
  // to the delegate. Nothing is kept here, so later requests go through the delegate.
  delegate_.setKeyWindows(std::make_shared<HLVKeyWindows>(delegate_));
  clipboard_ = makeClipboardPart(*this);
  files_ = makeFilesPart(*this);
  collaboration_ = makeCollaborationPart(*this);
  recording_ = makeRecordingPart(*this);
}

// Shows an alert with a single button, so there is no answer to return.
void HLVSessionCommands::runModalAlert(const std::string& title,
                                       const std::string& message,
                                       const std::string& button) {
  platform::ui::Alert alert;
  alert.messageText = title;
  alert.informativeText = message;
  alert.buttons = {button};
  // Stays null unless the session window is visible, so the alert is tied to that window only
  // while the user can see it. A QPointer also turns null if its widget is deleted.
  QPointer<QWidget> window;
  if (HLVSessionWindow* session = launchState().hlvWindow(); session->isVisible())
    window = session;
  platform::ui::Alerts::shared().runModalSheet(std::move(alert), window);
}

// The key windows are the delegate's: the set-up's requests go there.
void HLVSessionCommands::renterHostKey(const std::string& prompt) {
  delegate_.renterHostKey(prompt);
}
void HLVSessionCommands::saveThePersonalKeyOfHostWithMachineID(const std::string& machineId,
                                                               const std::string& personalKey) {
  delegate_.saveThePersonalKeyOfHostWithMachineID(machineId, personalKey);
}
void HLVSessionCommands::removeSavedPersonalKeyOnFailure(const std::string& machineId) {
  delegate_.removeSavedPersonalKeyOnFailure(machineId);
}
void HLVSessionCommands::removeSavedWindowsCredentialsOnFailure(const std::string& machineId) {
  delegate_.removeSavedWindowsCredentialsOnFailure(machineId);
}
void HLVSessionCommands::closeDelegateWindow() {
  delegate_.closeDelegateWindow();
}

HLVSessionCommands::~HLVSessionCommands() {
  // A timer left running could fire into an object that is gone.
  if (chatTimer_)
    platform::dispatch::Clock::shared().cancel(chatTimer_);
  // The monitors part holds a reference to this object and pointers to actions of the menu bar, so
  // it goes before the bar can be deleted.
  monitors_.reset();
  // The window may outlive this object: its bars and drawer call back into it.
  delete drawer_.data();
  // Deleting a null pointer does nothing, so a bar or drawer that does not exist needs no test.
  delete toolBar_.data();
  // While ownMenuBar_ still holds the bar, its own destructor deletes it, and a delete here would
  // be a second one.
  if (!ownMenuBar_)
    delete menuBar_.data();
}

// ---------------------------------------------------------------------------------------
// Host support tests

std::int64_t HLVSessionCommands::hostVersionNumber(const std::string& versionOfHost) {
  // Version limits below are compared against this integer form, not against the version text.
  return HLVUserPrefManager::integerFormatOfVersion(versionOfHost);
}

// Takes the first two parts of a dotted version: "10.0.19045" gives {10, 0}. A missing part counts
// as 0, so "10" also gives {10, 0} and an empty text gives {0, 0}.
std::pair<std::int64_t, std::int64_t> HLVSessionCommands::hostOSMajorMinor(
    const std::string& hostOSVersion) {
  const auto dot = hostOSVersion.find('.');
  // Without a dot the position is npos, and substr then takes the whole text as the major part.
  const std::string major = hostOSVersion.substr(0, dot);
  std::string minor;
  if (dot != std::string::npos) {
    const auto next = hostOSVersion.find('.', dot + 1);
    // For "6.1.7601" the dots are at 1 and 3, so the length is 3 - 1 - 1 = 1 and the minor part is
    // "1". Without a second dot the rest of the text is taken.
    minor = hostOSVersion.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
  }
  return {saturatingNumber(major), saturatingNumber(minor)};
}

// Blanking is refused only when all three conditions hold. A host with version 7612, OS "1" and OS
// version 10.0 is refused; version 7613, OS "2" or OS version 6.3 is each enough to allow it.
bool HLVSessionCommands::isBlankHostScreenSupported() const {
  auto& state = launchState();
  const std::int64_t version = hostVersionNumber(state.versionOfHost());
  const auto [major, minor] = hostOSMajorMinor(state.hostOSVersion());
  (void)minor;
  return !(version <= 7612 && state.osOfHost() == "1" && major > 9);
}

// The limit depends on the host's OS: above 761 for "2", above 764 for "1", where the OS version
// must also be later than 6.0. So version 765 with OS "1" passes on 6.1 and fails on 6.0. Any
// other OS value is refused.
bool HLVSessionCommands::isWhiteBoardSupported() const {
  auto& state = launchState();
  const std::int64_t version = hostVersionNumber(state.versionOfHost());
  const std::string os = state.osOfHost();
  const auto [major, minor] = hostOSMajorMinor(state.hostOSVersion());
  if (version > 761 && os == "2")
    return true;
  return version > 764 && os == "1" && (major > 6 || (major == 6 && minor > 0));
}

// ---------------------------------------------------------------------------------------
// Session facts

HLVViewerConnectionManager* HLVSessionCommands::manager() const {
  return delegate_.connectionManager();
}

// True also means that manager() is not null. The rules below rely on this: they test sessionUp()
// first and then use manager() without a check of their own.
bool HLVSessionCommands::sessionUp() const {
  const auto* m = manager();
  return m && m->isNeedSessionAlive();
}

// This comes from the connected host and is neither the version read by hostVersionNumber nor the
// OS version of hostOSMajorMinor. The rules below compare it with 6, 7 and 8.
int HLVSessionCommands::hostMajor() const {
  return HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
}

int HLVSessionCommands::hostMinor() const {
  return HLVConnectedHost::sharedHLVConnectedHost().hostMinorVersion();
}

// A session launched from the web follows the launcher's flags alone. Otherwise the stored
// preferences decide, and they restrict only a "Sub User".
bool HLVSessionCommands::permitted(Permission which) const {
  if (launchState().isViewerLaunchedFromWeb()) {
    // Without a default case the compiler can warn when a new permission is not handled. A value
    // that matches no case falls through to the refusal below.
    switch (which) {
      case Permission::FileTransfer:
        return !delegate_.appLauncherFTDisabled();
      case Permission::Reboot:
        return !delegate_.appLauncherRebootDisabled();
      case Permission::BlankScreen:
        return !delegate_.appLauncherBlankHostScreenDisabled();
      case Permission::BlockInput:
        return !delegate_.appLauncherBlockRemoteInputDisabled();
    }
    return false;
  }
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  // Any other user type, an empty one included, has all four permissions.
  if (prefs.userType() != "Sub User")
    return true;
  switch (which) {
    case Permission::FileTransfer:
      // File transfer is stored as allowed and the other three as disabled, so only this one is
      // returned without a negation.
      return prefs.isFTAllowed();
    case Permission::Reboot:
      return !prefs.isRemoteRebootDisabled();
    case Permission::BlankScreen:
      return !prefs.isBlankHostScreenDisabled();
    case Permission::BlockInput:
      return !prefs.isBlockRemoteInputDisabled();
  }
  return false;
}

bool HLVSessionCommands::splitMode() const {
  return delegate_.splitScreenSelected() == kSplitAllMonitors;
}

// In separate-window mode the current monitor window keeps its own choice (it shows the
// original size while it offers scaling to fit).
bool HLVSessionCommands::currentScaleToFit() const {
  if (splitMode()) {
    const auto* m = manager();
    // The cast is there because this method is const and the container lookup is not. With no
    // manager or no container for the current monitor the answer is false, which offers Original
    // Size.
    const auto container =
        m ? const_cast<HLVSessionCommands*>(this)->containerWindowForMonitor(m->currentMonitor())
          : nullptr;
    return container && container->isOriginalDisplay();
  }
  // Outside separate-window mode one flag serves the whole session.
  return isScaleToFit_;
}

// Puts an event on the message queue. The event is built only once a reader exists; without a
// manager or a reader the request is dropped silently, so callers get no sign that nothing was
// queued.
void HLVSessionCommands::enqueue(
    const std::function<std::unique_ptr<HLVIOEvent>(std::shared_ptr<HLVSocketReader>)>& make) {
  auto* m = manager();
  if (!m)
    return;
  if (auto reader = m->readNWriter())
    HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(make(std::move(reader)));
}

void HLVSessionCommands::logCommand(const std::string& word) const {
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") : " + word);
}

// ---------------------------------------------------------------------------------------
// Menus

QAction* HLVSessionCommands::findDelegateItem(const char* title) const {
  const QString wanted = QString::fromUtf8(title);
  // Matches the exact title among the delegate's direct children, and the first match wins. The
  // titles passed by buildMenus must therefore equal the delegate's own, or a second item is
  // created instead of reusing the existing one.
  for (QAction* a : delegate_.findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
    if (a->text() == wanted)
      return a;
  }
  return nullptr;
}

// Adds one command to a menu. An existing action keeps its own text, as the title is used only for
// a new one. Reusing the delegate's action means that changes the delegate makes to it show in
// this menu.
QAction* HLVSessionCommands::addItem(QMenu* menu,
                                     const std::string& action,
                                     const char* title,
                                     bool checkable,
                                     QAction* existing) {
  QAction* a = existing ? existing : new QAction(QString::fromUtf8(title), this);
  a->setCheckable(checkable);
  // This name links the item to its entry in commands_. An item whose name has no entry there is
  // disabled when it is validated.
  a->setProperty("action", QString::fromStdString(action));
  a->setObjectName(QString::fromStdString(action));
  menu->addAction(a);
  items_[action] = a;
  // With this object as the context Qt drops the connection when the object is destroyed. That
  // matters for reused actions, which are not children of this object and may outlive it.
  connect(a, &QAction::triggered, this, [this, a, action] {
    // Qt flips a checkable item before it reports the choice; the command decides its state.
    if (a->isCheckable())
      a->setChecked(!a->isChecked());
    // perform gets the name and the action itself, as some commands need to know which item was
    // chosen.
    perform(action, a);
  });
  return a;
}

void HLVSessionCommands::buildMenus() {
  auto menu = [this](const char* title, const char* name) {
    QMenu* m = menuBar_->addMenu(QString::fromUtf8(title));
    m->setObjectName(QString::fromUtf8(name));
    // Qt asks nothing before showing a menu: validate each item as it opens.
    connect(m, &QMenu::aboutToShow, this, [this, m] {
      for (QAction* a : m->actions()) {
        // Separators and items without an action name are passed over, so they keep whatever state
        // they were given elsewhere.
        if (!a->isSeparator() && a->property("action").isValid())
          a->setEnabled(validateMenuItem(a));
      }
    });
    return m;
  };

  QMenu* session = menu("Session", "sessionMenu");
  addItem(session, "openConnectionInfo:", "Connection Information", false);
  addItem(session, "startChat:", "Chat", false, delegate_.chatMenuItem());
  addItem(session, "leaveNote:", "Leave Note", false);
  addItem(session, "whiteBoard:", "Whiteboard", false, findDelegateItem("Whiteboard"));
  addItem(session, "LaunchFileTransferApp:", "File Transfer", false,
          delegate_.fileTransferMenuItem());
  session->addSeparator();
  addItem(session, "TakeScreenShot:", "Take Screenshot", false,
          findDelegateItem("Take Screenshot"));
  addItem(session, "startRecording:", "Start Recording", false,
          findDelegateItem("Start Recording"));
  addItem(session, "stopRecording:", "Stop Recording", false);
  session->addSeparator();
  addItem(session, "remoteUpdate:", "Update Remote Computer", false);
  addItem(session, "EnableRemoteSound:", "Enable Remote Sound", false,
          delegate_.remoteSoundMenuItem());
  systemInfoBtn_ = addItem(session, "remoteSystemInfoClicked:", "System Information", true);
  session->addSeparator();
  addItem(session, "disconnectSession:", "End Session", false);

  QMenu* actions = menu("Actions", "actionMenu");
  // The delegate's item is looked up by title here, while it still has this one: the command's
  // rule may later rename it to "Force Quit".
  cntrlAltFquit_ =
      addItem(actions, "sendCtrlAltDel:", "Ctrl+Alt+Del", false, findDelegateItem("Ctrl+Alt+Del"));
  addItem(actions, "doLockNow:", "Lock Now", false);
  lockMenuItem_ = addItem(actions, "doLockOnSessionEnd:", "Lock On Session End", true,
                          delegate_.lockOnSessionEnd());
  blankHostScreen_ = addItem(actions, "doBlankHostScreen:", "Blank Host Screen", true,
                             delegate_.blankHostScreen());
  blockRemoteInput_ = addItem(actions, "blockRemoteInput:", "Block Remote Input", true,
                              delegate_.blockRemoteInput());
  remoteCursore_ = addItem(actions, "showRemoteCurosr:", "Remote Cursor", true,
                           findDelegateItem("Remote Cursor"));
  sendKeyCombination_ = addItem(actions, "sendKeyCombinationAction:", "Send Key Combinations", true,
                                delegate_.sendKeyCombination());
  actions->addSeparator();
  addItem(actions, "sendLogOffMessage:", "Log Out", false, findDelegateItem("Log Out"));
  QAction* powerItem = findDelegateItem("Power Options");
  auto* power = new QMenu(QStringLiteral("Power Options"), menuBar_);
  power->setObjectName(QStringLiteral("powerMenu"));
  if (powerItem) {
    // Giving the submenu to the delegate's item keeps that one item in use. Without such an item,
    // addMenu below makes one.
    powerItem->setMenu(power);
    actions->addAction(powerItem);
  } else {
    actions->addMenu(power);
  }
  // The hook set by the menu helper covers only the items directly in a top-level menu, so a
  // submenu needs its own.
  connect(power, &QMenu::aboutToShow, this, [this, power] {
    for (QAction* a : power->actions())
      a->setEnabled(validateMenuItem(a));
  });
  addItem(power, "sendRestartMessage:", "Restart", false);
  addItem(power, "sendShutDownMessage:", "Shut Down", false);
  addItem(power, "sendRestartSafeModeToWindows:", "Restart in Safe Mode", false);

  QMenu* view = menu("View", "viewMenu");
  betterQty_ = addItem(view, "betterQualitySelected:", "Optimize Quality", true);
  fasterSpeed_ = addItem(view, "fasterSpeedSlected:", "Optimize Speed", true);
  autoSpeed_ = addItem(view, "autoSelected:", "Automatic", true);
  view->addSeparator();
  auto* scaling = new QMenu(QStringLiteral("Scaling"), menuBar_);
  QAction* scalingItem = view->addMenu(scaling);
  // The View menu validates this entry like any other. The name leads it to a command whose rule
  // is always true, so the submenu can always be opened.
  scalingItem->setProperty("action", QStringLiteral("scaling:"));
  items_["scaling:"] = scalingItem;
  connect(scaling, &QMenu::aboutToShow, this, [this, scaling] {
    for (QAction* a : scaling->actions())
      a->setEnabled(validateMenuItem(a));
  });
  addItem(scaling, "scaleToFit:", "Scale To Fit", false);
  addItem(scaling, "originalSize:", "Original Size", false);
  // Subsystem 2 fills the monitor and resolution submenus; their items' command is
  // "switchingMonitors:" or "screenResolutionAction:".
  auto* monitors = new QMenu(QStringLiteral("Monitors"), menuBar_);
  platform::ui::named(monitors, "monitorsMenu");
  monitorsMenu_ = view->addMenu(monitors);
  // The submenu's entry carries the same name as the items inside it, so opening View runs the
  // rule that shows or hides the whole submenu.
  monitorsMenu_->setProperty("action", QStringLiteral("switchingMonitors:"));
  auto* resolutions = new QMenu(QStringLiteral("Screen Resolution"), menuBar_);
  platform::ui::named(resolutions, "screenResolutions");
  screenResolutions_ = view->addMenu(resolutions);
  screenResolutions_->setProperty("action", QStringLiteral("screenResolutionAction:"));
  // The two monitor items of hosts that describe at most two monitors without the extended
  // set-up: the first is shown when the session starts.
  primaryMonitor_ = new QAction(QStringLiteral("First Monitor"), this);
  primaryMonitor_->setObjectName(QStringLiteral("primaryMonitor"));
  primaryMonitor_->setCheckable(true);
  primaryMonitor_->setChecked(true);
  // Neither of these two items has an action name, so opening the View menu does not change
  // whether they are enabled.
  primaryMonitor_->setEnabled(false);
  view->addAction(primaryMonitor_);
  secondaryMonitor_ = new QAction(QStringLiteral("Second Monitor"), this);
  secondaryMonitor_->setObjectName(QStringLiteral("secondaryMonitor"));
  secondaryMonitor_->setCheckable(true);
  secondaryMonitor_->setEnabled(false);
  view->addAction(secondaryMonitor_);
  view->addSeparator();
  toolBarBtn_ = addItem(view, "toggle:", "Hide Toolbar", false);

  QMenu* help = menu("Help", "helpMenu");
  addItem(help, "showHelp:", "Halvane Help", false);
}

// Returns null for a name without an item, such as the commands that only the drawer uses.
QAction* HLVSessionCommands::item(const std::string& action) const {
  const auto it = items_.find(action);
  return it == items_.end() ? nullptr : it->second;
}

// Tells whether an item may be used now. No item, no action name or an unknown name all give
// false, so an item nobody registered shows as disabled.
bool HLVSessionCommands::validateMenuItem(QAction* menuItem) {
  if (!menuItem)
    return false;
  const std::string action = menuItem->property("action").toString().toStdString();
  const auto it = commands_.find(action);
  if (it == commands_.end())
    return false;
  // A command without a rule is always available (End Session among them).
  return !it->second.validate || it->second.validate(menuItem);
}

// The same check by name, for controls that have no menu item. The rule then gets whatever item()
// finds, which may be null, so a rule must not rely on its argument.
bool HLVSessionCommands::validateAction(const std::string& action) {
  const auto it = commands_.find(action);
  if (it == commands_.end())
    return false;
  return !it->second.validate || it->second.validate(item(action));
}

// Runs a command for a menu item or another control. An unknown name is ignored silently, while a
// command refused by its rule is logged. The sender is passed on because a few commands act on the
// control that was used.
void HLVSessionCommands::perform(const std::string& action, QObject* sender) {
  const auto it = commands_.find(action);
  if (it == commands_.end())
    return;
  // The rule is asked again because the session may have changed since the menu opened, and
  // because a button can get here without any menu having been opened.
  if (it->second.validate && !it->second.validate(item(action))) {
    HLVLogger::instanceViewer().logString("command " + action + " refused: not available now");
    return;
  }
  it->second.run(sender);
}

// ---------------------------------------------------------------------------------------
// Validation rows and the commands behind them

void HLVSessionCommands::buildCommands() {
  // The plain rule: the command is available whenever the session is up.
  auto up = [this](QAction*) { return sessionUp(); };
  auto add = [this](const char* action, std::function<bool(QAction*)> validate,
                    std::function<void(QObject*)> run) {
    // A second entry under the same name replaces the first. An empty rule is kept as it is and
    // means always available.
    commands_[action] = Command{std::move(validate), std::move(run)};
  };
  // Gives null when the sender is not a menu action, for example a button, so the commands that
  // use it must accept a null item.
  auto asItem = [](QObject* sender) { return qobject_cast<QAction*>(sender); };

  add("startChat:", up, [this](QObject*) { startChat(); });
  add("betterQualitySelected:", up,
      [this, asItem](QObject* s) { betterQualitySelected(asItem(s)); });
  add("fasterSpeedSlected:", up, [this, asItem](QObject* s) { fasterSpeedSlected(asItem(s)); });
  add(
      "autoSelected:",
      [this](QAction*) { return sessionUp() && manager()->isVideoPacketAckNeedToSent(); },
      [this](QObject*) { autoSelected(); });
  add("openConnectionInfo:", up, [this](QObject*) { openConnectionInfo(); });
  add(
      "sendCtrlAltDel:",
      [this](QAction*) {
        if (!sessionUp())
          return false;
        // The host's major version picks the text as well as the state: 8 shows "Force Quit" and 7
        // shows "Ctrl+Alt+Del". For other values the item is disabled and keeps its last text.
        const int major = hostMajor();
        if (major == 8 && cntrlAltFquit_)
          cntrlAltFquit_->setText(QStringLiteral("Force Quit"));
        if (major == 7 && cntrlAltFquit_)
          cntrlAltFquit_->setText(QStringLiteral("Ctrl+Alt+Del"));
        return major == 8 || major == 7;
      },
      [this](QObject*) { sendCtrlAltDel(); });
  // Kept in a variable because two commands share it. The session, the user's rights and the host
  // must all allow blanking.
  auto blankRow = [this](QAction*) {
    return sessionUp() && permitted(Permission::BlankScreen) && isBlankHostScreenSupported();
  };
  add("doBlankHostScreen:", blankRow, [this](QObject*) { doBlankHostScreen(); });
  // The drawer's blank-screen button has no menu item; it answers to the same rule, so that
  // a restriction on blanking holds for the button too.
  add("quickBlankHostScreen:", blankRow,
      [this](QObject* s) { quickBlankHostScreen(qobject_cast<CustomButton*>(s)); });
  add("doLockNow:", up, [this](QObject*) { doLockNow(); });
  add("doLockOnSessionEnd:", up, [this, asItem](QObject* s) {
    // When the sender is not a menu action the menu's own item stands in, so that the delegate
    // still gets the item to work on.
    QAction* a = asItem(s);
    delegate_.doLockOnSessionEnd(a ? a : lockMenuItem_);
  });
  // Notes need a minor version of at least 23.
  add(
      "leaveNote:", [this](QAction*) { return sessionUp() && hostMinor() > 22; },
      [this](QObject*) { leaveNote(); });
  add(
      "showRemoteCurosr:",
      [this](QAction*) {
        // sessionUp() has to come first, as it guarantees the manager used after it.
        if (!sessionUp() || !manager()->isSupportForRemoteCursor())
          return false;
        auto* m = manager();
        // Visibility changes only in separate-window mode or with an extended monitor set-up;
        // otherwise it stays as last set. On monitor 0 or in separate windows the item is hidden
        // for major version 8. On monitor 1 of an extended set-up it is shown even then.
        if (remoteCursore_ && (splitMode() || m->isExtended())) {
          if (m->currentMonitor() == 0 || splitMode())
            remoteCursore_->setVisible(hostMajor() != 8);
          else
            remoteCursore_->setVisible(true);
        }
        return true;
      },
      [this](QObject*) { showRemoteCurosr(); });
  add(
      "blockRemoteInput:",
      [this](QAction*) {
        return sessionUp() && manager()->isSupportForRemoteCursorOrBlockInput() &&
               permitted(Permission::BlockInput);
      },
      [this](QObject*) { blockRemoteInput(); });
  add(
      "sendKeyCombinationAction:",
      [this](QAction*) {
        if (!sessionUp())
          return false;
        // Major version 8 hides the item as well as disabling it. Of the others, only 7 and 6
        // enable it.
        const int major = hostMajor();
        if (major == 8 && sendKeyCombination_)
          sendKeyCombination_->setVisible(false);
        return major == 7 || major == 6;
      },
      [this](QObject*) { sendKeyCombinationAction(); });
  // This rule and the next are opposites, so while the session is up exactly one of the two
  // scaling items is enabled.
  add(
      "scaleToFit:", [this](QAction*) { return sessionUp() && currentScaleToFit(); },
      [this](QObject*) { scaleToFit(); });
  add(
      "originalSize:", [this](QAction*) { return sessionUp() && !currentScaleToFit(); },
      [this](QObject*) { originalSize(); });
  // The power commands share one function and differ in the number they pass: 0 logs out, 1
  // restarts, 2 shuts down and 3 restarts in safe mode.
  add(
      "sendLogOffMessage:",
      [this](QAction*) { return sessionUp() && delegate_.isPowerOptionNeed(); },
      [this](QObject*) { sendPowerOption(0); });
  add(
      "sendRestartMessage:",
      [this](QAction*) {
        return sessionUp() && delegate_.isPowerOptionNeed() && permitted(Permission::Reboot);
      },
      [this](QObject*) { sendPowerOption(1); });
  // Shut Down is offered only for major version 8, and the safe-mode restart below only for 7, so
  // a host never gets both.
  add(
      "sendShutDownMessage:",
      [this](QAction*) { return sessionUp() && hostMajor() == 8 && delegate_.isPowerOptionNeed(); },
      [this](QObject*) { sendPowerOption(2); });
  add(
      "sendRestartSafeModeToWindows:",
      [this](QAction*) {
        return sessionUp() && hostMajor() == 7 && delegate_.isPowerOptionNeed() &&
               permitted(Permission::Reboot);
      },
      [this](QObject*) { sendPowerOption(3); });
  add("showHelp:", up, [this](QObject*) { showHelp(); });
  add(
      "whiteBoard:", [this](QAction*) { return sessionUp() && isWhiteBoardSupported(); },
      [this](QObject*) { whiteBoard(); });
  add("toggle:", up, [this](QObject*) { toggle(); });
  // The drawer button is disabled while the window is open; the menu item is how it closes.
  add("remoteSystemInfoClicked:", up, [this](QObject*) { remoteSystemInfoClicked(); });
  add("disconnectSession:", {}, [this](QObject*) { disconnectSession(); });
  // The command does nothing by itself. The entry exists because a name missing from the table
  // would disable the Scaling submenu.
  add(
      "scaling:", [](QAction*) { return true; }, [](QObject*) {});
  add(
      "switchingMonitors:",
      [this](QAction*) {
        if (!sessionUp())
          return false;
        // The submenu is of use only with a choice to make, so it is hidden below two monitors.
        // The rule still returns true, as it speaks for the items in the submenu too.
        if (monitorsMenu_)
          monitorsMenu_->setVisible(manager()->numberOfMonitors() >= 2);
        return true;
      },
      [this, asItem](QObject* s) { monitors_->switchingMonitors(asItem(s)); });
  add(
      "screenResolutionAction:",
      [this](QAction*) {
        if (!sessionUp())
          return false;
        auto* m = manager();
        // Separate windows hide the submenu, and without the extended set-up it stays as it was.
        // With the extended set-up a single monitor shows it, and several show it unless the
        // current one is 0: of three monitors, number 2 shows it and 0 hides it.
        if (screenResolutions_) {
          if (splitMode())
            screenResolutions_->setVisible(false);
          else if (!m->isExtended())
            ;  // left as it is
          else if (m->numberOfMonitors() < 2)
            screenResolutions_->setVisible(true);
          else
            screenResolutions_->setVisible(m->currentMonitor() != 0);
        }
        return true;
      },
      [this, asItem](QObject* s) { monitors_->screenResolutionAction(asItem(s)); });
  // The delegate's startRecording() is read here as a flag for a recording in progress, while this
  // class's method of the same name starts one. Start and Stop are therefore never enabled
  // together.
  add(
      "startRecording:", [this](QAction*) { return sessionUp() && !delegate_.startRecording(); },
      [this](QObject*) { startRecording(); });
  add(
      "stopRecording:", [this](QAction*) { return sessionUp() && delegate_.startRecording(); },
      [this](QObject*) { stopRecording(); });
  add("TakeScreenShot:", up, [this](QObject*) { TakeScreenShot(); });
  add(
      "LaunchFileTransferApp:",
      [this](QAction*) { return sessionUp() && permitted(Permission::FileTransfer); },
      [this](QObject*) { LaunchFileTransferApp(); });
  add(
      "remoteUpdate:", [this](QAction*) { return sessionUp() && manager()->isUpdateNeeded(); },
      [this](QObject*) { remoteUpdate(); });
  // Drawer commands of subsystem 2, without a menu item of their own.
  add("showMonitors:", {}, [this](QObject* s) {
    // showMonitors takes no argument, so the control that asked is stored for it first. It is null
    // when the sender is not a widget.
    monitorsSender_ = qobject_cast<QWidget*>(s);
    showMonitors();
  });
  // The toolbar's quick-switch button.
  add("quickSwitchingMonitors", {}, [this](QObject*) { monitors_->quickSwitchingMonitors(); });
  // Like the two commands before it, this one has no rule, so perform runs it even when no session
  // is up. Names must match exactly, and "quickSwitchingMonitors" is the one here without a
  // closing colon.
  add("quickExtendMonitor:", {}, [this](QObject*) { quickExtendMonitor(); });
}

}  // namespace session
