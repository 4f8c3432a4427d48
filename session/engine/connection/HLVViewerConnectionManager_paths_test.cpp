// The connection paths against real peers on loopback: the scripted broker names the relay
// proxy, the relay proxy joins the viewer to the fake host, the fake host runs the set-up;
// the direct LAN link to the fake host; the walk over a launch proxy list.
#include "session/engine/connection/HLVConnectionPathsFixture.h"

#include "session/engine/transport/HLVLanConnection.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/transport/WebSocket.h"

namespace session::test {
namespace {

using nlohmann::json;

// Step 2 of the script is the BestProxy answer, after the host list and the awaited request; the
// proxy is filled in there because its port is known only once the relay runs. Inserting a step
// before it means changing the index.
std::string brokerScriptNaming(const std::string& proxy) {
  json script = json::parse(R"({"connections": [{"steps": [
      {"send": {"type": "host_details", "host_details": [{"host_name": "Studio"}]}},
      {"await": {"message_type": "MESSAGE_TO"}},
      {"send": {"type": "BestProxy", "hostdesc": "Studio"}}]}]})");
  script["connections"][0]["steps"][2]["send"]["bestproxy"] = proxy;
  return script.dump();
}

std::string infoText(const platform::store::PropertyList& info, const std::string& key) {
  const auto* value = info.find(key);
  return value && value->asString() ? *value->asString() : std::string("<none>");
}

class PathsTest : public PathsFixture {
 protected:
  // Replaces the manager between runs of one test. The listener and the old manager are finished
  // before the posts are cleared, so that nothing they still post lands in the next run. The new
  // manager starts without names, and both must be set again because the relay URLs and log lines
  // depend on them.
  void freshManager() {
    stopListener();
    finishManager();
    center->clear();
    manager = std::make_unique<HLVViewerConnectionManager>();
    manager->setConnectedHostDesc("Studio");
    manager->setLoggedInUseName("ana");
  }

  // The broker names the proxy; the relay joins the viewer to the host.
  void brokerNamesTheProxy(bool throughHttpProxy);
};

TEST_F(PathsTest, RelayUrlsFollowWhoseHostItIs) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string user, machine, owner;
  };
  // The user is the host's owner, and token_owner is added when the viewer's own account differs
  // from it. That account comes from the preferences, or from the state after a web launch:
  // "web-topic" is used there, while "someone-else" in the preferences is ignored. A host at 7.2.0
  // gets the viewer's account and no token_owner although another owner is set. Instant access
  // uses the logged-in name for both user and machine.
  const Case cases[] = {
      {"own host", [] {}, "ana%40example.com", "Studio", ""},
      {"another account's host", [] { state().setOwnerTopicId("boss@example.com"); },
       "boss%40example.com", "Studio", "ana%40example.com"},
      {"web launch, another account's host",
       [] {
         state().setIsViewerLaunchedFromWeb(true);
         state().setOwnerTopicId("boss@example.com");
         state().setProxyTopic("web-topic");
       },
       "boss%40example.com", "Studio", "web-topic"},
      {"web launch, own host",
       [] {
         state().setIsViewerLaunchedFromWeb(true);
         prefs().setProxyTopic("someone-else");
       },
       "ana%40example.com", "Studio", ""},
      {"older host",
       [] {
         state().setVersionOfHost("7.2.0");
         state().setOwnerTopicId("boss@example.com");
       },
       "ana%40example.com", "Studio", ""},
      {"instant access",
       [this] {
         state().setSessionType("1");
         state().setOwnerTopicId("boss@example.com");
         manager->setLoggedInUseName("guest 7");
       },
       "guest%207", "guest%207", ""},
      {"names that would add query members",
       [this] {
         state().setOwnerTopicId("boss&auth=false");
         manager->setConnectedHostDesc("A&B=C");
       },
       "boss%26auth%3Dfalse", "A%26B%3DC", "ana%40example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the inputs are put back before arrange runs, because the cases change shared state and
    // would otherwise inherit each other's settings. Calling arrange earlier would wipe out what
    // the case sets.
    state().setIsViewerLaunchedFromWeb(false);
    state().setOwnerTopicId("ana@example.com");
    state().setProxyTopic("ana@example.com");
    state().setVersionOfHost("7.6.25");
    state().setSessionType("2");
    prefs().setProxyTopic("ana@example.com");
    manager->setLoggedInUseName("ana");
    manager->setConnectedHostDesc("Studio");
    c.arrange();
    const auto urls = manager->relayUrlsFor("relay.example:8443");
    const std::string prefix = "wss://relay.example:8443/proxy/connect?username=" + c.user +
                               "&action=connect_to_host_machine&machine_id=" + c.machine;
    // The token is tok+secret/1 in its encoded form; a bare plus sign in a query could be read as
    // a space. The URLs are compared whole, so a token_owner that should be absent fails the check
    // as well.
    const std::string tail = "token=tok%2Bsecret%2F1&auth=true" +
                             (c.owner.empty() ? std::string() : "&token_owner=" + c.owner);
    EXPECT_EQ(urls.session, prefix + "&" + tail);
    // The ping and sound links differ from the session link in the suffix of the machine id, _ping
    // or _rs, and ping has one more member in front of the token.
    EXPECT_EQ(urls.ping, prefix + "_ping&ping=yes&" + tail);
    EXPECT_EQ(urls.sound, prefix + "_rs&" + tail);
  }
}

TEST_F(PathsTest, BrokerNamesTheProxyAndTheRelayCarriesTheSetUp) {
  brokerNamesTheProxy(false);
}

TEST_F(PathsTest, BrokerNamesTheProxyAndTheRelayIsReachedThroughTheHttpProxy) {
  brokerNamesTheProxy(true);
}

// Runs the same connection with or without an HTTP proxy between viewer and relay; apart from the
// logged proxy line, both must end alike. The peers and environment overrides live in the inner
// block and are destroyed in reverse order, so the HTTP proxy, declared first, outlasts the
// broker, the host and the relay.
void PathsTest::brokerNamesTheProxy(bool throughHttpProxy) {
  {
    std::unique_ptr<halvane::test::PeerProcess> httpProxy;
    // Optional, because the environment is changed only in the run through the HTTP proxy; an
    // engaged override lasts to the end of the block.
    std::optional<halvane::test::ScopedEnv> httpsProxy, noProxy, noProxyUpper;
    if (throughHttpProxy) {
      httpProxy = std::make_unique<halvane::test::PeerProcess>(std::vector<std::string>{
          halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/http_proxy.py"});
      ASSERT_GT(httpProxy->port(), 0) << httpProxy->error();
      const std::string port = std::to_string(httpProxy->port());
      httpsProxy.emplace("https_proxy", "http://127.0.0.1:" + port);
      // The no_proxy variables list hosts to be reached directly. They are emptied in both
      // spellings so that a setting on the test machine cannot exempt the loopback address and
      // bypass the proxy.
      noProxy.emplace("no_proxy", "");
      noProxyUpper.emplace("NO_PROXY", "");
      platform::store::PropertyList entry = platform::store::PropertyList::dict();
      entry.set("PROXY_TYPE", std::string("MANUAL_PROXY"));
      entry.set("PROXY_ADDRESS", std::string("127.0.0.1"));
      entry.set("PROXY_PORT", platform::store::PropertyList::integer(httpProxy->port()));
      prefs().setProxySettings(
          platform::store::PropertyList(platform::store::PropertyList::Array{entry}));
    }
    state().setOwnerTopicId("boss@example.com");
    RelayProxyPeer relay(R"({"expect": {"username": "boss@example.com", "machine_id": "Studio",
                                        "token": "tok+secret/1", "token_owner": "ana@example.com"},
                             "session": [{}]})",
                         HLVRelaySettings::relayAuthorization());
    ASSERT_TRUE(relay.started()) << relay.error();
    FakeHost host(FakeHostScript{});
    // The host is connected to the relay before the path starts, so that the relay has a partner
    // to join to the viewer's session.
    ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();
    ScriptedBroker broker(json::parse(brokerScriptNaming(relay.authority())));
    ASSERT_GT(broker.port(), 0) << broker.error();
    state().setConnectionBroker(broker.hostAndPort());

    runPath([this] { manager->startConnectionForViewer(); });

    // The results are read only after the host has finished its last set-up step.
    ASSERT_TRUE(host.waitForStep(0, HostStep::Done)) << relay.log().size();
    EXPECT_EQ(state().bestProxy(), relay.authority());
    // A link over the relay is recorded as 102 in both the delegate and the shared sound maker,
    // which are checked separately; the direct LAN link gives 100 in both.
    EXPECT_EQ(delegate.connectionType, 102);
    EXPECT_EQ(infoText(delegate.connectionInfo(), "connectionType"), "TCP CONNECTION");
    EXPECT_EQ(HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().connectionType(), 102);
    EXPECT_EQ(stopProgressPosts(),
              (std::vector<std::pair<std::string, std::string>>{{"stopProgress", "0"}}));
    EXPECT_EQ(delegate.terminations, 0);
    EXPECT_EQ(delegate.retries, 0);

    const auto sessions = logEvents(relay.log(), "request");
    ASSERT_FALSE(sessions.empty());
    EXPECT_TRUE(sessions[0]["accepted"].get<bool>()) << sessions[0].dump();
    EXPECT_EQ(sessions[0]["link"], "session");
    const auto requests = broker.receivedJson();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["message_details"]["hostdesc"], "Studio");
    // The request is addressed to the owner of the host, not to the account of the viewer.
    EXPECT_EQ(requests[0]["to_username"], "boss@example.com");

    const auto log = viewerLogMessages();
    // This log line is what tells the two runs apart: it must appear with the HTTP proxy and be
    // absent without it, which shows that the proxy was not simply skipped.
    const bool viaProxy =
        std::find(log.begin(), log.end(), "VIEWER connecting with proxy") != log.end();
    EXPECT_EQ(viaProxy, throughHttpProxy);
    for (const auto& line : log) {
      // The token must stay out of the log both as it is and in the encoded form that the relay
      // URL contains.
      EXPECT_EQ(line.find("secret/1"), std::string::npos) << line;
      EXPECT_EQ(line.find("secret%2F1"), std::string::npos) << line;
    }
  }
}

// A launch proxy list is walked in order until a relay answers; the first entry cannot
// be reached.
TEST_F(PathsTest, ProxyListIsWalkedUntilARelayAnswers) {
  ListRelay relay(kListRelayAddress, R"({"expect": {"username": "ana@example.com",
                                                    "machine_id": "Studio", "token_owner": null},
                                         "session": [{}]})");
  // Serving port 443 usually needs special rights, so a machine without them skips the test
  // instead of failing it.
  if (!relay.started())
    GTEST_SKIP() << "no right to serve port 443 on " << kListRelayAddress;
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.connectToRelay(relay.hostPort(), kListRelayAddress)) << host.error();
  ScriptedBroker broker(json::parse(R"({"connections": [{"steps": [
      {"send": {"type": "host_details", "host_details": [{"host_name": "Studio"}]}}]}]})"));
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());
  // The dead entry comes first, so success proves that the walk went on. The second entry names
  // port 8443 although the relay serves 443, and the best proxy is recorded below as the bare
  // address: the port in the list is not the one used.
  state().setProxyArray(
      {std::string(kDeadRelayAddress) + ":443", std::string(kListRelayAddress) + ":8443"});

  runPath([this] { manager->startConnectionForViewerProxyGotFromWeb(); });

  ASSERT_TRUE(host.waitForStep(0, HostStep::Done));
  EXPECT_EQ(state().bestProxy(), kListRelayAddress);
  EXPECT_EQ(delegate.connectionType, 102);
  EXPECT_EQ(stopProgressPosts(),
            (std::vector<std::pair<std::string, std::string>>{{"stopProgress", "0"}}));
  std::vector<json> sessions;
  // The relay logs requests for other links too, so only the session links are kept; there must be
  // exactly one, the dead entry never having reached this relay.
  for (const auto& r : logEvents(relay.log(), "request")) {
    if (r["link"] == "session")
      sessions.push_back(r);
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0]["accepted"].get<bool>()) << sessions[0].dump();
  // One broker request per entry tried, numbered alternately.
  const auto requests = broker.receivedJson();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["message_details"]["pno"], 1);
  EXPECT_EQ(requests[1]["message_details"]["pno"], 2);
  EXPECT_EQ(countLogged("HLVViewer(Studio) : Relay URL : wss://" + std::string(kDeadRelayAddress) +
                        "/proxy/connect?"),
            1);
}

// A relay proxy that takes the session link and never says a word: each attempt is given
// up after the path's fourteen polls and the next one starts at once; the path asked to
// stop takes the attempt under way with it.
TEST_F(PathsTest, ProxyThatNeverGreets) {
  RelayProxyPeer relay(R"({"session": [{"pair": false, "no_greeting": true}]})",
                       HLVRelaySettings::relayAuthorization());
  ASSERT_TRUE(relay.started()) << relay.error();
  json steps = json::array({json::parse(
      R"({"send": {"type": "host_details", "host_details": [{"host_name": "Studio"}]}})")});
  json answer = json::parse(R"({"send": {"type": "BestProxy", "hostdesc": "Studio"}})");
  answer["send"]["bestproxy"] = relay.authority();
  // The first run uses four rounds, one for each attempt; the fifth is there for the second run,
  // which is stopped during its first attempt.
  for (int i = 0; i < 5; ++i) {
    steps.push_back(json::parse(R"({"await": {"message_type": "MESSAGE_TO"}})"));
    steps.push_back(answer);
  }
  json script = json::object();
  script["connections"] = json::array({json::object({{"steps", steps}})});
  ScriptedBroker broker(script);
  ASSERT_GT(broker.port(), 0) << broker.error();
  state().setConnectionBroker(broker.hostAndPort());
  // Atomic because the observer is called from whichever thread is reading, while the test's own
  // thread polls the value. Waits with another limit are not counted.
  std::atomic<int> greetingWaits{0};
  WebSocket::setReadWaitObserverForTests([&](WebSocket&, std::chrono::seconds limit, bool) {
    if (limit == HLVWSSViewerConnectionMaker::kGreetingWait)
      ++greetingWaits;
  });

  runPath([this] { manager->startConnectionForViewer(); });
  // Four requests and no greeting show that the relay was reached each time, so the attempts ended
  // for want of a greeting and not because of a refused connection.
  EXPECT_EQ(logEvents(relay.log(), "request").size(), 4u);
  EXPECT_TRUE(logEvents(relay.log(), "greeting").empty());
  EXPECT_EQ(delegate.terminations, 1);
  EXPECT_EQ(stopProgressPosts(),
            (std::vector<std::pair<std::string, std::string>>{{"stopProgress", "1"}}));

  // Once more on the manager's own thread, stopped while its attempt waits for the greeting.
  freshManager();
  // Taken before the start, because the counter still holds the waits of the first run; a test for
  // more than zero would be true at once.
  const int waitsBefore = greetingWaits;
  manager->startConnection();
  serveUntil([&] { return greetingWaits > waitsBefore; });
  // Held in a local so that the same attempt can still be examined after the cancel. It must be
  // alive first, or finding it closed afterwards would prove nothing.
  const auto attempt =
      HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker().relayInterface();
  ASSERT_TRUE(attempt);
  EXPECT_TRUE(attempt->isWebSocketAlive());
  manager->cancelConnectionThreads();
  // The closing is polled for, so the check does not depend on the link being down already when
  // the cancel returns.
  EXPECT_TRUE(eventually([&] { return !attempt->isWebSocketAlive(); }));
  // The observer refers to the local counter, so it is removed before the counter goes out of
  // scope.
  WebSocket::setReadWaitObserverForTests(nullptr);
}

// The direct LAN link is tried first, under each path's own condition.
TEST_F(PathsTest, DirectLanLinkWhenTheHostIsOnThisNetwork) {
  // Supplies the public address that a web launch would report; an empty address stands for a
  // viewer not launched from the web.
  struct WebDelegate : FakeDelegate {
    std::string address;
    std::string externalIpForWeb() const override { return address; }
  };
  enum class Path { Viewer, ProxyList, Suite };
  struct Case {
    const char* name;
    Path path;
    std::int64_t lanOption;
    std::string preferenceAddress, webAddress, hostPublicIP;
    bool direct;
  };
  const std::string pub = kHostPublicAddress;
  // The broker and suite paths need the LAN option on and the preference address equal to the
  // host's. The list path looks at the web address instead: it goes direct with the option at 0
  // and a different preference address, and does not with the option at 1 and a matching one. The
  // host's address carries a port, "pub:7000", and still matches the bare address.
  const Case cases[] = {
      {"broker path, option on, same address", Path::Viewer, 1, pub, "", pub + ":7000", true},
      {"suite path, option on, same address", Path::Suite, 1, pub, "", pub + ":7000", true},
      {"list path, web launch from this network", Path::ProxyList, 0, "203.0.113.1", pub,
       pub + ":7000", true},
      {"suite path, option off", Path::Suite, 0, pub, "", pub + ":7000", false},
      {"suite path, other network", Path::Suite, 1, "203.0.113.1", "", pub + ":7000", false},
      {"suite path, no public address", Path::Suite, 1, pub, "", "", false},
      {"list path, not a web launch", Path::ProxyList, 1, pub, "", pub + ":7000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebDelegate web;
    web.address = c.webAddress;
    state().setViewerAppDelegate(&web);
    freshManager();
    session::testing::clearViewerLog();
    manager->setHostPublicIP(c.hostPublicIP);
    prefs().setEnablingLANCheckBoxState(c.lanOption);
    prefs().setExternalIp(c.preferenceAddress);
    state().setConnectionBroker("127.0.0.1:1");
    // The sound maker is shared by the whole process; without the reset, the 100 left by an
    // earlier direct case would satisfy the check in the next one.
    HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(0);
    FakeHost host(FakeHostScript{});
    // The host listens in the negative cases as well, so an empty connection list there means that
    // the path did not try the link, not that nobody would have answered.
    ASSERT_TRUE(host.listen(kLanHostAddress, 5970)) << host.error();

    runPath([&] {
      switch (c.path) {
        case Path::Viewer:
          manager->startConnectionForViewer();
          break;
        case Path::ProxyList:
          manager->startConnectionForViewerProxyGotFromWeb();
          break;
        case Path::Suite:
          manager->startConnectionFromSuite();
          break;
      }
    });

    if (c.direct) {
      ASSERT_TRUE(host.waitForStep(0, HostStep::Done));
      const auto connections = host.connections();
      ASSERT_EQ(connections.size(), 1u);
      ASSERT_TRUE(connections[0].record.has_value());
      EXPECT_EQ(connections[0].record->form, 389);
      EXPECT_EQ(web.connectionType, 100);
      EXPECT_EQ(infoText(web.connectionInfo(), "connectionType"), "LAN CONNECTION");
      EXPECT_EQ(HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().connectionType(), 100);
      ASSERT_NE(manager->hlvLanConnection(), nullptr);
      EXPECT_TRUE(manager->hlvLanConnection()->isLanConnectionSuccess());
      EXPECT_EQ(web.terminations, 0);
    } else {
      EXPECT_TRUE(host.connections().empty());
      EXPECT_EQ(web.terminations, 1);  // nothing else answers: the path gave up
      // The logged line shows the two values the decision was made with, the option and the
      // preference address, and appears once in each case without a direct link.
      EXPECT_EQ(countLogged("HLVViewer(Studio) : LAN state is " + std::to_string(c.lanOption) +
                            ", Public ip is " + c.preferenceAddress + " - TCP"),
                1);
    }
    // The delegate of this case is a local of the loop. The listener and the manager are finished
    // first, and then the state is pointed back at the fixture's delegate, so nothing still refers
    // to the local one when it is destroyed.
    stopListener();
    finishManager();
    state().setViewerAppDelegate(&delegate);
    manager = std::make_unique<HLVViewerConnectionManager>();
  }
}

// The starters choose the path by the launch list and the session kind; each path runs on
// a thread of the manager's own. Here nothing answers, so each ends the application.
TEST_F(PathsTest, StartersChooseThePath) {
  enum class Starter { Connection, FirstTime };
  struct Case {
    const char* name;
    Starter starter;
    const char* sessionType;
    std::vector<std::string> proxies;
    bool walksList, suite, reportsUnableToConnect;
  };
  const std::string dead = std::string(kDeadRelayAddress) + ":443";
  // Both a list and the right starter are needed for the suite path: the same dead entry is walked
  // with the listener by startConnection and with notifications by startConnectionFirstTime.
  // Session type "1" overrides the list, so the dead entry must not be tried at all.
  const Case cases[] = {
      {"no list: the broker names the proxy", Starter::Connection, "2", {}, false, false, true},
      {"list: walked with the listener", Starter::Connection, "2", {dead}, true, false, false},
      {"suite launch: walked with notifications",
       Starter::FirstTime,
       "2",
       {dead},
       true,
       true,
       true},
      {"instant access: the broker names the proxy",
       Starter::FirstTime,
       "1",
       {dead},
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshManager();
    delegate.terminations = 0;
    state().setSessionType(c.sessionType);
    state().setProxyArray(c.proxies);
    state().setConnectionBroker("127.0.0.1:1");
    // The attempts are counted from the log below, so lines of an earlier case would make a path
    // that never walked the list look as if it had.
    session::testing::clearViewerLog();

    if (c.starter == Starter::Connection) {
      manager->startConnection();
    } else {
      manager->startConnectionFirstTime();
    }
    // The starter returns while the path runs on its own thread, so the test serves it until the
    // one expected termination is seen; posts and log are read after that.
    runStartedPathUntilTerminated(1);
    ASSERT_EQ(delegate.terminations, 1);

    const auto names = postedNames();
    const bool unable = std::find(names.begin(), names.end(), "UNABLE_TO_CONNECT") != names.end();
    EXPECT_EQ(unable, c.reportsUnableToConnect);
    const int attempts = countLogged("HLVViewer(" + state().hostNameForViewerLog() +
                                     ") : Relay URL : wss://" + kDeadRelayAddress + "/");
    EXPECT_EQ(attempts > 0, c.walksList);
    // The suite path logs the launch list once, however many passes it makes over it, and the
    // other paths do not log it.
    EXPECT_EQ(countLogged("HLVViewer(Studio) : Host's 5 best proxies : (" + dead + ")"),
              c.suite ? 1 : 0);
    const bool broadcast = std::find(names.begin(), names.end(), "broadcastMessege") != names.end();
    EXPECT_EQ(broadcast, c.suite);
  }
}

}  // namespace
}  // namespace session::test
