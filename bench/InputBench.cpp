// halvane-input-bench: what the user's hands cost on the way to the host. Events are
// posted to the screen view (HLVVView with its keyboard filter) in this process; the view
// queues them on the session's send queue, which writes them to the fake host over
// loopback, first on the direct link, then through the relay proxy (TLS WebSocket). The
// fake host decodes every message and stamps its arrival.
//
// Load: a pointer movement every millisecond and 200 key taps a second (press and
// release, letters a..z) for the run's length. Printed per link: event -> bytes-at-host
// latency (p50, p99, max), the greatest number of messages posted and not yet at the host
// (the send queue plus what the socket holds), losses and reorderings, each goal met or
// missed.
//
// Usage: halvane-input-bench [seconds]   (default 30)
// The fake host library carries a member named like Qt's "emit" keyword macro: it first.
#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/PeerPrograms.h"

#include <arpa/inet.h>
#include <linux/input-event-codes.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/input/KeyboardLayout.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/input/HLVVView.h"
#include "session/engine/input/keyboard/HLVKeyboardInput.h"
#include "session/engine/input/keyboard/HLVKeyboardLayoutSource.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "session/engine/transport/HLVWSSViewerConnection.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using session::HLVSocketReader;

constexpr int kPointerHz = 1000;
constexpr int kKeysPerSecond = 200;
constexpr double kGoalP50Ms = 1.0, kGoalP99Ms = 5.0;
constexpr std::size_t kGoalDepth = 16;
constexpr int kLetters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                            KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                            KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

// What identifies a message at the host: kind, then (x, y) of a pointer or (keysym,
// pressed) of a key.
using Signature = std::tuple<char, long, long>;

// Sent messages and their arrivals at the host, matched in order of sending per signature.
class Ledger {
 public:
  // Main thread: one message leaves the view now.
  void posted(Signature s) {
    std::lock_guard lock(mutex_);
    const std::size_t index = sent_.size();
    sent_.push_back(Clock::now());
    arrived_.push_back({});
    waiting_[s].push_back(index);
    depth_ = std::max(depth_, index + 1 - received_);
  }
  // Host thread.
  void arrived(Signature s) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    ++received_;
    auto it = waiting_.find(s);
    if (it == waiting_.end() || it->second.empty()) {
      ++unmatched_;
      return;
    }
    const std::size_t index = it->second.front();
    it->second.pop_front();
    arrived_[index] = now;
    if (matchedAny_ && index < highest_)
      ++reordered_;
    highest_ = std::max(highest_, index);
    matchedAny_ = true;
    ++matched_;
  }
  std::size_t sent() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  std::size_t received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  struct Result {
    std::size_t sent = 0, matched = 0, lost = 0, unmatched = 0, reordered = 0, depth = 0;
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
  };
  Result result() const {
    std::lock_guard lock(mutex_);
    Result r;
    r.sent = sent_.size();
    r.matched = matched_;
    r.lost = sent_.size() - matched_;
    r.unmatched = unmatched_;
    r.reordered = reordered_;
    r.depth = depth_;
    std::vector<double> ms;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      if (arrived_[i])
        ms.push_back(std::chrono::duration<double, std::milli>(*arrived_[i] - sent_[i]).count());
    }
    if (!ms.empty()) {
      std::sort(ms.begin(), ms.end());
      auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
      };
      r.p50 = at(0.50);
      r.p99 = at(0.99);
      r.max = ms.back();
    }
    return r;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> sent_;
  std::vector<std::optional<Clock::time_point>> arrived_;
  std::map<Signature, std::deque<std::size_t>> waiting_;
  std::size_t received_ = 0, matched_ = 0, unmatched_ = 0, reordered_ = 0, depth_ = 0;
  std::size_t highest_ = 0;
  bool matchedAny_ = false;
};

std::optional<Signature> signatureOf(const nlohmann::json& m) {
  const std::string type = m.value("type", "");
  if (type == "pointer")
    return Signature{'p', m.value("x", 0L), m.value("y", 0L)};
  if (type == "key")
    return Signature{'k', m.value("keysym", 0L), m.value("pressed", 0L)};
  return std::nullopt;
}

bool writeAll(HLVSocketReader& r, const Bytes& b) {
  return r.writeExact(b.data(), static_cast<std::int32_t>(b.size()), false) ==
         static_cast<std::int32_t>(b.size());
}
bool readN(HLVSocketReader& r, std::size_t n, Bytes* out = nullptr) {
  Bytes buf(n);
  if (r.readExact(buf.data(), static_cast<std::int32_t>(n), false) != static_cast<std::int32_t>(n))
    return false;
  if (out)
    *out = std::move(buf);
  return true;
}

// The viewer's side of the session set-up as the fake host's default script expects it
// (the connection manager's own set-up is measured elsewhere; here only its end matters).
bool runSetUp(HLVSocketReader& r, const FakeHostScript& script, bool lan) {
  if (lan) {
    // Connection-type record, 389 form: best proxy, first name, proxy topic, a Mac host.
    Bytes record(389, 0);
    record[129] = 1;
    record[130] = 2;
    record[131] = 1;
    record[132] = 2;
    auto put = [&](std::size_t at, const std::string& text) {
      std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(1, "relay.example");
    put(133, "Bench");
    put(261, "bench-topic");
    record.insert(record.begin(), 0x31);
    if (!writeAll(r, record))
      return false;
  }
  Bytes version;
  if (!writeAll(r, {0x32}) || !readN(r, 12, &version) ||
      !writeAll(r, Bytes{'R', 'F', 'B', ' ', '0', '0', '8', '.', '0', '3', '9', '\n'}))
    return false;
  Bytes challenge;
  if (!readN(r, 4, &challenge))
    return false;
  if (!writeAll(r, halvane::test::hostKeyAnswer(script.key, script.challenge)))
    return false;
  Bytes length;
  if (!readN(r, 4) || !readN(r, 4, &length))  // result, then the desktop name
    return false;
  auto be = [](const Bytes& b) {
    return (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  if (!readN(r, be(length)) || !readN(r, 4, &length) || !readN(r, be(length)))
    return false;
  return true;
}

std::shared_ptr<HLVSocketReader> connectLan(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<session::HLVSecSocketReader>(fd);
}

// The session window and its screen view, as the session shows them.
struct Screen {
  Screen() {
    window = std::make_unique<QWidget>();
    window->setObjectName("MainViewerWindow");
    window->resize(1920, 1080);
    view = new session::HLVVView(QRect(0, 0, 1920, 1080), window.get());
    view->setOriginalSize(QSizeF(1920, 1080));
    session::attachKeyboardInput(view);
  }
  std::unique_ptr<QWidget> window;
  session::HLVVView* view = nullptr;
};

struct RunResult {
  Ledger::Result ledger;
  bool ok = false;
  std::string error;
};

// Posts the load for `seconds` and waits for the host to have it all.
RunResult drive(Screen& screen, Ledger& ledger, int seconds) {
  RunResult out;
  const int ticks = seconds * kPointerHz;
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  long keyStep = 0;
  for (int i = 0; i < ticks; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kPointerHz) * i);
    const QPointF pos(10 + i % 1900, 40 + (i / 1900) % 1000);
    const auto host = screen.view->hostPointFor(pos);
    ledger.posted(Signature{'p', static_cast<long>(host.x), static_cast<long>(host.y)});
    QMouseEvent move(QEvent::MouseMove, pos, screen.view->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen.view, &move);
    // Key events (a press or a release) fall due at 2 x kKeysPerSecond a second, spread
    // over the pointer ticks.
    const long keyEventsDue = (static_cast<long>(i) + 1) * 2 * kKeysPerSecond / kPointerHz;
    while (keyStep < keyEventsDue) {
      const int letter = static_cast<int>((keyStep / 2) % 26);
      const bool down = keyStep % 2 == 0;
      ++keyStep;
      ledger.posted(Signature{'k', 'a' + letter, down ? 1 : 0});
      QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier,
                    static_cast<quint32>(kLetters[letter] + 8), 0, 0, QString(QChar('a' + letter)));
      QApplication::sendEvent(screen.view, &key);
    }
    if (i % 16 == 0)
      QCoreApplication::processEvents();
  }
  // The rest arrives, or nothing more does for five seconds.
  auto lastChange = Clock::now();
  std::size_t last = ledger.received();
  while (ledger.received() < ledger.sent() && Clock::now() - lastChange < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ledger.received() != last) {
      last = ledger.received();
      lastChange = Clock::now();
    }
  }
  out.ledger = ledger.result();
  out.ok = true;
  return out;
}

void session_for(const std::shared_ptr<HLVSocketReader>& reader) {
  session::HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
}

void endSession() {
  session::HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  session::HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(nullptr);
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

bool report(const char* name, const RunResult& r, bool latencyGoals) {
  const auto& l = r.ledger;
  std::printf("\n[%s]\n", name);
  if (!r.ok) {
    std::printf("  not run: %s\n", r.error.c_str());
    return false;
  }
  std::printf("  messages posted %zu, at the host %zu (%zu not matching any posted)\n", l.sent,
              l.matched, l.unmatched);
  std::printf("  latency event -> bytes at host: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", l.p50,
              l.p99, l.max);
  bool all = true;
  auto goal = [&](const char* what, bool met) {
    std::printf("  goal %-40s %s\n", what, verdict(met));
    all = all && met;
  };
  if (latencyGoals) {
    goal("p50 under 1 ms", l.matched > 0 && l.p50 < kGoalP50Ms);
    goal("p99 under 5 ms", l.matched > 0 && l.p99 < kGoalP99Ms);
  } else {
    std::printf("  (latency goals apply to the direct link; shown for comparison)\n");
  }
  std::printf("  lost %zu, reordered %zu\n", l.lost, l.reordered);
  goal("nothing lost", l.lost == 0 && l.unmatched == 0);
  goal("nothing reordered", l.reordered == 0);
  std::printf("  greatest depth (posted, not yet at the host): %zu\n", l.depth);
  goal("depth under 16", l.depth < kGoalDepth);
  return all;
}

RunResult runLan(Screen& screen, int seconds) {
  RunResult out;
  Ledger ledger;
  FakeHostScript script;
  FakeHost host(script);
  host.setInputSink([&](const nlohmann::json& m) {
    if (auto s = signatureOf(m))
      ledger.arrived(*s);
  });
  if (!host.listen("127.0.0.1", 0)) {
    out.error = "fake host: " + host.error();
    return out;
  }
  auto reader = connectLan(host.port());
  if (!reader || !runSetUp(*reader, script, true) ||
      !host.waitForStep(0, halvane::test::HostStep::Done)) {
    out.error = "set-up with the fake host failed";
    return out;
  }
  session_for(reader);
  out = drive(screen, ledger, seconds);
  endSession();
  return out;
}

RunResult runRelay(Screen& screen, int seconds) {
  RunResult out;
  Ledger ledger;
  const auto& ca = halvane::test::testCa();
  if (!ca.ok) {
    out.error = "no test CA (openssl)";
    return out;
  }
  halvane::test::ScopedEnv caFile("HALVANE_CA_FILE", ca.caFile);
  halvane::test::RelayProxyPeer relay(R"({"expect": {"machine_id": "Bench"}})",
                                      session::HLVRelaySettings::relayAuthorization());
  if (!relay.started()) {
    out.error = "relay proxy: " + relay.error();
    return out;
  }
  FakeHostScript script;
  FakeHost host(script);
  host.setInputSink([&](const nlohmann::json& m) {
    if (auto s = signatureOf(m))
      ledger.arrived(*s);
  });
  if (!host.connectToRelay(relay.hostPort())) {
    out.error = "fake host: " + host.error();
    return out;
  }
  auto maker = std::make_unique<session::HLVWSSViewerConnectionMaker>();
  const std::string url = "wss://" + relay.authority() +
                          "/proxy/connect?username=bench&action=connect_to_host_machine"
                          "&machine_id=Bench&token=BENCH-TOKEN&auth=true";
  maker->setSocketUrl(url);
  maker->startWebSocketListener();
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!maker->isWebConnected() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::shared_ptr<HLVSocketReader> reader;
  if (maker->isWebConnected() && maker->getWSSConnection())
    reader = maker->getWSSConnection()->getConnectionReader();
  if (!reader || !runSetUp(*reader, script, false) ||
      !host.waitForStep(0, halvane::test::HostStep::Done)) {
    out.error = "relay link or set-up failed";
    return out;
  }
  session_for(reader);
  out = drive(screen, ledger, seconds);
  endSession();
  reader.reset();
  maker.reset();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

  // Preferences and logs of this run stay in a folder of its own.
  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundle("HALVANE_BUNDLE_PATH",
                                  "/Library/Application Support/HLVViewForMac/HalvaneView.app");
  auto& state = session::HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  state.setOsOfHost("2");
  state.setVersionOfHost("7.6.25");
  session::HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 25);
  session::setKeyboardLayoutForTests(platform::input::KeyboardLayout::fromNames("us", ""));

  std::printf(
      "halvane-input-bench: %d Hz pointer + %d keys/s (press and release) for %d s, "
      "Mac host 7.6.25, US layout\n",
      kPointerHz, kKeysPerSecond, seconds);
  Screen screen;
  const RunResult lan = runLan(screen, seconds);
  const bool lanMet = report("direct link (LAN, loopback TCP)", lan, true);
  const RunResult relay = runRelay(screen, seconds);
  const bool relayMet = report("relay (TLS WebSocket through relay_proxy.py)", relay, false);
  session::setKeyboardLayoutForTests(nullptr);
  std::printf("\nall goals: %s\n", verdict(lanMet && relayMet));
  return 0;
}
