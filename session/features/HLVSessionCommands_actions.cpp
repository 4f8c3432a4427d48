// The commands behind the session menu and the drawer's buttons. Each runs on the main
// thread once its validation row has allowed it (HLVSessionCommands::perform).
#include <QAction>
#include <cstdlib>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/system/Workspace.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/window/HLVSessionVideo.h"
#include "session/engine/window/HLVWindowSizer.h"
#include "session/features/HLVCtrlAltDelEvent.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"
#include "session/engine/EngineInternal.h"

namespace session {

namespace {
using engine::launchState;
using Reader = std::shared_ptr<HLVSocketReader>;
}  // namespace

// The member is set before the decoder is looked up, so the choice is kept even when there is no
// video or no decoder yet to pass it to.
void HLVSessionCommands::setAutoQuality(bool on) {
  isAutoQualityChangeIsOn_ = on;
  if (HLVSessionVideo* video = delegate_.sessionVideo()) {
    if (video->decoder())
      video->decoder()->setIsAutoQualityChangeIsOn(on);
  }
}

void HLVSessionCommands::startChat() {
  // With the session down no window may be made, because createChatWindow below takes both desktop
  // names from the connection manager.
  if (!sessionUp())
    return;
  // An existing window is only brought up again. The start message is thus sent once per window: a
  // second startChat neither repeats it nor builds another window.
  if (chatWindowExists()) {
    showChatWindow();
    return;
  }
  HLVViewerConnectionManager* m = manager();
  // Handed to the link's writer, which sends it in the background ahead of the window's
  // own notices.
  m->sendChatMessage();
  createChatWindow(m->hostDesktopName(), m->viewerDesktopName());
}

void HLVSessionCommands::openChatWindowMessageGotFromHost() {
  collaboration_->hostAsksToOpenChat();
  // Going through perform rather than calling startChat directly means the validation row is asked
  // on the main thread when the block runs, not when the host's message arrived.
  platform::dispatch::MainQueue::shared().async([this] { perform("startChat:"); });
}

// Better quality (level 6) or faster speed (level 1): the host is asked only when the
// choice changes.
void HLVSessionCommands::betterQualitySelected(QAction* menuItem) {
  logCommand("betterQualitySelected");
  if (!sessionUp())
    return;
  // Automatic quality goes off before the tick is looked at, so picking the item that is already
  // ticked still ends automatic mode, although nothing is then sent.
  setAutoQuality(false);
  // A caller without a menu item passes null; the member item then supplies the tick that is
  // tested below.
  QAction* chosen = menuItem ? menuItem : betterQty_;
  if (chosen->isChecked())
    return;
  setQualityMenuState(false, true, false);
  // The state depends on whether the host acknowledges video packets: 6 if it does, 0 if not. A
  // host at 7.2.6 does not, so it is sent 0x1E '0', while one at 7.6.25 is sent 0x1E '6'.
  const int state = manager()->isVideoPacketAckNeedToSent() ? 6 : 0;
  enqueue([state](Reader r) {
    auto e = std::make_unique<HLVChangeQualityEvent>(std::move(r));
    e->setChangeState(state);
    return e;
  });
  // The message loop is told the level, "6", whatever state went to the host, and is skipped when
  // no loop exists.
  if (auto loop = HLVMessageLoop::shared())
    loop->updateViewerCurrentQuality("6");
}

void HLVSessionCommands::fasterSpeedSlected(QAction* menuItem) {
  logCommand("fasterSpeedSlected");
  if (!sessionUp())
    return;
  setAutoQuality(false);
  QAction* chosen = menuItem ? menuItem : fasterSpeed_;
  if (chosen->isChecked())
    return;
  setQualityMenuState(false, false, true);
  // The numbers run the other way round from better quality: 0 for a host that acknowledges
  // packets, 1 for one that does not. The same 0 therefore means faster on the first kind of host
  // and better on the second.
  const int state = manager()->isVideoPacketAckNeedToSent() ? 0 : 1;
  enqueue([state](Reader r) {
    auto e = std::make_unique<HLVChangeQualityEvent>(std::move(r));
    e->setChangeState(state);
    return e;
  });
  if (auto loop = HLVMessageLoop::shared())
    loop->updateViewerCurrentQuality("1");
}

// The ticks and the decoder's flag change whether or not the session is up; just the request to
// the host needs a session.
void HLVSessionCommands::autoSelected() {
  setQualityMenuState(true, false, false);
  setAutoQuality(true);
  if (sessionUp())
    manager()->sendQualityToHost();
}

void HLVSessionCommands::openConnectionInfo() {
  const auto* m = manager();
  // Logged ahead of the session check, so the line is written even when no window opens; without a
  // manager the count reads 0.
  HLVLogger::instanceViewer().logString(
      "HLVViewer(" + launchState().hostNameForViewerLog() +
      ")  :FrameDecoder : " + std::to_string(m ? m->frameDecoderCount() : 0));
  if (!sessionUp())
    return;
  showConnectionInfoWindow();
}

void HLVSessionCommands::sendCtrlAltDel() {
  logCommand("sendCtrlAltDel");
  if (!sessionUp())
    return;
  enqueue([](Reader r) { return std::make_unique<HLVCtrlAltDelEvent>(std::move(r)); });
}

// Shared by the menu command and the drawer button, to keep the item's tick, its data and the
// host's state in step. It does not look at the session itself, so both callers test sessionUp
// first.
void HLVSessionCommands::setBlankState(bool on) {
  if (blankHostScreen_) {
    blankHostScreen_->setChecked(on);
    blankHostScreen_->setData(on ? 1 : 0);
  }
  enqueue([on](Reader r) { return std::make_unique<HLVBlankHostEvent>(on ? 1 : 0, std::move(r)); });
}

void HLVSessionCommands::doBlankHostScreen() {
  logCommand("doBlankHostScreen");
  if (sessionUp()) {
    // The new state is the opposite of the tick; a missing item counts as unticked, so the command
    // then asks for a blank screen.
    const bool on = !(blankHostScreen_ && blankHostScreen_->isChecked());
    setBlankState(on);
    if (drawer_) {
      if (CustomButton* b = drawer_->button(607))
        b->setImage(on ? "blankhostscreen-select" : "blank-host-screen");
    }
  }
  // Comes last, so that the item already carries its new tick when the preferences are written.
  delegate_.saveViewerPreferences();
}

// The drawer's button: its image tells the state (the pointer is over it when pressed,
// hence the hover images); any other image means the press is not one to act on.
void HLVSessionCommands::quickBlankHostScreen(CustomButton* button) {
  logCommand("doBlankHostScreen");
  if (!sessionUp() || !button)
    return;
  const std::string image = button->image();
  // Each press swaps one hover image for the other, which leaves the button ready for the opposite
  // press while the pointer stays over it.
  if (image == "blank-host-screen-hover") {
    setBlankState(true);
    button->setImage("blankhostscreen-select-hover");
  } else if (image == "blankhostscreen-select-hover") {
    setBlankState(false);
    button->setImage("blank-host-screen-hover");
  }
}

void HLVSessionCommands::doLockNow() {
  logCommand("doLockNow");
  if (!sessionUp())
    return;
  enqueue([](Reader r) { return std::make_unique<HLVViewLockEvent>(std::move(r)); });
}

void HLVSessionCommands::leaveNote() {
  logCommand("leave Note");
  // There is no session test here; the command leans on its validation row, which refuses a note
  // while the session is down.
  enqueue([](Reader r) { return std::make_unique<HLVLeaveNoteEvent>(std::move(r)); });
}

void HLVSessionCommands::showRemoteCurosr() {
  const bool on = !(remoteCursore_ && remoteCursore_->isChecked());
  // The wanted state is worked out and captured before the tick changes, so the event and the tick
  // agree: unticked gives 1 and a tick, ticked gives 0 and no tick.
  enqueue(
      [on](Reader r) { return std::make_unique<HLVShowRemoteCursor>(on ? 1 : 0, std::move(r)); });
  if (remoteCursore_)
    remoteCursore_->setChecked(on);
}

void HLVSessionCommands::blockRemoteInput() {
  const bool on = !(blockRemoteInput_ && blockRemoteInput_->isChecked());
  enqueue(
      [on](Reader r) { return std::make_unique<HLVBlockRemoteInput>(on ? 1 : 0, std::move(r)); });
  if (blockRemoteInput_)
    blockRemoteInput_->setChecked(on);
  delegate_.saveViewerPreferences();
}

void HLVSessionCommands::sendKeyCombinationAction() {
  if (!sendKeyCombination_)
    return;
  const bool on = !sendKeyCombination_->isChecked();
  sendKeyCombination_->setChecked(on);
  // Nothing goes to the host: the choice is written to the host preference alone.
  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setSendKeyCombination(on);
}

void HLVSessionCommands::scaleToFit() {
  if (splitMode()) {
    if (auto* m = manager()) {
      if (const auto container = containerWindowForMonitor(m->currentMonitor()))
        container->setIsOriginalDisplay(false);
    }
  } else {
    // The flag reads the opposite of its name: true means the original size is showing and scaling
    // is still on offer. Scaling therefore clears it and originalSize sets it. In split mode the
    // current monitor's container holds its own flag instead.
    isScaleToFit_ = false;
  }
  logCommand("scale To Fit");
  if (!sessionUp())
    return;
  if (HLVSessionVideo* video = delegate_.sessionVideo())
    video->sizer().scaleToFit();
}

void HLVSessionCommands::originalSize() {
  if (splitMode()) {
    if (auto* m = manager()) {
      if (const auto container = containerWindowForMonitor(m->currentMonitor()))
        container->setIsOriginalDisplay(true);
    }
  } else {
    isScaleToFit_ = true;
  }
  logCommand("Original Size");
  if (!sessionUp())
    return;
  if (HLVSessionVideo* video = delegate_.sessionVideo())
    video->sizer().originalSize();
}

void HLVSessionCommands::sendPowerOption(int state) {
  enqueue(
      [state](Reader r) { return std::make_unique<HLVPowerOptionsEvent>(state, std::move(r)); });
}

std::string HLVSessionCommands::helpPageUrl() {
  // The variable is tested for null before its first character is read; one that is set but empty
  // counts as not set, and the built-in page is used.
  if (const char* url = std::getenv("HALVANE_HELP_URL"); url && *url)
    return url;
  return "https://help.halvane.invalid/viewer/linux";
}

void HLVSessionCommands::showHelp() {
  logCommand("showHelp");
  platform::system::Workspace::shared().openURL(helpPageUrl());
}

void HLVSessionCommands::whiteBoard() {
  logCommand("Whiteboard");
  openWhiteboard();
}

void HLVSessionCommands::toggle() {
  if (!drawer_)
    return;
  switch (drawer_->state()) {
    case HLVToolbarDrawer::State::Open:
      drawer_->close();
      break;
    case HLVToolbarDrawer::State::Closed:
      drawer_->open();
      break;
    default:
      break;  // opening or closing: the drawer finishes what it does
  }
}

void HLVSessionCommands::disconnectSession() {
  // Ending the session goes through the same path as closing its window; nothing is torn down
  // here.
  launchState().windowShouldClose();
}

void HLVSessionCommands::remoteUpdate() {
  enqueue([](Reader r) { return std::make_unique<HLVUpdateEvent>(std::move(r)); });
}

}  // namespace session
