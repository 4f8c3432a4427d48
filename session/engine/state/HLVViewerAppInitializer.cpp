/*
 * Creates the shared launch state of the session and carries it from connecting to closing.
 * registerViewer hands the session's names and password to the connection manager, picks one of
 * two start calls and then keeps the manager for later. The window's delegate calls store the
 * frame and the full-screen flag, and pass sizes or the current monitor to that manager, skipping
 * this while none is set. windowShouldClose is the other end: it saves, notifies, marks the
 * launcher's list and ends the process, so any further closing work has to come before its last
 * call.
 */
#include "session/engine/state/HLVViewerAppInitializer.h"

#include <QWidget>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Pasteboard.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {
std::mutex gInstanceMutex;
std::unique_ptr<HLVViewerAppInitializer> gInstance;

using engine::viewerLog;
}  // namespace

HLVViewerAppInitializer& HLVViewerAppInitializer::sharedHLVViewerAppInitializer() {
  // The lock covers finding and creating the instance, not its use: callers work on the returned
  // reference after the lock is released.
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance)
    gInstance = std::make_unique<HLVViewerAppInitializer>();
  return *gInstance;
}

HLVViewerAppInitializer& engine::launchState() {
  return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
}

HLVViewerAppInitializer::FileTransferBar HLVViewerAppInitializer::fileTransferBar(
    const std::function<bool()>& launcherBars) const {
  // For a web launch the account's preferences are not consulted at all: the launcher's answer
  // decides, and an empty function counts as no bar. Otherwise only a "Sub User" without file
  // transfer permission is barred.
  if (isViewerLaunchedFromWeb())
    return launcherBars && launcherBars() ? FileTransferBar::Launcher : FileTransferBar::None;
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  return prefs.userType() == "Sub User" && !prefs.isFTAllowed() ? FileTransferBar::Account
                                                                : FileTransferBar::None;
}

std::string engine::hostLabel() {
  return "HLVViewer(" + launchState().hostNameForViewerLog() + ") : ";
}

void HLVViewerAppInitializer::resetForTests() {
  // The instance is destroyed under the lock, so nothing its destructor runs may ask for the
  // shared instance. References obtained earlier are invalid afterwards.
  std::lock_guard lock(gInstanceMutex);
  gInstance.reset();
}

HLVViewerAppInitializer::HLVViewerAppInitializer() = default;
HLVViewerAppInitializer::~HLVViewerAppInitializer() = default;

HLVSessionWindow* HLVViewerAppInitializer::hlvWindow() {
  // The first request builds the widget, so it has to come from the Qt interface thread.
  if (!window_)
    window_ = std::make_unique<HLVSessionWindow>();
  return window_.get();
}

QWidget* HLVViewerAppInitializer::hlvView() {
  return view_.data();
}

void HLVViewerAppInitializer::setHlvView(QWidget* view) {
  view_ = view;
}

std::string HLVViewerAppInitializer::sessionReportName() const {
  return isInstantAccess() ? userName() : connectedHostName();
}

std::int64_t HLVViewerAppInitializer::connectingHostVersion() const {
  return HLVUserPrefManager::integerFormatOfVersion(versionOfHost());
}

bool HLVViewerAppInitializer::checkIfGivenAppIsRunning(const std::string& appName) const {
  return platform::system::Workspace::shared().isApplicationRunning(appName);
}

void HLVViewerAppInitializer::ClearCustomDataFromPasteBoard() {
  auto& pasteboard = platform::ui::Pasteboard::general();
  // Looking at another program's copy means asking it, and it may never answer; and an offer
  // of host files that another session program made is that session's to withdraw.
  if (!pasteboard.holdsOwnContents())
    return;
  const auto items = pasteboard.itemTypes();
  // Exactly one item is expected. This also guards the front() call below against an empty list,
  // and a pasteboard with several items is left untouched.
  if (items.size() != 1)
    return;
  const auto& types = items.front();
  if (std::find(types.begin(), types.end(), kCustomPasteboardType) == types.end())
    return;
  pasteboard.clearContents();
}

void HLVViewerAppInitializer::registerViewer(HLVConnectionManagerLink& manager) {
  // What decides the way to connect depends on nothing the wait brings: read it (a
  // preference file and a scan of the running programs) inside the wait, not after it.
  const bool loggedIn = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isUserLoggedIn();
  const bool appRunning = checkIfGivenAppIsRunning("Halvane.app");

  auto& clock = platform::dispatch::Clock::shared();
  platform::dispatch::Clock::Duration wait = std::chrono::seconds(1);
  // The exchange takes the recorded start away, so its elapsed time is credited to one call only;
  // a later call finds kNoFirstWait and waits the full second unless a new start was recorded.
  if (const std::int64_t from = firstWaitFrom_.exchange(kNoFirstWait); from != kNoFirstWait) {
    const auto since = clock.elapsed() - platform::dispatch::Clock::Duration(from);
    // Time already spent counts towards the second: 300 ms since the recorded start leaves 700 ms
    // to sleep, and 1400 ms would give a negative rest, which becomes zero.
    wait = std::max(platform::dispatch::Clock::Duration::zero(), wait - since);
  }
  if (wait.count() > 0)
    clock.sleepFor(wait);
  // These are read after the sleep, so the manager gets the values as they stand then. They must
  // be set before either start call below.
  manager.setLoggedInUseName(userName());
  manager.setPassword(password());
  manager.setConnectedHostDesc(connectedHostName());
  manager.setHostPublicIP(hostPublicIP());

  const std::string withProxy = isHostUpdatedProxy();
  viewerLog("self.isHostUpdatedProxy:" + (withProxy.empty() ? std::string("(null)") : withProxy) +
            " isuserLogedIn:" + std::to_string(loggedIn) +
            " isweblauncher:" + std::to_string(isViewerLaunchedFromWeb()) +
            " [self checkIfGivenAppIsRunning:Halvane.app]:" + std::to_string(appRunning));

  if (isViewerLaunchedFromWeb()) {
    viewerLog("Viewer launched from web");
    // A web launch needs all three conditions for startConnectionFirstTime: with "withProxy" and a
    // logged-in user but no running Halvane.app, it still takes startConnection. A launch from
    // elsewhere looks at "withProxy" alone.
    if (loggedIn && withProxy == "withProxy" && appRunning) {
      viewerLog("new implementaion");
      manager.startConnectionFirstTime();
    } else {
      viewerLog("Not new implementaion");
      manager.startConnection();
    }
  } else {
    viewerLog("Viewer launched Not from web");
    if (withProxy == "withProxy") {
      viewerLog("HLVViewer : new implementaion");
      manager.startConnectionFirstTime();
    } else {
      viewerLog("HLVViewer : old implementaion");
      manager.startConnection();
    }
  }
  // The reference is set only after the start call has returned. Until then the window handlers
  // see the earlier value, and they skip their manager work when it is null.
  setConnectionManagerRef(&manager);
}

platform::store::PropertyList HLVViewerAppInitializer::sizeDictionary(bool fullScreen) const {
  auto dict = platform::store::PropertyList::dict();
  dict.set("isFullScreeen", platform::store::PropertyList::integer(fullScreen ? 1 : 0));
  // A size that has not been set is sent as 0, so the two keys are present in every dictionary.
  dict.set("monitorwidth", platform::store::PropertyList::integer(scaleFitWidth().value_or(0)));
  dict.set("monitorheight", platform::store::PropertyList::integer(scaleFitHeight().value_or(0)));
  return dict;
}

void HLVViewerAppInitializer::windowDidMove(const HLVRect& frame) {
  setWindowRect(frame);
}

void HLVViewerAppInitializer::windowDidChangeScreenProfile(const HLVRect& frame) {
  setWindowRect(frame);
  // Unlike leaving full screen, this only clears the flag; no size is sent to the manager.
  setIsFullScreen(false);
}

void HLVViewerAppInitializer::windowWillEnterFullScreen() {
  setIsFullScreen(true);
  // The sizes are captured now, but the manager is looked up when the queued block runs, so one
  // that was replaced or cleared in between is respected.
  auto dict = sizeDictionary(true);
  platform::dispatch::MainQueue::shared().async([this, dict] {
    if (auto* m = connectionManagerRef())
      m->setDisplaySize(dict);
  });
}

void HLVViewerAppInitializer::windowDidEnterFullScreen() {
  setIsFullScreen(true);
}

void HLVViewerAppInitializer::windowDidExitFullScreen() {
  setIsFullScreen(false);
  auto dict = sizeDictionary(false);
  platform::dispatch::MainQueue::shared().async([this, dict] {
    auto* m = connectionManagerRef();
    if (!m)
      return;
    // Leaving full screen has two outcomes: a manager set to the original size receives the
    // dictionary as the original window size, any other as a display size.
    if (m->isOrignalSizeDisplaySet()) {
      m->setOriginalWindowSize(dict);
    } else {
      m->setDisplaySize(dict);
    }
  });
}

void HLVViewerAppInitializer::windowDidBecomeKey(int viewScreenNumber) {
  auto* m = connectionManagerRef();
  // Without split screen, or when the view's monitor is already current, the manager is left
  // alone, so repeated activation does not set the same monitor again.
  if (m && m->isSplitScreenEnabled() && m->currentMonitor() != viewScreenNumber) {
    m->setCurrentMonitor(viewScreenNumber);
  }
}

// The proposed options are ignored; the result is the fixed sum 2 + 4 + 1024 + 2048 = 3078.
int HLVViewerAppInitializer::windowWillUseFullScreenPresentationOptions(int /*proposed*/) {
  // Auto-hide dock (2), auto-hide menu bar (4), full screen (1024), auto-hide toolbar (2048).
  return 2 | 4 | 1024 | 2048;
}

void HLVViewerAppInitializer::markSessionClosedForWebLauncher() {
  markWebLauncherSessionClosed(connectedHostMachineId());
}

void HLVViewerAppInitializer::markWebLauncherSessionClosed(const std::string& machineId) {
  // An empty id is no session of the launcher's; a list that cannot be read stays as it is.
  if (machineId.empty())
    return;
  const std::string path =
      platform::Paths::resolve(platform::Paths::home() + "/Library/HLVWebLauncher/viewrlist.plist");
  platform::store::PlistFile file(path, 0600);
  // Asked before the update, which may create the file; the log line below uses it to tell
  // "status1:" from "status:".
  const bool existed = file.exists();
  // Filled inside the update for the log. If the callback does not run, the log shows an empty
  // dictionary.
  platform::store::PropertyList shown = platform::store::PropertyList::dict();
  const auto result = file.update([&](platform::store::PropertyList& root) {
    root.set(machineId, std::string("0"));
    shown = root;
    return true;
  });
  const bool written = result == platform::store::PlistFile::UpdateResult::Written;
  viewerLog("dict:" + shown.debugDescription());
  viewerLog(std::string(existed ? "status1:" : "status:") + (written ? "1" : "0"));
}

void HLVViewerAppInitializer::windowShouldClose() {
  // Tests window_ directly because hlvWindow() would create a window just to close it. The frame
  // is stored first, so the steps below see the final position.
  if (window_)
    setWindowRect(HLVWindowFrame::frameOf(*window_));
  auto& features = HLVFeatureServices::shared();
  auto* delegate = viewerAppDelegate();
  if (delegate && delegate->splitScreenSelected() == 9999)
    features.saveWindowCoordinates();
  if (delegate && delegate->startRecording())
    features.stopRecording();
  features.ClearCustomDataFromPasteBoard();
  if (delegate)
    delegate->sendMsgToHost();

  auto& center = platform::notify::DistributedCenter::shared();
  if (ftConnection())
    center.post(names::kViewerCloseAfterReconnection);
  // The type given here also picks the notification name: "1" leads to
  // stopProgressForInstantAccess, while "2" leads to the viewer or plain name.
  postStopProgress(sessionReportName(), "4", isInstantAccess() ? "1" : "2");
  center.post(names::kSoundPlayerQuit);
  if (isInstantAccess())
    center.post(names::kInstantAccessOnce);
  markSessionClosedForWebLauncher();
  // Posted notifications are flushed in here before the process leaves without running static
  // destructors. Control comes back only when a test hook is installed.
  exitProcess(0);
}

}  // namespace session
