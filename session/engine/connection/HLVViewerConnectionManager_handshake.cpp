// The set-up on an open link: opening byte, version texts, host-key challenge, the host's
// desktop name and monitor layout, then the start of the session threads. Runs on the
// connection path's thread; window work goes to the main thread.
#include <cstdio>
#include <optional>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {
using platform::store::PropertyList;

using engine::features;
using engine::launchState;
using engine::onMain;
using engine::onMainLater;

// The text is captured by value, so the main-thread work owns its copy and doesn't depend on the
// caller's string.
void modalAlert(const std::string& message) {
  onMain([message] { features().runModalAlert("Halvane", message, "Ok"); });
}

// Both callers, refusedKey and startDecoding37, post this only when the viewer was launched from
// the web.
void postCloseWebProgressWindow() {
  PropertyList info = PropertyList::dict();
  info.set("HostName", launchState().connectedHostName());
  platform::notify::DistributedCenter::shared().post("CloseWebProgressWindow", {}, info);
}

// The desktop name that follows authentication in both set-ups; nullopt ends the set-up.
std::optional<std::string> readDesktopName(setup::SetupReader& in) {
  const auto nameLength = in.readU32();
  // This tests whether the four bytes arrived, not their value: a length of 0 is still a value and
  // goes on to readText.
  if (!nameLength)
    return std::nullopt;
  // The limit goes in with the length, so an oversized claim by the host comes back as TooLong.
  // That case alone is logged; other failures end the set-up quietly.
  const auto name = in.readText(*nameLength, setup::kMaxDesktopNameLength);
  if (name.status == setup::SetupReader::Status::TooLong) {
    HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                          ") : desktop name length " + std::to_string(*nameLength) +
                                          " above the limit");
    return std::nullopt;
  }
  if (name.status != setup::SetupReader::Status::Ok)
    return std::nullopt;
  return name.text;
}

// For example, 1920 and 1080 give "1920 X 1080", the form stored under "Primary" by both set-ups.
std::string sizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " X " + std::to_string(height);
}
}  // namespace

// Each step depends on the one before it: the host's version must be read before ours is sent,
// because the reply is built from it, and both must be done before the set-up kind is chosen. A
// failed step returns false at once; after that the result is whatever the chosen set-up returns.
bool HLVViewerConnectionManager::doConnectionEstablishmentProcess() {
  auto& state = launchState();
  const auto reader = readNWriter();
  HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
  dataRate_ = 0;
  updateQualityToHost_ = false;

  auto& soundMaker = HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();
  setWsSoundConnectionmaker(&soundMaker);
  const bool lanLink = soundMaker.connectionType() == HLVWSSoundConnectionMaker::kSessionLan;
  if (lanLink) {
    HLVLogger::instanceViewer().logString("Viewer:Sound:Start(LAN)");
    // The callable is copied out and captured by value, so the thread keeps its own copy for as
    // long as it runs.
    if (auto sound = bodies_.get().startConnectionFromSoundForViewer) {
      startOneShot("soundConnection", [sound](std::stop_token stop) { sound(stop, false); });
    } else {
      logViewer("sound channel not started: no sound channel installed");
    }
    // On a LAN link this is called whether or not a sound body was installed, and before the
    // opening byte goes out.
    sendConnectionType();
  }
  if (!reader)
    return false;

  if (!sendInitialData()) {
    logViewer("HLVViewer: send intial data Fail");
    return false;
  }
  const int version = readHostProtocolVersion();
  // The value is a success flag of 1 or 0, not a version number; the version itself is kept in the
  // shared connected host.
  if (version <= 0) {
    logViewer("HLVViewer: read host protocol version Fail");
    return false;
  }
  if (sendViewerProtocolVersion() <= 0) {
    logViewer("send viewer protocol version Fail");
    return false;
  }
  // Done only once both version texts have gone through, so a link that fails earlier leaves the
  // previous screen view alone.
  clearPreviousScreenView();
  reader->setSocketToHandleEAGain();

  const std::string key = state.v_hostKey();
  // The count is taken on keyCharacters' result, the same form authenticateViewer encodes. A count
  // of 15 passes quietly; 16 raises the alert.
  if (setup::keyCharacters(key).size() >= 16) {
    modalAlert("key can not be more than 15 characters");
  }
  // The two set-ups read the host's data in different layouts and orders, so the wrong choice here
  // would misread everything after the challenge.
  if (isExtendedSetupSupported()) {
    isExtended_ = true;
    return startDecoding37(key);
  }
  isExtended_ = false;
  return startDecoding(key);
}

// The byte sent is the character '2', not the number 2. If writeMessage never runs the lambda,
// written stays 0 and the step counts as failed.
bool HLVViewerConnectionManager::sendInitialData() {
  const std::uint8_t opening = '2';
  std::int32_t written = 0;
  writeMessage(
      [&](HLVSocketReader& reader) { written = reader.writeExactForData(&opening, 1, false); });
  return written > 0;
}

int HLVViewerConnectionManager::readHostProtocolVersion() {
  const auto reader = readNWriter();
  if (!reader)
    return 0;
  setup::SetupReader in(*reader);
  const auto version = in.readProtocolVersion();
  if (!version)
    return 0;
  // sendViewerProtocolVersion takes its major and default minor from here, so this has to be
  // stored before that call.
  HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(version->major, version->minor);
  updateRequired_ = setup::updateRequiredFor(*version);
  return 1;
}

// Answers with the host's own major number and picks the minor: 39 when packet acknowledgement and
// the newer implementation both apply, 35 when only acknowledgement does, otherwise the host's
// minor unchanged. Returns the written count, so 0 or less means failure.
int HLVViewerConnectionManager::sendViewerProtocolVersion() {
  isNeedToSendACK_ = isVideoPacketAckNeedToSentUpdate();
  // Set before the minor is chosen, because the choice below reads this member.
  isVTRequired_ = isHostCompatibleWithViewerForNewImplementation();
  viewerOsNumber_ = isViewerLessThanTen();

  const auto& host = HLVConnectedHost::sharedHLVConnectedHost();
  const int major = host.hostMajorVersion();
  int minor = host.hostMinorVersion();
  if (isVideoPacketAckNeedToSent() && isVTRequired_) {
    minor = 39;
  } else if (isVideoPacketAckNeedToSent()) {
    minor = 35;
  }
  logViewer("sending protocol is major is " + std::to_string(major) + " and minor is " +
            std::to_string(minor));
  const auto text = setup::formatProtocolVersion(major, minor);
  std::int32_t written = 0;
  writeMessage([&](HLVSocketReader& reader) {
    written = reader.writeExactForData(text.data(), static_cast<std::int32_t>(text.size()), false);
  });
  return written;
}

// Reads a 32-bit challenge, sends the key encoded with it, then reads a 32-bit result. It returns
// -1 when any read or write fails, so callers can tell a lost link from a refusal; 0 is what
// answerHostKey takes as accepted.
int HLVViewerConnectionManager::authenticateViewer(HLVSocketReader& reader,
                                                   const std::string& hostKey) {
  // This timeout stays on the reader after the challenge, until the chosen set-up replaces it with
  // its own.
  reader.setSocketTimeOut(12);
  setup::SetupReader in(reader);
  const auto challenge = in.readU32();
  if (!challenge)
    return -1;
  const auto answer = setup::encodeHostKey(setup::keyCharacters(hostKey), *challenge);
  std::int32_t written = 0;
  {
    // The lock covers only the write. It is released before the wait for the result, so other
    // senders aren't held up while the host decides.
    std::lock_guard lock(reader.messageLock());
    written =
        reader.writeExactForData(answer.data(), static_cast<std::int32_t>(answer.size()), false);
  }
  if (written <= 0)
    return -1;
  const auto result = in.readU32();
  if (!result)
    return -1;
  return setup::mapAuthResult(*result);
}

void HLVViewerConnectionManager::clearPreviousScreenView() {
  if (launchState().isReconnectionStart()) {
    // The recording state is read now and carried in the lambda, since the main-thread work runs
    // later. A missing delegate counts as not recording.
    auto* delegate = viewerAppDelegate();
    const bool recording = delegate && delegate->startRecording();
    onMainLater([this, recording] {
      removeReconnectionBanner();
      features().clearScreenViewForNewConnection(true, recording);
    });
  } else {
    onMainLater([] { features().clearScreenViewForNewConnection(false, false); });
  }
}

// Under instant access the progress notice carries the user name instead of the host name. The "0"
// marks success here, where refusedKey posts "2" for its failures.
void HLVViewerConnectionManager::postConnected() {
  auto& state = launchState();
  const std::string name = state.isInstantAccess() ? state.userName() : state.connectedHostName();
  postStopProgress(name, "0", state.sessionType());
}

// Threads are cancelled and connections closed before reconnection is asked for, so the new
// attempt doesn't start beside the old session's work. The set-up then reports true, as a new
// attempt is already under way.
void HLVViewerConnectionManager::reconnectAfterFailedSetup() {
  cancelConnectionThreads();
  closeAllActiveConnection();
  onMain([this] { reconnectionOnFailedNegotitaton(); });
}

// Sorts a non-zero challenge result. It returns true when the link is being made again or the user
// is asked for another key, and false when the session ends through terminate.
bool HLVViewerConnectionManager::refusedKey(int result, bool extended) {
  if (result < 0) {
    // The link failed during the challenge: the host refused nothing, so the saved key is
    // kept and no attempt is counted; the link is made again.
    logViewer("link lost during the key challenge");
    reconnectAfterFailedSetup();
    return true;
  }
  auto& state = launchState();
  auto* delegate = viewerAppDelegate();
  const std::string machineId = state.connectedHostMachineId();
  if (extended) {
    // The saved key is dropped on every refusal in the extended set-up, before the attempt count
    // or the result code is looked at.
    features().removeSavedPersonalKeyOnFailure(machineId);
    if (state.isViewerLaunchedFromWeb())
      postCloseWebProgressWindow();
  }
  auto terminate = [delegate] {
    if (delegate) {
      delegate->terminateApplication();
    } else {
      exitProcess(0);
    }
  };
  // The count is a member, so it carries over between calls. The first and second refusals go on
  // to the result code below; the third ends the session whatever the code is.
  if (++attempts_ >= 3) {
    modalAlert(
        "You have exceeded the number of attempts for this session. Please try again after 2 "
        "minutes");
    HLVLogger::instance().logString("calling exceed limit");
    state.setIsLimitExceed(true);
    postStopProgress(state.connectedHostName(), "2", state.sessionType());
    if (delegate)
      delegate->sendMsgToHost();
    terminate();
    return false;
  }
  if (result == 2) {
    onMain([] { features().renterHostKey("Enter Personal Key"); });
  } else if (result == 1) {
    onMain([] { features().renterHostKey("Enter Valid Personal Key"); });
  } else if (result == 3 && extended) {
    // Result 3 ends the session at once, even on a first attempt, and only in the extended set-up.
    // In the older one the same code falls to the last branch and reconnects.
    features().removeSavedWindowsCredentialsOnFailure(machineId);
    postStopProgressViewerOrPlain(state.connectedHostName(), "2", state.sessionType());
    modalAlert("Invalid username or password");
    HLVLogger::instance().logString("Win-System authentication failed");
    terminate();
    return false;
  } else {
    reconnectAfterFailedSetup();
  }
  return true;
}

// Reads and applies the monitor text, then starts the session. It returns nothing because a
// failure has already started a reconnection, so startDecoding37 reports true either way.
void HLVViewerConnectionManager::readExtendedLayout(setup::SetupReader& in,
                                                    std::uint32_t monitorLength) {
  auto& state = launchState();
  const auto text = in.readText(monitorLength, setup::kMaxMonitorTextLength);
  // An unreadable text and a malformed one both become nullopt, so a single failure path serves
  // both, and no session state is changed before the text has parsed.
  const auto layout = text.status == setup::SetupReader::Status::Ok
                          ? setup::parseMonitorText(text.text)
                          : std::nullopt;
  if (!layout) {
    logViewer("monitor text unreadable or malformed");
    reconnectAfterFailedSetup();
    return;
  }
  currentMonitor_ = layout->currentMonitor;
  // The delta is optional in the text, so the key is left out when absent; code reading
  // sizeDictionary_ can't count on finding it after an extended set-up.
  auto sizes = PropertyList::dict();
  if (layout->delta)
    sizes.set("monitor1Delta", PropertyList::integer(*layout->delta));

  if (auto flush = bodies_.get().flushDisplayLayer)
    flush();
  onMain([] {
    features().closeAllWindowAndRemoveFromSuperView();
    features().relaseAllWindowList();
  });
  sizes.set("monitor1width", PropertyList::integer(layout->width));
  sizes.set("monitor1height", PropertyList::integer(layout->height));
  sizeDictionary_.set(sizes);
  // startSession reads the current width and height back from the launch state, so they must be
  // set before it is called.
  state.setCurrentWidth(layout->width);
  state.setCurrentHeight(layout->height);
  state.setScaleFitWidth(layout->width);
  state.setScaleFitHeight(layout->height);
  if (auto* delegate = viewerAppDelegate()) {
    delegate->setConnectionInfoValue("Primary", sizeText(layout->width, layout->height));
  }

  numberOfMonitors_ = layout->numberOfMonitors;
  if (layout->numberOfMonitors > 1) {
    platform::notify::DistributedCenter::shared().post("MultipleMonitorPresent");
  }
  features().setHostDimensionIntoStructNew(layout->resolutions);
  features().setHostMonitorIntoStruct(layout->numberOfMonitors, true, isSupportForSplitView());
  // Queued after the resolutions and monitor count have been handed over, so the menu and toolbar
  // work comes after them.
  onMainLater([] {
    auto& f = features();
    f.addSubMenuFor();
    f.addSubMenuForMonitors();
    f.changeMonitorIcon();
    f.changeVieweForSideBar();
    f.enableToolbarButtonsForReconnection();
  });
  startSession(true);
}

// nullopt means the key was accepted and the set-up goes on; a value means it is over and is what
// the caller returns. An empty key only brings up the prompt and returns false, with no challenge
// read.
std::optional<bool> HLVViewerConnectionManager::answerHostKey(const std::string& hostKey,
                                                              bool extended) {
  const auto reader = readNWriter();
  if (!reader)
    return false;
  if (hostKey.empty()) {
    onMain([] { features().renterHostKey(""); });
    return false;
  }
  const int result = authenticateViewer(*reader, hostKey);
  logViewer("Authentication completed Result " + std::to_string(result));
  if (result != 0)
    return refusedKey(result, extended);
  return std::nullopt;
}

// After the challenge the host sends the desktop name, then the monitor text's length, then the
// text itself. These reads must keep that order, because each one starts where the last stopped.
bool HLVViewerConnectionManager::startDecoding37(const std::string& hostKey) {
  auto& state = launchState();
  if (const auto ended = answerHostKey(hostKey, true))
    return *ended;
  const auto reader = readNWriter();

  // Reached only after the host accepted the key, so a refused key is never saved by this path.
  features().saveThePersonalKeyOfHostWithMachineID(state.connectedHostMachineId(), hostKey);
  HLVUserAccountManger::sharedHLVUserAccountManger().saveHostName(connectedHostDesc(), hostKey,
                                                                  loggedInUseName());
  onMainLater([this] { startRelayPinger(); });
  logViewer("startDecoding37");
  onMainLater([] { features().closeDelegateWindow(); });
  const bool lanLink =
      HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().connectionType() ==
      HLVWSSoundConnectionMaker::kSessionLan;
  // Replaces the challenge's timeout of 12: a LAN link keeps 12, other links get 30.
  reader->setSocketTimeOut(lanLink ? 12 : 30);
  state.setIsInSession(true);

  setup::SetupReader in(*reader);
  const auto name = readDesktopName(in);
  if (!name)
    return false;
  hostDesktopName_.set(*name);
  logViewer("DesktopName " + *name);

  const auto monitorLength = in.readU32();
  // Posted before the length is checked, so the web progress window is told to close even when the
  // layout then fails.
  if (state.isViewerLaunchedFromWeb())
    postCloseWebProgressWindow();
  // A length equal to the limit is accepted, and 0 also passes here, leaving readExtendedLayout to
  // judge the empty text. Only a length that was read but is too large is logged.
  if (!monitorLength || *monitorLength > setup::kMaxMonitorTextLength) {
    if (monitorLength)
      logViewer("monitor text length " + std::to_string(*monitorLength) + " above the limit");
    reconnectAfterFailedSetup();
    return true;
  }

  // This check has to come before startSession, which clears the reconnection flag.
  if (state.isReconnectionStart() && state.ftConnection()) {
    HLVHelper::showAlert("Error", "Unable to transfer file. Try again");
    platform::notify::DistributedCenter::shared().post("ViewerCloseAfterReconnection");
  }
  // The listing socket stays open in one case only: the viewer was launched from the web and no
  // user is logged in.
  if (HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isUserLoggedIn() ||
      !state.isViewerLaunchedFromWeb()) {
    HLVLogger::instanceViewer().logString(
        "Close listing websocket called because it is not weblauncher viewer");
    closeListingWebSocket();
  } else {
    HLVLogger::instanceViewer().logString(
        "Close listing websocket not calling due to viewer launched from web");
  }
  postConnected();
  readExtendedLayout(in, *monitorLength);
  return true;
}

// The older host sends a fixed block for two monitors first, then the desktop name, then a
// resolution header with optional text. The name therefore comes after the layout, the reverse of
// startDecoding37.
bool HLVViewerConnectionManager::startDecoding(const std::string& hostKey) {
  auto& state = launchState();
  if (const auto ended = answerHostKey(hostKey, false))
    return *ended;
  const auto reader = readNWriter();

  HLVUserAccountManger::sharedHLVUserAccountManger().saveHostName(connectedHostDesc(), hostKey,
                                                                  loggedInUseName());
  onMainLater([this] { startRelayPinger(); });
  logViewer("startDecoding");
  onMainLater([] { features().closeDelegateWindow(); });
  reader->setSocketTimeOut(10);

  setup::SetupReader in(*reader);
  const auto block = in.readOlderMonitorBlock();
  if (!block) {
    reconnectAfterFailedSetup();
    return true;
  }
  // Tested while the reconnection flag still holds; startSession clears it at the end.
  if (state.isReconnectionStart() && state.ftConnection()) {
    HLVHelper::showAlert("Error", "Unable to transfer file. Try again");
    platform::notify::DistributedCenter::shared().post("ViewerCloseAfterReconnection");
  }
  HLVLogger::instanceViewer().logString(
      "Close listing websocket called because it is not weblauncher viewer");
  closeListingWebSocket();
  postConnected();

  auto sizes = PropertyList::dict();
  sizes.set("monitor1width", PropertyList::integer(block->width1));
  sizes.set("monitor1height", PropertyList::integer(block->height1));
  sizes.set("monitor1Delta", PropertyList::integer(block->delta1));
  sizes.set("monitor2width", PropertyList::integer(block->width2));
  sizes.set("monitor2height", PropertyList::integer(block->height2));
  sizes.set("monitor2Delta", PropertyList::integer(block->delta2));
  sizeDictionary_.set(sizes);
  state.setCurrentWidth(block->width1);
  state.setCurrentHeight(block->height1);
  state.setScaleFitWidth(block->width1);
  state.setScaleFitHeight(block->height1);
  state.setCurrentWidthForScreen2(block->width2);
  if (auto* delegate = viewerAppDelegate()) {
    delegate->setConnectionInfoValue("Primary", sizeText(block->width1, block->height1));
  }
  // A second monitor counts only if both widths are non-zero: 1920 and 1280 give 2, while 1920 and
  // 0 give 1.
  const int monitors = block->width1 != 0 && block->width2 != 0 ? 2 : 1;
  numberOfMonitors_ = monitors;
  features().setHostMonitorIntoStruct(monitors, false, isSupportForSplitView());
  onMain([sizes] { features().enableDisableSecMonitor(sizes); });
  onMainLater([] {
    features().addSubMenuForMonitors();
    features().changeVieweForSideBar();
  });

  state.setIsInSession(true);
  const auto name = readDesktopName(in);
  if (!name)
    return false;
  hostDesktopName_.set(*name);
  logViewer("DesktopName " + *name);

  const auto resolutionLength = in.readResolutionHeader();
  // A header that couldn't be read reconnects, but a length of 0 is valid: the text read is
  // skipped and an empty string is passed on.
  if (!resolutionLength) {
    reconnectAfterFailedSetup();
    return true;
  }
  // The older set-up always begins on monitor 1; the extended one takes the number from the
  // monitor text.
  currentMonitor_ = 1;
  std::string resolutions;
  if (*resolutionLength != 0) {
    if (*resolutionLength > setup::kMaxResolutionTextLength) {
      // The rest of the link cannot be trusted: reconnect instead of going on.
      logViewer("resolution text length " + std::to_string(*resolutionLength) + " above the limit");
      closeAllActiveConnection();
      // The flag is set before the reconnection view is requested, so the view and the next set-up
      // see this as a reconnection.
      state.setIsReconnectionStart(true);
      onMain([this] { reconnectionView(); });
      return true;
    }
    const auto text = in.readText(*resolutionLength, setup::kMaxResolutionTextLength);
    if (text.status != setup::SetupReader::Status::Ok) {
      reconnectAfterFailedSetup();
      return true;
    }
    resolutions = text.text;
  }
  features().setHostDimensionIntoStruct(resolutions);
  onMainLater([] { features().addSubMenuFor(); });
  setIsGotData(true);
  startSession(false);
  return true;
}

// The common end of both set-ups. The caller must have stored the current width and height and
// finished its reconnection checks, because this uses the sizes and clears the flag.
void HLVViewerConnectionManager::startSession(bool extended) {
  auto& state = launchState();
  auto displaySize = PropertyList::dict();
  // A size that was never set goes out as 0.
  displaySize.set("monitorwidth", PropertyList::integer(state.currentWidth().value_or(0)));
  displaySize.set("monitorheight", PropertyList::integer(state.currentHeight().value_or(0)));
  onMain([this, displaySize] { setDisplaySize(displaySize); });
  // Queued behind the size request, not waited for: the window's first showing runs on the
  // main thread meanwhile, and the reader starts on the first frame alongside it.
  onMainLater([] { features().selectFasterSpeed(); });
  scaleToFit_ = true;
  isNeedSessionAlive_ = true;
  state.setIsReconnectionStart(false);

  // One copy is taken for the whole method, so every thread below starts from the same set of
  // bodies. A missing body is logged and skipped without stopping the rest.
  const auto bodies = bodies_.get();
  if (bodies.startTimers) {
    startNamedThread(sessionThread_, "sessionAlive", bodies.startTimers);
  } else {
    logViewer("sessionAlive not started: no session timers installed");
  }
  if (bodies.sendViewerNameToHost) {
    startOneShot("viewerName", [send = bodies.sendViewerNameToHost](std::stop_token) { send(); });
  } else {
    logViewer("viewer name not sent: no sender installed");
  }

  const auto viewerPrefs = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref();
  const std::string quality = viewerPrefs.displayQuality();
  // Each known setting turns on one of the three menu flags; any other text leaves the menu as it
  // was.
  if (quality == "Automatic") {
    onMainLater([] { features().setQualityMenuState(true, false, false); });
  } else if (quality == "Optimize Quality") {
    onMainLater([] { features().setQualityMenuState(false, true, false); });
  } else if (quality == "Optimize Speed") {
    onMainLater([] { features().setQualityMenuState(false, false, true); });
  }
  const auto lock = viewerPrefs.lockOnSessionEnd();
  // An absent preference and a stored 0 are treated alike: nothing is posted.
  if (lock && *lock != 0)
    platform::notify::LocalCenter::shared().post("LockOnSessionEnd");

  // exchange returns the old value, so only the first session starts the watch; later sessions and
  // reconnections see true and leave it alone.
  if (!pasteboardWatchStarted_.exchange(true)) {
    startNamedThread(pasteboardThread_, "pasteboardWatch",
                     [](std::stop_token stop) { features().launchPasteBoardCountWatch(stop); });
  }
  if (extended && isSoundCompatible())
    onMainLater([] { features().hideSoundButton(false); });
  auto* delegate = viewerAppDelegate();
  if (delegate && delegate->isEnabledSound()) {
    platform::notify::LocalCenter::shared().post("kHLVSoundPlayarStart");
  }
  if (extended)
    HLVHelper::updateLastReconnectionError();

  // Started last, when the set-up has finished its own reads from the link, so the two don't
  // compete for the same bytes.
  if (bodies.messageListener) {
    startNamedThread(startDecodeThread_, "startDecodeThread", bodies.messageListener);
  } else {
    logViewer("startDecodeThread not started: no message loop installed");
  }
}

}  // namespace session
