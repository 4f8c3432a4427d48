#include "viewer/hostdirectory/HLVWebSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/Socket.h"
#include "net/wsclient/WebSocket.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/text/Utf16Cut.h"
#include "viewer/core/HLVNotificationNames.h"

namespace viewer {

namespace {

using platform::dispatch::Clock;
using namespace std::chrono_literals;

constexpr int kPollMs = 12;
constexpr Clock::Duration kFailedPause = 1s;
constexpr Clock::Duration kClosedPause = 2s;
// Once stopped, a broker that never answers our close is left after this many polls.
constexpr int kClosingPolls = 100;

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
HLVWebSocket::LogSink& sinkSlot() {
  static HLVWebSocket::LogSink sink;
  return sink;
}

void logLine(const std::string& line) {
  std::lock_guard lock(sinkMutex());
  if (sinkSlot()) {
    sinkSlot()(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The text up to the first NUL byte; the empty text when that is not UTF-8.
std::string messageText(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\0'));
  return platform::text::isValidUtf8(text) ? text : std::string();
}

// The message's "message_type" for the log: a message may carry a personal key, so its
// text is never logged.
std::string messageTypeForLog(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_object()) {
    auto it = value.find("message_type");
    if (it != value.end() && it->is_string())
      return it->get<std::string>();
  }
  return "(no message_type)";
}

// A pause on the clock that a stop request ends at once. Armed before the line that
// announces it is logged, so that a test that sees the line and then moves the virtual
// clock always ends it.
class Pause {
 public:
  Pause(Clock& clock, Clock::Duration d) : clock_(clock), wake_(std::make_shared<Wake>()) {
    id_ = clock_.schedule(d, false, [wake = wake_] {
      std::lock_guard lock(wake->mutex);
      wake->fired = true;
      wake->cv.notify_all();
    });
  }
  ~Pause() { clock_.cancel(id_); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  void wait(const std::stop_token& stop) {
    std::stop_callback onStop(stop, [wake = wake_] {
      std::lock_guard lock(wake->mutex);
      wake->cv.notify_all();
    });
    std::unique_lock lock(wake_->mutex);
    wake_->cv.wait(lock, [&] { return wake_->fired || stop.stop_requested(); });
  }

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
  };
  Clock& clock_;
  std::shared_ptr<Wake> wake_;
  Clock::TimerId id_ = 0;
};

}  // namespace

struct HLVWebSocket::State {
  Clock* clock = nullptr;
  long failureLimit = 0;

  std::mutex mutex;  // delegate and connection
  std::weak_ptr<HLVWebSocketDelegate> delegate;
  std::shared_ptr<easywsclient::WebSocket> connection;

  std::atomic<bool> keep{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> orphaned{false};  // detached by its own delegate

  std::mutex threadMutex;  // the worker and what interrupts its connects
  std::jthread worker;
  std::shared_ptr<net::Interrupt> interrupt;

  Clock& theClock() const { return clock ? *clock : Clock::shared(); }

  std::shared_ptr<easywsclient::WebSocket> current() {
    std::lock_guard lock(mutex);
    return connection;
  }

  void deliver(const std::string& bytes) {
    std::shared_ptr<HLVWebSocketDelegate> receiver;
    {
      std::lock_guard lock(mutex);
      receiver = delegate.lock();
    }
    if (receiver)
      receiver->didReceiveSocketMessage(messageText(bytes));
  }

  void run(const std::string& url,
           const std::stop_token& stop,
           const std::shared_ptr<const net::Interrupt>& interrupt);
  void pauseUnlessStopped(Clock::Duration d, const char* line, const std::stop_token& stop);
};

void HLVWebSocket::State::run(const std::string& url,
                              const std::stop_token& stop,
                              const std::shared_ptr<const net::Interrupt>& interrupt) {
  long remaining = failureLimit;
  while (!stop.stop_requested()) {
    connected = false;
    // A stop ends a connect or a handshake at once, however long the broker keeps silent.
    std::shared_ptr<easywsclient::WebSocket> ws = easywsclient::WebSocket::from_url(
        url, "", easywsclient::WebSocket::kDefaultMaxMessageSize, interrupt);
    if (!ws) {
      connected = false;
      pauseUnlessStopped(kFailedPause, "Host : BrokerWs : Failed(0)", stop);
      if (failureLimit <= 0 || stop.stop_requested())
        continue;
      logLine("Count: " + std::to_string(remaining));
      if (--remaining > 0)
        continue;
      // Every failure counts, whatever its cause: the instant-access pane only knows this
      // one announcement, so the client's own lines above tell what really failed.
      keep = false;
      logLine("Host : BrokerWs : giving up after " + std::to_string(failureLimit) +
              " failed connects; the causes are logged above");
      platform::notify::DistributedCenter::shared().post(HLVNotificationNames::sslFailNew);
      {
        std::shared_ptr<HLVWebSocketDelegate> receiver;
        {
          std::lock_guard lock(mutex);
          receiver = delegate.lock();
        }
        if (receiver)
          receiver->didGiveUp();
      }
      connected = false;
      pauseUnlessStopped(kClosedPause, "Host : BrokerWs : success(0)", stop);
      break;
    }
    {
      std::lock_guard lock(mutex);
      connection = ws;
    }
    int closingPolls = -1;  // counts down once we have asked the broker to close
    while (ws->getReadyState() != easywsclient::WebSocket::CLOSED && closingPolls != 0) {
      if (stop.stop_requested() && closingPolls < 0) {
        ws->close();
        closingPolls = kClosingPolls;
      }
      connected = true;
      ws->poll(kPollMs);
      ws->dispatch([this](const std::string& message) { deliver(message); });
      if (closingPolls > 0)
        --closingPolls;
    }
    {
      std::lock_guard lock(mutex);
      connection.reset();
    }
    connected = false;
    pauseUnlessStopped(kClosedPause, "Host : BrokerWs : success(0)", stop);
  }
  connected = false;
}

// A loop stopped and let go by its own delegate runs on after its object may be gone: it
// then never touches the clock, which belongs to the object's owner.
void HLVWebSocket::State::pauseUnlessStopped(Clock::Duration d,
                                             const char* line,
                                             const std::stop_token& stop) {
  if (orphaned)
    return;
  Pause pause(theClock(), d);
  logLine(line);
  pause.wait(stop);
}

HLVWebSocket::HLVWebSocket(Clock* clock) : HLVWebSocket(clock, 0) {}

HLVWebSocket::HLVWebSocket(Clock* clock, long failureLimit) : state_(std::make_shared<State>()) {
  state_->clock = clock;
  state_->failureLimit = failureLimit;
}

HLVWebSocket::~HLVWebSocket() {
  stopConnection();
  join();
}

void HLVWebSocket::setDelegate(std::weak_ptr<HLVWebSocketDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->delegate = std::move(delegate);
}

void HLVWebSocket::startConnection(const std::string& url) {
  std::lock_guard lock(state_->threadMutex);
  std::jthread previous = std::move(state_->worker);
  if (previous.joinable()) {
    previous.request_stop();
    if (state_->interrupt)
      state_->interrupt->trigger();
    if (auto ws = state_->current())
      ws->close();
  }
  state_->keep = true;
  state_->interrupt = std::make_shared<net::Interrupt>();
  state_->worker = std::jthread([state = state_, url, previous = std::move(previous),
                                 interrupt = state_->interrupt](std::stop_token stop) mutable {
    // Never two loops, and so never two connections, for one object.
    if (previous.joinable())
      previous.join();
    state->run(url, stop, interrupt);
  });
}

void HLVWebSocket::stopConnection() {
  std::lock_guard lock(state_->threadMutex);
  state_->keep = false;
  state_->worker.request_stop();
  if (state_->interrupt)
    state_->interrupt->trigger();
  if (auto ws = state_->current())
    ws->close();
}

void HLVWebSocket::join() {
  std::jthread worker;
  {
    std::lock_guard lock(state_->threadMutex);
    worker = std::move(state_->worker);
  }
  if (!worker.joinable())
    return;
  // From the loop's own thread (its delegate) the loop cannot be waited for: it ends by
  // itself once stopped and holds what it uses.
  if (worker.get_id() == std::this_thread::get_id()) {
    state_->orphaned = true;
    worker.detach();
  }
  else
    worker.join();
}

void HLVWebSocket::closeWSSocket() {
  if (auto ws = state_->current())
    ws->close();
}

void HLVWebSocket::sendMessage(const std::string& text) {
  const std::string type = messageTypeForLog(text);
  logLine("Web Socket: SendMessage : " + type);
  auto ws = state_->current();
  if (!ws)
    return;
  logLine("Web Socket: SendMessage : _wsObj is present");
  if (!state_->connected) {
    logLine("Web Socket: SendMessage : _wsObj is not connected: Sending message failed");
    return;
  }
  logLine("Web Socket: SendMessage : _wsObj is connected: Sending message");
  ws->send(text);
}

bool HLVWebSocket::isConnected() const {
  return state_->connected;
}

bool HLVWebSocket::shouldKeepConnection() const {
  return state_->keep;
}

void HLVWebSocket::setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

}  // namespace viewer
