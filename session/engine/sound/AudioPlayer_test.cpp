/*
 * Checks the packet helpers and then the player from packet intake to enqueued buffers, using a
 * null output and a virtual clock so that time moves only when a test advances it. Most player
 * tests add frames with chosen times, run feed ticks by hand and look at the packet list, the
 * sound clock or the sizes of the buffers that went out. The list and the buffer counts are shared
 * by the process, so the fixture resets state around each test. Ticks hand work to the player's
 * queues, so results are read after a drain or by polling.
 */
#include "session/engine/sound/AudioPlayer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/media/AacTestStream.h"
#include "session/engine/sound/SoundTestSupport.h"

namespace session::sound {
namespace {

using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using namespace std::chrono_literals;

class PlayerTest;
void playAll(PlayerTest& t,
             AudioPlayer& player,
             VirtualClock& clock,
             const std::function<int()>& enqueued,
             int total);

// Owns the virtual clock, the player under test and the records its callbacks write. A test calls
// start() first, since add() and tick() use player_ without checking it.
class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() {
    // Installed before a player exists, so that the player and its null output run on the same
    // clock.
    Clock::setShared(clock_);
    AudioPlayer::resetProcessStateForTests();
  }
  ~PlayerTest() override {
    // The player goes first: it cancels its timer on the shared clock, and its callbacks write to
    // perBuffer_, mutex_ and flushes_, which are declared after player_ and would otherwise be
    // destroyed before it.
    player_.reset();
    AudioPlayer::resetProcessStateForTests();
    Clock::setShared(nullptr);
  }

  AudioPlayer& start(int connectionType) {
    AudioPlayer::Environment env;
    env.openOutput = [clock = clock_](const platform::media::AudioFormat& f) {
      return platform::media::AudioOutput::openNullSink(f, clock);
    };
    env.onEnqueue = [this](int, int packets) {
      // Buffers are filled on the player's parsing queue while the test thread reads the vector,
      // hence the lock here and the copy in perBuffer().
      std::lock_guard lock(mutex_);
      perBuffer_.push_back(packets);
    };
    env.onFlush = [this] { ++flushes_; };
    player_ = std::make_unique<AudioPlayer>(env);
    player_->setConnectionType(connectionType);
    player_->startPlayerONPTS();
    return *player_;
  }
  // ADTS frames of a tone, each added with the given time.
  void add(const std::vector<std::int64_t>& times) {
    for (std::int64_t t : times) {
      // Frames are reused in a circle, so a test may add more packets than the tone has frames;
      // the times come from the caller and need not match the sound.
      const auto& f = frames_[next_++ % frames_.size()];
      player_->addAudioData(
          f, {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(f.size())}, false);
    }
  }
  std::vector<int> perBuffer() {
    std::lock_guard lock(mutex_);
    return perBuffer_;
  }
  int enqueuedPackets() {
    int n = 0;
    for (int p : perBuffer())
      n += p;
    return n;
  }
  // One tick, then play until the parsing queue has taken what the tick handed it.
  void tick() {
    player_->audio_callbackFullRun();
    player_->drainQueues();
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::unique_ptr<AudioPlayer> player_;
  std::vector<std::vector<std::uint8_t>> frames_ =
      platform::media::test::encodeToneAdts(44100, 2, 1.0);
  // The comparison with the reference decoder starts at this same index; change both together.
  std::size_t next_ = 3;
  std::mutex mutex_;
  std::vector<int> perBuffer_;
  std::atomic<int> flushes_{0};
};

TEST(SoundPacket, TimeOfAMajor7TimeStamp) {
  // The expected values fit the low 32 bits, taken as signed, divided by 100000 and cut toward
  // zero: 123456789 gives 1234. Low bits that are all zero give 1 instead, as for 0x100000000,
  // while 99999 still gives 0.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {123456789, 1234}, {0, 1},      {0x100000000LL, 1},  {0x7FFFFFFF00000000LL, 1},
      {99999, 0},        {100000, 1}, {-123456789, -1234},
  };
  for (const auto& [stamp, time] : cases)
    EXPECT_EQ(packetTimeForStamp(stamp), time) << stamp;
}

TEST(SoundPacket, AdtsHeaderOfARawFrame) {
  using A = std::array<std::uint8_t, 7>;
  // The length field counts the header too: 100 + 7 = 107. It spans 13 bits, so 107 >> 3 = 0x0D
  // fills the fifth byte and the low three bits (3) give 0x7F in the sixth.
  EXPECT_EQ(adtsDataForPacketLength(100), (A{0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
  // 2041 + 7 = 2048 sets the length's top bits.
  EXPECT_EQ(adtsDataForPacketLength(2041), (A{0xFF, 0xF9, 0x50, 0x81, 0x00, 0x1F, 0xFC}));
  // Each byte differs, so a swapped byte order or swapped fields would show in the round trip.
  const auto header = SoundHeader{0x01020304, 0x0A0B0C0D};
  EXPECT_EQ(SoundHeader::fromWire(header.toWire()).time, header.time);
  EXPECT_EQ(SoundHeader::fromWire(header.toWire()).length, header.length);
}

TEST_F(PlayerTest, ARawFrameBecomesAPlayablePacketWithItsAdtsHeader) {
  start(AudioPlayer::kConnectionRelay);
  std::vector<std::uint8_t> raw(100);
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::uint8_t>(i);
  player_->addAudioData(raw, {1234, 100}, true);
  AudioPlayerQueue list;
  // Any time but 0 takes the front packet; the value is not compared with the packet's time.
  const auto packet = list.getAudioForCurrentTimeOn(1);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->time, 1234);
  ASSERT_EQ(packet->length, 107u);
  const std::vector<std::uint8_t> head(packet->data.begin(), packet->data.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), packet->data.begin() + 7));
  EXPECT_EQ(player_->currentAudioPTS(), 1234) << "the first packet sets the clock";
}

TEST_F(PlayerTest, DataLongerThanAPlayablePacketIsDropped) {
  start(AudioPlayer::kConnectionRelay);
  player_->addAudioData(std::vector<std::uint8_t>(1018), {5, 1018}, true);  // 1025 with ADTS
  player_->addAudioData(std::vector<std::uint8_t>(1025), {5, 1025}, false);
  player_->addAudioData(std::vector<std::uint8_t>(1017), {5, 1017}, true);  // fits exactly
  // A header that announces more than the data holds is held to the data.
  player_->addAudioData(std::vector<std::uint8_t>(10), {5, 5000}, false);
  // The two refused packets leave no trace, so what remains is the 1017-byte raw frame, 1024 bytes
  // with its header, and the 10-byte packet.
  EXPECT_EQ(AudioPlayerQueue::size(), 2u);
}

TEST_F(PlayerTest, LaggingSoundIsDroppedToThePictureAndTheOutputFlushed) {
  struct Case {
    int connectionType;
    int gap;
    std::int64_t kept;  // first packet kept by the seek to video time 1001 + gap
    std::size_t left;
  };
  // The seek drops packets whose time + 45 is at most the video time. With gap 150 the video
  // stands at 1151, so 1000 and 1100 go and three stay. With gap 700 it stands at 1701 and with
  // 1200 at 2201, so 1200 goes as well and two stay.
  for (const Case c : {Case{1, 150, 1200, 3}, Case{2, 700, 5000, 2}, Case{0, 1200, 5000, 2}}) {
    SCOPED_TRACE(c.connectionType);
    for (const bool lagging : {false, true}) {
      AudioPlayer::resetProcessStateForTests();
      // The player of the previous round must be gone before its flush count is cleared, or it
      // could still add to it.
      player_.reset();
      flushes_ = 0;
      start(c.connectionType);
      EXPECT_EQ(player_->gap(), c.gap);
      add({1000, 1100, 1200, 5000, 5100});
      // Exactly gap behind the picture is still in step; one unit more is not.
      player_->playAudioForVideoPTS(1000 + c.gap + (lagging ? 1 : 0));
      player_->audio_callbackFullRun();
      player_->drainQueues();
      if (!lagging) {
        EXPECT_EQ(flushes_, 0);
        // The same step is expected for one packet a tick and for two: the clock follows from the
        // first packet's 1000, not from the second's 1100.
        EXPECT_EQ(player_->currentAudioPTS(), 1000 + 60);
        continue;
      }
      EXPECT_EQ(flushes_, 1);
      EXPECT_EQ(AudioPlayerQueue::size(), c.left) << "the tick that seeks plays nothing";
      EXPECT_EQ(AudioPlayerQueue().getCurrentPTSOfAudioOn(), c.kept);
      // After a seek the clock restarts from the kept packet, 1200 + 120 = 1320 in the first case,
      // instead of moving on from its old value.
      EXPECT_EQ(player_->currentAudioPTS(), c.kept + 120);
    }
  }
}

TEST_F(PlayerTest, SeekThatEmptiesTheListResumesAtTheLastDroppedPacket) {
  start(AudioPlayer::kConnectionRelay);
  add({100, 200, 300});
  player_->playAudioForVideoPTS(10000);
  tick();
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
  // Even 300 + 45 lies below 10000, so no packet is kept and the seek hands back the last one it
  // dropped, which gives 420.
  EXPECT_EQ(player_->currentAudioPTS(), 300 + 120);
  EXPECT_EQ(flushes_, 1);
}

TEST_F(PlayerTest, OnePacketATickOnTheDirectLinkTwoOtherwise) {
  for (const auto& [type, perTick] : {std::pair{1, 1u}, std::pair{2, 2u}, std::pair{0, 2u}}) {
    SCOPED_TRACE(type);
    AudioPlayer::resetProcessStateForTests();
    player_.reset();
    start(type);
    add({10, 20, 30, 40, 50, 60});
    tick();
    // Type 0, where no connection type is known to the player, is expected to behave like the
    // relay, not like the direct link.
    EXPECT_EQ(AudioPlayerQueue::size(), 6u - perTick);
    tick();
    EXPECT_EQ(AudioPlayerQueue::size(), 6u - 2 * perTick);
  }
}

TEST_F(PlayerTest, NothingPlaysBeforeTheFirstPacketSetsTheClock) {
  start(AudioPlayer::kConnectionRelay);
  tick();
  // Zero is the state before any packet, in which ticks enqueue nothing.
  EXPECT_EQ(player_->currentAudioPTS(), 0);
  EXPECT_EQ(enqueuedPackets(), 0);
}

// A host whose sound times start at 0 is played like any other: the clock starts at 1.
TEST_F(PlayerTest, AHostWhoseTimesStartAtZeroIsPlayed) {
  start(AudioPlayer::kConnectionRelay);
  add({0, 0, 0, 0});
  // Taking over the packet's time of 0 would look like a clock that was never set, and the ticks
  // would go on playing nothing.
  EXPECT_EQ(player_->currentAudioPTS(), 1);
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 4);
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
}

// A host that sends faster than the output plays keeps only the newest few seconds.
TEST_F(PlayerTest, AFullPacketListDropsItsOldestPacketsAndCountsThem) {
  start(AudioPlayer::kConnectionRelay);
  const auto droppedBefore = AudioPlayerQueue::droppedCount();
  const auto faultsBefore = AudioPlayer::faultCount();
  std::vector<std::int64_t> times;
  // Times 1 to 266 for a list of 256: the last ten additions each push out the front packet, so 11
  // becomes the first.
  for (std::int64_t t = 1; t <= static_cast<std::int64_t>(AudioPlayerQueue::kMaxPackets) + 10; ++t)
    times.push_back(t);
  add(times);
  EXPECT_EQ(AudioPlayerQueue::size(), AudioPlayerQueue::kMaxPackets);
  EXPECT_EQ(AudioPlayerQueue().getCurrentPTSOfAudioOn(), 11) << "the oldest ten went";
  EXPECT_EQ(AudioPlayerQueue::droppedCount() - droppedBefore, 10u);
  // Each dropped packet also counts as one fault of the player.
  EXPECT_EQ(AudioPlayer::faultCount() - faultsBefore, 10u);
  // The clock stays where the first packet set it; the list still plays from its front.
  EXPECT_EQ(player_->currentAudioPTS(), 1);
  // One relay tick takes two packets, 256 - 2 = 254, although the clock still stands at 1 and the
  // front packet at 11.
  tick();
  EXPECT_EQ(AudioPlayerQueue::size(), AudioPlayerQueue::kMaxPackets - 2);
}

// Plays ticks until every packet is in a buffer, advancing the null sink's clock so that
// the parsing queue never waits long for a free buffer.
void playAll(PlayerTest& t,
             AudioPlayer& player,
             VirtualClock& clock,
             const std::function<int()>& enqueued,
             int total) {
  // The output frees its buffers only as the virtual clock moves, so each round advances it after
  // the tick; without that the parsing queue could block and the total would not be reached. A
  // failed assertion leaves this helper only, not the calling test.
  ASSERT_TRUE(test::eventually([&] {
    player.audio_callbackFullRun();
    clock.advance(50ms);
    return enqueued() >= total;
  }));
  (void)t;
}

TEST_F(PlayerTest, TwoPacketsABufferThenOneOnceTwentyFiveBuffersWentOut) {
  start(AudioPlayer::kConnectionRelay);
  std::vector<std::int64_t> times;
  for (int i = 0; i < 70; ++i)
    times.push_back(100 + i);
  add(times);
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 70);
  const auto buffers = perBuffer();
  // The first 25 buffers take 50 of the 70 packets, and the other 20 go out singly.
  ASSERT_EQ(buffers.size(), 25u + 20u);
  for (std::size_t i = 0; i < buffers.size(); ++i)
    EXPECT_EQ(buffers[i], i < 25 ? 2 : 1) << i;
  EXPECT_EQ(flushes_, 0) << "with no video time nothing is dropped";
}

TEST_F(PlayerTest, OnePacketABufferOnTheDirectLink) {
  start(AudioPlayer::kConnectionLan);
  add({1, 2, 3, 4, 5, 6});
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 6);
  // Checks the buffers and not just the ticks: the direct link sends single packets from the first
  // buffer on, without waiting for the count of 25.
  EXPECT_EQ(perBuffer(), std::vector<int>(6, 1));
}

TEST_F(PlayerTest, WithoutVideoTimeEveryPacketPlaysInArrivalOrder) {
  start(AudioPlayer::kConnectionRelay);
  // Times out of order and far apart: with no video time none of them is dropped.
  add({5000, 10, 9000, 20, 30, 1, 7000, 40});
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 8);
  EXPECT_EQ(flushes_, 0);
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
  // The samples played are those of the frames decoded in the order they arrived.
  for (int i = 0; i < 100; ++i)
    clock_->advance(10ms);
  platform::media::AacDecoder reference(nullptr, nullptr);
  std::vector<float> expected;
  platform::media::AudioFormat format;
  // Frames 3 to 10 are the eight that add() handed out; one decoder takes them in sequence because
  // AAC output depends on the frame before.
  for (std::size_t i = 3; i < 11; ++i)
    reference.decode(frames_[i], expected, format);
  EXPECT_EQ(player_->output()->recordedSamples(), expected);
}

TEST_F(PlayerTest, AFlushThenAPacketStartsTheOutputAgain) {
  start(AudioPlayer::kConnectionRelay);
  add({1, 2});
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 2);
  auto output = player_->output();
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->isStarted());
  player_->FlushAudioQueue();
  // The same output object is checked throughout: a flush stops it, and the next packets must
  // start it again without a new one being opened.
  EXPECT_FALSE(output->isStarted());
  add({3, 4});
  playAll(
      *this, *player_, *clock_, [this] { return enqueuedPackets(); }, 4);
  EXPECT_TRUE(output->isStarted());
}

TEST_F(PlayerTest, TheFeedTimerTicksEveryFiveMillisecondsUntilCancelled) {
  start(AudioPlayer::kConnectionLan);
  add({1, 2, 3, 4, 5, 6, 7, 8});
  player_->runAudioTimer();
  // Here the timer drives the feed, not the test. The drain after each step lets the tick finish
  // before the size is read.
  ASSERT_TRUE(test::eventually([&] {
    clock_->advance(5ms);
    player_->drainQueues();
    return AudioPlayerQueue::size() == 0;
  }));
  player_->cancelTimer();
  add({9, 10});
  // Ten intervals would be enough to take both packets if the timer still ran.
  for (int i = 0; i < 10; ++i)
    clock_->advance(5ms);
  player_->drainQueues();
  EXPECT_EQ(AudioPlayerQueue::size(), 2u);
  // After cancelTimer the next packet sets the clock again.
  EXPECT_EQ(player_->currentAudioPTS(), 9);
}

}  // namespace
}  // namespace session::sound
