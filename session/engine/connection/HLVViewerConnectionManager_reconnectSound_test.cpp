// A reconnection and the session's sound: the teardown releases the player and its feed
// timer, empties the packet list and clears the sound trigger; the next channel plays again.
#include <gtest/gtest.h>

#include "platform/media/AacTestStream.h"
#include "platform/media/AudioOutput.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/sound/AudioPlayerQueue.h"
#include "session/engine/sound/HLVSessionSound.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/sound/SoundTestSupport.h"
#include "session/engine/transport/HLVHopConnection.h"

namespace session::test {
namespace {

using namespace std::chrono_literals;
using sound::AudioPlayer;
using sound::AudioPlayerQueue;
using sound::HLVSoundChannel;
using Bytes = std::vector<std::uint8_t>;

class ScriptedSoundLink : public HLVHopConnection {
 public:
  explicit ScriptedSoundLink(std::shared_ptr<sound::test::ScriptedReader> r)
      : reader(std::move(r)) {}
  std::shared_ptr<HLVSocketReader> getConnectionReader() override { return reader; }
  void stopConnectionProcess() override {}
  std::shared_ptr<sound::test::ScriptedReader> reader;
};

class ReconnectSoundTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    HLVSoundChannel::resetForTests();
    AudioPlayer::resetProcessStateForTests();
    sound::HLVSessionSoundHooks hooks;
    hooks.changeTitle = [this] { ++trigger; };
    hooks.clearSoundTrigger = [this] {
      trigger = 0;
      ++cleared;
    };
    hooks.isMajor7 = [] { return false; };
    sound::installSessionSound(std::move(hooks));
    // The same channel, its output on the null sink of the virtual clock.
    HLVSoundChannel::Environment env;
    env.player.openOutput = [clock = clock](const platform::media::AudioFormat& f) {
      return platform::media::AudioOutput::openNullSink(f, clock);
    };
    env.player.changeTitle = [this] { mainQueue->async([this] { ++trigger; }); };
    env.isMajor7 = [] { return false; };
    HLVSoundChannel::shared().setEnvironment(env);
    // The set-up gives the manager the sound channel's maker.
    manager->setWsSoundConnectionmaker(
        &HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker());
  }
  void TearDown() override {
    sound::shutdownSessionSound();
    HLVSoundChannel::shared().reset();
    AudioPlayer::resetProcessStateForTests();
    ManagerFixture::TearDown();
    HLVSoundChannel::resetForTests();
  }

  // The direct link's channel over a scripted reader: read until the script is read out.
  void playOverChannel(const Bytes& script) {
    auto reader = std::make_shared<sound::test::ScriptedReader>();
    reader->push(script);
    auto& maker = HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();
    maker.setConnectionForSound(std::make_shared<ScriptedSoundLink>(reader));
    maker.setIsWebConnected(true);
    HLVSoundChannel::shared().startConnectionFromSoundForViewer(true);
    HLVSoundChannel::shared().drainHandOver();
  }

  // Packets of a tone in the 8-byte form, times 1, 2, ...
  static Bytes tone(std::size_t count) {
    const auto frames = platform::media::test::encodeToneAdts(44100, 2, 0.05 * double(count));
    Bytes script;
    for (std::size_t i = 0; i < count && i < frames.size(); ++i) {
      const auto p = sound::test::legacyPacket(static_cast<std::uint32_t>(i + 1), frames[i]);
      script.insert(script.end(), p.begin(), p.end());
    }
    return script;
  }

  // Moves the virtual clock in feed ticks and serves the main queue.
  void play(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 5ms) {
      clock->advance(5ms);
      mainQueue->runPending();
    }
  }

  std::atomic<int> trigger{0};
  std::atomic<int> cleared{0};
};

TEST_F(ReconnectSoundTest, ReconnectionReleasesThePlayerAndSoundResumesAfterIt) {
  playOverChannel(tone(8));
  auto& channel = HLVSoundChannel::shared();
  ASSERT_TRUE(channel.audioPlayer());
  EXPECT_TRUE(channel.isSoundPlayerStartedToRecvData());
  play(100ms);
  EXPECT_GT(trigger, 0) << "sound played before the link was lost";
  // Packets that have not played yet when the link goes.
  playOverChannel(tone(4));
  ASSERT_GT(AudioPlayerQueue::size(), 0u);

  manager->reconnectionView();
  drainReconnectionWork();
  mainQueue->runPending();

  EXPECT_FALSE(channel.audioPlayer()) << "the player is released";
  EXPECT_FALSE(channel.isSoundPlayerStartedToRecvData());
  EXPECT_EQ(AudioPlayerQueue::size(), 0u) << "sound from before the loss is not played after it";
  EXPECT_EQ(cleared, 1) << "no sound has played in the next session yet";

  // The next session's channel plays again.
  trigger = 0;
  playOverChannel(tone(8));
  ASSERT_TRUE(channel.audioPlayer());
  play(100ms);
  EXPECT_GT(trigger, 0);
}

}  // namespace
}  // namespace session::test
