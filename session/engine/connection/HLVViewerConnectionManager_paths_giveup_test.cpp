// How each connection path ends when the host, the broker or the proxies cannot be
// reached, or the set-up fails: the waits it spends, the reports it posts and whether it
// ends the application or hands a retry to the reconnection.
#include "session/engine/connection/HLVConnectionPathsFixture.h"

namespace session::test {
namespace {

using halvane::test::testLoopback;
using nlohmann::json;
using std::chrono::seconds;
using Posts = std::vector<std::pair<std::string, std::string>>;

std::string infoText(const platform::store::PropertyList& info, const std::string& key) {
  const auto* value = info.find(key);
  return value && value->asString() ? *value->asString() : std::string("<none>");
}

// Matched as a whole through features->called: a change to any part of the alert, punctuation
// included, has to be repeated here or the reconnection checks fail.
constexpr const char* kUnableToConnect =
    "alert:Halvane|Unable to establish connection to remote machine,try after some time|Ok";

// Adds to the fixture a broker address that refuses, and readers for what a path left behind in
// the posts and the viewer log. A test that needs a working broker overwrites the address once its
// ScriptedBroker has a port.
class GiveUpTest : public PathsFixture {
 protected:
  void SetUp() override {
    PathsFixture::SetUp();
    // Nobody listens there.
    state().setConnectionBroker("127.0.0.1:1");
  }

  // Runs a path whose peers all fail at once; the waits the path itself asked for.
  Clock::Duration runUnanswered(const std::function<void()>& path) { return runPath(path); }

  bool posted(const std::string& name) const {
    const auto names = postedNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  std::vector<std::string> relayAttempts() const {
    std::vector<std::string> hosts;
    const std::string prefix = "HLVViewer(Studio) : Relay URL : wss://";
    for (const auto& line : viewerLogMessages()) {
      // With position 0, rfind can match only at the start of the line, which makes this a
      // starts-with test.
      if (line.rfind(prefix, 0) != 0)
        continue;
      const std::string rest = line.substr(prefix.size());
      hosts.push_back(rest.substr(0, rest.find('/')));
    }
    return hosts;
  }
};

// With neither a broker nor a launch list no proxy is ever named. The waits come to 12 + 8 = 20
// seconds; the four attempts add nothing because there is no relay to wait for.
TEST_F(GiveUpTest, BrokerUnreachable) {
  const auto spent = runUnanswered([this] { manager->startConnectionForViewer(); });
  // The listing wait, the host-list checks; then four attempts without a proxy.
  EXPECT_EQ(spent, seconds(12 + 8));
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_TRUE(posted("UNABLE_TO_CONNECT"));
  EXPECT_EQ(delegate.terminations, 1);
  EXPECT_TRUE(relayAttempts().empty());
}

TEST_F(GiveUpTest, WebLaunchFallsBackToTheBuiltInProxy) {
  state().setIsViewerLaunchedFromWeb(true);
  const auto spent = runUnanswered([this] { manager->startConnectionForViewer(); });
  // The four attempts now have a relay to try and cost fourteen seconds each: 12 + 8 + 56 = 76,
  // against 20 when no proxy is known.
  EXPECT_EQ(spent, seconds(12 + 8 + 4 * 14));
  const std::string fallback = HLVViewerConnectionManager::defaultProxyHost();
  EXPECT_EQ(relayAttempts(), std::vector<std::string>(4, fallback));
  // The fallback is also kept as the best proxy, and the end is reported without the
  // UNABLE_TO_CONNECT that the run without a proxy posts.
  EXPECT_EQ(state().bestProxy(), fallback);
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_FALSE(posted("UNABLE_TO_CONNECT"));
  EXPECT_EQ(delegate.terminations, 1);
}

TEST_F(GiveUpTest, DuringAReconnectionTheUserIsToldAndTheSessionReportedEnded) {
  state().setIsViewerLaunchedFromWeb(true);
  state().setIsReconnectionStart(true);
  state().setFtConnection(true);
  // With an entry in the launch list the built-in proxy is not used, even for a web launch. The
  // entry has a port, but the attempts expected below show the bare address.
  state().setProxyArray({std::string(kDeadRelayAddress) + ":443"});
  const auto spent = runUnanswered([this] { manager->startConnectionForViewer(); });
  // Ten seconds before each host-list check while the reconnection runs.
  EXPECT_EQ(spent, seconds(12 + 8 * (10 + 1) + 4 * 14));
  EXPECT_EQ(relayAttempts(), std::vector<std::string>(4, kDeadRelayAddress));
  EXPECT_TRUE(features->called(kUnableToConnect));
  EXPECT_TRUE(posted("ViewerCloseAfterReconnection"));
  // A reconnection that ends reports 3 here, where the failed first connections above report 1.
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "3"}}));
  EXPECT_EQ(delegate.terminations, 1);
  bool fileTransferNotice = false;
  for (const auto& line : viewerLogMessages()) {
    fileTransferNotice |= line.find("Unable to transfer file. Try again") != std::string::npos;
  }
  EXPECT_TRUE(fileTransferNotice);
}

TEST_F(GiveUpTest, EveryProxyTheBrokerNamesRefuses) {
  // The relay has to run before the broker script is written, because its authority goes into the
  // broker's answer. Unlike a dead address it can be reached, and it refuses the session with
  // status 403.
  RelayProxyPeer relay(R"({"session": [{"status": 403}]})", HLVRelaySettings::relayAuthorization());
  ASSERT_TRUE(relay.started()) << relay.error();
  json steps = json::array({json::parse(
      R"({"send": {"type": "host_details", "host_details": [{"host_name": "Studio"}]}})")});
  json answer = json::parse(R"({"send": {"type": "BestProxy", "hostdesc": "Studio"}})");
  answer["send"]["bestproxy"] = relay.authority();
  // One round of request and answer for each of the four attempts. push_back copies the answer, so
  // the proxy must be filled in before the loop. With the host list in front the script has 1 + 4
  // * 2 = 9 steps.
  for (int i = 0; i < 4; ++i) {
    steps.push_back(json::parse(R"({"await": {"message_type": "MESSAGE_TO"}})"));
    steps.push_back(answer);
  }
  json connection = json::object();
  connection["steps"] = steps;
  json script = json::object();
  script["connections"] = json::array({connection});
  ScriptedBroker broker(script);
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());

  runPath([this] { manager->startConnectionForViewer(); });

  // Equal counts at both peers show that the broker is asked again before each try.
  EXPECT_EQ(logEvents(relay.log(), "request").size(), 4u);
  EXPECT_EQ(broker.receivedJson().size(), 4u);
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_FALSE(posted("UNABLE_TO_CONNECT"));
  EXPECT_EQ(delegate.terminations, 1);
}

// The list is walked four times; the main program still hears that the attempt failed.
TEST_F(GiveUpTest, NoProxyOfTheListAnswers) {
  const std::vector<std::string> hosts = {kDeadRelayAddress, testLoopback(211), testLoopback(212)};
  state().setProxyArray({hosts[0] + ":443", hosts[1] + ":443", hosts[2]});
  const auto spent = runUnanswered([this] { manager->startConnectionForViewerProxyGotFromWeb(); });
  // One pass over three dead entries costs 3 * 14 + 5 = 47 seconds, so four passes take 188 and
  // the whole run 200. The five seconds belong to the pass, not to the entry.
  EXPECT_EQ(spent, seconds(12 + 4 * (3 * 14 + 5)));
  std::vector<std::string> expected;
  for (int pass = 0; pass < 4; ++pass)
    expected.insert(expected.end(), hosts.begin(), hosts.end());
  EXPECT_EQ(relayAttempts(), expected);
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_EQ(delegate.terminations, 1);
  // The relay URL carries the session token, and "secret" is part of the token the fixture uses,
  // so a hit means that the token reached the log.
  for (const auto& line : viewerLogMessages()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(GiveUpTest, SuiteLaunchWithoutProxies) {
  const auto spent = runUnanswered([this] { manager->startConnectionFromSuite(); });
  // The suite path makes two passes and has no twelve-second wait in front. With an empty list
  // only the five seconds of each pass remain.
  EXPECT_EQ(spent, seconds(2 * 5));
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_TRUE(posted("UNABLE_TO_CONNECT"));
  EXPECT_EQ(delegate.terminations, 1);
  EXPECT_TRUE(relayAttempts().empty());
}

// Each entry after the first that cannot be paired is reported as a pairing issue; the
// requests go to the main program and the host-side service as notifications.
TEST_F(GiveUpTest, SuiteLaunchReportsPairingIssues) {
  halvane::test::FakeBackend backend(R"({"/custom/report": [{"body": "{}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  // The override must be in place before the path runs, and it lasts until the end of the test.
  halvane::test::ScopedEnv notify("HALVANE_NOTIFY_URL", backend.origin() + "/custom/report");
  const std::string first = kDeadRelayAddress, second = testLoopback(211);
  state().setProxyArray({first + ":443", second + ":443"});
  prefs().setUserLoggedIn(true);  // the signed-in report names the proxy

  const auto spent = runUnanswered([this] { manager->startConnectionFromSuite(); });
  EXPECT_EQ(spent, seconds(2 * (2 * 14 + 5)));

  // One report per pass, both about the second entry. The text is compared in its percent-encoded
  // form with the closing &, so error_code=4 cannot match a longer number such as 40.
  const auto reports = backend.records();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& line : reports) {
    const auto record = json::parse(line);
    const std::string body = record.value("body", "");
    EXPECT_NE(body.find("error_code=4&"), std::string::npos) << body;
    EXPECT_NE(body.find("error_desc=Pairing%20issue&"), std::string::npos) << body;
    EXPECT_NE(body.find("proxy_addr=" + second), std::string::npos) << body;
  }
  // The notifications cover the first entry too: two entries over two passes give four. A missing
  // number becomes -1 and so fails the comparison.
  std::vector<std::int64_t> numbers;
  std::vector<std::string> proxies;
  for (const auto& n : center->posted()) {
    if (n.name != "broadcastMessege")
      continue;
    const auto details = n.userInfo.get("message_details");
    numbers.push_back(details.get("pno").asInteger().value_or(-1));
    proxies.push_back(*details.get("vproxy").asString());
  }
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 1, 2}));
  EXPECT_EQ(proxies, (std::vector<std::string>{first, second, first, second}));
  EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
  EXPECT_TRUE(posted("UNABLE_TO_CONNECT"));
  EXPECT_EQ(delegate.terminations, 1);
}

// The relay joins the viewer to a host that drops the link during the set-up. During a
// reconnection too the failed set-up is a failed attempt: another try, or the end with
// the user told and the session reported ended, never a session taken as connected.
TEST_F(GiveUpTest, SetUpFailsOnTheRelay) {
  struct Case {
    const char* name;
    int failuresBefore;
    bool reconnecting;
    bool retried, gaveUp;
  };
  // The failures already counted decide the outcome: from 3 the count goes to 4 and another try
  // starts; from 4 it stays at 4 and the application ends. A reconnection keeps the same limit and
  // changes only how the end is reported.
  const Case cases[] = {
      {"fourth failure: another try", 3, false, true, false},
      {"fifth failure: the end", 4, false, false, true},
      {"during a reconnection: another try", 0, true, true, false},
      {"during a reconnection, fifth failure: the end", 4, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager of the previous case is stopped before the posts and counters are reset, so that
    // its late work cannot be counted in this case.
    stopListener();
    finishManager();
    center->clear();
    delegate.terminations = 0;
    delegate.reconnectionStarts = 0;
    delegate.connectionType = 0;
    delegate.retries = c.failuresBefore;
    {
      std::lock_guard lock(delegate.mutex);
      delegate.info = platform::store::PropertyList::dict();
    }
    state().setIsReconnectionStart(c.reconnecting);
    manager = std::make_unique<HLVViewerConnectionManager>();
    manager->setConnectedHostDesc("Studio");
    manager->setLoggedInUseName("ana");

    RelayProxyPeer relay(R"({"session": [{}]})", HLVRelaySettings::relayAuthorization());
    ASSERT_TRUE(relay.started()) << relay.error();
    FakeHostScript script;
    // The host closes the link after this step, so the relay connection itself succeeds and the
    // failure falls into the set-up.
    script.closeAfter = HostStep::InitialByte;
    FakeHost host(script);
    ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();
    json brokerScript = json::parse(R"({"connections": [{"steps": [
        {"send": {"type": "host_details", "host_details": [{"host_name": "Studio"}]}},
        {"await": {"message_type": "MESSAGE_TO"}},
        {"send": {"type": "BestProxy", "hostdesc": "Studio"}}]}]})");
    brokerScript["connections"][0]["steps"][2]["send"]["bestproxy"] = relay.authority();
    ScriptedBroker broker(brokerScript);
    ASSERT_GT(broker.port(), 0) << broker.error();
    state().setConnectionBroker(broker.hostAndPort());

    runPath([this] { manager->startConnectionForViewer(); });
    ASSERT_TRUE(host.waitForStep(0, HostStep::InitialByte));
    // The retry is handed on, not run by the path itself; without draining, the counters below
    // could be read too early.
    drainReconnectionWork();

    EXPECT_EQ(delegate.reconnectionStarts, c.retried ? 1 : 0);
    EXPECT_EQ(delegate.retries, c.failuresBefore + (c.retried ? 1 : 0));
    EXPECT_EQ(delegate.terminations, c.gaveUp ? 1 : 0);
    if (c.gaveUp && c.reconnecting) {
      EXPECT_TRUE(features->called(kUnableToConnect));
      EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "3"}}));
      EXPECT_FALSE(posted("UNABLE_TO_CONNECT"));
    } else if (c.gaveUp) {
      EXPECT_EQ(stopProgressPosts(), (Posts{{"stopProgress", "1"}}));
      EXPECT_TRUE(posted("UNABLE_TO_CONNECT"));
    } else {
      EXPECT_TRUE(stopProgressPosts().empty());
    }
    // Never recorded as connected.
    EXPECT_EQ(delegate.connectionType, 0);
    EXPECT_EQ(infoText(delegate.connectionInfo(), "connectionType"), "<none>");
  }
}

}  // namespace
}  // namespace session::test
