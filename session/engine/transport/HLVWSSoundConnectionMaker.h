#pragma once
// The sound channel's connection maker: opens the channel beside the session link, a TCP
// connection to port 5980 of the host on a direct (LAN) session or a relay WebSocket
// whose proxy greets with "Connection established with host". The open channel is
// handed on as connectionForSound; reading sound packets from it, the keep-alive and the
// player are the sound channel's own work and build on this class.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/WebSocketInterface.h"

namespace session {

class HLVWSSoundConnectionMaker {
 public:
  static constexpr int kSoundPort = 5980;
  // Values of connectionType, set by the connection path.
  static constexpr int kSessionLan = 100;
  static constexpr int kSessionRelay = 102;
  // Values of ConnectionType: the transport that opened the channel.
  static constexpr int kOpenedNone = 0;
  static constexpr int kOpenedLan = 1;
  static constexpr int kOpenedRelay = 2;
  static constexpr platform::dispatch::Clock::Duration kLanDelay{1000};
  // The channel is waited for twelve times one second; the connect ends by then.
  static constexpr platform::dispatch::Clock::Duration kLanConnectLimit{12000};
  static constexpr std::int32_t kGreetingLength = 86;

  static HLVWSSoundConnectionMaker& sharedHLVWSSoundConnectionMaker();
  // Tests: stops and joins the shared maker's thread and starts over with a fresh one.
  static void resetForTests();

  HLVWSSoundConnectionMaker();
  ~HLVWSSoundConnectionMaker();
  HLVWSSoundConnectionMaker(const HLVWSSoundConnectionMaker&) = delete;
  HLVWSSoundConnectionMaker& operator=(const HLVWSSoundConnectionMaker&) = delete;

  int connectionType() const { return connectionType_; }
  void setConnectionType(int type) { connectionType_ = type; }
  int ConnectionType() const { return openedConnectionType_; }
  // The relay URL of the channel; it carries the viewer token: never logged unredacted.
  std::string socketUrl() const;
  void setSocketUrl(std::string url);
  bool isWebConnected() const { return isWebConnected_; }
  void setIsWebConnected(bool v) { isWebConnected_ = v; }
  bool isConnectionClosed() const { return isConnectionClosed_; }
  void setIsConnectionClosed(bool v) { isConnectionClosed_ = v; }
  std::shared_ptr<HLVHopConnection> connectionForSound() const;
  void setConnectionForSound(std::shared_ptr<HLVHopConnection> connection);

  // For connectionType 100: waits one second, then connects to port 5980 of the host on
  // "LanConnectionThreadForSound"; for 102: opens the relay channel on
  // "webSocketConnectionThreadForSound"; otherwise nothing. Returns without waiting for
  // the channel.
  void startWebSocketListener(std::stop_token stop = {});
  // Waits d on the shared clock: a sleep, or, when stop can be requested, a timer that a
  // stop request cuts short (so that a teardown never waits for it). False when stopped.
  static bool waitFor(platform::dispatch::Clock::Duration d, std::stop_token stop);
  // Marks the channel closed and stops its link, which wakes a reader blocked on it, then
  // runs the sound reset hook (the player and the packet list go with the channel).
  void resetConnectionMakerOfWebSock();
  // Installed once by the session's sound part; it lives above this layer.
  static void setSoundResetHook(std::function<void()> hook);

 private:
  void startConnectingToSound();
  void startWebSocketConnection();
  void startChannelThread(const char* name, void (HLVWSSoundConnectionMaker::*body)());

  mutable std::mutex mutex_;
  std::string socketUrl_;
  std::shared_ptr<HLVHopConnection> connectionForSound_;
  std::shared_ptr<WebSocketInterface> soundInterface_;
  std::atomic<int> connectionType_{0};
  std::atomic<int> openedConnectionType_{kOpenedNone};
  std::atomic<bool> isWebConnected_{false};
  std::atomic<bool> isConnectionClosed_{false};
  std::atomic<bool> stopping_{false};  // the maker is being destroyed

  std::mutex threadMutex_;
  std::thread channelThread_;
};

}  // namespace session
