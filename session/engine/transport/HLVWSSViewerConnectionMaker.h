#pragma once
// The relay connection maker: opens the session's relay WebSocket to the proxy named by
// the connection path, reads the proxy's greeting, and keeps a second "ping" WebSocket to
// the same proxy open for the life of the session. One shared instance serves every
// attempt and reconnection.
//
// Threads: "webSocketConnectionThread" for each attempt (with a connect thread of its
// own) and the ping thread. All are owned and joined, and every one of them can be
// stopped at any point (connect, greeting, delay), so that a join never waits for the
// network: a new attempt stops and joins the previous one, startPinger() stops and joins
// the previous ping thread, and the destructor stops and joins everything.
// resetConnectionMakerOfWebSock() only stops (it runs on the main thread).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/HLVWSSViewerConnection.h"
#include "session/engine/transport/WebSocketInterface.h"

namespace session {

class HLVWSSViewerConnectionMaker {
 public:
  static constexpr platform::dispatch::Clock::Duration kConnectWait{10000};
  static constexpr platform::dispatch::Clock::Duration kErrorPause{2000};
  static constexpr platform::dispatch::Clock::Duration kPingDelay{1000};
  // A proxy that takes the link but says nothing is given up after this long.
  static constexpr std::chrono::seconds kGreetingWait{20};
  static constexpr std::int32_t kGreetingLength = 86;
  static constexpr std::int32_t kPingGreetingLength = 88;

  static HLVWSSViewerConnectionMaker& sharedHLVWSSViewerConnectionMaker();
  // Tests: stops and joins the shared maker's threads and starts over with a fresh one.
  static void resetForTests();

  HLVWSSViewerConnectionMaker();
  ~HLVWSSViewerConnectionMaker();
  HLVWSSViewerConnectionMaker(const HLVWSSViewerConnectionMaker&) = delete;
  HLVWSSViewerConnectionMaker& operator=(const HLVWSSViewerConnectionMaker&) = delete;

  // The URLs of the next attempt. They carry the viewer token: never logged unredacted.
  void setSocketUrl(std::string url);
  std::string socketUrl() const;
  void setSocketUrlForPing(std::string url);
  std::string socketUrlForPing() const;
  void setHostDescriptionFromViewer(std::string hostDesc);
  std::string hostDescriptionFromViewer() const;

  // Starts one relay attempt on "webSocketConnectionThread" and returns at once, once the
  // previous attempt has been stopped and joined.
  void startWebSocketListener();
  // Stops the attempt under way, if any (its connect or its wait for the greeting); a
  // link already handed out is left alone. Any thread; never waits.
  void stopWebSocketAttempt();
  // Set once the proxy has said the host is connected; polled by the connection path.
  bool isWebConnected() const { return isWebConnected_; }
  void setIsWebConnected(bool v) { isWebConnected_ = v; }
  bool isKeepPingingWebSocket() const { return isKeepPingingWebSocket_; }
  void setIsKeepPingingWebSocket(bool v) { isKeepPingingWebSocket_ = v; }
  // The connection of the last successful attempt.
  std::shared_ptr<HLVWSSViewerConnection> getWSSConnection() const;

  // Starts the ping link on a thread of its own.
  void startPinger();
  // Stops the relay link and the ping link; the threads end on their own.
  void resetConnectionMakerOfWebSock();

  // The current interfaces (relay and ping link), for tests and diagnostics.
  std::shared_ptr<WebSocketInterface> relayInterface() const;
  std::shared_ptr<WebSocketInterface> pingInterface() const;

 private:
  void startWebSocketConnection(std::stop_token stop);
  void startWebSocketPingPongConnection(std::stop_token stop);
  void startConnection(const std::shared_ptr<WebSocketInterface>& relay);
  void handleErrorGreeting();
  std::string pingFallbackUrl() const;
  void stopPingThread();

  mutable std::mutex mutex_;
  std::string socketUrl_;
  std::string socketUrlForPing_;
  std::string hostDescriptionFromViewer_;
  std::shared_ptr<WebSocketInterface> aebSocketInterface_;   // relay link
  std::shared_ptr<WebSocketInterface> taebSocketInterface_;  // ping link
  std::shared_ptr<HLVWSSViewerConnection> wsConnection_;
  std::atomic<bool> isWebConnected_{false};
  std::atomic<bool> isKeepPingingWebSocket_{true};
  std::atomic<bool> stopping_{false};  // the maker is being destroyed
  std::stop_source attemptStop_;       // of the attempt under way; guarded by mutex_

  std::mutex threadMutex_;  // guards the thread objects
  std::thread webSocketConnectionThread_;
  std::jthread pingThread_;
};

}  // namespace session
