#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {
namespace {

using nlohmann::json;
using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using platform::notify::DistributedCenter;
using platform::notify::InProcessDistributedCenter;
using testing::RelayPeer;
using testing::TransportEnv;

constexpr const char* kQuery =
    "?username=u&action=connect_to_host_machine&machine_id=m&token=SECRET-TOKEN&auth=true";
constexpr const char* kPasswordChanged = "Error: Invalid combination of username and/or password";

class RelayMakerTest : public ::testing::Test {
 protected:
  RelayMakerTest() {
    HLVViewerAppInitializer::resetForTests();
    launch().setHostNameForViewerLog("Host A");
    DistributedCenter::setShared(center_);
  }
  ~RelayMakerTest() override {
    maker_.reset();  // joins the maker's threads before the clock goes
    Clock::setShared(nullptr);
    DistributedCenter::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }
  static HLVViewerAppInitializer& launch() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }
  std::shared_ptr<VirtualClock> useVirtualClock() {
    auto clock = std::make_shared<VirtualClock>();
    Clock::setShared(clock);
    return clock;
  }
  int notifications(const std::string& name) const {
    int n = 0;
    for (const auto& posted : center_->posted())
      n += posted.name == name;
    return n;
  }

  TransportEnv env_;
  std::shared_ptr<InProcessDistributedCenter> center_ =
      std::make_shared<InProcessDistributedCenter>();
  std::unique_ptr<HLVWSSViewerConnectionMaker> maker_ =
      std::make_unique<HLVWSSViewerConnectionMaker>();
};

TEST_F(RelayMakerTest, HostConnectedGreetingHandsOutTheRelayConnection) {
  RelayPeer peer(
      json{{"/proxy/connect",
            {{"steps", {{{"text", "Connection established with host"}}}}, {"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  maker_->setSocketUrl(peer.url(std::string("/proxy/connect") + kQuery));
  maker_->setIsKeepPingingWebSocket(false);
  EXPECT_FALSE(maker_->getWSSConnection());
  maker_->startWebSocketListener();
  ASSERT_TRUE(testing::eventually([&] { return maker_->isWebConnected(); }));
  EXPECT_TRUE(maker_->isKeepPingingWebSocket());

  std::shared_ptr<HLVWSSViewerConnection> connection = maker_->getWSSConnection();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->isWebConnectionSuccess());
  std::shared_ptr<HLVSocketReader> reader = connection->getConnectionReader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader, connection->getConnectionReader());
  EXPECT_TRUE(reader->setSocketTimeOut(20));
  const std::uint8_t event[6] = {5, 0, 0, 1, 0, 2};
  EXPECT_EQ(reader->writeExact(event, &event[0], 6, true), 6);
  std::uint8_t in[8] = {};
  EXPECT_EQ(reader->readExact(in, 1, true), 1);  // the echo of the type byte
  EXPECT_EQ(reader->readExact(in, 6, true), 6);  // and of the message
  EXPECT_EQ(in[3], 1);

  // Stopping the connection does nothing to the relay link; resetting the maker ends it.
  connection->stopConnectionProcess();
  EXPECT_EQ(reader->writeExact(event, 1, false), 1);
  EXPECT_EQ(reader->readExact(in, 1, false), 1);
  maker_->resetConnectionMakerOfWebSock();
  EXPECT_FALSE(maker_->isKeepPingingWebSocket());
  EXPECT_EQ(reader->readExact(in, 1, false), 0);
  ASSERT_TRUE(peer.waitFor("connection"));

  const std::string log = testing::viewerLogText();
  EXPECT_NE(log.find("HLVViewer(Host A) : Data Read is Connection established with host"),
            std::string::npos);
  EXPECT_NE(log.find("doConnectionProccess------sound"), std::string::npos);
  EXPECT_EQ(log.find("SECRET-TOKEN"), std::string::npos);
}

// What the proxy's error greetings do: the stored token (kept current by the main
// program) is taken for the next attempt, or the password change is reported.
TEST_F(RelayMakerTest, ErrorGreetings) {
  struct Case {
    const char* greeting;
    const char* stored;
    int passwordChanged;  // notifications expected
    bool pauses;          // two seconds before the attempt ends
    const char* launchToken;
  };
  const Case cases[] = {
      {"Invalid token", kPasswordChanged, 1, true, "old-token"},
      {"There is some problem.", "Error: expired", 0, true, "old-token"},
      {"Invalid token", "fresh-token", 0, false, "fresh-token"},
      {"There is some problem. Connection established with host", "fresh-token", 0, false,
       "fresh-token"},
  };
  auto clock = useVirtualClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting + std::string(" / ") + c.stored);
    RelayPeer peer(json{{"/proxy/connect", {{"steps", {{{"text", c.greeting}}}}}}});
    ASSERT_GT(peer.port(), 0) << peer.error();
    center_->clear();
    launch().setViewerToken("old-token");
    ASSERT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setViewerToken(c.stored));
    maker_ = std::make_unique<HLVWSSViewerConnectionMaker>();
    maker_->setSocketUrl(peer.url(std::string("/proxy/connect") + kQuery));
    maker_->startWebSocketListener();
    if (c.pauses) {
      ASSERT_TRUE(clock->waitForSleepers(1, 60000));
      EXPECT_EQ(notifications("passwordchangederror"), c.passwordChanged);
      clock->advance(std::chrono::seconds(2));
    }
    ASSERT_TRUE(peer.waitFor("connection"));  // the maker dropped the link
    EXPECT_FALSE(maker_->isWebConnected());
    maker_.reset();  // joins the attempt
    EXPECT_EQ(notifications("passwordchangederror"), c.passwordChanged);
    EXPECT_EQ(launch().viewerToken(), c.launchToken);
    EXPECT_EQ(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().viewerToken(), c.stored);
  }
  const std::string log = testing::viewerLogText();
  EXPECT_NE(log.find("got error while connecting to proxy"), std::string::npos);
  EXPECT_NE(log.find("HLVViewer(Host A) : getting error Invalid token"), std::string::npos);
}

TEST_F(RelayMakerTest, AnyOtherGreetingStopsTheLink) {
  RelayPeer peer(json{{"/proxy/connect", {{"steps", {{{"text", "Host is offline"}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  maker_->setSocketUrl(peer.url(std::string("/proxy/connect") + kQuery));
  maker_->startWebSocketListener();
  ASSERT_TRUE(peer.waitFor("connection"));
  maker_.reset();
  EXPECT_NE(testing::viewerLogText().find("Data Read is Host is offline"), std::string::npos);
}

// A proxy that takes the TCP connection but never answers: the attempt is given up when
// ten seconds have passed on the shared clock, well before the connect's own limit.
TEST_F(RelayMakerTest, NoConnectionWithinTenSecondsEndsTheAttempt) {
  auto clock = useVirtualClock();
  int port = 0;
  testing::Fd listener = testing::listenOn("127.0.0.1", 0, 8, &port);
  maker_->setSocketUrl("wss://localhost:" + std::to_string(port) + "/proxy/connect" + kQuery);
  maker_->startWebSocketListener();
  testing::Fd proxy = testing::acceptOne(listener);
  ASSERT_GE(proxy.fd, 0);
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    clock->advance(std::chrono::seconds(1));
    pollfd p{proxy.fd, POLLIN, 0};
    char b[512];
    // The client hello arrives first; the end of the stream means the attempt gave up.
    ended = ::poll(&p, 1, 20) > 0 && ::recv(proxy.fd, b, sizeof b, 0) <= 0;
  }
  EXPECT_TRUE(ended);
  maker_.reset();
}

// A proxy that takes the link and never greets: its greeting is waited for 20 seconds,
// not the 60 of a quiet session, and the next attempt stops this one before joining it,
// so that moving on to the next proxy waits for nothing.
TEST_F(RelayMakerTest, NextAttemptStopsAProxyThatNeverGreets) {
  RelayPeer peer(json{{"/silent", json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::seconds> waits;
  bool release = false;
  // The first attempt is held at its greeting wait until the test has seen it stopped.
  WebSocket::setReadWaitObserverForTests([&](WebSocket&, std::chrono::seconds limit, bool) {
    std::unique_lock lock(m);
    waits.push_back(limit);
    cv.notify_all();
    cv.wait(lock, [&] { return release || waits.size() > 1; });
  });
  maker_->setSocketUrl(peer.url(std::string("/silent") + kQuery));
  maker_->startWebSocketListener();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !waits.empty(); }));
  }
  const auto first = maker_->relayInterface();
  ASSERT_TRUE(first);
  std::thread next([&] { maker_->startWebSocketListener(); });
  // Stopped before it is joined: the join cannot end before the release below.
  EXPECT_TRUE(testing::eventually([&] { return !first->isWebSocketAlive(); }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  next.join();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return waits.size() == 2; }));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(20),
                                                      std::chrono::seconds(20)}));
  EXPECT_NE(maker_->relayInterface(), first);
  EXPECT_FALSE(maker_->isWebConnected());
  // The second attempt too ends at once when the maker goes.
  const auto second = maker_->relayInterface();
  maker_->stopWebSocketAttempt();
  EXPECT_TRUE(testing::eventually([&] { return !second->isWebSocketAlive(); }));
  maker_.reset();
  WebSocket::setReadWaitObserverForTests(nullptr);
  EXPECT_NE(testing::viewerLogText().find("*****CloseContext*****"), std::string::npos);
}

// The ping thread is stopped and joined on the main thread: its delay, its connect and
// its reads all end when it is stopped.
TEST_F(RelayMakerTest, PingThreadStopsAtOnceWhereverItWaits) {
  auto clock = useVirtualClock();
  int port = 0;
  testing::Fd listener = testing::listenOn("127.0.0.1", 0, 8, &port);
  maker_->setSocketUrlForPing("wss://localhost:" + std::to_string(port) + "/ping" + kQuery);

  // In its delay: time does not move here, so only the stop can end it.
  maker_->startPinger();
  maker_->startPinger();                  // stops and joins the first
  EXPECT_FALSE(maker_->pingInterface());  // neither got as far as its link

  // In its connect: the proxy takes the TCP connection and never answers the TLS hello.
  ASSERT_TRUE(testing::eventually([&] {
    clock->advance(std::chrono::milliseconds(250));
    return maker_->pingInterface() != nullptr;
  }));
  testing::Fd proxy = testing::acceptOne(listener);
  ASSERT_GE(proxy.fd, 0);
  maker_->startPinger();  // stops and joins the one that is connecting
  pollfd p{proxy.fd, POLLIN, 0};
  char b[512];
  bool ended = false;
  while (!ended && ::poll(&p, 1, 20000) > 0)
    ended = ::recv(proxy.fd, b, sizeof b, 0) <= 0;
  EXPECT_TRUE(ended);  // the connect was given up, not left to run out
  maker_.reset();
}

TEST_F(RelayMakerTest, PingLinkAnswersTheProxysPingsUntilReset) {
  auto clock = useVirtualClock();
  RelayPeer peer(json{{"/ping-link",
                       {{"steps",
                         {{{"text", "greeting of the ping link"}},
                          {{"ping", "0708"}},
                          {{"binary_hex", "01020304"}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  maker_->setSocketUrlForPing(peer.url(std::string("/ping-link") + kQuery));
  maker_->setIsKeepPingingWebSocket(true);
  maker_->startPinger();
  // The one-second delay.
  ASSERT_TRUE(testing::eventually([&] {
    clock->advance(std::chrono::milliseconds(250));
    return maker_->pingInterface() != nullptr;
  }));
  auto pong = peer.waitFor("pong");
  ASSERT_TRUE(pong);
  EXPECT_TRUE((*pong)["ok"].get<bool>());
  maker_->resetConnectionMakerOfWebSock();
  ASSERT_TRUE(peer.waitFor("connection"));
  maker_.reset();
  EXPECT_EQ(testing::viewerLogText().find("SECRET-TOKEN"), std::string::npos);
}

TEST_F(RelayMakerTest, PingLinkFallsBackToTheBuiltInUrl) {
  auto clock = useVirtualClock();
  RelayPeer peer(json{{"/proxy/connect", {{"steps", {{{"text", "greeting"}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  int deadPort = 0;
  testing::listenOn("127.0.0.1", 0, 1, &deadPort);  // closed again at once: refuses
  testing::ScopedEnv fallback("HALVANE_PING_FALLBACK_HOST",
                              "localhost:" + std::to_string(peer.port()));
  ASSERT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserName("ann&co"));
  maker_->setSocketUrlForPing("wss://localhost:" + std::to_string(deadPort) + "/ping" + kQuery);
  maker_->startPinger();
  std::optional<json> open;
  ASSERT_TRUE(testing::eventually([&] {
    clock->advance(std::chrono::milliseconds(250));
    for (const auto& r : peer.records()) {
      if (r.value("event", "") == "open")
        open = r;
    }
    return open.has_value();
  }));
  EXPECT_EQ(
      (*open)["path"],
      "/proxy/connect?username=" +
          HLVConnectionUtil::urlEncodeUsingEncoding(HLVRelaySettings::pingFallbackUserName()) +
          "&action=connect_to_host_machine&machine_id=ann%26co_ping&ping=yes");
  maker_->resetConnectionMakerOfWebSock();
  ASSERT_TRUE(peer.waitFor("connection"));
  maker_.reset();
}

TEST(RelayMakerShared, OneSharedMakerUntilReset) {
  HLVWSSViewerConnectionMaker& first =
      HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker();
  EXPECT_EQ(&first, &HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker());
  first.setSocketUrl("wss://example.invalid/x");
  HLVWSSViewerConnectionMaker::resetForTests();
  EXPECT_EQ(HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker().socketUrl(), "");
  HLVWSSViewerConnectionMaker::resetForTests();
}

}  // namespace
}  // namespace session
