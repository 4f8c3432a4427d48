// The loop over the relay: the real relay link (TLS WebSocket through the relay proxy of
// tests/peers) to the fake host, where every read takes one message. The host sends each
// part of a message as a message of its own; the clipboard and frame bodies may come in
// several.
#include "session/engine/protocol/MessageLoopTestSupport.h"
#include "tests/peers/fakehost/PeerPrograms.h"

#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/TransportTestSupport.h"

namespace session::test {
namespace {

using halvane::test::RelayProxyPeer;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string relayUrl(const RelayProxyPeer& relay,
                     const std::string& machine,
                     const std::string& extra = {}) {
  return "wss://" + relay.authority() + "/proxy/connect?username=owner" +
         "&action=connect_to_host_machine&machine_id=" + machine + extra +
         "&token=SECRET-TOKEN&auth=true";
}

class RelayLoopTest : public LoopFixture {
 protected:
  void TearDown() override {
    LoopFixture::TearDown();
    // The maker's ping thread waits on the virtual clock before each attempt to reach the
    // proxy, and a stop does not cut that wait short: time passes for it, one second at a
    // time and only while it sleeps, until the maker is gone. Whether it is asleep at this
    // point depends on how far it got, which a loaded machine decides.
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
      maker.reset();
      gone = true;
    });
    while (!gone) {
      if (clock->waitForSleepers(1, 5))
        clock->advance(std::chrono::seconds(1));
    }
    destroyer.join();
  }

  void startRelaySession(FakeHostScript script) {
    relay = std::make_unique<RelayProxyPeer>(R"({"expect": {"machine_id": "Studio"}})",
                                             HLVRelaySettings::relayAuthorization());
    ASSERT_TRUE(relay->started()) << relay->error();
    host = std::make_unique<FakeHost>(std::move(script));
    ASSERT_TRUE(host->connectToRelay(relay->hostPort())) << host->error();
    maker = std::make_unique<HLVWSSViewerConnectionMaker>();
    maker->setSocketUrl(relayUrl(*relay, "Studio"));
    maker->setSocketUrlForPing(relayUrl(*relay, "Studio_ping", "&ping=yes"));
    manager->setWssConnectionmaker(maker.get());
    maker->startWebSocketListener();
    ASSERT_TRUE(waitFor([&] { return maker->isWebConnected(); }));
    runSetUp(maker->getWSSConnection()->getConnectionReader());
    ASSERT_TRUE(host->waitForStep(0, halvane::test::HostStep::Done, kBackstop));
  }

  // The units the viewer sent after the set-up (whose last unit is the 16-byte key
  // answer).
  static std::vector<Bytes> sessionUnits(
      const std::vector<halvane::test::HostConnectionLog>& logs) {
    const auto& units = logs.at(0).units;
    auto answer =
        std::find_if(units.begin(), units.end(), [](const Bytes& u) { return u.size() == 16; });
    return answer == units.end() ? std::vector<Bytes>{}
                                 : std::vector<Bytes>(answer + 1, units.end());
  }

  testing::CaEnv ca;
  std::unique_ptr<RelayProxyPeer> relay;
  std::unique_ptr<HLVWSSViewerConnectionMaker> maker;
};

TEST_F(RelayLoopTest, EachPartIsOneMessageAndSpreadBodiesAreJoined) {
  state().setVersionOfHost("7.6.20");  // a Mac host that sends clipboard type codes
  FakeHostScript script;
  script.major = 7;
  startRelaySession(script);
  ASSERT_TRUE(manager->isVTRequired());

  std::mutex m;
  std::vector<std::string> chats;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "NewChatMsgFromViewer", [&](const platform::notify::Notification& n) {
        std::lock_guard lock(m);
        chats.push_back(*n.userInfo.find("NewChatMessageFromViewer")->asString());
      });
  send(hostmsg::chatText("over the relay"));
  const auto gz = compressedData(bytes("a clipboard text long enough to come in pieces"));
  ASSERT_TRUE(gz);
  send(hostmsg::clipboardText(4003, *gz, 4));
  // A part shorter than it should be is dropped; the next message is found.
  send(hostmsg::raw(17, {{0, 0, 7}}));
  hostmsg::FrameOverrides twoPieces;
  twoPieces.bodyPieces = 2;
  const Bytes unit = {0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x10};
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}, {unit, 0}}, twoPieces));
  sync();
  platform::notify::LocalCenter::shared().removeObserver(observer);

  {
    std::lock_guard lock(m);
    EXPECT_EQ(chats, (std::vector<std::string>{"over the relay"}));
  }
  EXPECT_EQ(loopFeatures->pasteboardData(),
            bytes("a clipboard text long enough to come in pieces"));
  EXPECT_TRUE(logged("HLVViewer(Studio) : message 17 dropped: resolution change read failed"));
  const auto frames = video->frames();
  ASSERT_EQ(frames.size(), 1u);
  Bytes body = unit;
  body.insert(body.end(), unit.begin(), unit.end());
  EXPECT_EQ(frames[0].body, body);

  // The first frame of the connection is acknowledged at once, as one message.
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  ASSERT_TRUE(host->waitUntil(
      [](const auto& logs) { return sessionUnits(logs) == std::vector<Bytes>{{68}}; }, kBackstop));

  // Once frames are being decoded at a low quality, the video side acknowledges later.
  manager->setFrameDecoderCount(1);
  manager->setLastQualityState(3);
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}}));
  sync();
  // A message of the same queue behind anything that frame may have queued.
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
      std::make_unique<HLVSessionAliveEvent>(manager->readNWriter()));
  manager->setLastQualityState(4);
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}}));
  sync();
  EXPECT_EQ(video->frames().size(), 3u);
  const std::vector<Bytes> want = {{68}, {60}, {60, 0x72}, {68}};
  EXPECT_TRUE(
      host->waitUntil([&](const auto& logs) { return sessionUnits(logs) == want; }, kBackstop))
      << "quality 4 and above: acknowledged at once again";
  EXPECT_TRUE(host->connections().at(0).faults.empty());
}

}  // namespace
}  // namespace session::test
