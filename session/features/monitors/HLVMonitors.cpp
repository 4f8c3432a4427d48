/*
 * Turns a monitor or resolution choice made in a menu, a toolbar button or the popover into a
 * request to the host, and keeps the ticks, icon and windows in step. switchingMonitorCommon takes
 * the chosen title and either sends a monitor number or, when the host already sends the whole
 * desktop, rearranges the windows locally. That split start runs on the controller's queue and
 * hands its window work to the main thread. Split mode is a value held by the delegate; saving,
 * ticking and recording read it, so the point at which it changes matters. Queued work checks
 * alive_ before touching the object.
 */
#include "session/features/monitors/HLVMonitors.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QFont>
#include <QMenu>
#include <QToolButton>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/PropertyList.h"
#include "platform/ui/Screens.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/input/HLVVView.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/monitors/HLVSaveCoordinates.h"
#include "session/features/monitors/HLVViewerResolutionHandler.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"
#include "session/features/windows/HLVMonitorPanels.h"
#include "session/engine/EngineInternal.h"

namespace session {

namespace {
using engine::launchState;
using monitors::HLVMutliMonitorController;
using monitors::HLVSaveCoordinates;
using monitors::HLVViewerResolutionHandler;
using platform::store::PropertyList;

HLVMutliMonitorController& controller() {
  return HLVMutliMonitorController::shared();
}

void logViewer(const std::string& line) {
  engine::viewerLog(engine::hostLabel() + line);
}

// Null when there is no session view or it is of another type, so each caller tests the result.
HLVVView* sessionView() {
  return dynamic_cast<HLVVView*>(launchState().hlvView());
}

QString menuTitle(const std::string& text) {
  return QString::fromStdString(text);
}

void setTitleFont(QAction* item, bool bold) {
  QFont font = item->font();
  font.setPointSizeF(14.5);
  font.setBold(bold);
  item->setFont(font);
}
}  // namespace

// The maker given to the shared controller holds a plain pointer to this object, so the destructor
// must take it back.
HLVMonitors::HLVMonitors(HLVSessionCommands& commands,
                         HLVVAppDelegate& delegate,
                         QAction* monitorsItem,
                         QAction* resolutionsItem)
    : commands_(commands),
      delegate_(delegate),
      monitorsItem_(monitorsItem),
      resolutionsItem_(resolutionsItem) {
  controller().setWindowMaker(
      [this](monitors::HLVContainerForWindow& record) { return makeMonitorWindow(record); });
  // Every monitor window's toolbar follows the sound button of any of them.
  std::weak_ptr<bool> alive = alive_;
  toolbarObserver_ = platform::notify::LocalCenter::shared().addObserver(
      names::kChangedToolbarState, [this, alive](const platform::notify::Notification& n) {
        if (alive.expired())
          return;
        const PropertyList* status = n.userInfo.find("soundButtonStatus");
        // A notification without the status counts as sound off. The value is read out here
        // because the queued block below runs after the notification has been handled.
        const bool on = status && status->boolValue();
        platform::dispatch::MainQueue::shared().async([this, alive, on] {
          // Checked a second time because the object may be destroyed between posting this block
          // and running it.
          if (!alive.expired())
            updateMonitorToolBars(on);
        });
      });
}

HLVMonitors::~HLVMonitors() {
  // First of all, so that blocks already queued find the token expired and do nothing while the
  // rest is torn down.
  alive_.reset();
  platform::notify::LocalCenter::shared().removeObserver(toolbarObserver_);
  removeShortcutOverlay();
  // Cleared before the controller is reset, so that nothing can ask a half-destroyed object for a
  // new window.
  controller().setWindowMaker(nullptr);
  // The monitor windows go while the application that shows them is still there.
  controller().resetForTests();
  delete popover_.data();
}

HLVViewerConnectionManager* HLVMonitors::manager() const {
  return delegate_.connectionManager();
}

// A true result also means that manager() isn't null, which callers such as quickExtendMonitor
// rely on when they use it without a test.
bool HLVMonitors::sessionUp() const {
  const auto* m = manager();
  return m && m->isNeedSessionAlive();
}

bool HLVMonitors::splitMode() const {
  return delegate_.splitScreenSelected() == kSplitAllMonitors;
}

QMenu* HLVMonitors::monitorsMenu() const {
  return monitorsItem_ ? monitorsItem_->menu() : nullptr;
}

QMenu* HLVMonitors::resolutionsMenu() const {
  return resolutionsItem_ ? resolutionsItem_->menu() : nullptr;
}

// The pointers turn null when Qt deletes a toolbar along with its window, so only living ones are
// handed out.
std::vector<QPointer<HLVToolBar>> HLVMonitors::monitorToolBars() const {
  std::vector<QPointer<HLVToolBar>> out;
  for (const auto& t : monitorToolBars_) {
    if (t)
      out.push_back(t);
  }
  return out;
}

// Monitor 0 asks the host for the whole desktop, and 1 and up for a single monitor.
void HLVMonitors::sendSwitch(int monitor) {
  if (auto* m = manager())
    m->switchingBetweenMonitors(monitor);
}

// Depends on split mode still being selected, so it has to be called before a switch clears it.
void HLVMonitors::stopRecordingInSplitMode() {
  if (splitMode() && delegate_.startRecording()) {
    commands_.stopRecording();
    delegate_.setStartRecording(false);
  }
}

// Main thread: the session window at a remote size, scaled to fit or at original scale.
void HLVMonitors::sizeSessionWindow(std::int64_t width, std::int64_t height) {
  auto* m = manager();
  if (!m)
    return;
  auto size = PropertyList::dict();
  size.set("monitorwidth", PropertyList::integer(width));
  size.set("monitorheight", PropertyList::integer(height));
  if (m->isOrignalSizeDisplaySet())
    m->setOriginalWindowSize(size);
  else
    m->setDisplaySize(size);
}

// ---------------------------------------------------------------------------------------
// Switching

void HLVMonitors::switchingMonitorCommon(const std::string& title) {
  if (overlay_) {
    // A key pressed while the hint shows: the hint goes and so does its pending switch.
    removeShortcutOverlay();
    shouldSkipSwitchMoniter_ = true;
  }
  delegate_.setCurrentMoniter(title);
  stopRecordingInSplitMode();
  // The places are saved while the windows still exist and split mode is still on; the branches
  // below close the windows and change the mode.
  if (splitMode())
    saveWindowCoordinates();
  const bool oneWindow = title == monitors::kAllMonitorsOneWindow;
  const bool multiple = title == monitors::kAllMonitorsMultipleWindows;
  // True while a new picture is expected from the host. It goes back to false where the host
  // already sends what the choice needs: from split mode to one window, or from all monitors in
  // one window to several.
  isMonitorSwitched_ = true;
  if ((splitMode() && oneWindow) || (isMonitorIsShowAllMonitor_ && multiple))
    isMonitorSwitched_ = false;
  selectedMonitorTitle_ = title;
  int monitor = monitors::monitorNumberOfTitle(title);
  auto* m = manager();

  if (oneWindow) {
    isMonitorIsShowAllMonitor_ = true;
    // In split mode the session window showed only the first monitor's part of the desktop. Here
    // the base origin returns to 0,0 and the view and fit sizes grow to the extended size, so the
    // same stream fills one window again.
    if (splitMode()) {
      delegate_.setSplitScreenSelected(0);
      closeAllWindowAndRemoveFromSuperView();
      const auto [width, height] = controller().extendedSize();
      if (m) {
        m->setNumberOfMonitors(controller().numberOfMonitors());
        m->setCurrentMonitor(0);
      }
      setScreenViewBaseOrigin(0, 0);
      if (HLVVView* view = sessionView())
        view->setOriginalSize(QSizeF(double(width), double(height)));
      auto& state = launchState();
      state.setOriginalWidth(width);
      state.setOriginalHeight(height);
      state.setScaleFitWidth(width);
      state.setScaleFitHeight(height);
      sizeSessionWindow(width, height);
      changeMonitorSelectionWithTitle(title);
      return;
    }
    monitor = 0;
  }
  // Placed after the one-window branch, because that branch must still see whether split mode was
  // on.
  delegate_.setSplitScreenSelected(0);
  if (multiple) {
    stopRecordingInSplitMode();
    delegate_.setSplitScreenSelected(kSplitAllMonitors);
    if (m && m->currentMonitor() == 0) {
      // The host already sends every monitor: the windows cut it up. No answer is awaited,
      // so the pictures keep coming to the windows (however split mode was reached).
      isMonitorSwitched_ = false;
      closeAllWindowAndRemoveFromSuperView();
      logViewer("Start split screen");
      startSplitScreen(title);
      monitorcounter_ = 1;
      return;
    }
    // The host isn't sending the whole desktop yet, so it is asked for monitor 0 while split mode
    // stays selected.
    monitor = 0;
  }
  if (m) {
    m->setCurrentMonitor(monitor);
    sendSwitch(monitor);
  }
  if (!oneWindow) {
    // Sets where the next quick switch goes. After "Monitor2" the counter is 3; with only two
    // monitors quickSwitchingMonitors wraps that to 1. Multiple windows leave it at 1.
    monitorcounter_ = monitor + 1;
    changeMonitorIcon();
  }
}

// Split mode's start runs on the controller's queue: it rebuilds the list and waits for the
// main thread to size the session window; the main thread never waits for it.
void HLVMonitors::startSplitScreen(const std::string& title) {
  std::weak_ptr<bool> alive = alive_;
  // Read before queueing, so the block works with the count as it was when the switch was made.
  const int count = manager() ? manager()->numberOfMonitors() : 0;
  controller().queue().async([this, alive, title, count] {
    auto& c = controller();
    // The records of an earlier split are dropped before the list is built again from the stored
    // layout.
    c.relaseAllWindowList();
    const auto primary = c.parseScreenInfo(c.dimensionArray(), count);
    auto& main = platform::dispatch::MainQueue::shared();
    if (!primary) {
      // No layout has come yet: nothing to show the monitors in. The session window stays
      // as it is and keeps showing what the host sends.
      main.async([this, alive] {
        if (alive.expired())
          return;
        logViewer("split screen without a screen layout: left as it is");
        // Undoes the selection made by switchingMonitorCommon; otherwise the menu would go on
        // ticking multiple windows that were never opened.
        delegate_.setSplitScreenSelected(0);
        if (auto* m = manager())
          m->setIsSplitScreenEnabled(false);
        isMonitorSwitched_ = false;
        changeMonitorSelection();
      });
      return;
    }
    const HLVScreenResols r = primary->boundInfo();
    // Synchronous, so this queue goes no further until the session window has its new size. If the
    // main thread were blocked waiting for this queue at that moment, neither could go on.
    main.sync([this, alive, r] {
      if (alive.expired())
        return;
      auto* m = manager();
      if (m) {
        m->setIsSplitScreenEnabled(true);
        // The session window itself plays monitor 1; the controller's windows take the remaining
        // records.
        m->setCurrentMonitor(1);
      }
      // The view draws the part of the desktop picture that starts here. With a second monitor to
      // the left of the primary, for example, r.x is 1920 rather than 0.
      setScreenViewBaseOrigin(r.x, r.y);
      setScreenNumber(1);
      if (HLVVView* view = sessionView())
        view->setOriginalSize(QSizeF(double(r.width), double(r.height)));
      auto& state = launchState();
      state.setOriginalWidth(r.width);
      state.setOriginalHeight(r.height);
      state.setScaleFitWidth(r.width);
      state.setScaleFitHeight(r.height);
      sizeSessionWindow(r.width, r.height);
    });
    main.async([this, alive, title] {
      if (alive.expired())
        return;
      showAllWindowOnSuperView();
      // The session window where the user left it in the last split session with this host.
      if (shouldReadSavedCoordinatesForMonitor(1)) {
        if (HLVSessionWindow* window = launchState().hlvWindow()) {
          HLVWindowFrame::setFrame(*window, getRectForMonitor(1));
          window->update();
          // Read back from the window instead of copied from the saved rectangle, because
          // saveWindowCoordinates later stores this value as monitor 1's place.
          launchState().setWindowRect(HLVWindowFrame::frameOf(*window));
        }
      }
      isMonitorIsShowAllMonitor_ = false;
      changeMonitorSelectionWithTitle(title);
    });
  });
}

void HLVMonitors::drainSplitStart() {
  controller().drainQueue();
}

void HLVMonitors::switchingMonitors(QAction* item) {
  if (!item)
    return;
  const std::string title = item->text().trimmed().toStdString();
  if (title == "Monitors")
    return;
  // A ticked item is already the current choice, so picking it again sends nothing.
  if (sessionUp() && !item->isChecked()) {
    const auto viewer = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref();
    // Despite its name, a true value here means the hint has already been shown, so the switch
    // runs at once. The first time, the value is set to true and the switch waits until the hint
    // has faded.
    if (viewer.shouldShowShortcutOverlay()) {
      switchingMonitorCommon(title);
    } else {
      viewer.setShouldShowShortcutOverlay(true);
      shouldSkipSwitchMoniter_ = false;
      showShortcutOverlay([this, title] {
        // Set when another switch came in while the hint was showing; that later choice stands and
        // this one is dropped.
        if (shouldSkipSwitchMoniter_) {
          shouldSkipSwitchMoniter_ = false;
          return;
        }
        switchingMonitorCommon(title);
      });
    }
  }
  changeMonitorIcon();
}

// Steps through the monitors in turn. With three monitors and the counter at 3, this call sends 3
// and leaves 4; the next finds 4 above 3 and starts again at 1.
void HLVMonitors::quickSwitchingMonitors() {
  if (sessionUp()) {
    auto* m = manager();
    if (monitorcounter_ > m->numberOfMonitors())
      monitorcounter_ = 1;
    if (splitMode()) {
      // Leaving split mode takes its windows away too.
      saveWindowCoordinates();
      closeAllWindowAndRemoveFromSuperView();
    }
    delegate_.setSplitScreenSelected(0);
    m->setCurrentMonitor(monitorcounter_);
    sendSwitch(monitorcounter_);
    ++monitorcounter_;
  }
  changeMonitorIcon();
}

void HLVMonitors::quickExtendMonitor() {
  if (!sessionUp())
    return;
  sendSwitch(0);
  manager()->setCurrentMonitor(0);
  // Ticks follow the manager's current monitor, so this comes after it has been set to 0.
  changeMonitorSelection();
}

// Two monitors need no list, so the button simply toggles between them. With three or more it
// opens one, replacing a list left from an earlier click, and with fewer than two it does nothing.
void HLVMonitors::showMonitors(QWidget* sender) {
  const auto* m = manager();
  const int count = m ? m->numberOfMonitors() : 0;
  if (count > 2) {
    delete popover_.data();
    std::weak_ptr<bool> alive = alive_;
    auto* list = new HLVMonitorListViewController(count, [this, alive](const std::string& title) {
      if (!alive.expired())
        popOverButtonClicked(title);
    });
    popover_ = list;
    list->showRelativeTo(sender);
  } else if (count == 2) {
    quickSwitchingMonitors();
  }
}

// Goes straight to the switch, without the first-use hint and the tick test that the menu route
// has.
void HLVMonitors::popOverButtonClicked(const std::string& title) {
  if (popover_)
    popover_->close();
  switchingMonitorCommon(title);
}

void HLVMonitors::switchToSecondary(QAction* item, QAction* primary) {
  switchBetweenTwo(item, primary, true);
}

void HLVMonitors::switchToPrimary(QAction* item, QAction* secondary) {
  switchBetweenTwo(item, secondary, false);
}

// The item may be null, in which case the switch goes ahead without touching a tick. A ticked item
// means that monitor is already selected and nothing is sent.
void HLVMonitors::switchBetweenTwo(QAction* item, QAction* other, bool second) {
  if (!sessionUp() || (item && item->isChecked()))
    return;
  if (other)
    other->setChecked(false);
  if (item)
    item->setChecked(true);
  addSubMenuFor();
  auto* m = manager();
  if (second)
    m->switchingToSecMonitor();
  else
    m->switchingToPrimeMonitor();
  isSecondoryMonitor_ = second;
  m->setIsSecondoryMonitor(second);
}

// ---------------------------------------------------------------------------------------
// Hint overlay

void HLVMonitors::showShortcutOverlay(std::function<void()> completion) {
  // Only one hint exists at a time; removing the old one also drops the switch it was holding
  // back.
  removeShortcutOverlay();
  QWidget* view = launchState().hlvView();
  auto* overlay = new HLVShortcutOverlay(view);
  // What the session view shows under it, taken before the overlay is drawn itself.
  overlay->setBackdropFrom(view);
  overlay_ = overlay;
  overlay->show();
  overlay->raise();
  std::weak_ptr<bool> alive = alive_;
  // It goes by itself after its time; then the pending switch runs. Taken away earlier (a
  // hot key), it takes its completion with it.
  overlay->fadeInfadeOutAnimationWithCompletion([this, alive, completion = std::move(completion)] {
    if (alive.expired())
      return;
    // Cleared before the completion runs. Otherwise switchingMonitorCommon would take the hint for
    // one still showing, delete it from inside its own callback and set the skip flag.
    overlay_ = nullptr;
    completion();
  });
}

bool HLVMonitors::overlayShown() const {
  return overlay_ && overlay_->parentWidget() != nullptr;
}

HLVShortcutOverlay* HLVMonitors::overlay() const {
  return overlay_.data();
}

void HLVMonitors::removeShortcutOverlay() {
  if (overlay_) {
    // Deleting the view cancels its pending removal, and the completion with it.
    delete overlay_.data();
    overlay_ = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Menus and the monitor button

void HLVMonitors::setQuickSwitchHidden(bool hidden) {
  // The toolbar's quick-switch button, where the toolbar has one.
  if (HLVToolBar* bar = commands_.toolBar()) {
    if (auto* button = bar->findChild<QWidget*>(QStringLiteral("quickSwitchButton")))
      button->setVisible(!hidden);
  }
}

// Rebuilds the menu from the handler's titles. A count above 1 already proves that the manager
// exists, so it is used below without another test.
void HLVMonitors::addSubMenuForMonitors() {
  const auto* m = manager();
  const int count = m ? m->numberOfMonitors() : 0;
  if (count > 1 && monitorsItem_) {
    const auto titles = HLVViewerResolutionHandler::shared().lists()->monitorArray;
    // The menu can be rebuilt many times in a session, but the hot keys are registered once.
    if (titles.size() > 1 && !hotKeysRegistered_) {
      hotKeysRegistered_ = true;
      delegate_.registerHotKeys();
    }
    QMenu* menu = monitorsMenu();
    if (!menu) {
      menu = new QMenu(QStringLiteral("Monitors"));
      monitorsItem_->setMenu(menu);
    }
    menu->clear();
    const bool splitView = m->isSupportForSplitView();
    const std::size_t n = titles.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The separator goes above the combined titles, which come last: two of them with split
      // view, one without. Three monitors with split view make five titles, so it precedes index
      // 3; without split view there are four, and it again precedes index 3.
      if (n > 1 && ((splitView && i + 2 == n) || (!splitView && i + 1 == n)))
        menu->addSeparator();
      auto* item = new QAction(menuTitle(titles[i]), menu);
      item->setCheckable(true);
      item->setObjectName(QStringLiteral("switchingMonitors:"));
      item->setProperty("action", QStringLiteral("switchingMonitors:"));
      if (i == 0) {
        setTitleFont(item, false);
        item->setChecked(true);
      }
      QObject::connect(item, &QAction::triggered, menu, [this, item] {
        // Qt flips the tick before it reports the choice; the switch decides the ticks.
        item->setChecked(!item->isChecked());
        switchingMonitors(item);
      });
      menu->addAction(item);
    }
  }
  // Quick switching has no use with a single monitor, and in split mode every monitor is already
  // on show.
  setQuickSwitchHidden(count < 2 || splitMode());
}

void HLVMonitors::changeMonitorSelectionWithTitle(const std::string& title) {
  if (QMenu* menu = monitorsMenu()) {
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator())
        a->setChecked(a->text().toStdString() == title);
    }
  }
  const auto* m = manager();
  if (m && m->numberOfMonitors() > 1)
    setQuickSwitchHidden(splitMode());
}

void HLVMonitors::changeMonitorSelection() {
  const auto* m = manager();
  if (!m)
    return;
  const int current = m->currentMonitor();
  // Monitor 0 outside extended mode gives "Monitor0", which matches no entry, so all ticks are
  // cleared.
  std::string title = "Monitor" + std::to_string(current);
  if (HLVViewerResolutionHandler::shared().lists()->isExtendedLocal && current == 0)
    title = monitors::kAllMonitorsOneWindow;
  QMenu* menu = monitorsMenu();
  if (!menu)
    return;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator())
      continue;
    const std::string text = a->text().trimmed().toStdString();
    // Split mode is tested first because the manager's current monitor is then 1, and its number
    // would tick "Monitor1".
    if (splitMode())
      a->setChecked(text == monitors::kAllMonitorsMultipleWindows);
    else
      a->setChecked(text == title);
  }
}

void HLVMonitors::changeMonitorIcon() {
  const auto* m = manager();
  if (!m)
    return;
  const auto image = monitors::monitorIconFor(m->numberOfMonitors(), m->currentMonitor());
  // No image exists for monitor 0 or for more than four monitors; the button then keeps the one it
  // had.
  if (!image)
    return;
  if (HLVToolbarDrawer* drawer = commands_.drawer()) {
    if (CustomButton* button = drawer->button(604))
      button->setImage(*image);
  }
}

// Picks the resolution list that fits what is on show: the first screen's in extended mode or for
// monitor 1, the second screen's for monitor 2. For other monitors the entries stay as they are
// and only the monitor ticks are refreshed.
void HLVMonitors::addSubMenuFor() {
  QMenu* menu = resolutionsMenu();
  if (!menu)
    return;
  const auto lists = HLVViewerResolutionHandler::shared().lists();
  auto& state = launchState();
  const auto* m = manager();
  const int current = m ? m->currentMonitor() : 1;
  const std::vector<monitors::HLVResolution>* list = nullptr;
  std::int64_t tickW = 0, tickH = 0;
  enum class First { Blank, Plain, Bold } first = First::Blank;
  if (lists->isExtendedLocal) {
    list = &lists->screenOneResolArray;
    // An unknown size becomes -1, so it doesn't match an ordinary resolution and nothing is
    // ticked.
    tickW = state.currentWidth().value_or(-1);
    tickH = state.currentHeight().value_or(-1);
  } else if (current == 1) {
    list = &lists->screenOneResolArray;
    first = First::Plain;
    tickW = state.currentWidth().value_or(-1);
    tickH = state.currentHeight().value_or(-1);
  } else if (current == 2) {
    list = &lists->screenTwoResolArray;
    first = First::Bold;
    tickW = state.currentWidthForScreen2().value_or(-1);
    tickH = state.CurrentHeightForScreen2().value_or(-1);
  }
  if (list) {
    menu->clear();
    bool isFirst = true;
    for (const auto& r : *list) {
      // Entries carry a leading space, except the first one outside extended mode.
      // screenResolutionAction strips that space again before the text is looked up.
      const bool firstPlain = isFirst && first != First::Blank;
      auto* item = new QAction(
          menuTitle(firstPlain ? r.menuRepresentation : " " + r.menuRepresentation), menu);
      item->setCheckable(true);
      item->setObjectName(QStringLiteral("screenResolutionAction:"));
      item->setProperty("action", QStringLiteral("screenResolutionAction:"));
      const bool currentSize = r.width == tickW && r.height == tickH;
      if (isFirst && first == First::Plain)
        setTitleFont(item, false);
      if (isFirst && first == First::Bold)
        setTitleFont(item, true);
      // The current size is ticked in each list, but it is also made bold only in extended mode or
      // for monitor 1; for monitor 2 the bold entry is the first.
      if (currentSize) {
        if (lists->isExtendedLocal || first == First::Plain)
          setTitleFont(item, true);
        item->setChecked(true);
      }
      QObject::connect(item, &QAction::triggered, menu, [this, item] {
        // Undoes the tick Qt has just flipped, as in the monitors menu, so a click alone doesn't
        // mark a resolution as current.
        item->setChecked(!item->isChecked());
        screenResolutionAction(item);
      });
      menu->addAction(item);
      isFirst = false;
    }
  }
  changeMonitorSelectionWithTitle(selectedMonitorTitle_);
}

void HLVMonitors::screenResolutionAction(QAction* item) {
  if (!item || !sessionUp())
    return;
  QString text = item->text();
  if (text.startsWith(QLatin1Char(' ')))
    text.remove(0, 1);
  const std::string title = text.toStdString();
  delegate_.setConnectionInfoValue("Primary", PropertyList(title));
  // Every monitor other than 2, including 0 for the whole desktop, uses the first screen's list,
  // the same choice addSubMenuFor makes in extended mode.
  setResolutionFromMenuWithString(title, manager()->currentMonitor() == 2 ? 2 : 1);
}

// True means only that the request was queued, not that the host has changed its mode. It is false
// for text not in that screen's list, for a request that is too long, and when there is no
// connection to write to.
bool HLVMonitors::setResolutionFromMenuWithString(const std::string& text, int screen) {
  const auto chosen = HLVViewerResolutionHandler::shared().resolutionForMenu(text, screen);
  if (!chosen)
    return false;
  const std::string request = chosen->stringOfResolution();
  // An ordinary request such as "1920*1080*12*1" has 14 characters and fits.
  if (request.size() > monitors::kMaxResolutionText) {
    // The host reads at most 19 characters: a cut text would ask for another mode.
    logViewer("resolution request " + request + " is too long for the host: not sent");
    return false;
  }
  auto* m = manager();
  auto reader = m ? m->readNWriter() : nullptr;
  if (!reader)
    return false;
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
      std::make_unique<HLVResolutionSendEvent>(request, std::move(reader)));
  return true;
}

void HLVMonitors::changeMenu() {
  QMenu* menu = resolutionsMenu();
  if (!menu)
    return;
  auto& state = launchState();
  const auto w = state.scaleFitWidth(), h = state.scaleFitHeight();
  // Builds the same text the menu shows, for example "1920 X 1080". A missing size gives "(null)",
  // which matches no entry and so clears the ticks.
  const std::string wanted = (w ? std::to_string(*w) : std::string("(null)")) + " X " +
                             (h ? std::to_string(*h) : std::string("(null)"));
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator())
      a->setChecked(a->text().trimmed().toStdString() == wanted);
  }
}

// ---------------------------------------------------------------------------------------
// The engine's calls

std::optional<HLVPrimaryWindowInfo> HLVMonitors::parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
    const std::vector<std::string>& fields) {
  const auto* m = manager();
  // Parses on the calling thread, unlike startSplitScreen, which does so on the controller's
  // queue. Without a manager the count is 0 and no primary window results.
  const auto primary = controller().parseScreenInfo(fields, m ? m->numberOfMonitors() : 0);
  if (!primary)
    return std::nullopt;
  HLVPrimaryWindowInfo info;
  info.boundInfo = primary->boundInfo();
  // The records go back to the engine in the host's own form, such as "1280*720*3*1", rather than
  // as menu text.
  for (const auto& r : primary->supportResolutions())
    info.supportResolutions.push_back(r.stringOfResolution());
  return info;
}

// Leaves the delegate's split selection alone; callers that are leaving split mode change it
// themselves.
void HLVMonitors::closeAllWindowAndRemoveFromSuperView() {
  controller().closeAllWindowAndRemoveFromSuperView();
  if (auto* m = manager())
    m->setIsSplitScreenEnabled(false);
}

void HLVMonitors::showAllWindowOnSuperView() {
  controller().showAllWindowOnSuperView(splitMode(),
                                        [this](HLVDualWindowVC& w) { placeMonitorWindow(w); });
  changeMonitorSelectionWithTitle(monitors::kAllMonitorsMultipleWindows);
}

void HLVMonitors::placeMonitorWindow(HLVDualWindowVC& window) {
  window.setWindowOnScreen(QGuiApplication::primaryScreen());
}

void HLVMonitors::setScreenViewBaseOrigin(double x, double y) {
  // The view is looked up when this runs, not when it is posted, so a view replaced in between
  // isn't touched through an old pointer. On the main thread it applies at once, which keeps it in
  // order with the sizing calls around it.
  auto apply = [x, y] {
    if (HLVVView* view = sessionView())
      view->setBaseOrigin(HLVPoint{x, y});
  };
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread())
    apply();
  else
    main.async(apply);
}

void HLVMonitors::resetScreenViewBaseOrigin() {
  setScreenViewBaseOrigin(0, 0);
}

void HLVMonitors::setScreenNumber(int screen) {
  auto apply = [screen] {
    if (HLVVView* view = sessionView())
      view->setScreenNumber(screen);
  };
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread())
    apply();
  else
    main.async(apply);
}

// A rectangle's position in the list stands for its monitor: index 0 is the session window, index
// 1 is monitor 2, and so on. The loop starts at 1 because the first record is shown by the session
// window.
void HLVMonitors::saveWindowCoordinates() {
  std::vector<HLVRect> rects;
  rects.push_back(launchState().windowRect());
  const auto list = controller().snapshot();
  for (std::size_t i = 1; i < list->size(); ++i) {
    HLVDualWindowVC* window = (*list)[i]->windowUI();
    // A record without a window stores an empty rectangle instead of being left out. If it were
    // skipped, monitor 3's place would move to index 1 and be read back as monitor 2's.
    rects.push_back(window ? window->windowRect() : HLVRect{});
  }
  HLVSaveCoordinates::setPreviousCoordinatesForMachine(launchState().connectedHostMachineId(),
                                                      rects);
}

bool HLVMonitors::shouldReadSavedCoordinatesForMonitor(int monitor) const {
  return HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(monitor, splitMode());
}

// An empty rectangle stands for "nothing saved", so ask shouldReadSavedCoordinatesForMonitor
// first, as startSplitScreen does.
HLVRect HLVMonitors::getRectForMonitor(int monitor) const {
  return HLVSaveCoordinates::getRectForMonitor(monitor).value_or(HLVRect{});
}

// ---------------------------------------------------------------------------------------
// Monitor windows

HLVDualWindowVC* HLVMonitors::makeMonitorWindow(monitors::HLVContainerForWindow& record) {
  const HLVScreenResols bounds = record.boundInfo();
  logViewer("-->{monitorwidth = " + std::to_string(bounds.width) +
            "; monitorheight = " + std::to_string(bounds.height) + ";}");
  // Used as it stands when no main screen is known: the window then opens at the monitor's remote
  // size, unscaled. Otherwise only the width and height of the fitted rectangle are used, and its
  // position is ignored.
  HLVRect fit{0, 0, double(bounds.width), double(bounds.height)};
  if (const auto main = platform::ui::Screens::mainScreen()) {
    const auto& f = main->frame;
    const auto& v = main->visibleFrame;
    fit = monitors::getScaledSizeOfView(bounds.width, bounds.height, false,
                                        HLVRect{f.x, f.y, f.width, f.height},
                                        HLVRect{v.x, v.y, v.width, v.height});
  }
  auto* window = new HLVDualWindowVC(QSize(int(fit.width), int(fit.height)));
  auto* m = manager();
  auto* bar = new HLVToolBar([this] { commands_.perform("sendCtrlAltDel:"); });
  bar->setSoundAction([this](const std::string& image) { commands_.EnableDisableSound(image); });
  bar->setToolTipForCtlAltDel(launchState().osOfHost());
  if (launchState().isHostIsLinux())
    bar->hideForceQuitButton();
  bar->hideSoundButton(!(m && m->isSoundCompatible()));
  // This window is tied to one monitor, so its toolbar offers no quick switch.
  if (auto* quick = bar->findChild<QWidget*>(QStringLiteral("quickSwitchButton")))
    quick->setVisible(false);
  bar->changeSoundButtonImage(delegate_.toolBarSoundButtonStatus());
  const std::string title = monitors::monitorWindowTitle(
      launchState().connectedHostName(), record.screenNumber(), record.deviceName());
  bar->setTitleString(title);
  window->setWindowTitle(QString::fromStdString(title));
  window->setAccessibleName(QStringLiteral("MainDualViewerWindow"));
  // Remembered so that updateMonitorToolBars can reach it when the sound button changes in any
  // window.
  monitorToolBars_.push_back(bar);

  // The toolbar across the top, above the monitor's picture.
  window->setToolBar(bar);

  if (auto* view = dynamic_cast<HLVVView*>(window->contentView())) {
    view->setScreenNumber(record.screenNumber());
    // The window's view shows the desktop picture from this monitor's corner on. For bounds of
    // 1920, 0, 2560 by 1440 it starts at x 1920 and takes 2560 by 1440 from there.
    view->setBaseOrigin(HLVPoint{double(bounds.x), double(bounds.y)});
    view->setOriginalSize(QSizeF(double(bounds.width), double(bounds.height)));
  }
  window->setScreenDetails(&record);
  return window;
}

void HLVMonitors::updateMonitorToolBars(bool soundOn) {
  for (const auto& bar : monitorToolBars_) {
    // A toolbar that went with its window leaves a null entry, which is passed over.
    if (bar)
      bar->changeSoundButtonImage(soundOn);
  }
}

}  // namespace session
