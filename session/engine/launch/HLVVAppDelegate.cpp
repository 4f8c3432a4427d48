/*
 * Runs the viewer's start-up and wires one session together. applicationDidFinishLaunching resets
 * the state, decodes the launch text and, for a launch other than "Web", fills the launch state
 * and calls createViewerSessionAndConnect. That creates the connection manager, installs sound,
 * video and message loop on it and registers the notification observers; the thread that registers
 * the viewer starts last during start-up. Later, notifications and menu items mostly end as events
 * on the shared message queue. Work that arrives on other threads and touches menu items is passed
 * to the main queue in several places.
 */
#include "session/engine/launch/HLVVAppDelegate.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/input/HLVVView.h"
#include "session/engine/input/keyboard/HLVKeyEvent.h"
#include "session/engine/input/keyboard/HLVKeyboardInput.h"
#include "session/engine/launch/HLVLaunchArgument.h"
#include "session/engine/protocol/HLVCopyPasteEvent.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVSoundStartEvent.h"
#include "session/engine/sound/HLVSessionSound.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/transport/UDPMultiCaster.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/window/HLVSessionVideo.h"

namespace session {

namespace {
using engine::launchState;

// Reports the end of the session first, then aborts, since a terminate handler must not return.
void terminateHandler() {
  HLVVAppDelegate::uncaughtExceptionHandler();
  std::abort();
}

// The action is a Qt child of owner, which deletes it; callers keep plain pointers.
QAction* makeAction(QObject* owner, const char* title, bool checkable = false) {
  auto* action = new QAction(QString::fromUtf8(title), owner);
  action->setCheckable(checkable);
  return action;
}
}  // namespace

// Null when no delegate is registered or the registered object is of another type, so callers have
// to test it.
HLVVAppDelegate* engine::appDelegate() {
  return dynamic_cast<HLVVAppDelegate*>(launchState().viewerAppDelegate());
}

HLVVAppDelegate::HLVVAppDelegate(std::optional<LaunchText> launchText)
    : launchText_(std::move(launchText)) {
  sendKeyCombination_ = makeAction(this, "Send Key Combinations", true);
  chat_ = makeAction(this, "Chat");
  fileTransfer_ = makeAction(this, "File Transfer");
  blankHostScreen_ = makeAction(this, "Blank Host Screen", true);
  blockRemoteInput_ = makeAction(this, "Block Remote Input", true);
  lockOnSessionEnd_ = makeAction(this, "Lock On Session End", true);
  remoteSound_ = makeAction(this, "Enable Remote Sound");
  remoteCursor_ = makeAction(this, "Remote Cursor", true);
  recording_ = makeAction(this, "Start Recording");
  whiteboard_ = makeAction(this, "Whiteboard");
  screenshot_ = makeAction(this, "Take Screenshot");
  logout_ = makeAction(this, "Log Out");
  // Built by hand, because makeAction is for entries with a title.
  remoteUpdateSeparator_ = new QAction(this);
  remoteUpdateSeparator_->setSeparator(true);
  ctrlAltDelForceQuit_ = makeAction(this, "Ctrl+Alt+Del");
  powerOption_ = makeAction(this, "Power Options");
  // Makes engine::appDelegate() find this object; the destructor takes the entry back.
  launchState().setViewerAppDelegate(this);
}

// Stops what may still call into this object before its members go. The threads are joined here
// because the start thread uses the manager that connectionManager_ owns, and members are
// destroyed after this body. The sound is shut down first, as its hooks hold references to the
// manager and to this object.
HLVVAppDelegate::~HLVVAppDelegate() {
  sound::shutdownSessionSound();
  joinKeyThreads();
  if (externalIpThread_.joinable())
    externalIpThread_.join();
  UDPMultiCaster::setConnectedRecorder(nullptr);
  HLVVView::setEnvironment({});
  joinStartThread();
  // The timer calls stopWatch() on this object once a second, so it must not outlive it.
  if (stopWatchTimer_)
    platform::dispatch::Clock::shared().cancel(stopWatchTimer_);
  for (auto id : localObservers_)
    platform::notify::LocalCenter::shared().removeObserver(id);
  for (auto id : distributedObservers_) {
    platform::notify::DistributedCenter::shared().removeObserver(id);
  }
  // Cleared only if the entry still points here; a delegate registered in the meantime keeps its
  // place.
  if (launchState().viewerAppDelegate() == this)
    launchState().setViewerAppDelegate(nullptr);
  if (launchState().connectionManagerRef() == connectionManager_.get()) {
    launchState().setConnectionManagerRef(nullptr);
  }
}

void HLVVAppDelegate::logViewer(const std::string& line) const {
  HLVLogger::instanceViewer().logString(line);
}

// The thread gets a bare pointer, so the manager must live until joinStartThread has returned. An
// earlier thread is joined first, because assigning to a std::thread that is still joinable
// terminates the program.
void HLVVAppDelegate::startRegisterThread(HLVViewerConnectionManager* manager) {
  joinStartThread();
  startThread_ = std::thread([manager] { launchState().registerViewer(*manager); });
}

void HLVVAppDelegate::joinStartThread() {
  if (startThread_.joinable())
    startThread_.join();
}

// While launching_ is set, createViewerSessionAndConnect parks its manager in pendingStart_ and
// starts no thread.
void HLVVAppDelegate::applicationDidFinishLaunching() {
  launching_ = true;
  finishLaunching();
  launching_ = false;
  // The exchange empties pendingStart_ as it reads it, so one parked manager is started once. If
  // nothing was parked, no thread starts.
  if (HLVViewerConnectionManager* manager = std::exchange(pendingStart_, nullptr))
    startRegisterThread(manager);
}

// Sets the fields to their starting values, installs the timer and the terminate handler, and only
// then looks at the launch text. A launch without usable text therefore leaves through exitProcess
// after the set-up has run.
void HLVVAppDelegate::finishLaunching() {
  // There is no per-program accessibility grant on this desktop: keyboard capture works
  // for any program that has the focus.
  logViewer("Accessibility for HLVViewer is enabled");

  auto& state = launchState();
  state.setIsOrdane(platform::Paths::bundlePath() == HLVViewerAppInitializer::kViewerBundlePath);

  screenShotNumber_ = 0;
  soundTrigger_ = 0;
  dragCounter_ = 0;
  toolBarSoundButtonStatus_ = false;
  isMonitorSwitchedFromMultipleMonitorSupport_ = false;
  isMonitorIsShowAllMonitor_ = false;
  splitScreenSelected_ = 0;
  isEnabledSound_ = false;
  printerSelectionState_ = 0;
  auto& defaults = platform::store::UserDefaults::standard();
  for (const char* key :
       {"awsBucketId", "awsIdentityId", "awsAccessKey", "awsSecretKey", "awsRegion"}) {
    defaults.setObject(key, std::string());
  }
  defaults.synchronize();
  localObservers_.push_back(platform::notify::LocalCenter::shared().addObserver(
      names::kGotUniquedIDForWeb, [](const platform::notify::Notification&) {
        HLVFeatureServices::shared().uploadScreenShotToAWSS3();
      }));
  logViewer("Viewer STart");

  // From here on an uncaught exception reports the end of the session before the program aborts.
  std::set_terminate(terminateHandler);

  ipAddress_.set("NULL");
  port_ = -1;

  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setSendKeyCombination(true);
  sendKeyCombination_->setChecked(true);

  isPowerOptionNeed_ = false;
  state.setIsViewerClosed(false);
  state.setIsInSession(false);
  chat_->setEnabled(true);
  state.initializeApplication();
  timerCount_ = 0;
  // The id is kept so that the destructor can cancel the timer.
  stopWatchTimer_ = platform::dispatch::Clock::shared().schedule(
      std::chrono::seconds(1), /*repeating=*/true, [this] { stopWatch(); });

  if (!launchText_)
    return exitProcess(0);
  const nlohmann::json object = decodeLaunchArgument(*launchText_);
  // Text that did not decode has no keys and leaves here as well. The count takes in all keys,
  // "typeOfLaunch" included: four keys exit, five go on.
  if (object.size() < 5)
    return exitProcess(0);

  const auto launchType = object.find("typeOfLaunch");
  // A missing "typeOfLaunch", or one that is not exactly the text "Web", leads to the ordinary
  // connection.
  if (launchType != object.end() && launchType->is_string() && *launchType == "Web") {
    startWebLaunch(object);
  } else {
    connectToMachineWithArgumnets(object);
  }

  logViewer("calling fetchBucketIdAndAWSId from didfinishlaunch");
  // Must follow the launch branch above, since applyLaunchObject is what copies "host_os" into the
  // state.
  if (state.osOfHost() == "2")
    HLVFeatureServices::shared().fetchBucketIdAndAWSId();
}

// The keys go into the launch state first, because createViewerSessionAndConnect reads the host's
// version and system from there.
void HLVVAppDelegate::connectToMachineWithArgumnets(const nlohmann::json& object) {
  applyLaunchObject(object, launchState(), [this](const std::string& line) { logViewer(line); });
  // Taken from the object and not from the state, so a missing version can still be told apart and
  // counts as new enough.
  isPowerOptionNeed_ = isPowerOptionNeeded(object);
  logViewer("isPowerOptionNeed value:" + std::to_string(isPowerOptionNeed_ ? 1 : 0));
  createViewerSessionAndConnect();
}

// Builds the session in a fixed order: manager, session parts, connection thread, observers,
// toolbar, then the restrictions that depend on the host.
void HLVVAppDelegate::createViewerSessionAndConnect() {
  auto& state = launchState();
  // A factory, when one is set, supplies the manager in place of the default one.
  connectionManager_ = connectionManagerFactory_ ? connectionManagerFactory_()
                                                 : std::make_unique<HLVViewerConnectionManager>();
  connectionManager_->setUniquieIDForWeb("");
  HLVViewerConnectionManager* manager = connectionManager_.get();
  // Comes before the thread is started, so that the manager already has its session thread bodies
  // when registerViewer works with it.
  installSessionParts(*manager);
  // A direct LAN link records the host's address and port here, for the sound channel,
  // file transfer and the connection-information window.
  UDPMultiCaster::setConnectedRecorder([this](const std::string& address, int port) {
    setIpAddress(address);
    setPort(port);
  });
  // During start-up the connection starts once the start-up is done: its first wait is
  // counted from the program's start, so a slow start-up may leave it none, and the start-up's
  // own steps still come before it.
  if (launching_)
    pendingStart_ = manager;
  else
    startRegisterThread(manager);

  logViewer("Host : Halvane Version : " + state.versionOfHost() + " ");
  sendKeyCombination_->setChecked(true);
  connectionInfo_.set(platform::store::PropertyList::dict());

  auto& local = platform::notify::LocalCenter::shared();
  auto& distributed = platform::notify::DistributedCenter::shared();
  // The ids of observers that capture this object are kept, because the destructor has to remove
  // them before the object is gone.
  distributedObservers_.push_back(distributed.addObserver(
      names::kConnectionAborted,
      [this](const platform::notify::Notification& note) { closeViewerApponAbort(note); }));
  distributedObservers_.push_back(distributed.addObserver(
      names::kUpdateVersion, [this](const platform::notify::Notification&) { updateVersion(); }));
  HLVCopyPasteEvent::setAppLauncherFTDisabledCheck([this] { return appLauncherFTDisabled(); });
  using Handler = void (HLVFeatureServices::*)(const platform::notify::Notification&);
  // Each notification name is paired with the member function that serves it, so one loop
  // registers them all.
  const std::pair<const char*, Handler> dragAndDrop[] = {
      {"StartDragAndDropVtoH", &HLVFeatureServices::StartDragAndDropFromViewerToHost},
      {"StartDragAndDropHtoV", &HLVFeatureServices::StartDragAndDropFromHostToViewer},
      {"MultpleDragNDropViewerTohost",
       &HLVFeatureServices::initiateMultipleDragAndDropFromViewerToHost},
      {"MultpleDragNDropHostToViewer",
       &HLVFeatureServices::initiateMultipleDragAndDropFromHostToViewer},
      {"PasteFromHostToViewer", &HLVFeatureServices::StartPasteFromHostToViewer},
      {"MultpleCopyFromHostToViewer", &HLVFeatureServices::initiateMultiplePasteFromHostToViewer},
  };
  for (const auto& [name, handler] : dragAndDrop) {
    // The handler is copied into the closure under its own name: a structured binding cannot be
    // captured directly in C++17, and a reference to it would dangle after the loop.
    localObservers_.push_back(
        local.addObserver(name, [handler = handler](const platform::notify::Notification& note) {
          (HLVFeatureServices::shared().*handler)(note);
        }));
  }
  isEnabledSound_ = false;
  // The will-sleep observer, "MultipleMonitorPresent" and the network watch
  // (HLVVAppDelegate_termination.cpp).
  registerSleepAndMonitorObservers();
  distributedObservers_.push_back(distributed.addObserver(
      names::kSoundPlayerStartState,
      [this](const platform::notify::Notification& note) { soundPlayerState(note); }));
  // Posted by the set-up and the session timers from their own threads.
  localObservers_.push_back(local.addObserver(
      names::kLockOnSessionEnd,
      [this](const platform::notify::Notification&) { sendLockOnSessionEndEvent(); }));
  // Both print notifications go to the same handler, which gets the notification itself and can
  // tell them apart.
  for (const char* name : {names::kPrint, names::kRemotePrint}) {
    distributedObservers_.push_back(
        distributed.addObserver(name, [](const platform::notify::Notification& note) {
          HLVFeatureServices::shared().printTheRemoteDoc(note);
        }));
  }
  localObservers_.push_back(local.addObserver(names::kChangedToolbarState,
                                              [this](const platform::notify::Notification& note) {
                                                changeWindowToolbarElementState(note);
                                              }));
  printerSelectionState_ = 0;

  auto& features = HLVFeatureServices::shared();
  features.installToolBar();
  features.setToolTipForCtlAltDel();

  // The restrictions come after installToolBar, so the toolbar exists by the time its button is
  // hidden for a Linux host.
  applyFileTransferRestriction();
  if (state.osOfHost() == "6")
    hideItemsForLinuxHost();
}

// Installs the parts in the order in which they need each other. Sound comes first, as its
// callbacks go into both the video hooks and the message loop hooks; video follows, as the message
// loop needs its frame reader. The thread bodies are gathered along the way and given to the
// manager at the end.
void HLVVAppDelegate::installSessionParts(HLVViewerConnectionManager& manager) {
  HLVSessionVideo::Hooks videoHooks;
  videoHooks.getSavedViewerPreference = [this] { return getSavedViewerPreference(); };
  videoHooks.appLauncherBlankHostScreenDisabled = [this] {
    return appLauncherBlankHostScreenDisabled();
  };
  videoHooks.appLauncherBlockRemoteInputDisabled = [this] {
    return appLauncherBlockRemoteInputDisabled();
  };
  // Can only tick an item, never untick it; names other than these two are ignored.
  videoHooks.setMenuItemOn = [this](const std::string& item) {
    if (item == "blankHostScreen")
      blankHostScreen_->setChecked(true);
    if (item == "blockRemoteInput")
      blockRemoteInput_->setChecked(true);
  };
  videoHooks.toolBarSoundButtonStatus = [this] { return toolBarSoundButtonStatus(); };
  const sound::HLVSessionSoundParts sound = installSessionSound(manager);
  videoHooks.playAudioForVideoPTS = sound.playAudioForVideoPTS;
  videoHooks.setScreenViewOriginalSize = [](QWidget* view, QSize remote) {
    // A widget that is no HLVVView is left alone.
    if (auto* screen = dynamic_cast<HLVVView*>(view))
      screen->setOriginalSize(QSizeF(remote));
  };
  HLVVView::Environment viewEnv;
  viewEnv.appLauncherFTDisabled = [this] { return appLauncherFTDisabled(); };
  viewEnv.updateDragCounter = [this] { updateDragCounter(); };
  viewEnv.dragCounter = [this] { return dragCounter(); };
  viewEnv.makeKeyEvent =
      [](std::uint16_t character, std::uint8_t state, std::uint16_t keyCode,
         std::shared_ptr<HLVSocketReader> reader) -> std::unique_ptr<HLVIOEvent> {
    return std::make_unique<HLVKeyEvent>(character, state, keyCode, std::move(reader));
  };
  // Set before installScreenViews, so the environment is in place when the views are installed. It
  // captures this object, and the destructor replaces it with an empty one.
  HLVVView::setEnvironment(std::move(viewEnv));
  HLVVView::installScreenViews();
  video_ = HLVSessionVideo::install(manager, std::move(videoHooks));

  HLVSessionThreadBodies bodies;
  HLVMessageLoopHooks loopHooks;
  loopHooks.videoFrameReader = video_->videoFrameReader();
  loopHooks.appLauncherFTDisabled = [this] { return appLauncherFTDisabled(); };
  loopHooks.setBlankHostScreen = [this](int state) {
    // The host reports the blank-screen state from its reader thread.
    platform::dispatch::MainQueue::shared().async([this, state] {
      blankHostScreen_->setChecked(state != 0);
      // The tick knows just on and off, so the number is stored beside it: a state of 2 ticks the
      // item and stays readable as 2.
      blankHostScreen_->setData(state);
    });
  };
  loopHooks.appendDataInPlayer = sound.appendDataInPlayer;
  loopHooks.flushaudioData = sound.flushaudioData;
  bodies.startConnectionFromSoundForViewer = sound.startConnectionFromSoundForViewer;
  messageLoop_ = installMessageLoop(manager, bodies, std::move(loopHooks));
  video_->fillSessionThreadBodies(bodies);
  // The bodies are moved away here, so anything filled in later would not reach the manager.
  manager.setSessionThreadBodies(std::move(bodies));
}

// Connects the sound part to the toolbar, the message queue and the launch state by callbacks.
// Some hold the manager by reference, so the manager must outlive the session sound; the
// destructor shuts the sound down while the manager still exists.
sound::HLVSessionSoundParts HLVVAppDelegate::installSessionSound(
    HLVViewerConnectionManager& manager) {
  sound::HLVSessionSoundHooks hooks;
  hooks.changeTitle = [this] {
    auto& features = HLVFeatureServices::shared();
    features.changeSoundButtonImage(toolBarSoundButtonStatus_);
    features.setSoundButtonToolTip(toolBarSoundButtonStatus_);
    // Counts the title changes; clearSoundTrigger sets the count back to zero.
    ++soundTrigger_;
  };
  hooks.changeTitleBack = [this] {
    auto& features = HLVFeatureServices::shared();
    features.enableSoundButton(true);
    features.setSoundButtonToolTip(toolBarSoundButtonStatus_);
  };
  hooks.enableSoundButton = [](bool enabled) {
    HLVFeatureServices::shared().enableSoundButton(enabled);
  };
  hooks.clearSoundTrigger = [this] { soundTrigger_ = 0; };
  hooks.isMajor7 = [] {
    return HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion() == 7;
  };
  hooks.sendSoundStart = [&manager] {
    // Without a reader there is no connection to send on, and the request is dropped.
    if (auto reader = manager.readNWriter())
      HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
          std::make_unique<HLVSoundStartEvent>(reader));
  };
  // Collects the values at the moment of the call and not at installation, so it sees a proxy or
  // connection type that became known in between.
  hooks.soundPlayerInputs = [this, &manager] {
    auto& state = launchState();
    const auto info = connectionInfo();
    const auto* type = info.find("connectionType");
    sound::SoundPlayerInputs in;
    in.bestProxy = state.bestProxy();
    // A connection type that is missing or not a text counts as no LAN connection.
    in.lanConnection = type && type->asString() && *type->asString() == "LAN CONNECTION";
    in.defaultServer = platform::Settings::defaultProxyHost();
    in.instantAccess = state.sessionType() == "1";
    in.loggedInUseName = manager.loggedInUseName();
    in.proxyTopic = state.proxyTopic();
    in.connectedHostDesc = manager.connectedHostDesc();
    in.viewerToken = state.viewerToken();
    return in;
  };
  return sound::installSessionSound(std::move(hooks));
}

// Any answer other than None disables the item, whatever the reason for the bar. Nothing here
// enables it again.
void HLVVAppDelegate::applyFileTransferRestriction() {
  if (launchState().fileTransferBar([this] { return appLauncherFTDisabled(); }) !=
      HLVViewerAppInitializer::FileTransferBar::None)
    fileTransfer_->setEnabled(false);
}

std::vector<QAction*> HLVVAppDelegate::itemsHiddenForLinuxHost() const {
  return {remoteCursor_, chat_,   fileTransfer_,          recording_,           whiteboard_,
          screenshot_,   logout_, remoteUpdateSeparator_, ctrlAltDelForceQuit_, powerOption_};
}

// Hides the entries and does not delete them, so pointers to them stay valid. The toolbar button
// is separate from the menu and is hidden by its own call.
void HLVVAppDelegate::hideItemsForLinuxHost() {
  for (QAction* item : itemsHiddenForLinuxHost())
    item->setVisible(false);
  utilitiesMenuPresent_ = false;
  HLVFeatureServices::shared().hideForceQuitButton();
}

void HLVVAppDelegate::setConnectionInfoValue(const std::string& key,
                                             platform::store::PropertyList value) {
  // The change is made on a copy and counts once the whole dictionary is set back, so the last
  // line must not be dropped.
  auto info = connectionInfo_.get();
  info.set(key, std::move(value));
  connectionInfo_.set(std::move(info));
}

// Ends this session when an abort notification is meant for it. Other viewer processes may get the
// same notification, so the target is checked before anything is changed.
void HLVVAppDelegate::closeViewerApponAbort(const platform::notify::Notification& note) {
  auto& state = launchState();
  // A missing key and a value that is not a text both read as empty, which sends the check below
  // to the computer's name.
  const auto text = [&note](const char* key) {
    const auto* value = note.userInfo.find(key);
    return value && value->asString() ? *value->asString() : std::string();
  };
  // An abort meant for another session leaves this one alone: marking it closed would
  // later report it as cancelled and leave its row busy in the main program. Computers may
  // share a name, so the machine id decides when the sender gives one; older senders name
  // the computer only.
  const std::string machineId = text(names::kMachineIdKey);
  // With a machine id in the notification the name is not looked at: the same name with another id
  // does not match. Without one, the name must equal sessionReportName() exactly.
  const bool meant = machineId.empty() ? text("hostName") == state.sessionReportName()
                                       : machineId == state.connectedHostMachineId();
  if (!meant)
    return;
  // Marked closed before the notification and the termination, so that code they run already finds
  // the session closed.
  state.setIsViewerClosed(true);
  postStopProgressViewerOrPlain(state.connectedHostName(), "3", state.sessionType());
  // The whole termination: the host hears the closing byte, the sound player quits and the
  // main program's row is released.
  terminateApplication();
}

// The notification may come before there is a manager or a reader; it is then dropped and not kept
// for later.
void HLVVAppDelegate::updateVersion() {
  auto* manager = connectionManager_.get();
  if (!manager)
    return;
  if (auto reader = manager->readNWriter()) {
    HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::make_unique<HLVUpdateEvent>(reader));
  }
}

// A missing status counts as off. The field is set as well as the button, because the sound hooks
// read it for later changes of image and tooltip.
void HLVVAppDelegate::changeWindowToolbarElementState(const platform::notify::Notification& note) {
  const auto* status = note.userInfo.find("soundButtonStatus");
  const bool on = status && status->boolValue();
  toolBarSoundButtonStatus_ = on;
  auto& features = HLVFeatureServices::shared();
  features.setSoundButtonToolTip(on);
  features.changeSoundButtonImage(on);
}

namespace {
// Runs fn on the main thread: at once when already there, else queued.
void onMainThread(std::function<void()> fn) {
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread()) {
    fn();
  } else {
    main.async(std::move(fn));
  }
}
}  // namespace

void HLVVAppDelegate::sendLockOnSessionEndEvent() {
  // The preference asks for the lock: flipping the item here would turn it off again when
  // a reconnection or a second preference repeats the request.
  onMainThread([this] {
    logViewer("HLVViewer(" + launchState().hostNameForViewerLog() + ") : doLockOnSessionEnd");
    applyLockOnSessionEnd(lockOnSessionEnd_, true);
  });
}

// The menu's way in: it asks for the opposite of the item's present tick, where
// sendLockOnSessionEndEvent asks for on.
void HLVVAppDelegate::doLockOnSessionEnd(QAction* item) {
  logViewer("HLVViewer(" + launchState().hostNameForViewerLog() + ") : doLockOnSessionEnd");
  applyLockOnSessionEnd(item, !item->isChecked());
}

// Sends the wanted lock state to the host and moves the tick only when the event was really
// queued, so the item does not show a lock the host was never asked for. The preferences are saved
// in either case.
void HLVVAppDelegate::applyLockOnSessionEnd(QAction* item, bool on) {
  auto* manager = connectionManager_.get();
  if (manager && manager->isNeedSessionAlive()) {
    if (auto reader = manager->readNWriter()) {
      auto event = std::make_unique<HLVViewerLockEvent>(reader);
      event->setLockState(on ? 1 : 0);
      HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::move(event));
      item->setChecked(on);
    }
  }
  saveViewerPreferences();
}

void HLVVAppDelegate::soundPlayerState(const platform::notify::Notification& note) {
  // Read out before the hand-over, because the notification is a reference that may be gone when
  // the queued function runs.
  const auto* value = note.userInfo.find("soundPlayerState");
  const bool playing = value && value->boolValue();
  onMainThread([this, playing] {
    // The title names what a click would do next: while the sound plays it offers to disable it.
    if (playing) {
      setDisableRemoteSound();
    } else {
      isEnabledSound_ = false;
      setEnableRemoteSound();
    }
  });
}

void HLVVAppDelegate::setDisableRemoteSound() {
  remoteSound_->setText(QStringLiteral("Disable Remote Sound"));
}

void HLVVAppDelegate::setEnableRemoteSound() {
  remoteSound_->setText(QStringLiteral("Enable Remote Sound"));
}

// Tells the other processes that this session is over. It is static and takes what it needs from
// the launch state, since terminateHandler calls it without an object.
void HLVVAppDelegate::uncaughtExceptionHandler() {
  auto& state = launchState();
  auto& center = platform::notify::DistributedCenter::shared();
  center.post(names::kRefreshHostList);
  postStopProgressViewerOrPlain(state.sessionReportName(), "3", state.sessionType());
  if (state.ftConnection())
    center.post(names::kViewerCloseAfterReconnection);
  // The abort that follows in terminateHandler skips normal clean-up, so pending notifications and
  // log lines must go out now.
  center.flush();
  HLVLogger::flushAll();
}

std::string HLVVAppDelegate::getFormattedString() const {
  // The counter is read once, so that the three parts belong to the same second.
  const std::int32_t t = timerCount_;
  char text[32];
  // For example 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds: "01:02:05". From 100
  // hours on the first part grows wider.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
  return text;
}

// Created at the first switch and reused afterwards, so all switches run one after another on the
// same queue.
platform::dispatch::SerialQueue& HLVVAppDelegate::switchMoniterQueue() {
  if (!switchMoniterQueue_) {
    switchMoniterQueue_ = std::make_unique<platform::dispatch::SerialQueue>("switchMoniterQueue");
  }
  return *switchMoniterQueue_;
}

// Picks the monitor that a key leads to, or nullopt when nothing should change. Type 2 goes
// forward and wraps round; type 1 goes back and stops at the first monitor; other types do
// nothing.
std::optional<std::size_t> HLVVAppDelegate::monitorIndexForKey(
    const std::vector<std::string>& monitors,
    const std::string& current,
    int keyType) {
  if (monitors.empty())
    return std::nullopt;
  std::size_t index = 0;
  // With no current monitor the first one counts as current, so going forward picks the second. A
  // current monitor that has left the list gives no target at all.
  if (!current.empty()) {
    const auto it = std::find(monitors.begin(), monitors.end(), current);
    if (it == monitors.end())
      return std::nullopt;
    index = static_cast<std::size_t>(it - monitors.begin());
  }
  // With three monitors and the last one current, (2 + 1) % 3 = 0 leads back to the first. A
  // single monitor leads to itself.
  if (keyType == 2)
    return (index + 1) % monitors.size();
  if (keyType == 1) {
    // The index is unsigned, so subtracting one from 0 would give a huge number.
    if (index == 0)
      return std::nullopt;
    return index - 1;
  }
  return std::nullopt;
}

// Checks cheaply on the calling thread whether a switch makes sense, then works out the target on
// the serial queue and switches on the main thread.
void HLVVAppDelegate::SwitchMoniterBasedOnKeyType(int keyType) {
  if (QGuiApplication::applicationState() != Qt::ApplicationActive)
    return;
  if (HLVFeatureServices::shared().monitorArray().empty())
    return;
  switchMoniterQueue().async([this, keyType] {
    auto* manager = connectionManager_.get();
    if (!manager || !manager->isNeedSessionAlive())
      return;
    // The list is fetched again, as it may have changed while the block waited. The copy stays
    // fixed, so the index found in it fits; an empty list gives no index.
    const auto monitors = HLVFeatureServices::shared().monitorArray();
    const auto index = monitorIndexForKey(monitors, currentMoniter(), keyType);
    if (!index)
      return;
    const std::string chosen = monitors[*index];
    // Waits for the main thread, so the next queued key press is handled after this switch has
    // returned. The main thread must never wait for this queue in turn, or both would stand still.
    platform::dispatch::MainQueue::shared().sync([chosen] {
      const auto viewer = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref();
      if (!viewer.shouldShowShortcutOverlay())
        viewer.setShouldShowShortcutOverlay(true);
      HLVFeatureServices::shared().switchingMonitorCommon(chosen);
    });
  });
}

// Ctrl+Alt+Left and Ctrl+Alt+Right reach SwitchMoniterBasedOnKeyType by two ways: through the
// application's shortcuts and through the keyboard input's monitor switcher.
void HLVVAppDelegate::registerHotKeys() {
  HLVKeyboardInput::setMonitorSwitcher([this](int type) { SwitchMoniterBasedOnKeyType(type); });
  QWidget* window = launchState().hlvWindow();
  const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Left, 1}, {Qt::Key_Right, 2}};
  for (const auto& [key, type] : keys) {
    auto* shortcut =
        new QShortcut(QKeySequence(Qt::ControlModifier | Qt::AltModifier | key), window);
    // Works in whichever window of the program is active, not just in the one that owns the
    // shortcut.
    shortcut->setContext(Qt::ApplicationShortcut);
    // A plain copy for the closure, as structured bindings cannot be captured directly in C++17.
    const int keyType = type;
    QObject::connect(shortcut, &QShortcut::activated, this,
                     [this, keyType] { SwitchMoniterBasedOnKeyType(keyType); });
  }
}

}  // namespace session
