// The connection makers against the service's stand-ins: the relay proxy of tests/peers
// (a python3-websockets TLS server that checks every handshake and pairs the viewer with a
// fake host) and the fake host on the LAN port.
#include <gtest/gtest.h>

// First: FakeHost.h has a member named like Qt's "emit" keyword macro.
#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/PeerPrograms.h"

#include "platform/dispatch/Clock.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "session/engine/transport/UDPMultiCaster.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestNet.h"

namespace session {
namespace {

using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using halvane::test::HostStep;
using halvane::test::RelayProxyPeer;
using nlohmann::json;
using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using testing::TransportEnv;

// The machine name goes into the query as it stands, so the caller must percent-encode it:
// "Host%20A" here is what the relay's script expects as "Host A". The extra text must bring its
// own leading "&".
std::string relayUrl(const RelayProxyPeer& relay,
                     const std::string& machine,
                     const std::string& extra = {}) {
  return "wss://" + relay.authority() + "/proxy/connect?username=owner" +
         "&action=connect_to_host_machine&machine_id=" + machine + extra +
         "&token=SECRET-TOKEN&auth=true";
}

// True when one entry has both the event and the link. Entries lacking either key read as "" and
// simply don't match, so log lines of other shapes do no harm.
bool logHas(const std::vector<json>& log, const std::string& event, const std::string& link) {
  for (const auto& e : log) {
    if (e.value("event", "") == event && e.value("link", "") == link)
      return true;
  }
  return false;
}

// Gives each test a fresh launch state and its own connection maker. The environment is declared
// before the maker, so it is built first and destroyed last.
class PeersTest : public ::testing::Test {
 protected:
  PeersTest() { HLVViewerAppInitializer::resetForTests(); }
  ~PeersTest() override {
    // The maker goes first, while the clock and the launch state it was used with are still in
    // place. Left to member destruction, it would outlive both, because members are destroyed
    // after this body has run.
    maker_.reset();
    Clock::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }
  TransportEnv env_;
  std::unique_ptr<HLVWSSViewerConnectionMaker> maker_ =
      std::make_unique<HLVWSSViewerConnectionMaker>();
};

TEST_F(PeersTest, RelayPairsTheSessionWithTheHostAndPingsArePonged) {
  auto clock = std::make_shared<VirtualClock>();
  // Installed before the maker starts anything, so the pinger's delay passes only when the test
  // advances the clock.
  Clock::setShared(clock);
  // The relay checks the handshake against these values and sends two pings on the ping link, one
  // with the payload "keep" and one with an empty payload.
  RelayProxyPeer relay(R"({"expect": {"username": "owner", "token": "SECRET-TOKEN",
                                      "machine_id": "Host A"},
                          "ping": [{"pings": ["keep", ""]}]})",
                       HLVRelaySettings::relayAuthorization());
  ASSERT_TRUE(relay.started()) << relay.error();
  FakeHost host(FakeHostScript{});
  // The host is connected before the viewer starts, so the relay already has a partner to pair the
  // session with.
  ASSERT_TRUE(host.connectToRelay(relay.hostPort())) << host.error();

  maker_->setSocketUrl(relayUrl(relay, "Host%20A"));
  maker_->setSocketUrlForPing(relayUrl(relay, "Host%20A_ping", "&ping=yes"));
  maker_->startWebSocketListener();
  ASSERT_TRUE(testing::eventually([&] { return maker_->isWebConnected(); }));
  auto reader = maker_->getWSSConnection()->getConnectionReader();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(host.waitForStep(0, HostStep::Accepted));

  // The host's first unit (its version text) arrives as one message of one read.
  std::uint8_t initial = 1;
  EXPECT_EQ(reader->writeExact(&initial, 1, false), 1);
  // One byte longer than the 12 read and zeroed, so the text is terminated when it is turned into
  // a string below.
  std::uint8_t version[13] = {};
  EXPECT_EQ(reader->readExact(version, 12, false), 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(version)), "RFB 008.025\n");

  maker_->startPinger();
  // The one-second delay, which a stop also ends (so it is no plain sleep).
  ASSERT_TRUE(testing::eventually([&] {
    // Each poll moves the virtual clock by 250 ms, so four polls cover the one second. Small
    // repeated steps also work when the wait begins only after the first of them, where a single
    // jump would be missed.
    clock->advance(std::chrono::milliseconds(250));
    return maker_->pingInterface() != nullptr;
  }));
  // Each ping comes back with its own payload.
  ASSERT_TRUE(relay.waitForLog([](const std::vector<json>& log) {
    int pongs = 0;
    for (const auto& e : log)
      pongs += e.value("event", "") == "pong";
    // Two pongs, one for each ping in the script.
    return pongs == 2;
  }));
  std::vector<std::string> pings, pongs;
  for (const auto& e : relay.log()) {
    if (e.value("event", "") == "ping")
      pings.push_back(e["b64"]);
    if (e.value("event", "") == "pong")
      pongs.push_back(e["b64"]);
  }
  // Comparing the lists, not just their lengths, checks both the payloads and their order.
  EXPECT_EQ(pongs, pings);

  // One reset has to end both links. The relay logs each closing on its own side, so the test
  // waits for the two entries.
  maker_->resetConnectionMakerOfWebSock();
  EXPECT_TRUE(relay.waitForLog([](const std::vector<json>& log) {
    return logHas(log, "closed", "session") && logHas(log, "closed", "ping");
  }));
  for (const auto& e : relay.log()) {
    if (e.value("event", "") == "request") {
      EXPECT_TRUE(e["accepted"].get<bool>()) << e.dump();
    }
  }
  // The token was part of both URLs. Looking after the links are closed covers the log text of
  // connecting, pinging and closing.
  EXPECT_EQ(testing::viewerLogText().find("SECRET-TOKEN"), std::string::npos);
}

// No fake host joins, so the relay gives up after its short host wait and closes the session link.
// The test then expects the viewer token in the launch state to be the one stored in the
// preferences.
TEST_F(PeersTest, RelayWithoutAHostGreetsWithAProblem) {
  RelayProxyPeer relay(R"({"host_wait": 0.2})", HLVRelaySettings::relayAuthorization());
  ASSERT_TRUE(relay.started()) << relay.error();
  // Stored before the listener starts. The fixture's fresh launch state holds an empty token, so
  // finding "newer" there later shows that it was carried over during the session.
  ASSERT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setViewerToken("newer"));
  maker_->setSocketUrl(relayUrl(relay, "m"));
  maker_->startWebSocketListener();
  ASSERT_TRUE(relay.waitForLog(
      [](const std::vector<json>& log) { return logHas(log, "closed", "session"); }));
  // The relay's "closed" entry shows only its own side of the ending, so the maker is destroyed
  // before the token is read.
  maker_.reset();
  EXPECT_EQ(HLVViewerAppInitializer::sharedHLVViewerAppInitializer().viewerToken(), "newer");
}

TEST_F(PeersTest, OversizeMessageFromTheRelayEndsTheLink) {
  // The relay sends this message without pairing the session, so no fake host is needed.
  RelayProxyPeer relay(R"({"session": [{"pair": false, "oversize": 1700001}]})",
                       HLVRelaySettings::relayAuthorization());
  ASSERT_TRUE(relay.started()) << relay.error();
  maker_->setSocketUrl(relayUrl(relay, "m"));
  maker_->startWebSocketListener();
  ASSERT_TRUE(testing::eventually([&] { return maker_->isWebConnected(); }));
  auto reader = maker_->getWSSConnection()->getConnectionReader();
  std::vector<std::uint8_t> buffer(1700001);
  // The buffer could hold the whole message, so a result of 0 means that nothing of it was
  // delivered, not that it was cut to fit.
  EXPECT_EQ(reader->readExact(buffer.data(), 1700001, false), 0);
  ASSERT_TRUE(relay.waitForLog([](const std::vector<json>& log) {
    for (const auto& e : log) {
      // The first "closed" entry decides; until one appears, the wait goes on.
      if (e.value("event", "") == "closed")
        return e["code"] == 1009;  // "message too big", sent before the link was dropped
    }
    return false;
  }));
}

TEST_F(PeersTest, LanLinkReachesTheFakeHost) {
  FakeHost host(FakeHostScript{});
  // The port is fixed by kLanPort, so the test tells its host apart by loopback address. The host
  // must be listening before the caster tries the connection, and both must use the same address.
  ASSERT_TRUE(host.listen(halvane::test::testLoopback(77), UDPMultiCaster::kLanPort))
      << host.error();
  UDPMultiCaster caster("owner");
  caster.setLocalIPAddressOfHost(halvane::test::testLoopback(77));
  auto info = caster.tryLanConnectionWithUserName("owner", "Host A");
  ASSERT_TRUE(info);
  HLVLanConnection connection;
  // Takes over the result of the caster's attempt, so the optional has to be checked before this
  // line.
  connection.startConnectionProcess(*info);
  auto reader = connection.getConnectionReader();
  ASSERT_TRUE(host.waitForStep(0, HostStep::Accepted));
  // The oldest connection-type record: 133 bytes with no form byte before it.
  std::vector<std::uint8_t> record(133, 0);
  // The three bytes set lie within the last four of the record (offsets 129 to 132); the rest stay
  // zero.
  record[129] = 1;
  record[130] = 2;
  record[131] = 1;
  EXPECT_EQ(reader->writeExact(record.data(), 133, false), 133);
  EXPECT_TRUE(host.waitForStep(0, HostStep::Record));
  connection.stopConnectionProcess();
  // Index 0 is the connection whose steps were awaited above. Stopping on the viewer's side must
  // become visible to the host as a closed link.
  EXPECT_TRUE(host.waitUntil([](const auto& connections) { return connections[0].closed; }));
}

}  // namespace
}  // namespace session
