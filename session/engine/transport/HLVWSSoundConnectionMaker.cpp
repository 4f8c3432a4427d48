/*
 * Opens the sound channel on a worker thread and publishes the result for other threads to pick
 * up. The listener chooses a LAN or a relay opening from the connection type. Each opening builds
 * a connection object, stores it under the mutex and raises the connected flag last, so the type
 * must be set before the listener starts, and the relay URL as well for a relay session. Reset
 * stops the current links from any other thread, while the destructor also joins the worker and
 * closes what it left behind. Link pointers are copied under the lock and used after it is
 * released, so a slow network call does not hold up the getters.
 */
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"

#include <condition_variable>
#include <cstring>

#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVLanConnection.h"
#include "session/engine/transport/HLVTcpConnect.h"
#include "session/engine/transport/HLVThreadName.h"
#include "session/engine/transport/HLVWSSViewerConnection.h"
#include "session/engine/util/HLVLogger.h"

namespace session {
namespace {

std::mutex& wSSoundConnectionMakerMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<HLVWSSoundConnectionMaker>& wSSoundConnectionMakerSlot() {
  static std::unique_ptr<HLVWSSoundConnectionMaker> maker;
  return maker;
}

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& soundResetHook() {
  static std::function<void()> hook;
  return hook;
}

using engine::viewerLog;

}  // namespace

HLVWSSoundConnectionMaker& HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker() {
  std::lock_guard<std::mutex> lock(wSSoundConnectionMakerMutex());
  auto& slot = wSSoundConnectionMakerSlot();
  if (!slot)
    slot = std::make_unique<HLVWSSoundConnectionMaker>();
  return *slot;
}

void HLVWSSoundConnectionMaker::resetForTests() {
  // Declared outside the locked block so that the old maker is destroyed after the lock is
  // released: its destructor joins a thread, and the slot's mutex should not be held for that
  // long.
  std::unique_ptr<HLVWSSoundConnectionMaker> previous;
  {
    std::lock_guard<std::mutex> lock(wSSoundConnectionMakerMutex());
    previous = std::move(wSSoundConnectionMakerSlot());
  }
}

HLVWSSoundConnectionMaker::HLVWSSoundConnectionMaker() = default;

HLVWSSoundConnectionMaker::~HLVWSSoundConnectionMaker() {
  // Must come before the reset: it keeps the reset hook from running during destruction, and makes
  // a relay opening that is still connecting close its link instead of going on to the greeting.
  stopping_ = true;
  resetConnectionMakerOfWebSock();
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (channelThread_.joinable())
      channelThread_.join();
  }
  // Read after the join, because the worker may have stored a connection right up to its end.
  if (auto connection = connectionForSound())
    connection->stopConnectionProcess();
  std::shared_ptr<WebSocketInterface> relay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    relay = soundInterface_;
  }
  if (relay)
    relay->closeSecureSocket();
}

std::string HLVWSSoundConnectionMaker::socketUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socketUrl_;
}

void HLVWSSoundConnectionMaker::setSocketUrl(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  socketUrl_ = std::move(url);
}

// Hands out shared ownership, so a caller's connection stays valid even if another one is stored
// meanwhile.
std::shared_ptr<HLVHopConnection> HLVWSSoundConnectionMaker::connectionForSound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectionForSound_;
}

void HLVWSSoundConnectionMaker::setConnectionForSound(
    std::shared_ptr<HLVHopConnection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectionForSound_ = std::move(connection);
}

// Runs body on the single channel thread, joining the previous one first, so two openings never
// overlap. The caller can therefore block until the earlier opening ends, and must not be the
// channel thread itself. The name is captured as a bare pointer and has to outlive the call; both
// callers pass literals.
void HLVWSSoundConnectionMaker::startChannelThread(const char* name,
                                                   void (HLVWSSoundConnectionMaker::*body)()) {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // The previous opening is bounded by its connect limit and greeting time-out.
  if (channelThread_.joinable())
    channelThread_.join();
  channelThread_ = std::thread([this, name, body] {
    nameCurrentThread(name);
    (this->*body)();
  });
}

bool HLVWSSoundConnectionMaker::waitFor(platform::dispatch::Clock::Duration d,
                                        std::stop_token stop) {
  auto& clock = platform::dispatch::Clock::shared();
  // A default token can never be stopped, so a plain sleep is enough and the answer is always
  // true.
  if (!stop.stop_possible()) {
    clock.sleepFor(d);
    return true;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable_any cv;
    bool fired = false;
  };
  // Shared with the timer callback, which may still be running when this function has returned
  // after a stop; a local on the stack would be gone by then.
  auto wait = std::make_shared<Wait>();
  const auto timer = clock.schedule(d, false, [wait] {
    std::lock_guard<std::mutex> lock(wait->m);
    wait->fired = true;
    wait->cv.notify_all();
  });
  bool fired = false;
  {
    std::unique_lock<std::mutex> lock(wait->m);
    // Returns the predicate's value: true if the timer fired, even when a stop arrived as well,
    // and false at once if stop was already requested and the timer has not fired.
    fired = wait->cv.wait(lock, stop, [&] { return wait->fired; });
  }
  if (!fired)
    clock.cancel(timer);
  return fired;
}

void HLVWSSoundConnectionMaker::startWebSocketListener(std::stop_token stop) {
  switch (connectionType_) {
    case kSessionLan:
      viewerLog("its lan connection for sound");
      // The delay runs on the caller's thread, and stop covers only this part. With type 100 the
      // caller waits 1000 ms, then the worker has up to 12000 ms to connect; a stop during the
      // delay means no thread is started.
      if (!waitFor(kLanDelay, stop))
        return;
      startChannelThread("LanConnectionThreadForSound",
                         &HLVWSSoundConnectionMaker::startConnectingToSound);
      break;
    case kSessionRelay:
      viewerLog("its websocket connection for sound");
      startChannelThread("webSocketConnectionThreadForSound",
                         &HLVWSSoundConnectionMaker::startWebSocketConnection);
      break;
    default:
      break;
  }
}

void HLVWSSoundConnectionMaker::startConnectingToSound() {
  const std::string address =
      HLVViewerAppInitializer::sharedHLVViewerAppInitializer().ipAddressOfHost();
  HLVTcpConnectOutcome outcome = connectToIPv4(address, kSoundPort, kLanConnectLimit);
  switch (outcome.result) {
    case HLVTcpConnectResult::SocketFailed:
    case HLVTcpConnectResult::BadAddress:
      viewerLog("HLVViewer : Sound Failed");
      return;
    case HLVTcpConnectResult::Failed:
      viewerLog("HLVViewer : Sound Connection Failed");
      isWebConnected_ = false;
      return;
    case HLVTcpConnectResult::Connected:
      break;
  }
  // Logged before the socket is moved into info below, since outcome no longer owns it afterwards.
  viewerLog("SOUND SOCKET CONNECTED - " + std::to_string(outcome.socket->fd()) + " Host ip - " +
            address);
  auto connection = std::make_shared<HLVLanConnection>();
  HLVLanConnectionInfo info;
  info.socket = std::move(outcome.socket);
  connection->startConnectionProcess(info);
  setConnectionForSound(connection);
  openedConnectionType_ = kOpenedLan;
  // Set last, so a thread that polls the flag and sees it turn true finds the connection and its
  // type already stored.
  isWebConnected_ = true;
}

void HLVWSSoundConnectionMaker::startWebSocketConnection() {
  auto relay = std::make_shared<WebSocketInterface>();
  relay->setInstanceOwener(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published before the blocking connect, so that a reset or the destructor can reach this link
    // while it is still being opened.
    soundInterface_ = relay;
  }
  relay->startWSSConnection(socketUrl());
  isWebConnected_ = false;
  if (stopping_) {
    relay->closeSecureSocket();
    return;
  }
  // One byte more than is read, all zero, so the text stays terminated even when all 86 bytes are
  // filled.
  std::uint8_t greeting[kGreetingLength + 1] = {};
  if (relay->readExactText(greeting, kGreetingLength) == 0) {
    relay->closeSecureSocket();
    return;
  }
  const char* chars = reinterpret_cast<const char*>(greeting);
  // Cuts the text at the first zero byte: a 32-character greeting followed by zeros gives a
  // 32-character string, not 86.
  const std::string text(chars, strnlen(chars, kGreetingLength));
  viewerLog("Data Read for sound is is is " + text);
  // A substring match, so words around the phrase do no harm; any other greeting ends the attempt
  // with the connected flag still false.
  if (text.find("Connection established with host") == std::string::npos) {
    relay->stopWSSConnection();
    relay->closeSecureSocket();
    return;
  }
  auto connection = std::make_shared<HLVWSSViewerConnection>();
  connection->startConnectionProcess(relay);
  setConnectionForSound(connection);
  openedConnectionType_ = kOpenedRelay;
  viewerLog("after--------startConnection");
  isWebConnected_ = true;
  viewerLog("IsWebConnectedis for sound is 1");
}

void HLVWSSoundConnectionMaker::resetConnectionMakerOfWebSock() {
  isConnectionClosed_ = true;
  std::shared_ptr<WebSocketInterface> relay;
  std::shared_ptr<HLVHopConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    relay = soundInterface_;
    connection = connectionForSound_;
  }
  if (relay)
    relay->stopWSSConnection();
  // A LAN sound link has no receive time-out: without this, its reader would stay blocked.
  if (std::dynamic_pointer_cast<HLVLanConnection>(connection))
    connection->stopConnectionProcess();
  // Copied out so that the hook runs without the mutex held and may itself install another hook.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex());
    hook = soundResetHook();
  }
  if (hook && !stopping_)
    hook();
}

void HLVWSSoundConnectionMaker::setSoundResetHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  soundResetHook() = std::move(hook);
}

}  // namespace session
