/*
 * Runs the relay side of a session: one thread connects a WebSocket and judges the proxy's
 * greeting, another reads a second WebSocket to keep pings answered. An accepted greeting wraps
 * the relay in a connection that getWSSConnection returns; an error greeting may instead refresh
 * the viewer token for the next attempt. Each URL has to be set before its thread is started,
 * because the thread reads it once. threadMutex_ covers starting and joining threads, mutex_ the
 * shared pointers and strings; where both are needed, threadMutex_ is taken first.
 */
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"

#include <cstdio>
#include <cstring>

#include "net/WebSocketUrl.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVThreadName.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {
namespace {

constexpr const char* kHostConnected = "Connection established with host";
constexpr const char* kProblem = "There is some problem.";
constexpr const char* kInvalidToken = "Invalid token";
constexpr const char* kPasswordChanged = "Error: Invalid combination of username and/or password";
constexpr const char* kPasswordChangedNotification = "passwordchangederror";

std::mutex& wSSViewerConnectionMakerMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<HLVWSSViewerConnectionMaker>& wSSViewerConnectionMakerSlot() {
  static std::unique_ptr<HLVWSSViewerConnectionMaker> maker;
  return maker;
}

using engine::hostLabel;
using engine::viewerLog;

// The text of a zero-filled buffer of `size` bytes.
std::string textOf(const std::uint8_t* buffer, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(buffer);
  return std::string(text, strnlen(text, size));
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

HLVWSSViewerConnectionMaker& HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker() {
  std::lock_guard<std::mutex> lock(wSSViewerConnectionMakerMutex());
  auto& slot = wSSViewerConnectionMakerSlot();
  if (!slot)
    slot = std::make_unique<HLVWSSViewerConnectionMaker>();
  return *slot;
}

void HLVWSSViewerConnectionMaker::resetForTests() {
  // Declared outside the lock so that the old maker is destroyed after the mutex is released: its
  // destructor joins threads.
  std::unique_ptr<HLVWSSViewerConnectionMaker> previous;
  {
    std::lock_guard<std::mutex> lock(wSSViewerConnectionMakerMutex());
    previous = std::move(wSSViewerConnectionMakerSlot());
  }
}

HLVWSSViewerConnectionMaker::HLVWSSViewerConnectionMaker() = default;

// Wakes everything first, joins second and closes last. Once the connection thread is joined it
// can no longer replace the relay, so the interface fetched at the end is the final one.
HLVWSSViewerConnectionMaker::~HLVWSSViewerConnectionMaker() {
  stopping_ = true;
  stopWebSocketAttempt();
  resetConnectionMakerOfWebSock();
  std::lock_guard<std::mutex> lock(threadMutex_);
  stopPingThread();
  if (webSocketConnectionThread_.joinable())
    webSocketConnectionThread_.join();
  if (auto relay = relayInterface())
    relay->closeSecureSocket();
}

void HLVWSSViewerConnectionMaker::setSocketUrl(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  socketUrl_ = std::move(url);
}

std::string HLVWSSViewerConnectionMaker::socketUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socketUrl_;
}

void HLVWSSViewerConnectionMaker::setSocketUrlForPing(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  socketUrlForPing_ = std::move(url);
}

std::string HLVWSSViewerConnectionMaker::socketUrlForPing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socketUrlForPing_;
}

void HLVWSSViewerConnectionMaker::setHostDescriptionFromViewer(std::string hostDesc) {
  std::lock_guard<std::mutex> lock(mutex_);
  hostDescriptionFromViewer_ = std::move(hostDesc);
}

std::string HLVWSSViewerConnectionMaker::hostDescriptionFromViewer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hostDescriptionFromViewer_;
}

std::shared_ptr<HLVWSSViewerConnection> HLVWSSViewerConnectionMaker::getWSSConnection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wsConnection_;
}

std::shared_ptr<WebSocketInterface> HLVWSSViewerConnectionMaker::relayInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aebSocketInterface_;
}

std::shared_ptr<WebSocketInterface> HLVWSSViewerConnectionMaker::pingInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taebSocketInterface_;
}

void HLVWSSViewerConnectionMaker::startWebSocketListener() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // The path moves on after its own polls; the previous attempt may still wait for a
  // proxy that never greets. Stopped first, it is joined without waiting for the network.
  stopWebSocketAttempt();
  // Joined with mutex_ free: the old attempt takes that mutex to publish its relay and connection,
  // and would deadlock against a joiner holding it.
  if (webSocketConnectionThread_.joinable())
    webSocketConnectionThread_.join();
  // A stop source cannot be rearmed once stopped, so each attempt gets a fresh one; attemptStop_
  // is a copy sharing its state.
  std::stop_source attempt;
  {
    std::lock_guard<std::mutex> dataLock(mutex_);
    attemptStop_ = attempt;
  }
  webSocketConnectionThread_ = std::thread([this, stop = attempt.get_token()] {
    nameCurrentThread("webSocketConnectionThread");
    startWebSocketConnection(stop);
  });
}

void HLVWSSViewerConnectionMaker::stopWebSocketAttempt() {
  std::stop_source attempt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attempt = attemptStop_;
  }
  // Called outside mutex_ because request_stop runs the registered callbacks on this very thread,
  // and those call into the relay.
  attempt.request_stop();
}

void HLVWSSViewerConnectionMaker::startWebSocketConnection(std::stop_token stop) {
  const std::string url = socketUrl();
  auto relay = std::make_shared<WebSocketInterface>();
  relay->setInstanceOwener(1);
  auto condition = std::make_shared<HLVWaitCondition>();
  relay->setWaitCondition(condition);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published before the connect starts, so resetConnectionMakerOfWebSock can reach an attempt
    // that is still connecting.
    aebSocketInterface_ = relay;
  }
  // The URL carries the viewer token in its query: only the redacted form is logged.
  viewerLog(hostLabel() + "Relay URL : " + net::redactQuery(url));

  // The connect ends when the attempt is stopped or its ten seconds are over.
  std::stop_source connectStop;
  std::thread connector([relay, url, token = connectStop.get_token()] {
    nameCurrentThread("wssConnect");
    relay->startWSSConnection(url, token);
  });
  bool finished = false;
  {
    // If the stop came earlier, the callback runs right here. It stays registered until the
    // connector is joined, so a stop during the wait or the join still reaches the connect.
    std::stop_callback forward(stop, [&connectStop] { connectStop.request_stop(); });
    std::fprintf(stderr, "Connection Ws waiting\n");
    finished = condition->waitFor(kConnectWait);
    std::fprintf(stderr, "Connection came out from wait\n");
    if (!finished)
      connectStop.request_stop();  // interrupts the connect, so the join below is short
    connector.join();
  }
  if (!finished || stopping_ || stop.stop_requested() ||
      relay->socketStatus() == WebSocketInterface::kStatusNoConnection) {
    std::fprintf(stderr, "Connection Fails in CONNECTEDATTEMPTFAILEDWITHWS\n");
    relay->closeSecureSocket();
    return;
  }

  isWebConnected_ = false;
  std::uint8_t greeting[kGreetingLength + 1] = {};
  std::int32_t read = 0;
  {
    // Lets a stop interrupt the greeting read. The callback is gone after this block, so a later
    // stopWebSocketAttempt does not cut a link the session already uses.
    std::stop_callback onStop(stop, [relay] { relay->stopWSSConnection(); });
    relay->setSocketTimeOut(static_cast<int>(kGreetingWait.count()));
    relay->setFirstByteWait(kGreetingWait);
    read = relay->readExactText(greeting, kGreetingLength);
  }
  // Only 0 counts as a failed read; a negative result goes on to the text checks, which look at
  // whatever the buffer holds.
  if (read == 0 || stop.stop_requested()) {
    relay->closeSecureSocket();
    return;
  }
  // The session's own reads may wait for a quiet host as long as any link does.
  relay->setFirstByteWait(WebSocket::kIdleWait);
  const std::string text = textOf(greeting, kGreetingLength);
  std::fprintf(stderr, "Data Read is %s\n", text.c_str());
  viewerLog(hostLabel() + "Data Read is " + text);

  // Error texts are tested first and anywhere in the greeting: one holding both "Invalid token"
  // and "Connection established with host" counts as refused.
  if (contains(text, kProblem) || contains(text, kInvalidToken)) {
    relay->closeSecureSocket();  // the proxy will not relay on this link
    handleErrorGreeting();
    return;
  }
  if (contains(text, kHostConnected)) {
    startConnection(relay);
    isWebConnected_ = true;
    // The ping loop runs only while this is set; a ping thread that gets there earlier ends after
    // its greeting.
    isKeepPingingWebSocket_ = true;
    std::fprintf(stderr, "Data Read for pinger thread is %s\n", text.c_str());
    return;
  }
  relay->stopWSSConnection();
  relay->closeSecureSocket();
}

void HLVWSSViewerConnectionMaker::handleErrorGreeting() {
  viewerLog("got error while connecting to proxy");
  viewerLog(hostLabel() + "getting error " + kInvalidToken);
  const HLVUserPrefManager::Pref pref = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  // The main program keeps the account's token current in the user preferences.
  const std::string stored = pref.viewerToken();
  // This exact text itself begins with "Error", so it has to be compared before the prefix test
  // below, which would otherwise take it and post no notification.
  if (stored == kPasswordChanged) {
    viewerLog("Viewer : ViewerToken giving error : " + stored);
    platform::notify::DistributedCenter::shared().post(kPasswordChangedNotification);
    platform::dispatch::Clock::shared().sleepFor(kErrorPause);
    return;
  }
  if (stored.rfind("Error", 0) == 0) {
    viewerLog("Viewer : ViewerToken giving error : " + stored);
    platform::dispatch::Clock::shared().sleepFor(kErrorPause);
    return;
  }
  // The preference file already holds this token; writing it back could only overwrite a
  // newer one the main program stored meanwhile. The next attempt's URLs use it.
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setViewerToken(stored);
}

void HLVWSSViewerConnectionMaker::startConnection(
    const std::shared_ptr<WebSocketInterface>& relay) {
  auto connection = std::make_shared<HLVWSSViewerConnection>();
  connection->startConnectionProcess(relay);
  std::lock_guard<std::mutex> lock(mutex_);
  wsConnection_ = std::move(connection);
}

// Ends a running ping thread first, so at most one exists; the jthread passes its own stop token
// to the lambda.
void HLVWSSViewerConnectionMaker::startPinger() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  stopPingThread();
  pingThread_ = std::jthread([this](std::stop_token stop) {
    nameCurrentThread("pingThread");
    startWebSocketPingPongConnection(stop);
  });
}

// Must be called with threadMutex_ held. The stop request ends the delays and stopping the
// interface wakes a blocked read; joining before both could wait on a quiet proxy.
void HLVWSSViewerConnectionMaker::stopPingThread() {
  if (!pingThread_.joinable())
    return;
  pingThread_.request_stop();
  if (auto ping = pingInterface())
    ping->stopWSSConnection();
  pingThread_.join();
}

// For a user name "pc1" the query ends with machine_id=pc1_ping&ping=yes; the suffix is added
// after escaping, so its "&" still separates parameters.
std::string HLVWSSViewerConnectionMaker::pingFallbackUrl() const {
  const std::string userName = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().userName();
  // Both names are escaped: a name holding "&" or "#" must not change the query.
  return "wss://" + HLVRelaySettings::pingFallbackHost() + "/proxy/connect?username=" +
         HLVConnectionUtil::urlEncodeUsingEncoding(HLVRelaySettings::pingFallbackUserName()) +
         "&action=connect_to_host_machine&machine_id=" +
         HLVConnectionUtil::urlEncodeUsingEncoding(userName) + "_ping&ping=yes";
}

void HLVWSSViewerConnectionMaker::startWebSocketPingPongConnection(std::stop_token stop) {
  // Every wait here ends when the thread is stopped: it is joined on the main thread.
  if (!platform::dispatch::Clock::shared().sleepUnlessStopped(kPingDelay, stop))
    return;
  auto ping = std::make_shared<WebSocketInterface>();
  ping->setInstanceOwener(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taebSocketInterface_ = ping;
  }
  // Runs at once if the stop came between the delay and here. It holds its own reference, so the
  // interface is alive whenever it fires.
  std::stop_callback onStop(stop, [ping] { ping->stopWSSConnection(); });
  std::string url = socketUrlForPing();
  ping->startWSSConnection(url, stop);
  // The fallback address is tried once, after another delay, and only if the first connect left no
  // connection and no stop is pending. Overwriting url makes the closing log line name the address
  // used last.
  if (ping->socketStatus() == WebSocketInterface::kStatusNoConnection && !stop.stop_requested()) {
    ping->stopWSSConnection();
    if (platform::dispatch::Clock::shared().sleepUnlessStopped(kPingDelay, stop)) {
      url = pingFallbackUrl();
      ping->startWSSConnection(url, stop);
    }
  }
  if (!stop.stop_requested()) {
    ping->setSocketTimeOut(20);
    std::uint8_t greeting[kPingGreetingLength + 1] = {};
    ping->readExactText(greeting, kPingGreetingLength);
    // The proxy's pings are answered inside the reads.
    std::uint8_t buffer[4];
    while (isKeepPingingWebSocket_ && !stop.stop_requested()) {
      if (ping->readExactBinary(buffer, sizeof buffer) <= 0)
        break;
    }
  }
  ping->closeSecureSocket();
  std::fprintf(stderr, "Viewer :  PING : ENDED %s\n", net::redactQuery(url).c_str());
}

void HLVWSSViewerConnectionMaker::resetConnectionMakerOfWebSock() {
  if (auto relay = relayInterface())
    relay->stopWSSConnection();
  // Cleared before the ping interface is stopped, so that even a read that still delivers a
  // message finds the loop condition false. Joining the thread is left to stopPingThread.
  isKeepPingingWebSocket_ = false;
  if (auto ping = pingInterface())
    ping->stopWSSConnection();
}

}  // namespace session
