// Teardown of the session link, the retry after a failed attempt, the reconnection of a
// running session, and the reports to the main program when a session cannot go on.
//
// The waits of a teardown run on the reconnection worker, never on the main thread; the
// threads that read or wait on the link are stopped, woken and joined before its socket
// is closed.
#include <sys/socket.h>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <cstdio>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/connection/HLVViewerWebSockBroker.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
using namespace std::chrono_literals;

using engine::features;
using engine::launchState;

void sleepFor(platform::dispatch::Clock::Duration d) {
  platform::dispatch::Clock::shared().sleepFor(d);
}

using engine::onMainLater;

constexpr const char* kUnableToConnect =
    "Unable to establish connection to remote machine,try after some time";

// Wakes a thread blocked on the direct link; the descriptor stays open until nobody
// reads it any more. The relay reader has no descriptor of its own (0).
void shutdownLink(const std::shared_ptr<HLVSocketReader>& reader) {
  if (reader && reader->socketFD() > 0)
    ::shutdown(reader->socketFD(), SHUT_RDWR);
}
}  // namespace

void HLVViewerConnectionManager::stopAndJoinSessionThreads() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    for (std::jthread* t :
         {&startDecodeThread_, &sessionThread_, &connectionThread_, &firstConnectionThread_}) {
      t->request_stop();
      threads.push_back(std::move(*t));
    }
    for (auto& t : oneShotThreads_) {
      t.request_stop();
      threads.push_back(std::move(t));
    }
    oneShotThreads_.clear();
  }
  shutdownLink(readNWriter());
  // The messages written straight end with the link they were meant for.
  endLinkWriter();
  for (auto& t : threads)
    retire(std::move(t));
}

void HLVViewerConnectionManager::closeAllActiveConnection() {
  {
    std::lock_guard lock(threadsMutex_);
    startDecodeThread_.request_stop();
  }
  isNeedSessionAlive_ = false;
  auto* delegate = viewerAppDelegate();
  if (delegate && delegate->ConnectionType() == 100)
    stopConnectionProcess();
}

void HLVViewerConnectionManager::reconnectionOnFailedNegotitaton() {
  cancelConnectionThreads();
  std::printf("reconnectionOnFailedNegotitaton\n");
  reconnectionQueue_->async([this] {
    sleepFor(4s);
    // The relay link is stopped by its maker; that also wakes whoever reads it.
    resetConnectionMakers();
    stopAndJoinSessionThreads();
    setConnection(nullptr);
    if (const auto reader = readNWriter())
      reader->closeSocket();
    isNeedSessionAlive_ = false;
    isUpdateNeeded_ = false;
    for (auto id : localObservers_)
      platform::notify::LocalCenter::shared().removeObserver(id);
    localObservers_.clear();
    if (auto* delegate = viewerAppDelegate())
      delegate->reconnectionStart();
  });
}

void HLVViewerConnectionManager::reconnectionView() {
  auto& f = features();
  f.closeHealthCheckWindow();
  f.resetScreenViewBaseOrigin();
  if (auto* delegate = viewerAppDelegate())
    delegate->setSplitScreenSelected(0);
  f.refreshSoundButtonImage();

  reconnectionQueue_->async([this] {
    sleepFor(5s);
    std::printf("Reconnection starts\n");
    logViewer("reconnection start");
    {
      std::lock_guard lock(threadsMutex_);
      startDecodeThread_.request_stop();
      firstConnectionThread_.request_stop();
      connectionThread_.request_stop();
    }
    setConnection(nullptr);
    // Wake the reader: the direct link by a shutdown, the relay by stopping its maker.
    shutdownLink(readNWriter());
    resetConnectionMakers();
    resetSoundConnectionMaker();
    sleepFor(2s);
    stopAndJoinSessionThreads();
    if (const auto reader = readNWriter())
      reader->closeSocket();
    isNeedSessionAlive_ = false;
    isUpdateNeeded_ = false;
    // After the resets, which stop the pinging, so that the next session pings again.
    setMakersKeepPinging();
    for (auto id : localObservers_)
      platform::notify::LocalCenter::shared().removeObserver(id);
    localObservers_.clear();
    if (auto invalidate = bodies_.get().invalidateAllEvents)
      invalidate();
    setIsGotData(false);
    onMainLater([this] { showReconnectionBanner(); });

    launchState().setInactivityTimeCounter(0);
    isInactiveDisplay_ = false;
    onMainLater([] {
      features().resetMenuItemStatesForReconnection();
      features().disableToolbarButtonsNeedingConnection();
      features().closeChatWindow();
    });
    if (auto* delegate = viewerAppDelegate())
      delegate->reconnectionStart();
    logViewer("reconnection end");
    frameDecoderCount_ = 0;
  });
}

void HLVViewerConnectionManager::waitForReconnectionWork() {
  reconnectionQueue_->drain();
}

void HLVViewerConnectionManager::stopConnectionProcess() {
  if (const auto c = connection())
    c->stopConnectionProcess();
}

void HLVViewerConnectionManager::resetConnectionMakers() {
  if (auto* maker = wssConnectionmaker()) {
    maker->resetConnectionMakerOfWebSock();
    maker->setIsWebConnected(false);
  }
}

void HLVViewerConnectionManager::resetSoundConnectionMaker() {
  if (auto* maker = wsSoundConnectionmaker()) {
    maker->resetConnectionMakerOfWebSock();
    maker->setIsWebConnected(false);
  }
}

void HLVViewerConnectionManager::setMakersKeepPinging() {
  if (auto* maker = wssConnectionmaker())
    maker->setIsKeepPingingWebSocket(true);
}

void HLVViewerConnectionManager::startRelayPinger() {
  if (auto* maker = wssConnectionmaker())
    maker->startPinger();
}

void HLVViewerConnectionManager::closeListingWebSocket() {
  HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker().closeWebSocket();
}

void HLVViewerConnectionManager::showReconnectionBanner() {
  removeReconnectionBanner();
  HLVSessionWindow* window = launchState().hlvWindow();
  QWidget* view = launchState().hlvView();
  if (!window || !view) {
    logViewer("reconnection banner not shown: no screen view");
    return;
  }
  const QRect frame = window->frameGeometry();
  std::printf("Reconnecting layer rect :{{%d, %d}, {%d, %d}}\n", frame.x(), frame.y(),
              frame.width(), frame.height());
  auto* banner = new QLabel(QStringLiteral("Reconnecting to remote computer..."), view);
  banner->setObjectName(QStringLiteral("reconnectionTextLayer"));
  banner->setAlignment(Qt::AlignCenter);
  banner->setFont(QFont(QStringLiteral("Arial Black"), 14));
  banner->setStyleSheet(QStringLiteral("background-color: red; color: white;"));
  // The text's 30 points sit at the bottom of the 40-point red band.
  banner->setContentsMargins(0, 10, 0, 0);
  // 70 points below the window's top edge on a bottom-up screen is 30 from the top here.
  banner->setGeometry(frame.width() / 2 - 150, 30, 300, 40);
  banner->raise();
  banner->show();
  banner_ = banner;
  view->update();
}

void HLVViewerConnectionManager::removeReconnectionBanner() {
  delete banner_.data();
  banner_ = nullptr;
}

void HLVViewerConnectionManager::postFailureReport(const std::string& id) {
  auto& state = launchState();
  auto& center = platform::notify::DistributedCenter::shared();
  postStopProgress(state.connectedHostName(), id, state.sessionType());
  if (state.isInstantAccess())
    return;
  center.post(state.isOrdane() ? "UNABLE_TO_CONNECT_Viewer" : "UNABLE_TO_CONNECT");
}

void HLVViewerConnectionManager::stopProgressForConnection() {
  std::printf("trying reconnection due to internet disconnectivity\n");
  auto& state = launchState();
  if (!state.isReconnectionStart()) {
    postFailureReport("1");
    return;
  }
  platform::dispatch::MainQueue::shared().sync(
      [] { features().runModalAlert("Halvane", kUnableToConnect, "Ok"); });
  HLVLogger::instance().logString(kUnableToConnect);
  // The main program keeps the host's row busy until it hears how the session ended.
  postStopProgressViewerOrPlain(state.connectedHostName(), "3", state.sessionType());
}

void HLVViewerConnectionManager::reportConnectionGiveUp() {
  auto& state = launchState();
  if (state.isReconnectionStart()) {
    if (state.ftConnection()) {
      HLVHelper::showAlert("Error", "Unable to transfer file. Try again");
      platform::notify::DistributedCenter::shared().post("ViewerCloseAfterReconnection");
    }
    platform::dispatch::MainQueue::shared().sync(
        [] { features().runModalAlert("Halvane", kUnableToConnect, "Ok"); });
    postStopProgressViewerOrPlain(state.connectedHostName(), "3", state.sessionType());
    return;
  }
  postStopProgress(state.connectedHostName(), "1", state.sessionType());
}

void HLVViewerConnectionManager::disconnectSession() {
  auto& state = launchState();
  auto& center = platform::notify::DistributedCenter::shared();
  auto* delegate = viewerAppDelegate();
  if (delegate && delegate->startRecording())
    features().stopRecording();
  if (delegate)
    delegate->sendMsgToHost();
  if (state.ftConnection()) {
    std::printf("closing FT\n");
    center.post("ViewerCloseAfterReconnection");
  }
  postStopProgressViewerOrPlain(state.sessionReportName(), "4",
                                state.isInstantAccess() ? "1" : "2");
  center.post(names::kSoundPlayerQuit);
  if (state.isInstantAccess())
    center.post(names::kInstantAccessOnce);
  if (delegate) {
    delegate->terminateApplication();
  } else {
    exitProcess(0);
  }
}

void HLVViewerConnectionManager::doFreeContext() {
  logViewer("doFreeContext:START");
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") :doFreeContext:END");
}

// Both from the main thread (the monitor menus, the chat action): the link's writer sends
// them, so that neither waits on the link.
void HLVViewerConnectionManager::switchingBetweenMonitors(int monitor) {
  const auto n = static_cast<std::uint16_t>(monitor);
  writeDirect(HLVLinkWriter::typed(10, {10, 0, std::uint8_t(n >> 8), std::uint8_t(n),
                                        std::uint8_t(n >> 8), std::uint8_t(n)}));
  if (isSupportForSplitView() && currentMonitor_ == 0) {
    std::printf("request dimensions\n");
    writeDirect({{20}});
  }
}

void HLVViewerConnectionManager::sendChatMessage() {
  writeDirect(HLVLinkWriter::typed(11, {0x0B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

void HLVViewerConnectionManager::startRecording() {
  auto* delegate = viewerAppDelegate();
  if (delegate && delegate->startRecording())
    features().startRecording();
}

}  // namespace session
