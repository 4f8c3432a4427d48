// How the application delegate ends a session: the closing byte to the host, the restart
// of the connection when a reconnection begins, and the termination report that tells the
// main program how the session ended.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
using engine::launchState;

using engine::hostLabel;
}  // namespace

void HLVVAppDelegate::sendMsgToHost() {
  // What the user recorded is kept before the host is told: the movie's stop belongs to
  // the main thread, whose captures it ends.
  if (platform::dispatch::MainQueue::shared().isMainThread() && startRecording_.exchange(false))
    HLVFeatureServices::shared().stopRecording();
  HLVViewerConnectionManager* manager = connectionManager_
                                            ? connectionManager_.get()
                                            : HLVViewerConnectionManager::SharedController();
  if (!manager || !manager->readNWriter())
    return;
  // The host reads the byte as the session's end: a second one would reach whatever reads
  // the link next.
  if (closingByteSent_.exchange(true))
    return;
  // Written straight, not through the send queue, behind what the link's writer already
  // holds (a chat's close notice). The process ends next, so this waits until the byte is
  // out, but only kLastMessageWait: a link that cannot take it by then is shut down, and
  // the session ends all the same.
  manager->writeDirectAndWait({{123}}, kLastMessageWait);
  logViewer(hostLabel() + "send Msg To Host");
  logViewer(hostLabel() + "Connection Closed");
}

void HLVVAppDelegate::reconnectionStart() {
  logViewer(hostLabel() + "reconnection Start");
  HLVViewerConnectionManager* manager = connectionManager_
                                            ? connectionManager_.get()
                                            : HLVViewerConnectionManager::SharedController();
  if (manager)
    manager->startRegisterViewerThread();
  platform::dispatch::Clock::shared().sleepFor(std::chrono::seconds(3));
  if (isEnabledSound_)
    platform::notify::DistributedCenter::shared().post(names::kSoundPlayerQuit);
}

void HLVVAppDelegate::applicationWillTerminate() {
  auto& state = launchState();
  logViewer(hostLabel() + "applicationWillTerminate");
  sendMsgToHost();  // the recording's stop too
  if (state.isViewerLaunchedFromWeb()) {
    const std::string machineId = state.connectedHostMachineId();
    resetViewerPlistFileForwebLaunchForMachineId(machineId.empty() ? connectedMachineIdForWeb()
                                                                   : machineId);
  }
  auto& features = HLVFeatureServices::shared();
  features.ClearCustomDataFromPasteBoard();

  auto& center = platform::notify::DistributedCenter::shared();
  if (!state.isLimitExceed() && !state.isViewerClosed() && !state.isInSession()) {
    postStopProgress(state.sessionReportName(), "1", state.sessionType());
  } else if (state.isInSession()) {
    postStopProgress(state.sessionReportName(), "3", state.sessionType());
    if (state.ftConnection())
      center.post(names::kViewerCloseAfterReconnection);
  }
  center.post(names::kSoundPlayerQuit);
  center.post("CONNECTING_ROW");
}

void HLVVAppDelegate::terminateApplication() {
  // The report and the closing byte touch the window state and the pasteboard, which
  // belong to the main thread; a path or reader thread that gives up only asks for it and
  // returns, so that nothing waits on a thread the main thread may be joining.
  auto terminate = [this] {
    applicationWillTerminate();
    if (auto* manager = connectionManager_ ? connectionManager_.get()
                                           : HLVViewerConnectionManager::SharedController())
      manager->endLinkWriter();
    exitProcess(0);
  };
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread()) {
    terminate();
  } else {
    main.async(std::move(terminate));
  }
}

}  // namespace session
