// The broker sockets against tests/peers/broker.py over TLS on loopback. Their pauses run
// on a virtual clock that records what the loop armed, so a test moves time exactly past
// a pause and waits (for real) only for I/O.
#include "viewer/hostdirectory/HLVWebSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Settings.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "viewer/hostdirectory/HLVInstantWebSocket.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;
using halvane::test::PeerProcess;
using halvane::test::ScopedEnv;
using halvane::test::testCa;
using nlohmann::json;
using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using platform::notify::InProcessDistributedCenter;

// The loop logs the first line when an attempt never opens and the second when an opened
// connection ends, whoever ended it. The tests below pair the first with a 1 s pause and the
// second with a 2 s pause.
constexpr const char* kFailed = "Host : BrokerWs : Failed(0)";
constexpr const char* kEnded = "Host : BrokerWs : success(0)";

// Waits for a peer or another thread (never for a rule under test).
bool waitUntil(const std::function<bool()>& done) {
  return halvane::test::waitFor(done);
}

// A virtual clock that keeps the length of every timer armed on it. A timer is counted
// only once it is on the clock, so that time moved on after the count fires it.
class RecordingClock : public VirtualClock {
 public:
  // The base call runs without mutex_, so the lock guards the list alone and is not held while the
  // base clock does its work.
  TimerId schedule(Duration d, bool repeating, std::function<void()> fn) override {
    const TimerId id = VirtualClock::schedule(d, repeating, std::move(fn));
    std::lock_guard lock(mutex_);
    armed_.push_back(d);
    return id;
  }
  std::vector<Duration> armed() const {
    std::lock_guard lock(mutex_);
    return armed_;
  }
  // Waits until the n-th pause is armed and returns its length.
  Duration waitForPause(std::size_t n) const {
    // n counts from 1 and must not be 0, since n - 1 is the index. When the wait fails the result
    // is -1, which equals no pause a test expects, so the caller's check fails instead of reading
    // past the end. The list only grows, so the second armed() call still has n entries.
    if (!waitUntil([&] { return armed().size() >= n; }))
      return Duration(-1);
    return armed()[n - 1];
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Duration> armed_;
};

// Messages arrive on the loop's thread while the test reads on its own, so both sides take the
// mutex and readers get a copy of the list.
class RecordingDelegate : public HLVWebSocketDelegate {
 public:
  void didReceiveSocketMessage(const std::string& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// tests/peers/broker.py with a script, its event log and its control socket.
class Broker {
 public:
  // The script and an empty log are written before the peer starts, so it finds its script and
  // events() can open the log from the first poll. wrongHost swaps certificate and key together,
  // because a key fits only its own certificate.
  explicit Broker(const json& script, bool wrongHost = false) {
    const auto& ca = testCa();
    halvane::test::writeFile(dir_.path() + "/script.json", script.dump());
    halvane::test::writeFile(logPath(), "");
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/broker.py", "--cert",
        wrongHost ? ca.wrongHostCert : ca.serverCert, "--key",
        wrongHost ? ca.wrongHostKey : ca.serverKey, "--script", dir_.path() + "/script.json",
        "--log", logPath(), "--authorization", platform::Settings::brokerAuthorization(),
        "--control", controlPath()});
  }
  int port() const { return peer_->port(); }
  std::string error() const { return peer_->error(); }
  std::string url(const std::string& query = kQuery) const {
    return "wss://localhost:" + std::to_string(port()) + "/proxy/remotehosts?" + query;
  }

  // Reads the whole log again on each call, so a poll sees what the peer has added since. The peer
  // may be in the middle of a line: parsing without exceptions marks such a piece as discarded, it
  // is skipped, and a later call reads it whole.
  std::vector<json> events(const std::string& kind) const {
    std::vector<json> out;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);) {
      auto value = json::parse(line, nullptr, false);
      if (!value.is_discarded() && value.value("event", "") == kind)
        out.push_back(std::move(value));
    }
    return out;
  }
  bool waitForEvents(const std::string& kind, std::size_t n) const {
    return waitUntil([&] { return events(kind).size() >= n; });
  }

  // One command on the control socket; its answer line.
  std::string control(const json& command) const {
    // Each command uses a connection of its own. A failed connect or a short write gives the empty
    // answer, which matches none of the "OK n" texts the tests expect, so trouble here shows as a
    // failed check.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
      return "no socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf keeps the path within sun_path and ends it with a NUL, whatever the length of the
    // temporary directory's name.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", controlPath().c_str());
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // A dump without indentation holds no raw newline, so the one added here marks the end of
      // the command.
      const std::string line = command.dump() + "\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        // Reads up to the newline or the end of the stream; the newline itself is not part of the
        // answer.
        while (::read(fd, &c, 1) == 1 && c != '\n')
          answer += c;
      }
    }
    ::close(fd);
    return answer;
  }

  static constexpr const char* kQuery =
      "username=topic%40example.com&action=connect&token=s3cret-token&machine_id=m-1";

 private:
  std::string logPath() const { return dir_.path() + "/broker.jsonl"; }
  std::string controlPath() const { return dir_.path() + "/control"; }

  // Declared before peer_, so it is destroyed after it: the directory with the script, log and
  // control socket outlasts the process that uses them.
  halvane::test::TempDir dir_;
  std::unique_ptr<PeerProcess> peer_;
};

// One entry is enough to refuse every attempt: the peer goes on using the last entry of its script
// for later connections, as the tests with more attempts than entries rely on.
json refusing() {
  return {{"connections", json::array({{{"status", 403}}})}};
}

// Gives each test a virtual clock, a delegate, an in-process notification center and a captured
// log. The center and the log sink are set for the whole process, so SetUp installs them and
// TearDown takes them out again. A socket declared in a test body is destroyed, and its loop
// joined, before TearDown runs.
class HLVWebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testCa().ok);
    platform::notify::DistributedCenter::setShared(center_);
    // The sink is called on the loop's thread and also on the thread that calls sendMessage, hence
    // the lock.
    HLVWebSocket::setLogSink([this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture does.
    HLVWebSocket::setLogSink(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  // Counts whole lines that match exactly, so a line with anything added to it does not count.
  std::size_t logCount(const std::string& line) const {
    const auto lines = log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The loop arms a pause before it logs the line that announces it.
  bool waitForLog(const std::string& line, std::size_t n) const {
    return waitUntil([&] { return logCount(line) >= n; });
  }
  std::size_t posted(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& note : center_->posted())
      n += note.name == name ? 1 : 0;
    return n;
  }

  // The broker's certificate comes from the test authority, so the variable has to be set before a
  // socket connects. As a fixture member it is set before the test body runs and restored after
  // it.
  ScopedEnv caFile_{"HALVANE_CA_FILE", testCa().caFile};
  std::shared_ptr<InProcessDistributedCenter> center_ =
      std::make_shared<InProcessDistributedCenter>();
  // Sockets keep a plain pointer to the clock. As a fixture member it outlives the sockets
  // declared in a test body.
  RecordingClock clock_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(HLVWebSocketTest, ConnectsWithTheAuthorizationAndHandsOnEveryMessage) {
  Broker broker(
      json{{"connections",
            json::array({{{"steps", json::array({{{"send", {{"type", "host_details"}}}}})}}})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVWebSocket ws(&clock_);
  ws.setDelegate(delegate_);
  ws.startConnection(broker.url());
  EXPECT_TRUE(ws.shouldKeepConnection());
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages().size() == 1; }));
  EXPECT_EQ(delegate_->messages()[0], R"({"type":"host_details"})");
  EXPECT_TRUE(ws.isConnected());

  auto requests = broker.events("request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["accepted"]) << requests[0].dump();
  // The target is compared with its percent signs in place: "topic%40example.com" must reach the
  // broker as written, neither decoded nor encoded a second time.
  EXPECT_EQ(requests[0]["target"], std::string("/proxy/remotehosts?") + Broker::kQuery);
  const auto& headers = requests[0]["headers"];
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      "Authorization: " + platform::Settings::brokerAuthorization()),
            headers.end())
      << headers.dump();

  // Pushed through the broker's control channel, to every open connection.
  EXPECT_EQ(broker.control({{"send", {{"type", "upgrade_info"}}}}), "OK 1");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages().size() == 2; }));
  EXPECT_EQ(delegate_->messages()[1], R"({"type":"upgrade_info"})");

  // A message to one computer may carry its personal key: only its type is logged.
  const json toHost = {{"message_type", "MESSAGE_TO"},
                       {"to_machine_id", "m-2"},
                       {"message_details", {{"personal_key", "pk-secret-42"}}}};
  ws.sendMessage(toHost.dump());
  ws.sendMessage(
      json{{"message_type", "REMOVE_HOST"}, {"details", {{"machine_id", "m-2"}}}}.dump());
  // The sends return without an answer from the broker, so the test waits for the peer to record
  // both before it reads them. They share one connection, so their order is the order of sending.
  ASSERT_TRUE(broker.waitForEvents("broker_message", 2));
  auto recorded = broker.events("broker_message");
  EXPECT_EQ(recorded[0]["message_type"], "MESSAGE_TO");
  EXPECT_EQ(recorded[0]["message"], toHost);
  EXPECT_EQ(recorded[1]["message_type"], "REMOVE_HOST");

  ws.stopConnection();
  ws.join();  // the pause after the close ends with the stop, without moving the clock
  EXPECT_FALSE(ws.isConnected());
  EXPECT_FALSE(ws.shouldKeepConnection());
  ASSERT_TRUE(broker.waitForEvents("closed", 1));
  EXPECT_EQ(broker.events("closed")[0]["code"], 1005);  // our close, no status

  const auto lines = log();
  EXPECT_EQ(logCount("Web Socket: SendMessage : MESSAGE_TO"), 1u);
  EXPECT_EQ(logCount("Web Socket: SendMessage : _wsObj is connected: Sending message"), 2u);
  // A connection closed by our own stop is logged as ended, not as failed.
  EXPECT_EQ(logCount(kEnded), 1u);
  // Goes through every line of the run, connect lines included: neither the message's key nor any
  // part of the URL's query may show up.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("pk-secret-42"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("username="), std::string::npos) << line;
  }
}

// Each way a connection attempt can end, the pause that follows it and the reconnect with
// the same URL once the clock has moved past the pause.
TEST_F(HLVWebSocketTest, PauseAfterEachEndingThenTheSameUrlAgain) {
  struct Case {
    const char* name;
    json connection;
    const char* line;
    Clock::Duration pause;
  };
  // What decides the pause is whether the connection ever opened. The 403 answers the opening
  // request, so it is a failed connect with 1 s; a close with 1000 and a plain drop both follow an
  // open connection and give 2 s.
  const Case cases[] = {
      {"refused", {{"status", 403}}, kFailed, 1s},
      {"closed by the broker", {{"steps", json::array({{{"close", 1000}}})}}, kEnded, 2s},
      {"dropped", {{"steps", json::array({{{"drop", true}}})}}, kEnded, 2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock for each case, so that waitForPause(1) means this case's first pause and not one
    // left from the case before.
    RecordingClock clock;
    Broker broker(json{{"connections", json::array({c.connection})}});
    ASSERT_GT(broker.port(), 0) << broker.error();
    {
      // The fixture's log lasts through all cases, and two of them expect kEnded exactly once. The
      // previous case's loop has been joined, so it adds no line after this.
      std::lock_guard lock(logMutex_);
      log_.clear();
    }
    HLVWebSocket ws(&clock);
    ws.startConnection(broker.url());
    EXPECT_EQ(clock.waitForPause(1), c.pause);
    ASSERT_TRUE(waitForLog(c.line, 1));
    EXPECT_EQ(logCount(c.line), 1u);
    // Still one request while the clock stands: the loop does not connect again before its pause
    // is over.
    EXPECT_EQ(broker.events("request").size(), 1u);
    EXPECT_FALSE(ws.isConnected());
    // Moves exactly the length of the pause, which is enough for the timer to fire.
    clock.advance(c.pause);
    ASSERT_TRUE(broker.waitForEvents("request", 2));
    auto requests = broker.events("request");
    EXPECT_EQ(requests[1]["target"], requests[0]["target"]);
    // The script's only entry applies again, so the second attempt ends like the first and arms an
    // equal pause.
    EXPECT_EQ(clock.waitForPause(2), c.pause);
    ws.stopConnection();
    ws.join();
    // The stop came during the second pause, so the joined loop made no third attempt.
    EXPECT_EQ(broker.events("request").size(), 2u);
  }
}

TEST_F(HLVWebSocketTest, CloseWSSocketReconnectsAfterTwoSeconds) {
  // An entry without steps accepts the connection and leaves it open until the client closes it or
  // a control command acts on it.
  Broker broker(json{{"connections", json::array({json::object()})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVWebSocket ws(&clock_);
  ws.setDelegate(delegate_);
  ws.startConnection(broker.url());
  ASSERT_TRUE(broker.waitForEvents("open", 1));
  // The broker's "open" event and the socket's own state change in different processes. Both are
  // awaited, because closeWSSocket acts on the current connection and needs one to be there.
  ASSERT_TRUE(waitUntil([&] { return ws.isConnected(); }));

  ws.closeWSSocket();
  EXPECT_EQ(clock_.waitForPause(1), Clock::Duration(2s));
  ASSERT_TRUE(waitForLog(kEnded, 1));
  EXPECT_EQ(logCount(kEnded), 1u);
  EXPECT_TRUE(ws.shouldKeepConnection());
  ASSERT_TRUE(broker.waitForEvents("closed", 1));
  EXPECT_EQ(broker.events("closed")[0]["code"], 1005);
  // No second connection yet: the clock has not moved, so the loop is still in its pause.
  EXPECT_EQ(broker.events("open").size(), 1u);

  clock_.advance(2s);
  ASSERT_TRUE(broker.waitForEvents("open", 2));
  // "OK 1" is the number of connections reached: the replacement alone, as the first is gone.
  EXPECT_EQ(broker.control({{"send", {{"type", "upgrade_info"}}}}), "OK 1");
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages().size() == 1; }));
}

TEST_F(HLVWebSocketTest, StopEndsTheLoopWithinOnePause) {
  Broker broker(refusing());
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVWebSocket ws(&clock_);
  ws.startConnection(broker.url());
  ASSERT_EQ(clock_.waitForPause(1), Clock::Duration(1s));
  // Goes through one whole pause first, so the stop below meets a loop that has already retried,
  // not one in its first attempt.
  clock_.advance(1s);
  ASSERT_EQ(clock_.waitForPause(2), Clock::Duration(1s));
  ASSERT_TRUE(waitForLog(kFailed, 2));

  ws.stopConnection();
  ws.join();  // the clock has not moved: the stop ended the pause
  EXPECT_FALSE(ws.shouldKeepConnection());
  EXPECT_EQ(broker.events("request").size(), 2u);
  EXPECT_EQ(logCount(kFailed), 2u);
  // Both pauses were armed before the stop; the ending loop armed no other.
  EXPECT_EQ(clock_.armed().size(), 2u);
}

TEST_F(HLVWebSocketTest, SendBeforeAConnectionSendsNothing) {
  Broker broker(refusing());
  ASSERT_GT(broker.port(), 0) << broker.error();
  const std::string message = R"({"message_type":"MESSAGE_BROADCAST","message_details":{}})";
  HLVWebSocket ws(&clock_);
  ws.sendMessage(message);  // never started
  ws.startConnection(broker.url());
  ASSERT_EQ(clock_.waitForPause(1), Clock::Duration(1s));
  // The log is compared as a whole below, so the failure line must be in it before the next sends
  // add theirs.
  ASSERT_TRUE(waitForLog(kFailed, 1));
  ws.sendMessage(message);  // between failed attempts
  ws.sendMessage("not json");
  // The type is logged even when nothing is sent. The line "_wsObj is connected: Sending message"
  // is missing after each send, which shows that all three were dropped. Text that is not JSON is
  // logged without its content.
  EXPECT_EQ(log(), (std::vector<std::string>{"Web Socket: SendMessage : MESSAGE_BROADCAST", kFailed,
                                             "Web Socket: SendMessage : MESSAGE_BROADCAST",
                                             "Web Socket: SendMessage : (no message_type)"}));
  ws.stopConnection();
  ws.join();
  EXPECT_TRUE(broker.events("received").empty());
}

TEST_F(HLVWebSocketTest, MessagesBecomeTextUpToTheFirstNul) {
  struct Case {
    json step;
    std::string expected;
  };
  // The first text needs its length, 12 for 6 + 1 + 5 characters, because a string built from the
  // literal alone would end at the NUL and never test the cut. The binary steps show that binary
  // messages reach the delegate as text too.
  const std::vector<Case> cases = {
      {{{"send_text", std::string("before\0after", 12)}}, "before"},
      {{{"send_binary_b64", "aGk="}}, "hi"},  // "hi"
      {{{"send_binary_b64", "/w=="}}, ""},    // 0xff: not UTF-8
      {{{"send_binary_b64", "wKA="}}, ""},    // overlong form
      {{{"send_text", "Grüße ☃"}}, "Grüße ☃"},
  };
  // All steps go over one connection in order, so message i belongs to case i.
  json steps = json::array();
  for (const auto& c : cases)
    steps.push_back(c.step);
  Broker broker(json{{"connections", json::array({{{"steps", steps}}})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVWebSocket ws(&clock_);
  ws.setDelegate(delegate_);
  ws.startConnection(broker.url());
  // A message that is not UTF-8 still counts as one delivery, of the empty text. If it were
  // dropped, this count would not be reached.
  ASSERT_TRUE(waitUntil([&] { return delegate_->messages().size() == cases.size(); }));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(delegate_->messages()[i], cases[i].expected) << i;
}

// Each object owns its connection and its delegate: no object takes over another's
// messages, and a second start on one object replaces its loop instead of adding one.
TEST_F(HLVWebSocketTest, OneConnectionPerObjectAndMessagesToItsOwnDelegate) {
  Broker broker(json{{"connections", json::array({json::object()})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  auto other = std::make_shared<RecordingDelegate>();
  HLVWebSocket first(&clock_);
  first.setDelegate(delegate_);
  // A clock of its own for the second socket, so the pauses of the two loops can be told apart and
  // moved separately.
  RecordingClock otherClock;
  HLVWebSocket second(&otherClock);
  second.setDelegate(other);
  first.startConnection(broker.url());
  ASSERT_TRUE(broker.waitForEvents("open", 1));  // connection 0 is the first object's
  second.startConnection(broker.url());
  ASSERT_TRUE(broker.waitForEvents("open", 2));
  EXPECT_EQ(broker.control({{"send", {{"type", "upgrade_info"}}}}), "OK 2");
  ASSERT_TRUE(waitUntil(
      [&] { return delegate_->messages().size() == 1 && other->messages().size() == 1; }));

  // Started again: the old loop closes its connection and ends before the new one opens.
  first.startConnection(broker.url());
  ASSERT_TRUE(broker.waitForEvents("open", 3));
  auto closed = broker.events("closed");
  // By the time the third connection opens, the first must already be recorded as closed. Exactly
  // one close, of connection 0, shows that the second object was left alone.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["connection"], 0);
  EXPECT_EQ(broker.control({{"count", true}}), "OK 2");
  EXPECT_EQ(broker.control({{"send", {{"type", "cancel_info"}}}}), "OK 2");
  ASSERT_TRUE(waitUntil(
      [&] { return delegate_->messages().size() == 2 && other->messages().size() == 2; }));
  // The old loop's pause after its close ended with its stop; the clock never moved.
  EXPECT_EQ(clock_.armed(), std::vector<Clock::Duration>{Clock::Duration(2s)});

  // The broker drops both: each loop pauses on its own clock and connects again.
  EXPECT_EQ(broker.control({{"drop", true}}), "OK 2");
  // The second pause on this clock, since the replaced loop had armed the first; for the other
  // clock it is the first.
  EXPECT_EQ(clock_.waitForPause(2), Clock::Duration(2s));
  EXPECT_EQ(otherClock.waitForPause(1), Clock::Duration(2s));
  clock_.advance(2s);
  otherClock.advance(2s);
  // Five in all: two first connections, one from the restart and two after the drop.
  ASSERT_TRUE(broker.waitForEvents("open", 5));
  EXPECT_EQ(broker.control({{"count", true}}), "OK 2");
}

// An owner may stop and drop the socket from inside its delegate (an account event ends
// the session): nothing waits for itself and the connection still closes.
TEST_F(HLVWebSocketTest, StoppedAndDroppedFromItsOwnDelegate) {
  // Ends its socket from inside the callback, so on the loop's own thread. join() must return
  // without waiting there, and the destructor run by reset() must not wait for that thread either,
  // or the callback would never finish.
  struct Owner : HLVWebSocketDelegate {
    std::mutex mutex;
    std::unique_ptr<HLVWebSocket> socket;
    std::atomic<bool> dropped{false};
    void didReceiveSocketMessage(const std::string&) override {
      std::lock_guard lock(mutex);
      socket->stopConnection();
      socket->join();
      socket.reset();
      // Set last, so the test sees it only after stop, join and destruction have all returned.
      dropped = true;
    }
  };
  // The owner ignores the text, so any one message would do; this one only sets off the callback.
  Broker broker(
      json{{"connections",
            json::array({{{"steps", json::array({{{"send", {{"desc", "invalid token"}}}}})}}})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  auto owner = std::make_shared<Owner>();
  {
    // The message can arrive before startConnection has returned. Holding the mutex makes the
    // callback wait until then; otherwise it could destroy the socket while this thread is still
    // inside the call.
    std::lock_guard lock(owner->mutex);
    owner->socket = std::make_unique<HLVWebSocket>(&clock_);
    // The socket takes a weak pointer, so the owner holding its socket and being its delegate
    // makes no cycle of ownership.
    owner->socket->setDelegate(owner);
    owner->socket->startConnection(broker.url());
  }
  ASSERT_TRUE(waitUntil([&] { return owner->dropped.load(); }));
  ASSERT_TRUE(broker.waitForEvents("closed", 1));
  EXPECT_EQ(broker.events("closed")[0]["code"], 1005);
  // A single request: the stopped loop did not connect again after its object was gone.
  EXPECT_EQ(broker.events("request").size(), 1u);
}

TEST_F(HLVWebSocketTest, RejectedCertificateIsAFailedConnect) {
  // The script is empty because it is not reached: the certificate is for another host name, so
  // the connect fails before any request is sent.
  Broker broker(json::object(), /*wrongHost=*/true);
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVWebSocket ws(&clock_);
  ws.startConnection(broker.url());
  ASSERT_EQ(clock_.waitForPause(1), Clock::Duration(1s));
  ASSERT_TRUE(waitForLog(kFailed, 1));
  // Read once without waiting, so it relies on the loop posting the notification before it logs
  // the failure line awaited above.
  EXPECT_EQ(posted("SSL_INAVALID"), 1u);
  EXPECT_TRUE(broker.events("request").empty());  // nothing was said to that server
  clock_.advance(1s);
  ASSERT_EQ(clock_.waitForPause(2), Clock::Duration(1s));  // and tried again
  ws.stopConnection();
}

TEST_F(HLVWebSocketTest, InstantSocketGivesUpAfter120FailuresInAll) {
  // Two refusals, one connection that opens and is closed, then refusals: the open
  // connection does not restart the count.
  Broker broker(json{{"connections", json::array({{{"status", 403}},
                                                  {{"status", 403}},
                                                  {{"steps", json::array({{{"close", 1000}}})}},
                                                  {{"status", 403}}})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVInstantWebSocket ws(&clock_);
  ws.setDelegate(delegate_);
  ws.startConnection(broker.url("username=topic%40example.com&action=connect&token=s3cret-token"));
  // Takes the pauses one by one and moves the clock by each one's length, so the test needs no
  // knowledge of which attempt fails. If no further pause is armed, waitForPause returns -1 and
  // the assertion ends the loop. The notification is posted before the last pause is armed, so
  // that pause is seen here but not yet moved past.
  for (std::size_t n = 1;; ++n) {
    const Clock::Duration pause = clock_.waitForPause(n);
    ASSERT_GT(pause.count(), 0) << n;
    if (posted("SSL_CERITIFCATE_ERROR") > 0)
      break;
    clock_.advance(pause);
  }
  // Already false while the loop is still in its last pause; the 2 s below let that pause run out.
  EXPECT_FALSE(ws.shouldKeepConnection());
  clock_.advance(2s);
  ws.join();  // given up: the loop ends after its last pause
  EXPECT_FALSE(ws.isConnected());
  EXPECT_EQ(posted("SSL_CERITIFCATE_ERROR"), 1u);
  // 120 refused attempts and the one that opened.
  EXPECT_EQ(broker.events("request").size(), 121u);

  std::vector<std::string> counts;
  for (const auto& line : log()) {
    if (line.rfind("Count: ", 0) == 0)
      counts.push_back(line);
  }
  // One line for each failure, counting down from 120 to 1. The opened connection neither adds a
  // line nor sets the count back.
  ASSERT_EQ(counts.size(), 120u);
  EXPECT_EQ(counts.front(), "Count: 120");
  EXPECT_EQ(counts.back(), "Count: 1");
  EXPECT_EQ(logCount(kFailed), 120u);
  EXPECT_EQ(logCount(kEnded), 2u);  // after the one connection and after giving up
  const auto armed = clock_.armed();
  // 1 s after each of the 120 failures; 2 s after the connection that was closed and again after
  // giving up, so 122 pauses in all.
  EXPECT_EQ(std::count(armed.begin(), armed.end(), Clock::Duration(1s)), 120);
  EXPECT_EQ(std::count(armed.begin(), armed.end(), Clock::Duration(2s)), 2);
}

TEST_F(HLVWebSocketTest, InstantSocketStoppedWhileCountingDoesNotGiveUp) {
  Broker broker(refusing());
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVInstantWebSocket ws(&clock_);
  ws.startConnection(broker.url("username=t&action=connect&token=k"));
  ASSERT_EQ(clock_.waitForPause(1), Clock::Duration(1s));
  clock_.advance(1s);
  ASSERT_EQ(clock_.waitForPause(2), Clock::Duration(1s));
  ws.stopConnection();
  ws.join();
  std::vector<std::string> counts;
  for (const auto& line : log()) {
    if (line.rfind("Count: ", 0) == 0)
      counts.push_back(line);
  }
  // Two connects failed but only one was counted: the count goes down once a pause has run out,
  // and the second pause was ended by the stop.
  EXPECT_EQ(counts, std::vector<std::string>{"Count: 120"});
  EXPECT_EQ(posted("SSL_CERITIFCATE_ERROR"), 0u);
  EXPECT_FALSE(ws.shouldKeepConnection());
}

TEST_F(HLVWebSocketTest, InstantSocketStartedTwiceRunsOneLoop) {
  Broker broker(json{{"connections", json::array({json::object()})}});
  ASSERT_GT(broker.port(), 0) << broker.error();
  HLVInstantWebSocket ws(&clock_);
  const std::string url = broker.url("username=t&action=connect&token=k");
  ws.startConnection(url);
  // Follows at once, so the first loop may be at any point: not yet connected, connecting or open.
  ws.startConnection(url);
  ASSERT_TRUE(waitUntil([&] { return ws.isConnected(); }));
  ASSERT_TRUE(broker.waitForEvents("open", 1));
  // Asks for the connections open now instead of counting "open" events, because the first loop
  // may have opened one and closed it again before the second took over.
  EXPECT_EQ(broker.control({{"count", true}}), "OK 1");
  ws.stopConnection();
  ws.join();
  EXPECT_EQ(broker.control({{"count", true}}), "OK 0");
}

}  // namespace
}  // namespace viewer
