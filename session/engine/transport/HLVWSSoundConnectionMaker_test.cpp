/*
 * Drives the sound connection maker over its two channels, a direct LAN connect and a WebSocket
 * relay, against peers on this machine. Each test sets the connection type, starts the listener
 * and waits for the outcome to show in the maker's state, the log or the peer's records; the
 * successful ones then move bytes through the connection's reader and reset the maker. The LAN
 * tests install a virtual clock first, so the start-up wait ends only when the test advances it.
 * Clock and app initializer are shared by the whole process, so the fixture resets them.
 */
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVLanConnection.h"
#include "session/engine/transport/HLVWSSViewerConnection.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "tests/support/TestNet.h"

namespace session {
namespace {

using nlohmann::json;
using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using testing::RelayPeer;
using testing::TransportEnv;

class SoundMakerTest : public ::testing::Test {
 protected:
  SoundMakerTest() { HLVViewerAppInitializer::resetForTests(); }
  ~SoundMakerTest() override {
    // The maker goes first, while the clock and the initializer it was started with are still in
    // place.
    maker_.reset();
    Clock::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }
  TransportEnv env_;
  std::unique_ptr<HLVWSSoundConnectionMaker> maker_ = std::make_unique<HLVWSSoundConnectionMaker>();
};

TEST_F(SoundMakerTest, LanChannelConnectsToPort5980AfterOneSecond) {
  auto clock = std::make_shared<VirtualClock>();
  Clock::setShared(clock);
  // The kernel completes the handshake from the listen backlog, so the connect can succeed before
  // acceptOne runs further down.
  testing::Fd listener =
      testing::listenOn(halvane::test::testLoopback(75), HLVWSSoundConnectionMaker::kSoundPort);
  ASSERT_GE(listener.fd, 0);
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIpAddressOfHost(
      halvane::test::testLoopback(75));
  maker_->setConnectionType(HLVWSSoundConnectionMaker::kSessionLan);
  std::atomic<bool> returned{false};
  // The start sleeps on the virtual clock, so it needs its own thread: called here, it would wait
  // for an advance that this thread could never make.
  std::thread starter([&] {
    maker_->startWebSocketListener();
    returned = true;
  });
  // Time may move only once the start is asleep; a sleep begun after the advance would count from
  // the later time and never end.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  EXPECT_FALSE(maker_->isWebConnected());
  clock->advance(std::chrono::seconds(1));
  starter.join();
  ASSERT_TRUE(testing::eventually([&] { return maker_->isWebConnected(); }));
  EXPECT_EQ(maker_->ConnectionType(), HLVWSSoundConnectionMaker::kOpenedLan);
  auto connection = std::dynamic_pointer_cast<HLVLanConnection>(maker_->connectionForSound());
  ASSERT_TRUE(connection);
  testing::Fd host = testing::acceptOne(listener);
  ASSERT_GE(host.fd, 0);

  std::shared_ptr<HLVSocketReader> reader = connection->getConnectionReader();
  const std::uint8_t keepAlive[4] = {60, 0, 0, 0};
  EXPECT_EQ(reader->writeExact(keepAlive, 4, false), 4);
  // 60 is 0x3c. The explicit length 4 keeps the three zero bytes, at which a plain literal would
  // end.
  EXPECT_EQ(testing::readBytes(host.fd, 4), std::string("\x3c\0\0\0", 4));

  // A reset wakes a reader blocked on the channel (it has no receive time-out).
  std::atomic<pid_t> tid{0};
  // Starts at a value other than the expected 0, so a result that was never stored fails the
  // check.
  std::atomic<std::int32_t> result{-5};
  std::thread loop([&] {
    tid = gettid();
    std::uint8_t type;
    result = reader->readExact(&type, 1, true);
  });
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  // A non-zero tid only shows that the thread runs. The reset must meet a read already waiting, or
  // the wake-up would go untested.
  ASSERT_TRUE(testing::waitUntilBlocked(tid));
  maker_->resetConnectionMakerOfWebSock();
  loop.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(maker_->isConnectionClosed());
}

// Nothing listens on this address, so the connect is refused, but the start still sleeps on the
// clock first.
TEST_F(SoundMakerTest, LanChannelToAHostThatRefuses) {
  auto clock = std::make_shared<VirtualClock>();
  Clock::setShared(clock);
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIpAddressOfHost(
      halvane::test::testLoopback(76));
  maker_->setConnectionType(HLVWSSoundConnectionMaker::kSessionLan);
  std::thread starter([&] { maker_->startWebSocketListener(); });
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(std::chrono::seconds(1));
  starter.join();
  // The log is polled because isWebConnected is false from the outset and cannot tell a failed
  // attempt from an unfinished one.
  ASSERT_TRUE(testing::eventually([] {
    return testing::viewerLogText().find("HLVViewer : Sound Connection Failed") !=
           std::string::npos;
  }));
  EXPECT_FALSE(maker_->isWebConnected());
  EXPECT_EQ(maker_->ConnectionType(), HLVWSSoundConnectionMaker::kOpenedNone);
}

TEST_F(SoundMakerTest, RelayChannelNeedsTheHostConnectedGreeting) {
  RelayPeer peer(json{
      {"/ok", {{"steps", {{{"text", "Connection established with host"}}}}, {"echo", true}}},
      {"/no", {{"steps", {{{"text", "There is some problem."}}}}}},
  });
  ASSERT_GT(peer.port(), 0) << peer.error();
  maker_->setConnectionType(HLVWSSoundConnectionMaker::kSessionRelay);

  maker_->setSocketUrl(peer.url("/no?machine_id=m_rs&token=SECRET-TOKEN"));
  maker_->startWebSocketListener();
  // The path is compared as a prefix, so the query string does not matter.
  ASSERT_TRUE(peer.waitFor("connection", "/no"));  // the channel was dropped
  EXPECT_FALSE(maker_->isWebConnected());

  // The same maker is used again without a reset: a rejected greeting must not prevent a later
  // attempt.
  maker_->setSocketUrl(peer.url("/ok?machine_id=m_rs&token=SECRET-TOKEN"));
  maker_->startWebSocketListener();
  ASSERT_TRUE(testing::eventually([&] { return maker_->isWebConnected(); }));
  EXPECT_EQ(maker_->ConnectionType(), HLVWSSoundConnectionMaker::kOpenedRelay);
  auto connection = std::dynamic_pointer_cast<HLVWSSViewerConnection>(maker_->connectionForSound());
  ASSERT_TRUE(connection);
  auto reader = connection->getConnectionReader();
  const std::uint8_t keepAlive[4] = {60, 0, 0, 0};
  EXPECT_EQ(reader->writeExact(keepAlive, 4, false), 4);
  std::uint8_t echo[4] = {};
  EXPECT_EQ(reader->readExact(echo, 4, true), 4);
  EXPECT_EQ(echo[0], 60);
  maker_->resetConnectionMakerOfWebSock();
  // The reader outlives the reset, and a read on it then returns 0 instead of blocking.
  EXPECT_EQ(reader->readExact(echo, 4, true), 0);
  EXPECT_EQ(testing::viewerLogText().find("SECRET-TOKEN"), std::string::npos);
}

}  // namespace
}  // namespace session
