// The broker, the relay proxy and the fake host behind it, driven by an independent
// WebSocket client (python3-websockets) standing where the viewer stands.
#include "tests/peers/fakehost/PeerPrograms.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/SoundServer.h"

// The C library's variable, so it is declared outside the namespaces; runClient passes it on to
// give the child this process's environment.
extern char** environ;

namespace halvane::test {
namespace {

// The value of the Authorization header, given both to the peer and to the client. The token
// inside the URLs is a separate value.
const char* kToken = "0123456789abcdef0123456789abcdef01234567";

// Runs ws_test_client.py and returns its report.
nlohmann::json runClient(const std::string& url,
                         const nlohmann::json& actions,
                         const std::string& authorization = kToken) {
  std::vector<std::string> argv = {kPython,
                                   sourceDir() + "/tests/peers/fakehost/ws_test_client.py",
                                   "--url",
                                   url,
                                   "--ca",
                                   testCa().caFile,
                                   "--authorization",
                                   authorization,
                                   "--actions",
                                   actions.dump()};
  // posix_spawn wants a null-terminated array of char pointers. These point into the strings of
  // argv, which therefore must not change or go away before the spawn.
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  // Both ends close on exec, so the child keeps nothing but the copy made on its standard output,
  // which does not inherit that flag. If no pipe can be made the report is null.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to be closed before reading, or read() would never see the end of
  // the output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to the end before waiting for the child: a child blocked on a full pipe would never
  // exit. Nothing is read when the spawn failed.
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc == 0)
    waitpid(pid, nullptr, 0);
  // Output that is empty or not JSON gives a discarded value rather than an exception.
  return nlohmann::json::parse(out, nullptr, false);
}

std::string hexOf(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string hexOf(const std::string& s) {
  return hexOf(Bytes(s.begin(), s.end()));
}

// The parts are already percent-encoded: topic%40x is the script's topic@x and tok%2B1 its tok+1.
// Callers must pass machine encoded too, as in Studio%20Mac, and extra with its own leading
// ampersand.
std::string relayUrl(const RelayProxyPeer& relay,
                     const std::string& machine,
                     const std::string& extra = "") {
  return "wss://" + relay.authority() + "/proxy/connect?username=topic%40x&action=" +
         "connect_to_host_machine&machine_id=" + machine + extra + "&token=tok%2B1&auth=true";
}

// Keeps the log's order, so tests can index the result by when things happened. An entry without
// an event is passed over.
std::vector<nlohmann::json> events(const std::vector<nlohmann::json>& log, const char* name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : log) {
    if (e.value("event", "") == name)
      out.push_back(e);
  }
  return out;
}

// The session entries serve the session links in turn: the first link gets the plain greeting and
// a host, the second the error text and a close. A null token_owner means the parameter must be
// absent.
const char* kRelayScript = R"({
  "expect": {"username": "topic@x", "machine_id": "Studio Mac", "token": "tok+1",
             "token_owner": null},
  "host_wait": 60,
  "session": [{}, {"greeting": "Invalid token", "pair": false, "close_after_greeting": true}],
  "ping": [{"pings": ["abc"], "oversize": 30}]
})";

// Walks a viewer through the whole set-up behind the relay and checks both sides: how the host's
// output is cut into messages, and what host and relay recorded.
TEST(RelayProxyTest, CarriesTheSetUpOneUnitPerMessage) {
  RelayProxyPeer relay(kRelayScript, kToken);
  ASSERT_TRUE(relay.started()) << relay.error();
  ASSERT_GT(relay.hostPort(), 0);
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();

  // The same default script the host runs, used to work out the monitor text it must send.
  FakeHostScript s;
  // The receive counts 1, 1, 1 and 5 add up to the eight messages in want. Each set-up reply waits
  // for the host's previous message, and the last send is pointer input.
  nlohmann::json actions = nlohmann::json::array({
      {{"recv", 1}},
      {{"send_hex", "32"}},
      {{"recv", 1}},
      {{"send_hex", hexOf("RFB 008.039\n")}},
      {{"recv", 1}},
      {{"send_hex", hexOf(hostKeyAnswer("secret", 3))}},
      {{"recv", 5}},
      {{"send_hex", "0505000a000b"}},
  });
  nlohmann::json report = runClient(relayUrl(relay, "Studio%20Mac"), actions);
  ASSERT_EQ(report["status"], 101) << report.dump();
  // A length and its text are separate messages, such as 00000006 followed by Studio, so a host
  // that joined them would fail. The monitor text's length is put in the last of four bytes, which
  // holds for texts up to 255 bytes.
  std::vector<nlohmann::json> want = {
      {{"text", "Connection established with host"}},
      {{"hex", hexOf("RFB 008.025\n")}},
      {{"hex", "00000003"}},
      {{"hex", "00000000"}},
      {{"hex", "00000006"}},
      {{"hex", hexOf("Studio")}},
      {{"hex", hexOf(Bytes{0, 0, 0, static_cast<std::uint8_t>(s.monitorText.size())})}},
      {{"hex", hexOf(s.monitorText)}},
  };
  EXPECT_EQ(report["received"], want);

  // The log is read once the connection has closed, when no more units can be added.
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return !logs.empty() && logs[0].closed; }));
  HostConnectionLog log = host.connections()[0];
  EXPECT_TRUE(log.relay);
  EXPECT_FALSE(log.record);  // no connection-type record on the relay
  EXPECT_TRUE(log.setupDone);
  // One unit for each of the client's four sends: opening byte, version, answer and pointer input.
  // Only the last counts as session bytes.
  EXPECT_EQ(log.units.size(), 4u);
  EXPECT_EQ(log.sessionBytes, (Bytes{0x05, 0x05, 0x00, 0x0a, 0x00, 0x0b}));
  EXPECT_TRUE(log.faults.empty());

  auto requests = events(relay.log(), "request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["accepted"], true);
  EXPECT_EQ(requests[0]["link"], "session");
  // Headers are logged as whole name-and-value strings, so this checks the exact value the client
  // sent.
  EXPECT_NE(std::find(requests[0]["headers"].begin(), requests[0]["headers"].end(),
                      std::string("Authorization: ") + kToken),
            requests[0]["headers"].end());
}

// The relay keeps message boundaries, so the host can tell one message of two reads from two
// messages, which a plain TCP stream would not show.
TEST(RelayProxyTest, FlagsTwoReadsSentAsOneMessage) {
  RelayProxyPeer relay(kRelayScript, kToken);
  ASSERT_TRUE(relay.started()) << relay.error();
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();
  // The opening byte and the version text in one message: the host wanted two.
  nlohmann::json report =
      runClient(relayUrl(relay, "Studio%20Mac"),
                nlohmann::json::array({{{"recv", 1}},
                                       {{"send_hex", "32" + hexOf("RFB 008.039\n")}},
                                       {{"until_closed", true}}}));
  // The WebSocket handshake still succeeds; the fault appears later, when the host reads its first
  // unit.
  EXPECT_EQ(report["status"], 101);
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return !logs.empty() && logs[0].closed; }));
  HostConnectionLog log = host.connections()[0];
  EXPECT_TRUE(log.closedByHost);
  ASSERT_EQ(log.faults.size(), 1u);
  // 13 is the opening byte plus the 12 bytes of the version text.
  EXPECT_EQ(log.faults[0], "expected the opening byte as one unit of 1 bytes, got 13");
}

TEST(RelayProxyTest, RunsScriptedGreetingsPingsAndRefusals) {
  RelayProxyPeer relay(kRelayScript, kToken);
  ASSERT_TRUE(relay.started()) << relay.error();

  // Second session link: an error greeting, then the relay closes.
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();
  // Uses up the script's first session entry, so that the next link meets the second; its report
  // is of no interest here.
  runClient(relayUrl(relay, "Studio%20Mac"), nlohmann::json::array({{{"recv", 1}}}));
  nlohmann::json report =
      runClient(relayUrl(relay, "Studio%20Mac"), nlohmann::json::array({{{"until_closed", true}}}));
  EXPECT_EQ(report["received"], nlohmann::json::array({{{"text", "Invalid token"}}}));
  EXPECT_EQ(report["close_code"], 1000);

  // Ping link: greeting, a 30-byte message, then a ping whose pong the relay records.
  report = runClient(relayUrl(relay, "Studio%20Mac_ping", "&ping=yes"),
                     nlohmann::json::array({{{"recv", 2}}}));
  ASSERT_EQ(report["received"].size(), 2u);
  // Two hex digits a byte: the script's 30 bytes give 60.
  EXPECT_EQ(report["received"][1]["hex"].get<std::string>().size(), 60u);
  EXPECT_TRUE(relay.waitForLog([](const auto& log) { return !events(log, "pong").empty(); }));
  EXPECT_EQ(events(relay.log(), "pong")[0]["b64"], "YWJj");  // "abc" echoed by this client

  // Refused: wrong Authorization, a token owner where none is expected, a bad path.
  EXPECT_EQ(runClient(relayUrl(relay, "Studio%20Mac"), nlohmann::json::array(), "other")["status"],
            403);
  // Everything else in this request is valid, so the added token_owner alone must cause the
  // refusal.
  EXPECT_EQ(runClient(relayUrl(relay, "Studio%20Mac") + "&token_owner=o",
                      nlohmann::json::array())["status"],
            403);
  EXPECT_EQ(
      runClient("wss://" + relay.authority() + "/proxy/other", nlohmann::json::array())["status"],
      403);
  auto requests = events(relay.log(), "request");
  // Two session links, one ping link and three refusals, logged in that order; refused requests
  // are logged too, which is why indexes 3 and 4 carry a reason.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[2]["link"], "ping");
  EXPECT_EQ(requests[3]["reason"], "Authorization ['other']");
  EXPECT_EQ(requests[4]["reason"], "token_owner is 'o', expected None");
}

TEST(BrokerTest, ChecksTheHandshakeAndRunsTheScript) {
  // The steps run in order: the host list goes out at once, and the proxy answer only after a
  // message that matches the await step.
  const char* script = R"({
    "expect": {"username": "topic@x", "token": "tok", "machine_id": "AB_Stu"},
    "connections": [{"steps": [
      {"send": {"type": "host_details", "host_details": []}},
      {"await": {"message_type": "MESSAGE_TO", "message_details": {"type": "connect"}}},
      {"send": {"type": "BestProxy", "hostdesc": "Studio", "bestproxy": "relay.test"}}
    ]}]
  })";
  BrokerPeer broker(script, kToken);
  ASSERT_TRUE(broker.started()) << broker.error();
  std::string url =
      "wss://" + broker.authority() +
      "/proxy/remotehosts?username=topic%40x&action=connect&token=tok&machine_id=AB_Stu";
  // The text that is not JSON must be logged without satisfying the await step; the connect
  // message after it releases the second answer.
  nlohmann::json report = runClient(
      url,
      nlohmann::json::array(
          {{{"recv", 1}},
           {{"send_text", "not json"}},
           {{"send_text", R"({"message_type":"MESSAGE_TO","message_details":{"type":"connect"}})"}},
           {{"recv", 1}}}));
  ASSERT_EQ(report["status"], 101) << report.dump();
  // Compared as text, so the broker must write compact JSON with the keys in the script's order.
  EXPECT_EQ(
      report["received"],
      nlohmann::json::array(
          {{{"text", R"({"type":"host_details","host_details":[]})"}},
           {{"text", R"({"type":"BestProxy","hostdesc":"Studio","bestproxy":"relay.test"})"}}}));
  // Waits for the closing entry so that both received messages are in the log before they are
  // counted.
  ASSERT_TRUE(broker.waitForLog([](const auto& log) { return !events(log, "closed").empty(); }));
  auto log = broker.log();
  auto received = events(log, "received");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["text"], "not json");
  auto requests = events(log, "request");
  ASSERT_EQ(requests.size(), 1u);
  // The query is logged as decoded pairs in the order sent: topic%40x appears as topic@x.
  EXPECT_EQ(
      requests[0]["query"],
      nlohmann::json::parse(
          R"([["username","topic@x"],["action","connect"],["token","tok"],["machine_id","AB_Stu"]])"));

  // Each check refuses on its own.
  EXPECT_EQ(runClient(url, nlohmann::json::array(), "")["status"], 403);
  // The same parameters and values with the first two swapped, so order alone must be enough to
  // refuse.
  EXPECT_EQ(
      runClient(
          "wss://" + broker.authority() +
              "/proxy/remotehosts?action=connect&username=topic%40x&token=tok&machine_id=AB_Stu",
          nlohmann::json::array())["status"],
      403);
  // Differs from the accepted URL in the last letter of machine_id.
  EXPECT_EQ(
      runClient(
          "wss://" + broker.authority() +
              "/proxy/remotehosts?username=topic%40x&action=connect&token=tok&machine_id=AB_Stv",
          nlohmann::json::array())["status"],
      403);
}

// The fake host's sound channel behind the relay: a sound link ("_rs") is paired with the
// waiting host, which sends its packets one read's worth per message and hears the
// keep-alive the viewer writes as one message.
TEST(RelayProxyTest, CarriesTheSoundChannel) {
  const char* script = R"({
    "expect": {"username": "topic@x", "machine_id": "Studio Mac", "token": "tok+1",
               "token_owner": null},
    "host_wait": 60,
    "sound": [{"pair": true}]
  })";
  RelayProxyPeer relay(script, kToken);
  ASSERT_TRUE(relay.started()) << relay.error();
  // Without the variable the fixture is looked for in the working directory. A file that cannot be
  // opened leaves adts empty.
  const char* fixtures = std::getenv("HALVANE_FIXTURES");
  std::ifstream in(std::string(fixtures ? fixtures : ".") + "/tone_44100_stereo.aac",
                   std::ios::binary);
  SoundOptions options;
  options.adts.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto frames = splitAdtsFrames(options.adts);
  // Three packets are compared below, so at least three frames are needed.
  ASSERT_GT(frames.size(), 2u);
  // These three are declared before the sound server because its callback uses them and they must
  // outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  FakeSoundServer sound(options, [&](const nlohmann::json& e) {
    std::lock_guard lock(mutex);
    // Event and link are joined into one string, such as sound-connected/relay, so one search
    // checks both.
    seen.push_back(e["event"].get<std::string>() + "/" + e.value("link", ""));
    changed.notify_all();
  });
  ASSERT_TRUE(sound.connectToRelay(relay.hostPort())) << sound.error();

  // Seven messages are the greeting and two packets of three; after the keep-alive one more packet
  // is read, showing that the sound goes on. That makes ten in all.
  nlohmann::json report =
      runClient(relayUrl(relay, "Studio%20Mac_rs"),
                nlohmann::json::array({{{"recv", 7}}, {{"send_hex", "3c000000"}}, {{"recv", 3}}}));
  ASSERT_EQ(report["status"], 101) << report.dump();
  const auto& got = report["received"];
  ASSERT_EQ(got.size(), 10u) << report.dump();
  EXPECT_EQ(got[0], (nlohmann::json{{"text", "Connection established with host"}}));
  // Packet k takes places 1 + 3k to 3 + 3k: for k = 2 these are 7, 8 and 9, the last of the ten.
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[1 + 3 * k]["hex"], "41");
    const std::string header = got[2 + 3 * k]["hex"];
    // 16 hex digits, an 8-byte header; its content is not compared.
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(got[3 + 3 * k]["hex"], hexOf(frames[k]));
  }
  // wait_for gives up the lock while it waits, so the callback can add events, and holds it again
  // for the read of seen.front().
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return std::find(seen.begin(), seen.end(), "sound-keepalive/relay") != seen.end();
  }));
  EXPECT_EQ(seen.front(), "sound-connected/relay");
  // Released before stop(), since a callback still running needs this mutex to finish.
  lock.unlock();
  EXPECT_EQ(events(relay.log(), "paired").size(), 1u);
  sound.stop();
}

}  // namespace
}  // namespace halvane::test
