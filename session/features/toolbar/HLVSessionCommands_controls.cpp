// The states of the menu items, the toolbar and the drawer as the session starts, loses its
// link and comes back; the chat window's typing indicator; the host health-check window.
#include <QAction>
#include <QMenuBar>

#include <nlohmann/json.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/panels/HLVSessionPanels.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"
#include "session/engine/EngineInternal.h"

namespace session {

namespace {
using engine::launchState;
// Runs fn on the main thread: at once when already there, else queued.
void onMain(std::function<void()> fn) {
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread()) {
    fn();
  } else {
    main.async(std::move(fn));
  }
}

// The drawer's buttons by tag and the command each runs.
struct DrawerCommand {
  int tag;
  const char* action;
};
constexpr DrawerCommand kDrawerCommands[] = {
    {601, "LaunchFileTransferApp:"},
    {602, "startChat:"},
    {603, "leaveNote:"},
    {604, "showMonitors:"},
    {605, "quickExtendMonitor:"},
    {606, "doLockNow:"},
    {607, "quickBlankHostScreen:"},
    {608, "sendRestartMessage:"},
    {609, "disconnectSession:"},
    {610, "remoteSystemInfoClicked:"},
    {611, "whiteBoard:"},
};
}  // namespace

// ---------------------------------------------------------------------------------------
// Toolbar, menu bar and drawer on the session window

void HLVSessionCommands::installToolBar() {
  HLVSessionWindow* window = launchState().hlvWindow();
  // Null before the window exists, and a second call stops here too, so the toolbar, the drawer
  // and their handlers are made just once.
  if (!window || toolBar_)
    return;
  // release() gives up this object's ownership as the window takes the menu bar, so ownMenuBar_ is
  // empty afterwards.
  if (ownMenuBar_)
    window->setMenuBar(ownMenuBar_.release());
  toolBar_ = new HLVToolBar([this] { perform("sendCtrlAltDel:"); });
  toolBar_->setSoundAction([this](const std::string& image) { EnableDisableSound(image); });
  // The next remote monitor; the monitor code shows the button while there is one.
  toolBar_->setQuickSwitchAction([this] { perform("quickSwitchingMonitors"); });
  window->setToolBar(toolBar_);

  drawer_ = new HLVToolbarDrawer(window);
  // The toggle button is told apart by its address, before the tags are looked at. Other buttons
  // go through the table: tag 606 performs "doLockNow:", and a tag without an entry does nothing.
  drawer_->setPressHandler([this](CustomButton* button) {
    if (button == drawer_->toggleButton()) {
      perform("toggle:", button);
      return;
    }
    for (const auto& c : kDrawerCommands) {
      if (c.tag == button->tag())
        perform(c.action, button);
    }
  });
  // Set before open() below, so that a state report from that call already has a receiver.
  drawer_->setStateHandler([this](bool open) {
    if (open)
      drawerDidOpen();
    else
      drawerDidClose();
  });
  // Has to come after drawer_ is set, because the method returns at once without a drawer.
  setTooltipfForToolbarButtons();
  drawer_->open();
}

void HLVSessionCommands::setToolTipForCtlAltDel() {
  if (toolBar_)
    toolBar_->setToolTipForCtlAltDel(launchState().osOfHost());
}

void HLVSessionCommands::hideForceQuitButton() {
  if (toolBar_)
    toolBar_->hideForceQuitButton();
}

// The sound state is the session's: every session window's toolbar shows it.
void HLVSessionCommands::setSoundButtonToolTip(bool enabled) {
  for (HLVToolBar* bar : HLVToolBar::liveToolBars())
    bar->setSoundButtonToolTip(enabled);
}

void HLVSessionCommands::changeSoundButtonImage(bool enabled) {
  // Changes the tooltip along with the picture, so callers need no separate
  // setSoundButtonToolTip() call.
  HLVToolBar::changeSoundButtonImageEverywhere(enabled);
}

void HLVSessionCommands::refreshSoundButtonImage() {
  // A lost link releases the player: no sound plays until the button turns it on again.
  // Left showing "on", the button would take a first press that does nothing. Every
  // window's toolbar and the delegate's state follow the notification.
  changeSoundButtonImage(false);
  // The same notification name and key that a press of the sound button posts, so observers handle
  // both in one way.
  auto info = platform::store::PropertyList::dict();
  info.set("soundButtonStatus", false);
  platform::notify::LocalCenter::shared().post(names::kChangedToolbarState, {}, std::move(info));
}

void HLVSessionCommands::enableSoundButton(bool enabled) {
  // Unlike the picture and tooltip above, this reaches the main session window's toolbar only;
  // monitor windows keep their own enabled state.
  if (toolBar_)
    toolBar_->enableSoundButton(enabled);
}

void HLVSessionCommands::hideSoundButton(bool hidden) {
  if (toolBar_)
    toolBar_->hideSoundButton(hidden);
}

void HLVSessionCommands::setTitleString(const std::string& title) {
  if (toolBar_)
    toolBar_->setTitleString(title);
}

void HLVSessionCommands::setTooltipfForToolbarButtons() {
  if (!drawer_)
    return;
  // 610 is left out because its tooltip depends on the button being enabled, which is checked at
  // the end.
  const std::pair<int, const char*> tips[] = {
      {609, "End an ongoing remote session"},
      {608, "Restart the remote computer"},
      {606, "Lock the remote computer screen"},
      {605, "View all monitors of the remote computer on your screen"},
      {603, ""},
      {602, "Exchange messages during remote session"},
      {601, "Transfer files/folders between computers"},
      {604, "View a particular monitor of the remote computer"},
      {607, "Make the screen of remote computer blank"},
  };
  for (const auto& [tag, tip] : tips) {
    if (CustomButton* b = drawer_->button(tag))
      b->setToolTip(QString::fromUtf8(tip));
  }
  // Walks the whole tag range instead of the table above, so a button without an entry there gets
  // the pointing hand as well.
  for (int tag = HLVToolbarDrawer::kFirstTag; tag <= HLVToolbarDrawer::kLastTag; ++tag) {
    if (CustomButton* b = drawer_->button(tag))
      b->setCursor(Qt::PointingHandCursor);
  }
  drawer_->toggleButton()->setCursor(Qt::PointingHandCursor);
  CustomButton* health = drawer_->button(610);
  if (health && health->isEnabled())
    health->setToolTip(QStringLiteral("View hardware and software information of remote computer"));
}

void HLVSessionCommands::drawerDidOpen() {
  // The text names what the next press will do, not the present state.
  if (toolBarBtn_)
    toolBarBtn_->setText(QStringLiteral("Hide Toolbar"));
}

void HLVSessionCommands::drawerDidClose() {
  if (toolBarBtn_)
    toolBarBtn_->setText(QStringLiteral("Show Toolbar"));
}

void HLVSessionCommands::changeVieweForSideBar() {
  if (!drawer_)
    return;
  const auto* m = manager();
  // The section is hidden only when a manager reports exactly one monitor. With no manager yet, or
  // a count of 0 or 2, it is shown.
  drawer_->showMonitorSection(!(m && m->numberOfMonitors() == 1));
}

void HLVSessionCommands::disableToolbarButtonsNeedingConnection() {
  if (!drawer_)
    return;
  // 611, the whiteboard button, is not in the list and keeps its state.
  for (int tag : {609, 608, 606, 605, 603, 602, 601, 604, 607, 610}) {
    if (CustomButton* b = drawer_->button(tag))
      b->setEnabled(false);
  }
}

void HLVSessionCommands::enableToolbarButtonsForReconnection() {
  if (!drawer_)
    return;
  // 607 and 610 are missing here on purpose: they come back below only if the host supports
  // blanking its screen or sending health data.
  for (int tag : {609, 608, 606, 605, 603, 602, 601, 604}) {
    if (CustomButton* b = drawer_->button(tag))
      b->setEnabled(true);
  }
  if (isBlankHostScreenSupported())
    drawer_->button(607)->setEnabled(true);
  const auto* m = manager();
  if (m && m->isHealthDataSupported())
    drawer_->button(610)->setEnabled(true);
}

// ---------------------------------------------------------------------------------------
// Sound: the toolbar's sound button (the host's sound over the sound channel) and the menu's
// mute and remote-sound items

void HLVSessionCommands::buildSoundCommands() {
  // Everything the sound controls need from the session goes in as callbacks. All of them must be
  // filled in before env is moved into the controls at the end.
  sound::HLVSoundControls::Environment env;
  env.sessionUp = [this] { return sessionUp(); };
  env.isSoundEnablePreference = [] {
    // An unset preference and a value other than 1 both count as sound off.
    const auto v = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().isSoundEnable();
    return v && *v == 1;
  };
  env.sendMuteState = [this](int state) {
    // The event is built inside the callback, which is handed the reader to use; state is
    // therefore captured by value and does not depend on this call's stack.
    enqueue([state](std::shared_ptr<HLVSocketReader> r) {
      return std::make_unique<HLVMuteUnMuteEvent>(state, std::move(r));
    });
  };
  env.enableSound = [this] { enableSound(); };
  env.flushAudioData = [this] { flushAudioData(); };
  env.postSoundPlayarStart = [] {
    platform::notify::LocalCenter::shared().post("kHLVSoundPlayarStart");
  };
  env.postSoundPlayerQuit = [] {
    auto& center = platform::notify::DistributedCenter::shared();
    center.post(names::kSoundPlayerQuit);
    center.flush();
  };
  env.soundTrigger = [this] { return soundTrigger(); };
  soundControls_ = std::make_unique<sound::HLVSoundControls>(std::move(env));

  // The mute item sits beside the remote-sound item; its tag (data) is the mute state.
  if (auto* session = menuBar_->findChild<QMenu*>(QStringLiteral("sessionMenu"))) {
    // Made only when the session menu is found. Otherwise muteItem_ stays as it was, which is why
    // the code below tests it before use.
    muteItem_ = new QAction(QStringLiteral("Mute Sound"), this);
    session->insertAction(item("EnableRemoteSound:"), muteItem_);
    muteItem_->setData(0);
    muteItem_->setCheckable(true);
    muteItem_->setProperty("action", QStringLiteral("doMuteUnMute:"));
    muteItem_->setObjectName(QStringLiteral("doMuteUnMute:"));
    items_["doMuteUnMute:"] = muteItem_;
    connect(muteItem_, &QAction::triggered, this, [this] {
      // Qt has already flipped the tick of a checkable item when triggered arrives. Flipping it
      // back leaves the decision to the command, which ticks the item from the tag it gets.
      muteItem_->setChecked(!muteItem_->isChecked());
      perform("doMuteUnMute:", muteItem_);
    });
  }

  commands_["doMuteUnMute:"] =
      Command{[this](QAction*) { return soundControls_->canMuteUnMute(); },
              [this](QObject* sender) {
                logCommand("doMuteUnMute");
                auto* a = qobject_cast<QAction*>(sender);
                // The sender may be something other than a menu action; the mute item then stands
                // in for it. If that is missing too, the tag passed on is 0.
                if (!a)
                  a = muteItem_;
                // The old tag goes in and the new one comes back. If 0 goes in and 1 is returned,
                // the item stores 1 and is ticked; the next press then passes 1.
                const int tag = soundControls_->doMuteUnMute(a ? a->data().toInt() : 0);
                if (a) {
                  a->setData(tag);
                  a->setChecked(tag == 1);
                }
              }};
  commands_["EnableRemoteSound:"] = Command{
      [this](QAction*) { return sessionUp(); },
      [this](QObject* sender) {
        auto* a = qobject_cast<QAction*>(sender);
        if (!a)
          a = item("EnableRemoteSound:");
        if (!a)
          return;
        logCommand("Enable Remote Sound");
        // The delegate keeps the flag: a reconnection starts the player again from it.
        soundControls_->setIsEnabledSound(delegate_.isEnabledSound());
        // The item's present text is an input and the returned title replaces it, so the text
        // itself carries state from one press to the next.
        const std::string title = soundControls_->EnableRemoteSound(a->text().toStdString());
        // Copied back after the call, so the delegate's flag matches the outcome and not the state
        // before the press.
        delegate_.setIsEnabledSound(soundControls_->isEnabledSound());
        a->setText(QString::fromStdString(title));
      }};
}

void HLVSessionCommands::EnableDisableSound(const std::string& buttonImage) {
  const int tagBefore = muteItem_ ? muteItem_->data().toInt() : 0;
  // The toolbar runs this action before it changes its picture, so buttonImage is the state before
  // the press: "disable-sound" means sound is off and the press asks for it to go on.
  soundControls_->EnableDisableSound(buttonImage == HLVToolBar::kSoundDisabledImage);
  // Switching the sound can change the mute tag as well. The menu item is rewritten only then,
  // keeping its data and tick in step.
  if (muteItem_ && soundControls_->muteTag() != tagBefore) {
    muteItem_->setData(soundControls_->muteTag());
    muteItem_->setChecked(soundControls_->muteTag() == 1);
  }
}

void HLVSessionCommands::enableSound() {
  // The sound controls reach the channel through this method, so a subclass that overrides it, as
  // the toolbar tests do, replaces the real sound.
  sound::HLVSoundChannel::shared().enableSound();
}

void HLVSessionCommands::flushAudioData() {
  sound::HLVSoundChannel::shared().flushAudioData();
}

int HLVSessionCommands::soundTrigger() const {
  return static_cast<int>(delegate_.soundTrigger());
}

// ---------------------------------------------------------------------------------------
// Menu states

void HLVSessionCommands::resetMenu() {
  for (QAction* a : {remoteCursore_, blockRemoteInput_, blankHostScreen_}) {
    if (a)
      a->setChecked(false);
  }
}

void HLVSessionCommands::setQualityMenuState(bool autoSpeed, bool betterQty, bool fasterSpeed) {
  autoSpeed_->setChecked(autoSpeed);
  betterQty_->setChecked(betterQty);
  fasterSpeed_->setChecked(fasterSpeed);
}

void HLVSessionCommands::selectFasterSpeed() {
  // Leaves autoSpeed_ ticked and fasterSpeed_ unticked whatever they were before; betterQty_ is
  // not touched.
  if (fasterSpeed_->isChecked())
    fasterSpeed_->setChecked(false);
  if (!autoSpeed_->isChecked())
    autoSpeed_->setChecked(true);
}

void HLVSessionCommands::resetMenuItemStatesForReconnection() {
  if (blankHostScreen_) {
    blankHostScreen_->setChecked(false);
    // The item's data is reset together with its tick, so that neither still says the screen is
    // blanked.
    blankHostScreen_->setData(0);
  }
  for (QAction* a : {blockRemoteInput_, lockMenuItem_, remoteCursore_, systemInfoBtn_}) {
    if (a)
      a->setChecked(false);
  }
  // Cleared so that host information received over the old link no longer counts as present.
  if (auto loop = HLVMessageLoop::shared())
    loop->setIsHostInfoGot(false);
  if (drawer_) {
    CustomButton* health = drawer_->button(610);
    health->setChecked(false);
    // Opening the health window disables this button, so it has to be enabled again here in case
    // the link went while the window was open.
    health->setEnabled(true);
    drawer_->saveDrawerContentRect();
    // Back to the plain picture name, which the drawer's hover rules match on.
    drawer_->button(607)->setImage("blank-host-screen");
  }
  // Set directly, without a "0" request to the host. A later closeHealthCheckWindow() then takes
  // its not-open path and flips nothing.
  isHealthCheckOpen_ = false;
  closeWhiteboard();
  // The window shows the host's picture scaled to fit once the session is back.
  isScaleToFit_ = false;
}

void HLVSessionCommands::enableDisableSecMonitor(const platform::store::PropertyList& sizeDict) {
  const auto width = [&](const char* key) {
    const auto* v = sizeDict.find(key);
    // A missing key reads as width 0, the same as a monitor that is not there.
    return v ? v->integerValue() : 0;
  };
  // Drops the connections of an earlier call. Without this, each new size report would add
  // another, and one choice would switch monitors several times.
  secondaryMonitor_->disconnect(this);
  primaryMonitor_->disconnect(this);
  // Both widths must be non-zero: 1920 and 1080 enable the two items, 1920 and 0 disable both.
  const bool two = width("monitor1width") != 0 && width("monitor2width") != 0;
  secondaryMonitor_->setEnabled(two);
  primaryMonitor_->setEnabled(two);
  if (two) {
    // Qt ticks a checkable item before it reports the choice; the switch decides the ticks.
    connect(secondaryMonitor_, &QAction::triggered, this, [this] {
      secondaryMonitor_->setChecked(!secondaryMonitor_->isChecked());
      switchToSecondary();
    });
    connect(primaryMonitor_, &QAction::triggered, this, [this] {
      primaryMonitor_->setChecked(!primaryMonitor_->isChecked());
      switchToPrimary();
    });
  }
}

// ---------------------------------------------------------------------------------------
// Chat window and its typing indicator

void HLVSessionCommands::showTyping() {
  setTypingShown(true);
}

void HLVSessionCommands::hideTyping() {
  setTypingShown(false);
}

void HLVSessionCommands::setTypingShown(bool shown) {
  // Stored before the queued flag is tested, so a job that is already waiting finds this wish when
  // it runs. With show, hide, show before the job starts, a single job runs and applies show.
  typingWanted_ = shown;
  if (typingJobQueued_.exchange(true))
    return;  // the job already queued applies the newest wish
  onMain([this] {
    // Cleared before the wish is read. A wish that arrives after the read then finds the flag
    // false and queues a job of its own; in the other order it could be lost.
    typingJobQueued_ = false;
    applyTyping(typingWanted_);
  });
}

void HLVSessionCommands::applyTyping(bool shown) {
  auto& clock = platform::dispatch::Clock::shared();
  if (!shown) {
    setTypingLabelHidden(true);
    // 0 stands for no timer, so the handle is reset whenever the timer is cancelled.
    if (chatTimer_) {
      clock.cancel(chatTimer_);
      chatTimer_ = 0;
    }
    return;
  }
  // No value means there is no label to show. A label that is already visible returns as well, so
  // repeated typing notices do not restart the animation.
  const auto hidden = isTypingLabelHidden();
  if (!hidden || !*hidden)
    return;
  setTypingLabelHidden(false);
  // A leftover timer must be cancelled before its handle is overwritten, or it would keep firing
  // with no way to stop it.
  if (chatTimer_)
    clock.cancel(chatTimer_);
  // The first text change comes a second after the label appears. The callback holds this, so the
  // timer must not outlive the object.
  chatTimer_ =
      clock.schedule(std::chrono::seconds(1), /*repeating=*/true, [this] { showTypingStatus(); });
}

void HLVSessionCommands::showTypingStatus() {
  static const char* const kSteps[] = {"Typing.", "Typing..", "Typing..."};
  // Keeps the index within the three texts: after 0, 1 and 2 the counter is 3 and wraps to 0.
  // Hiding the label does not reset it, so the dots go on from where they stopped.
  if (counter_ >= 3 || counter_ < 0)
    counter_ = 0;
  setTypingLabelText(kSteps[counter_]);
  ++counter_;
}

void HLVSessionCommands::closeChatWindow() {
  // The timer stops before the window is dismissed, so no tick tries to write to the label of a
  // closed window.
  if (chatTimer_) {
    platform::dispatch::Clock::shared().cancel(chatTimer_);
    chatTimer_ = 0;
  }
  dismissChatWindow();
}

// ---------------------------------------------------------------------------------------
// Health-check window

void HLVSessionCommands::queueHealthRequest(const char* state) {
  // ordered_json keeps the insertion order, so "type" is written before "state", and dump(2)
  // indents by two spaces. The toolbar tests compare these bytes exactly. The state is the text
  // "0" or "1", not a number.
  nlohmann::ordered_json request;
  request["type"] = "dynamic";
  request["state"] = state;
  const std::string text = request.dump(2);
  std::vector<std::uint8_t> data(text.begin(), text.end());
  enqueue([data](std::shared_ptr<HLVSocketReader> r) {
    return std::make_unique<HLVRemoteSystemInfoEvent>(data, std::move(r));
  });
}

// Inverts the button and the menu item instead of setting them, so the two must agree beforehand
// and each opening or closing may call this only once.
void HLVSessionCommands::flipHealthStates() {
  if (drawer_) {
    CustomButton* health = drawer_->button(610);
    health->setChecked(!health->isChecked());
  }
  if (systemInfoBtn_)
    systemInfoBtn_->setChecked(!systemInfoBtn_->isChecked());
}

// Restores the button and the flag but leaves the ticks alone; callers clear or flip those
// themselves.
void HLVSessionCommands::markHealthWindowClosed() {
  if (drawer_) {
    CustomButton* health = drawer_->button(610);
    health->setEnabled(true);
    health->setImage("systeminfo");
  }
  isHealthCheckOpen_ = false;
}

HLVRect HLVSessionCommands::getSystemInfoWindowSize() const {
  HLVSessionWindow* window = launchState().hlvWindow();
  if (!window)
    return {};
  const HLVRect f = HLVWindowFrame::frameOf(*window);
  // Centred in the session window with a 5% margin on each side: a frame at (100, 50) of 1000 x
  // 800 gives (150, 90) and 900 x 720.
  return {f.x + f.width * 0.05, f.y + f.height * 0.05, f.width * 0.9, f.height * 0.9};
}

void HLVSessionCommands::remoteSystemInfoClicked() {
  CustomButton* health = drawer_ ? drawer_->button(610) : nullptr;
  // Both states are read before anything changes. A control that does not exist is replaced by
  // isHealthCheckOpen_, so the toggle works with the drawer or the menu item alone.
  const bool buttonOn = health ? health->isChecked() : isHealthCheckOpen_;
  const bool itemOn = systemInfoBtn_ ? systemInfoBtn_->isChecked() : isHealthCheckOpen_;
  if (buttonOn && itemOn) {
    if (health)
      health->setEnabled(true);
    queueHealthRequest("0");
    dismissHealthCheckWindow();
    markHealthWindowClosed();
    HLVLogger::instanceViewer().logString("Dynamic Request :0");
  } else {
    // Stays disabled while the window is open; markHealthWindowClosed() enables it again.
    if (health)
      health->setEnabled(false);
    HLVLogger::instanceViewer().logString("Dynamic Request :1");
    queueHealthRequest("1");
    openHealthCheckWindow(getSystemInfoWindowSize(), launchState().hostNameForViewerLog());
    isHealthCheckOpen_ = true;
  }
  // Shared by both branches: off and off become on after opening, on and on become off after
  // closing.
  flipHealthStates();
}

void HLVSessionCommands::sendPreferneceEventToHostmachine(const std::vector<std::uint8_t>& json) {
  // The caller's JSON goes out in place of the usual "0" request, then the window closes as it
  // does elsewhere. Meant for an open window: the flip below would turn ticks that are off on.
  enqueue([json](std::shared_ptr<HLVSocketReader> r) {
    return std::make_unique<HLVRemoteSystemInfoEvent>(json, std::move(r));
  });
  dismissHealthCheckWindow();
  flipHealthStates();
  markHealthWindowClosed();
}

// Closing the window (its close button, a lost link, the host ending the session). A
// window that is not open has nothing to withdraw, and its states stay off: flipping them
// would make the next press close a window that was never opened.
void HLVSessionCommands::closeHealthCheckWindow() {
  if (!isHealthCheckOpen_) {
    if (drawer_)
      drawer_->button(610)->setChecked(false);
    if (systemInfoBtn_)
      systemInfoBtn_->setChecked(false);
    // Needed even with no window open, as it enables the button and puts its normal picture back.
    markHealthWindowClosed();
    return;
  }
  queueHealthRequest("0");
  dismissHealthCheckWindow();
  flipHealthStates();
  markHealthWindowClosed();
}

void HLVSessionCommands::showUpdatePopover(int updateRequired) {
  logCommand("showUpdatePopover " + std::to_string(updateRequired));
  // Made on first use and kept, so later calls show the popover through the same panels object.
  if (!panels_)
    panels_ = std::make_shared<HLVSessionPanels>();
  panels_->showUpdatePopover(updateRequired, launchState().hlvView());
}

}  // namespace session
