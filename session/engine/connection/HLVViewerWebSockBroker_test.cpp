// The broker listing client against the scripted TLS broker of tests/peers on loopback.
#include "session/engine/connection/HLVViewerWebSockBroker.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "session/engine/connection/HLVConnectionTestPeers.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {
namespace {

using namespace session::testing;
using nlohmann::json;
using std::chrono::seconds;

// This text sits in the stored token preference in place of a token. The client recognises it
// after a refusal and posts passwordchangederror instead of adopting it as the new token.
constexpr const char* kPasswordChanged = "Error: Invalid combination of username and/or password";

// Malformed text makes json::parse throw, so a typo in a literal fails the test that holds it
// instead of yielding an empty value.
json parse(const char* text) {
  return json::parse(text);
}

// A host list naming these hosts.
json hostList(const std::vector<std::string>& names) {
  // Starting from json::array() keeps an empty name list as [] where a default-constructed json
  // would be null.
  json entries = json::array();
  for (const auto& name : names)
    entries.push_back({{"host_name", name}});
  return {{"type", "host_details"}, {"host_details", entries}};
}

// One connection that runs these steps.
json connection(const json& steps) {
  // Assigning members by key avoids the ambiguity of nlohmann's brace lists, which may turn into
  // an array or an object depending on their content.
  json c = json::object();
  c["steps"] = steps;
  return c;
}

// The entries of connections answer successive client connections. The members of expect are
// compared with the query of the listing URL, and the outcome shows up as "accepted" in the
// broker's "request" event. Without expect no query value is asked for.
json script(const json& connections, const json& expect = json::object()) {
  json s = json::object();
  s["connections"] = connections;
  s["expect"] = expect;
  return s;
}

json sendStep(const json& message) {
  json step = json::object();
  step["send"] = message;
  return step;
}

// Holds the script until the client's request has come in. Without it a BestProxy answer would
// follow the host list at once, before anybody asked, and the request that starts later would not
// find it.
const json kAwaitRequest = parse(R"({"await": {"message_type": "MESSAGE_TO"}})");

// Gives each test its own launch state, main queue, clock and notification centre, installed as
// the process-wide ones. The network is real loopback traffic while the client's pauses and waits
// run on a virtual clock, so a test first waits in real time for a network event and then lets
// virtual time pass.
class BrokerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but googletest still calls TearDown, so the
    // cleanup has to cope with a SetUp that stopped at this point.
    ASSERT_TRUE(testCa().ok);
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    for (const char* dir :
         {"/Library/Application Support/HLVForMac", "/Library/Application Support/HLVViewForMac"}) {
      platform::Paths::ensureDirectory(platform::Paths::resolve(dir));
    }
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    // Records the status instead of ending the test process. The hook captures this, so TearDown
    // has to remove it before the fixture goes away.
    setExitHookForTests([this](int status) { exitStatus = status; });
    arrangeSession();
  }

  // A session to a host of the viewer's own account.
  static void arrangeSession() {
    // The proxy topic and the owner topic are equal, which makes the host one of the viewer's own;
    // tests turn it into another account's host by changing the owner topic. The token contains a
    // plus sign so that URL encoding becomes visible, and the host name is longer than the three
    // characters that go into the machine id.
    auto& s = state();
    s.setSessionType("2");
    s.setConnectedHostName("Studio PC");
    s.setUserName("ana");
    s.setProxyTopic("ana@example.com");
    s.setOwnerTopicId("ana@example.com");
    s.setViewerToken("tok-secret+1");
    s.setConnectedHostMachineId("MID-7");
    s.setOsOfHost("2");
    s.setVersionOfHost("7.6.25");
    s.setHostNameForViewerLog("Studio PC");
    hostPref().setExternalIp("203.0.113.9");
    hostPref().setFirstName("Ana");
    hostPref().setUserType("Admin");
    hostPref().setProxyTopic("ana@example.com");
    viewerPref().setUniqueID("VIEWER-1");
    viewerPref().setUserName("ana@example.com");
  }

  void TearDown() override {
    // The listener has to end first: it still uses the clock, the main queue and the notification
    // centre that are taken away below.
    resetBroker();
    setExitHookForTests(nullptr);
    // Pending log lines are written out before the logger is reset.
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
  }

  // Stops the listener; its pause after the close runs on the virtual clock.
  void resetBroker() {
    // The reset blocks until the listener has ended, and the listener may be asleep on the virtual
    // clock. Run directly on the test's thread, it would leave nobody to move that clock.
    ClockedThread reset(*clock, [] { HLVViewerWebSockBroker::resetForTests(); });
    reset.finish();
  }

  static HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }
  static HLVUserPrefManager::Pref hostPref() {
    return HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  }
  static HLVUserPrefManager::Pref viewerPref() {
    return HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref();
  }
  // Looks the instance up on each call. After resetBroker() a new one exists, and a reference kept
  // from before would still point to the old one.
  static HLVViewerWebSockBroker& shared() {
    return HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker();
  }

  // Starts listening and returns once the host list has arrived (or the wait ran out).
  void listen() {
    // listenerMethod() blocks its caller, so it runs on a second thread. The result of waitUntil
    // is dropped here, which means a test that needs the host list has to check islistedHost()
    // itself.
    ClockedThread listening(*clock, [] { shared().listenerMethod(); });
    waitUntil([] { return shared().islistedHost(); });
    listening.finish();
  }

  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& n : center->posted())
      names.push_back(n.name);
    return names;
  }

  // Declared first, so it is in place before the members below are built and is destroyed after
  // them.
  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  // Points the client at the test authority's certificate, which its TLS connection to the
  // loopback broker depends on.
  halvane::test::ScopedEnv caFile{"HALVANE_CA_FILE", testCa().caFile};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  // Empty as long as the client has not asked to exit, which tells "no exit" apart from an exit
  // with status 0.
  std::optional<int> exitStatus;
};

// Follows one session through listing, a request that is answered and a request that is not. The
// script sends the host list, holds until the request arrives and then names the proxy; it has no
// step left for the second request.
TEST_F(BrokerClientTest, ListsAsksForTheBestProxyAndStoresIt) {
  viewerPref().setSyncRemoteCursor(1);
  ScriptedBroker broker(script(
      json::array({connection(json::array(
          {sendStep(hostList({"Other", "Studio PC"})), kAwaitRequest,
           sendStep(parse(
               R"({"type": "BestProxy", "hostdesc": "Studio PC", "bestproxy": "relay-3.example"})"))}))}),
      parse(R"({"username": "ana@example.com", "token": "tok-secret+1",
                "machine_id": "VIEWER-1_Stu"})")));
  // The port is 0 when the broker could not start; the streamed error then tells why.
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());

  listen();
  ASSERT_TRUE(shared().islistedHost());
  ASSERT_EQ(broker.events("request").size(), 1u);
  EXPECT_TRUE(broker.events("request")[0]["accepted"].get<bool>())
      << broker.events("request")[0].dump();

  {
    // The call waits on the virtual clock while the answer travels over a real socket. Waiting for
    // the flag before finish() keeps the twelve virtual seconds from running out ahead of the
    // answer.
    ClockedThread asking(*clock, [] { shared().messageToBroadCastForOldViewerMessage(); });
    waitUntil([] { return shared().isGotProxy(); });
    asking.finish();
  }
  EXPECT_TRUE(shared().isGotProxy());
  EXPECT_EQ(state().bestProxy(), "relay-3.example");

  // A second request carries the other proxy number; unanswered, it gives up after its
  // wait with the flag down.
  {
    ClockedThread asking(*clock, [] { shared().messageToBroadCastForOldViewerMessage(); });
    // Makes sure the second request has reached the broker before virtual time is used up, since
    // it is examined below as sent[1].
    waitUntil([&] { return broker.receivedJson().size() == 2; });
    asking.finish();
  }
  // The flag was still up from the first request, so this also shows that a new request lowers it
  // before waiting.
  EXPECT_FALSE(shared().isGotProxy());

  const auto sent = broker.receivedJson();
  ASSERT_EQ(sent.size(), 2u);
  const json& request = sent[0];
  EXPECT_EQ(request["message_type"], "MESSAGE_TO");
  EXPECT_EQ(request["to_machine_id"], "MID-7");
  EXPECT_EQ(request["to_username"], "ana@example.com");
  // The whole object is compared, so an extra member fails too: a session to an own host that was
  // not launched from the web carries neither "vproxy" nor the "viewer_" members. "pno" is a
  // number while the other values are strings.
  const json expectedDetails = {{"firstname", "Ana"},  {"hostdesc", "Studio PC"},
                                {"type", "connect"},   {"conntype", "0"},
                                {"ip", "203.0.113.9"}, {"pno", 1},
                                {"icon", "2"},         {"icp", "2"},
                                {"rscp", "1"},         {"dnd", "1"},
                                {"blk", "1"}};
  EXPECT_EQ(request["message_details"], expectedDetails);
  EXPECT_EQ(sent[1]["message_details"]["pno"], 2);

  const std::string log = wholeViewerLog();
  EXPECT_NE(log.find("HLVViewer(Studio PC) : Closing list"), std::string::npos);
  EXPECT_NE(log.find("HLVViewer:ICON:Set"), std::string::npos);
  // Searches for the part before the plus sign, which is the same in the plain token and in its
  // URL-encoded form tok-secret%2B1, so either one in the log would be found.
  EXPECT_EQ(log.find("tok-secret"), std::string::npos);
}

// The launch state and the host preferences hold different tokens. A refusal makes the client copy
// the stored token into the launch state, and the next connection builds its URL from there.
TEST_F(BrokerClientTest, RefusedTokenReconnectsWithTheStoredOne) {
  hostPref().setViewerToken("fresh-token");
  state().setViewerToken("stale-token");
  ScriptedBroker broker(script(
      json::array({connection(json::array(
                       {sendStep(parse(R"({"result": "error", "desc": "invalid token"})"))})),
                   connection(json::array({sendStep(hostList({"Studio PC"}))}))})));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());

  ClockedThread listening(*clock, [] { shared().listenerMethod(); });
  ASSERT_TRUE(waitUntil([] { return state().viewerToken() == "fresh-token"; }));
  // The listener reconnects after its pause (while the caller waits too), with the
  // stored token.
  ASSERT_TRUE(waitUntil([&] {
    // Two sleepers are the listener in its pause and the caller in its twelve-second wait. Moving
    // the clock before both are asleep would use up the caller's time without shortening the
    // listener's pause.
    if (clock->sleepers() >= 2)
      clock->advance(seconds(1));
    return shared().islistedHost();
  }));
  listening.finish();

  const auto requests = broker.events("request");
  ASSERT_EQ(requests.size(), 2u);
  // The first URL still carries the old token; only the reconnect picks up the stored one.
  EXPECT_EQ(ScriptedBroker::queryValue(requests[0], "token"), "stale-token");
  EXPECT_EQ(ScriptedBroker::queryValue(requests[1], "token"), "fresh-token");
  EXPECT_TRUE(logHas("HLVViewer(Studio PC) : getting error invalid token"));
  const std::string log = wholeViewerLog();
  EXPECT_EQ(log.find("stale-token"), std::string::npos);
  EXPECT_EQ(log.find("fresh-token"), std::string::npos);
  // A refusal that the stored token can answer is handled without any notification.
  EXPECT_TRUE(postedNames().empty());
}

// Here the token preference holds the password error text. The client reports it on both refused
// connections, and the launch state keeps its old token rather than taking over the error text.
TEST_F(BrokerClientTest, ChangedPasswordIsReportedOnEveryConnection) {
  hostPref().setViewerToken(kPasswordChanged);
  const json refuse =
      connection(json::array({sendStep(parse(R"({"result": "error", "desc": "invalid token"})"))}));
  // The third entry has no steps, so a further reconnect is not refused and adds no third
  // notification to the count.
  ScriptedBroker broker(script(json::array({refuse, refuse, json::object()})));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());

  ClockedThread listening(*clock, [] { shared().listenerMethod(); });
  ASSERT_TRUE(waitUntil([&] { return center->posted().size() == 1; }));
  // The first connection has to be over before the clock moves, so that the time passed next
  // belongs to the pause before the reconnect.
  ASSERT_TRUE(waitUntil([&] { return broker.events("closed").size() == 1; }));
  // After the pause the listener connects again and is refused again.
  ASSERT_TRUE(waitUntil([&] {
    if (clock->sleepers() >= 2)
      clock->advance(seconds(4));
    return center->posted().size() == 2;
  }));
  listening.finish();
  EXPECT_EQ(postedNames(),
            (std::vector<std::string>{"passwordchangederror", "passwordchangederror"}));
  // Accepts both a missing dictionary and an empty one, as either means that the notification
  // carries no details.
  EXPECT_TRUE(center->posted()[0].userInfo.isNone() ||
              center->posted()[0].userInfo.asDict()->empty());
  EXPECT_EQ(state().viewerToken(), "tok-secret+1");
  EXPECT_FALSE(shared().islistedHost());
}

// For an instant-access session the client walks the host list in order until it meets the
// connected host. An earlier entry with the session's user name and a status that reads as 0 ends
// the session: a notification is posted and the process exits with 0. A missing status reads as 0,
// and 0.5 is cut to 0, whereas 1e300 lies outside the integer range and does not count as 0.
TEST_F(BrokerClientTest, InstantAccessHostReportedOffline) {
  struct Case {
    const char* name;
    json entries;
    // Whether the client is expected to end the session; if not, the list is simply accepted.
    bool ends;
  };
  const Case cases[] = {
      {"status text 0 before the host",
       parse(R"([{"host_name": "Other", "username": "guest-7", "host_status": "0"},
                 {"host_name": "Desk"}])"),
       true},
      {"status missing",
       parse(R"([{"host_name": "Other", "username": "guest-7"}, {"host_name": "Desk"}])"), true},
      {"status 1", parse(R"([{"host_name": "Other", "username": "guest-7", "host_status": 1}])"),
       false},
      // Numbers beyond 64 bits are ranged, not cast: none of them reads as 0.
      {"status a huge real", parse(R"([{"host_name": "Other", "username": "guest-7",
                                        "host_status": 1e300}])"),
       false},
      {"status a huge negative real", parse(R"([{"host_name": "Other", "username": "guest-7",
                                                 "host_status": -1e300}])"),
       false},
      {"status beyond 64 bits", parse(R"([{"host_name": "Other", "username": "guest-7",
                                           "host_status": 18446744073709551615}])"),
       false},
      {"status a real below 1", parse(R"([{"host_name": "Other", "username": "guest-7",
                                           "host_status": 0.5}])"),
       true},
      {"after the connected host", parse(R"([{"host_name": "Desk"},
                 {"host_name": "Other", "username": "guest-7", "host_status": 0}])"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the previous case's listener, which was connected to a broker that no longer exists,
    // and lets this case start with fresh flags.
    resetBroker();
    center->clear();
    exitStatus.reset();
    state().setSessionType("1");
    // Matches the "username" of the guest entries. Their "host_name" is "Other", so it is the user
    // name and not the host that selects the entry.
    state().setUserName("guest-7");
    state().setConnectedHostName("Desk");
    json list = json::object();
    list["type"] = "host_details";
    list["host_details"] = c.entries;
    ScriptedBroker broker(script(json::array({connection(json::array({sendStep(list)}))}),
                                 parse(R"({"username": "guest-7"})")));
    ASSERT_GT(broker.port(), 0) << broker.error();
    state().setConnectionBroker(broker.hostAndPort());

    // Does not use listen(), because an ending case is recognised by the recorded exit status and
    // not by the listed flag.
    ClockedThread listening(*clock, [] { shared().listenerMethod(); });
    if (c.ends) {
      ASSERT_TRUE(waitUntil([&] { return exitStatus.has_value(); }));
      EXPECT_EQ(exitStatus, 0);
      EXPECT_EQ(postedNames(), std::vector<std::string>{"CloseInstantConnection"});
      EXPECT_TRUE(logHas("Stop instant connection as host is offline"));
    } else {
      ASSERT_TRUE(waitUntil([] { return shared().islistedHost(); }));
      EXPECT_FALSE(exitStatus.has_value());
      EXPECT_TRUE(postedNames().empty());
    }
    listening.finish();
  }
}

// Both cases deliver a well-formed answer that must leave the flag down and the stored proxy
// untouched: once the host differs, once the host matches but the session type is "3".
TEST_F(BrokerClientTest, BestProxyForAnotherSessionIsNotTaken) {
  struct Case {
    const char* sessionType;
    const char* hostdesc;
  };
  // Another host's answer; and a session of an unknown type, whatever the answer names.
  for (const Case c : {Case{"2", "Someone Else"}, Case{"3", "Studio PC"}}) {
    SCOPED_TRACE(c.sessionType);
    resetBroker();
    state().setSessionType(c.sessionType);
    // A known starting value, so that the check at the end can tell an untouched proxy from an
    // overwritten one.
    state().setBestProxy("NULL");
    json answer = parse(R"({"type": "BestProxy", "bestproxy": "relay-9"})");
    answer["hostdesc"] = c.hostdesc;
    ScriptedBroker broker(script(json::array({connection(
        json::array({sendStep(hostList({"Studio PC"})), kAwaitRequest, sendStep(answer)}))})));
    ASSERT_GT(broker.port(), 0) << broker.error();
    state().setConnectionBroker(broker.hostAndPort());
    listen();
    // The flag never rises here, so the log line is the sign that the answer came in. Only then
    // may finish() let the request's wait run out; otherwise the test could pass before the answer
    // was read.
    ClockedThread asking(*clock, [] { shared().messageToBroadCastForOldViewerMessage(); });
    // The answer has been read once the client logged it.
    ASSERT_TRUE(waitUntil([] {
      for (const auto& line : viewerLogMessages()) {
        if (line.find("Json string for best proxy is") != std::string::npos)
          return true;
      }
      return false;
    }));
    asking.finish();
    EXPECT_FALSE(shared().isGotProxy());
    EXPECT_EQ(state().bestProxy(), "NULL");
    // Otherwise the line logged in the first case would satisfy the second case's wait at once.
    clearViewerLog();
  }
}

// Covers two ways of failing to connect: a TCP port that refuses, and a broker that answers the
// WebSocket handshake with HTTP 403. In both the listener gives up by itself.
TEST_F(BrokerClientTest, UnreachableOrRefusingBrokerEndsTheListener) {
  // A loopback port that nobody listens on.
  int closedPort = 0;
  {
    // The address has port 0, so bind lets the kernel pick a free port and getsockname reads it
    // back. The socket never listens and is closed again, which leaves a port number where
    // connections are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closedPort = ntohs(addr.sin_port);
    ::close(fd);
  }
  // One scripted entry is enough: it serves all the attempts counted at the end.
  ScriptedBroker refusing(script(json::array({parse(R"({"status": 403})")})));
  ASSERT_GT(refusing.port(), 0) << refusing.error();

  for (const std::string& broker :
       {"127.0.0.1:" + std::to_string(closedPort), refusing.hostAndPort()}) {
    SCOPED_TRACE(broker);
    resetBroker();
    // Removes the "end listening" line of the first round, which would otherwise end the second
    // round's wait before its listener has done anything.
    clearViewerLog();
    state().setConnectionBroker(broker);
    ClockedThread listening(*clock, [] { shared().listenerMethod(); });
    // Ten cycles of three tries each, one after the other without a pause.
    ASSERT_TRUE(waitUntil([] { return logHas("HLVVIEWER: end listening"); }, seconds(60)));
    listening.finish();
    EXPECT_FALSE(shared().islistedHost());
    // A listener that gave up leaves the counter at 0, in contrast to the -1 that closeWebSocket()
    // sets.
    EXPECT_EQ(shared().numberOfattempt(), 0);
  }
  // Ten cycles of three tries make 30 requests, so neither a cycle nor a try is lost.
  EXPECT_EQ(refusing.events("request").size(), 30u);
}

TEST_F(BrokerClientTest, ClosingStopsTheListenerAndAllowsANewOne) {
  ScriptedBroker broker(
      script(json::array({connection(json::array({sendStep(hostList({"Studio PC"}))}))})));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());
  listen();
  ASSERT_TRUE(shared().isListenerStarted());

  shared().closeWebSocket();
  EXPECT_FALSE(shared().isListenerStarted());
  // The value -1 marks a deliberate close and keeps the listener from reconnecting after its
  // pause.
  EXPECT_EQ(shared().numberOfattempt(), -1);
  ASSERT_TRUE(waitUntil([&] { return broker.events("closed").size() == 1; }));
  EXPECT_TRUE(logHas("HLVViewer(Studio PC) : Closing websocket for listing"));
  // The stopped listener ends after its pause instead of connecting again.
  ASSERT_TRUE(waitUntil([&] {
    // One sleeper is enough here: listen() has returned, so just the listener can be waiting on
    // the clock.
    if (clock->sleepers() > 0)
      clock->advance(seconds(1));
    return logHas("HLVVIEWER: end listening");
  }));
  EXPECT_EQ(broker.events("request").size(), 1u);

  // Listening again starts a new listener.
  listen();
  EXPECT_TRUE(shared().islistedHost());
  // The listed flag might still be up from the first round; the second request is what proves that
  // a new connection was made.
  EXPECT_EQ(broker.events("request").size(), 2u);
}

TEST_F(BrokerClientTest, ClosingWithoutASocketStillStopsTheListener) {
  // Sets the flags by hand without calling listenerMethod(), so this instance is not yet the
  // current listing client. The 7 is an arbitrary value that shows whether closing touched it.
  HLVViewerWebSockBroker client;
  client.setIsListenerStarted(true);
  client.setNumberOfattempt(7);
  // Only the current listing client is stopped.
  client.closeWebSocket();
  EXPECT_EQ(client.numberOfattempt(), 7);

  state().setConnectionBroker("127.0.0.1:1");
  // This call makes the instance the current one. No broker is expected on that port, so no socket
  // comes into being, yet closing now lowers the flag and sets the counter to -1.
  ClockedThread listening(*clock, [&] { client.listenerMethod(); });
  listening.finish();
  client.closeWebSocket();
  EXPECT_FALSE(client.isListenerStarted());
  EXPECT_EQ(client.numberOfattempt(), -1);
  EXPECT_TRUE(logHas("HLVViewer(Studio PC) : Closing websocket for listing"));
}

TEST_F(BrokerClientTest, MalformedMessagesAreDropped) {
  // A lone 0xFF (not UTF-8), text that is no JSON, an array, and a host list that is no
  // list.
  ScriptedBroker broker(script(json::array({connection(parse(R"([
      {"send_binary_b64": "/w=="},
      {"send_text": "not json"},
      {"send_text": "[1,2]"},
      {"send": {"type": "host_details", "host_details": "not a list"}}])"))})));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());
  listen();
  // The flag rises even though "host_details" is no list, so the message type alone decides. As
  // this is the last of four messages, it also shows that the three before it did not stop the
  // listener.
  EXPECT_TRUE(shared().islistedHost());
  EXPECT_TRUE(logHas("HLVVIEWER: nil coming from websocket"));
  EXPECT_FALSE(exitStatus.has_value());
}

// In a web launch the proxy is already known, so the request carries it as "vproxy" and does not
// wait for a BestProxy answer. The owner differs from the viewer's account, which brings in the
// "viewer_" members, here with a single space as the user name.
TEST_F(BrokerClientTest, WebLaunchReturnsAtOnceAndNamesItsProxy) {
  state().setIsViewerLaunchedFromWeb(true);
  state().setBestProxy("relay-web.example");
  state().setOwnerTopicId("owner@example.com");
  viewerPref().setSyncRemoteCursor(0);
  ScriptedBroker broker(
      script(json::array({connection(json::array({sendStep(hostList({"Studio PC"}))}))})));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());
  listen();

  // No virtual time passes: the request returns without waiting for an answer.
  const auto before = clock->elapsed();
  ClockedThread asking(*clock, [] { shared().messageToBroadCastForOldViewerMessage(); });
  asking.finish();
  EXPECT_EQ(clock->elapsed(), before);
  // The call returns as soon as the message is handed over, so the broker may not have read it
  // yet.
  ASSERT_TRUE(waitUntil([&] { return broker.receivedJson().size() == 1; }));
  const json details = broker.receivedJson()[0]["message_details"];
  EXPECT_EQ(details["vproxy"], "relay-web.example");
  EXPECT_EQ(details["icon"], "2");
  EXPECT_EQ(details["firstname"], "");
  EXPECT_EQ(details["viewer_username"], " ");
  EXPECT_EQ(details["viewer_topicid"], "ana@example.com");
  EXPECT_TRUE(logHas("HLVVIEWER: for old broadCastMessage  ws->send Comming out from while."));
}

TEST_F(BrokerClientTest, RequestWithoutASocketReturnsAtOnce) {
  HLVViewerWebSockBroker client;
  const auto before = clock->elapsed();
  ClockedThread asking(*clock, [&] { client.messageToBroadCastForOldViewerMessage(); });
  asking.finish();
  EXPECT_EQ(clock->elapsed(), before);
  EXPECT_TRUE(logHas("messageToBroadCastForOldViewerMessage wesocket connection not exist "));
  // The counter starts at 1 and moves to 2 although nothing was sent: the request details, which
  // take the next number, are prepared before the missing socket ends the call.
  EXPECT_EQ(client.trycounter(), 2);
}

TEST_F(BrokerClientTest, RequestDetailsFollowWhoseHostItIs) {
  struct Case {
    const char* name;
    // Runs after arrangeSession(), so a case states just what differs from a session to an own
    // host.
    std::function<void()> arrange;
    json wanted;  // members that must be there; null: must be absent
  };
  const Case cases[] = {
      {"instant access",
       [] {
         state().setSessionType("1");
         state().setUserName("guest-7");
       },
       {{"hostdesc", "guest-7"}, {"proxy_list", json::object()}, {"viewer_username", nullptr}}},
      {"own host", [] {}, {{"viewer_username", nullptr}, {"viewer_topicid", nullptr}}},
      {"another account's host",
       [] { state().setOwnerTopicId("boss@example.com"); },
       {{"viewer_username", "ana@example.com"}, {"viewer_topicid", "ana@example.com"}}},
      {"another account's host, no viewer user name",
       [] {
         state().setOwnerTopicId("boss@example.com");
         viewerPref().setUserName("");
       },
       {{"viewer_username", nullptr}}},
      {"web launch of an own host",
       [] { state().setIsViewerLaunchedFromWeb(true); },
       {{"firstname", ""}, {"viewer_username", nullptr}}},
      {"user account", [] { hostPref().setUserType("User"); }, {{"firstname", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case. arrangeSession() also writes the preferences again, for example
    // the "User" type or the emptied user name.
    HLVViewerAppInitializer::resetForTests();
    arrangeSession();
    c.arrange();
    HLVViewerWebSockBroker client;
    client.doPrepareDictionary();
    const json details = client.dictInfo();
    EXPECT_EQ(details["type"], "connect");
    EXPECT_EQ(details["conntype"], "0");
    for (const auto& [key, value] : c.wanted.items()) {
      if (value.is_null()) {
        EXPECT_FALSE(details.contains(key)) << key << " in " << details.dump();
      } else {
        // value() yields null for a missing key. On a const object, operator[] requires the key to
        // exist, so it suits just the members present in all cases.
        EXPECT_EQ(details.value(key, json()), value) << key << " in " << details.dump();
      }
    }
  }
}

// The suite path needs no listing socket: this client never listens, and its request leaves as
// notifications.
TEST_F(BrokerClientTest, SuiteRequestIsPostedNotSent) {
  state().setProxyArray({"p1.example:443", "p2.example", "p3.example"});
  state().setBestProxy("p2.example");
  state().setHostOsName("hostadmin");
  state().setHostOsPwd("os-pass-secret");
  HLVViewerWebSockBroker client;
  std::vector<std::int64_t> numbers;
  // Four rounds over three proxies, one more than the list holds, so the number has to wrap: 1, 2,
  // 3 and then 1 again.
  for (int i = 0; i < 4; ++i) {
    center->clear();
    client.messageToBroadCastMessage();
    const auto posted = center->posted();
    ASSERT_EQ(postedNames(),
              (std::vector<std::string>{"broadcastMessege", "broadcastMessegeToService"}));
    const auto& info = posted[0].userInfo;
    EXPECT_EQ(*info.get("message_type").asString(), "MESSAGE_TO");
    const auto details = info.get("message_details");
    // A "pno" that is missing or not an integer becomes -1 and shows up in the comparison below.
    numbers.push_back(details.get("pno").asInteger().value_or(-1));
    EXPECT_EQ(*details.get("vproxy").asString(), "p2.example");
    EXPECT_EQ(*details.get("isunattenedcase").asString(), "1");
    EXPECT_EQ(*details.get("hostOsname").asString(), "hostadmin");
    EXPECT_EQ(*details.get("hostOspass").asString(), "os-pass-secret");
    EXPECT_EQ(posted[1].userInfo, info);
  }
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3, 1}));

  center->clear();
  // With this set, a single notification under another name replaces the pair.
  state().setIsOrdane(true);
  client.messageToBroadCastMessage();
  EXPECT_EQ(postedNames(), std::vector<std::string>{"broadcastMessegeOnlyViewer"});

  // An empty list cannot happen on this path, but must not divide by zero.
  state().setProxyArray({});
  client.messageToBroadCastMessage();

  const std::string log = wholeViewerLog();
  EXPECT_NE(log.find("message_to:"), std::string::npos);
  EXPECT_NE(log.find("hostadmin"), std::string::npos);
  // The logged request keeps the user name but leaves out the password, although the posted
  // notification contains both.
  EXPECT_EQ(log.find("os-pass-secret"), std::string::npos);
}

TEST_F(BrokerClientTest, ListingUrl) {
  // No broker has been set yet, so the default host is used. In the query "@" becomes %40 and "+"
  // becomes %2B; a bare plus sign could be read as a space.
  EXPECT_EQ(HLVViewerWebSockBroker::listingUrl(),
            "wss://" + HLVViewerWebSockBroker::defaultBrokerHost() +
                "/proxy/remotehosts?username=ana%40example.com&action=connect"
                "&token=tok-secret%2B1&machine_id=VIEWER-1_Stu");
  state().setConnectionBroker("broker.example:8443");
  // Shorter than the three-character prefix, so the whole name goes into the machine id.
  state().setConnectedHostName("ab");
  EXPECT_EQ(HLVViewerWebSockBroker::listingUrl(),
            "wss://broker.example:8443/proxy/remotehosts?username=ana%40example.com"
            "&action=connect&token=tok-secret%2B1&machine_id=VIEWER-1_ab");
  // The host name's prefix is taken from its encoded form and encoded again.
  state().setConnectedHostName("Zo\xC3\xAB");
  state().setSessionType("1");
  state().setUserName("guest 7");
  // The name encodes to Zo%C3%AB, its first three characters are "Zo%", and encoding those again
  // gives Zo%25. With session type "1" the user name comes from the launch state, and its space is
  // written as %20.
  EXPECT_EQ(HLVViewerWebSockBroker::listingUrl(),
            "wss://broker.example:8443/proxy/remotehosts?username=guest%207"
            "&action=connect&token=tok-secret%2B1&machine_id=VIEWER-1_Zo%25");
}

TEST_F(BrokerClientTest, RequestEnvelopeAndSerialisation) {
  const json request = HLVViewerWebSockBroker::messageToBroadCastJsonwithInfo(std::nullopt);
  // Without info the envelope has no "message_details" member at all, rather than a null one.
  EXPECT_EQ(request, (json{{"message_type", "MESSAGE_TO"},
                           {"to_machine_id", "MID-7"},
                           {"to_username", "ana@example.com"}}));
  state().setConnectedHostMachineId("");
  // An empty machine id is left out instead of being sent as an empty string.
  EXPECT_FALSE(HLVViewerWebSockBroker::messageToBroadCastJsonwithInfo(json::object())
                   .contains("to_machine_id"));
  // The byte 0xFF is not valid UTF-8, so the value cannot be serialised; the caller gets nullopt
  // and no exception.
  EXPECT_FALSE(HLVViewerWebSockBroker::nsStringFromDictionary({{"bad", "\xFF"}}).has_value());
  const auto text = HLVViewerWebSockBroker::nsStringFromDictionary({{"a", 1}});
  ASSERT_TRUE(text.has_value());
  // Compares the parsed value, so the test does not depend on the indentation of the
  // pretty-printed text.
  EXPECT_EQ(json::parse(*text), (json{{"a", 1}}));
}

}  // namespace
}  // namespace session
