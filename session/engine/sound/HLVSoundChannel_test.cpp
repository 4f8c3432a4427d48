/*
 * Drives a sound channel over scripted bytes on a virtual clock, so packet parsing, timers and
 * resets run without a host or real waiting. In the scripted cases the receive loop runs on the
 * test's own thread: it reads the script, hands packets to the hand-over queue, and the player
 * puts them in the process-wide packet list that the checks look at. Main-thread work waits in a
 * manual queue until a test runs it. The relay cases at the end use a local peer and the channel's
 * own thread, so they poll in real time while they push the virtual clock forward.
 */
#include "session/engine/sound/HLVSoundChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/media/AacTestStream.h"
#include "session/engine/sound/SoundTestSupport.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "session/engine/util/HLVLogger.h"

namespace session::sound {
namespace {

using platform::dispatch::Clock;
using platform::dispatch::MainQueue;
using platform::dispatch::ManualMainQueue;
using platform::dispatch::VirtualClock;
using session::testing::RelayPeer;
using test::ScriptedReader;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Gives the channel the scripted reader in place of a socket and counts how often it is asked to
// stop, which is how a test sees that the channel closed the link.
class ScriptedConnection : public HLVHopConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<ScriptedReader> r) : reader(std::move(r)) {}
  std::shared_ptr<HLVSocketReader> getConnectionReader() override { return reader; }
  void stopConnectionProcess() override { ++stops; }
  std::shared_ptr<ScriptedReader> reader;
  std::atomic<int> stops{0};
};

// The clock and the main queue are process-wide, as is the player's packet list, so the fixture
// installs its own and clears them again for the next test.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() {
    Clock::setShared(clock_);
    MainQueue::setShared(main_);
    AudioPlayer::resetProcessStateForTests();
    channel_.setEnvironment(environment());
  }
  HLVSoundChannel::Environment environment() {
    HLVSoundChannel::Environment env;
    // Holds its own reference to the clock, so an output that outlives the fixture's member still
    // has a clock to run on.
    env.player.openOutput = [clock = clock_](const platform::media::AudioFormat& f) {
      return platform::media::AudioOutput::openNullSink(f, clock);
    };
    env.player.onFlush = [this] { ++flushes_; };
    env.changeTitleBack = [this] { ++titleBacks_; };
    env.isMajor7 = [this] { return major7_; };
    return env;
  }
  // The order matters: the channel is reset first, while the clock and main queue its timers and
  // posts rely on are still installed, and those two are taken away last.
  ~ChannelTest() override {
    channel_.reset();
    AudioPlayer::resetProcessStateForTests();
    // The log writers stamp their lines with this clock: they finish before it goes.
    HLVLogger::flushAll();
    MainQueue::setShared(nullptr);
    Clock::setShared(nullptr);
  }

  // Opens the channel over the scripted reader and runs the receive loop until the script
  // is read out.
  void run(const Bytes& script, bool startPlayer = true) {
    // The link is marked connected before the start, otherwise the channel would sit through its
    // one-second waits on a virtual clock that nobody advances. The drain at the end makes sure
    // packets still on the hand-over queue have reached the packet list before a test counts them.
    reader_->push(script);
    maker_.setConnectionForSound(connection_);
    maker_.setIsWebConnected(true);
    channel_.startConnectionFromSoundForViewer(startPlayer);
    channel_.drainHandOver();
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<ManualMainQueue> main_ = std::make_shared<ManualMainQueue>();
  std::shared_ptr<ScriptedReader> reader_ = std::make_shared<ScriptedReader>();
  // Built from reader_, so it has to be declared after it; in the same way channel_ follows
  // maker_, whose address it keeps, and is destroyed before it.
  std::shared_ptr<ScriptedConnection> connection_ = std::make_shared<ScriptedConnection>(reader_);
  HLVWSSoundConnectionMaker maker_;  // connectionType 0: it opens nothing itself
  HLVSoundChannel channel_{&maker_};
  // Read at each isMajor7 call, so a test can change the host form after the environment has been
  // set.
  bool major7_ = true;
  std::atomic<int> flushes_{0};
  std::atomic<int> titleBacks_{0};
};

// Neighbouring bytes differ, so a frame that arrives shifted or cut does not compare equal. Values
// wrap after 255, which the sizes used here do not reach.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ChannelTest, Major7PacketsReachThePlayerAsTimedAdtsFrames) {
  const Bytes frame = counting(100);
  struct Case {
    const char* name;
    Bytes script;
    std::size_t packets;
  };
  // The third argument of major7Packet overrides the declared body length: 20 is less than the
  // 48-byte packet header, and 20 - 48 + 48 supplies just those 20 bytes. A 1018-byte frame is one
  // too many because the 7-byte ADTS header would make it 1025, over the 1024-byte limit. The
  // refused length comes last, as it leaves unread bytes in the reader that the cases share.
  const Case cases[] = {
      {"one packet", test::major7Packet(123456789, frame), 1},
      {"keep-alive and stray bytes first",
       join({{60, 7, 99, 60}, test::major7Packet(123456789, frame)}), 1},
      {"a body shorter than its header is read off and dropped",
       join({test::major7Packet(0, {}, 20), Bytes(20 - 48 + 48, 0),
             test::major7Packet(123456789, frame)}),
       1},
      {"a frame over 1017 bytes is dropped",
       join({test::major7Packet(5, Bytes(1018)), test::major7Packet(123456789, frame)}), 1},
      {"a declared length over 64 KiB closes the channel",
       join({test::major7Packet(5, {}, 64 * 1024 + 1), test::major7Packet(123456789, frame)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel_.reset();
    AudioPlayer::resetProcessStateForTests();
    run(c.script);
    ASSERT_EQ(AudioPlayerQueue::size(), c.packets);
    // Zero packets marks the case where the channel must close: the good packet behind the refused
    // length stays unread, and there is nothing to take from the list.
    if (c.packets == 0) {
      EXPECT_GT(reader_->left(), 0u) << "nothing is read after the refused length";
      EXPECT_GE(connection_->stops, 1);
      continue;
    }
    // A freshly made AudioPlayerQueue sees the packets because the list is shared by the whole
    // process.
    const auto packet = AudioPlayerQueue().getAudioForCurrentTimeOn(1);
    // The host's time is scaled down on the way: 123456789 / 100000 is 1234.56789, and the
    // fraction is dropped.
    EXPECT_EQ(packet->time, 1234);
    // 7 bytes of ADTS header that the player puts in front, plus the 100 bytes of the frame.
    ASSERT_EQ(packet->length, 107u);
    EXPECT_EQ(Bytes(packet->data.begin(), packet->data.begin() + 7),
              (Bytes{0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
    EXPECT_EQ(Bytes(packet->data.begin() + 7, packet->data.end()), frame);
  }
}

TEST_F(ChannelTest, Major7TypeByteIsReadSecuredAndThePacketInTheClear) {
  run(test::major7Packet(123456789, counting(100)));
  ASSERT_GE(reader_->reads.size(), 3u);
  // Each recorded read is a length and whether it was secured. For a 100-byte frame: 1 type byte
  // secured, then 48 bytes of header in the clear, then a body of 48 + 100 = 148 bytes in the
  // clear.
  EXPECT_EQ(reader_->reads[0], (std::pair<std::int32_t, bool>{1, true}));
  EXPECT_EQ(reader_->reads[1], (std::pair<std::int32_t, bool>{48, false}));
  EXPECT_EQ(reader_->reads[2], (std::pair<std::int32_t, bool>{148, false}));
}

TEST_F(ChannelTest, OtherHostsHandTheirHeaderAndAdtsDataOverUnchanged) {
  major7_ = false;
  const auto adts = platform::media::test::encodeToneAdts(44100, 2, 0.1)[3];
  // The 1025-byte packet is read off and dropped without closing the channel, so the good one
  // behind it still arrives. Its time stays 77, with no scaling as in the major-7 form.
  run(join({{60}, test::legacyPacket(77, Bytes(1025, 1)), test::legacyPacket(77, adts)}));
  ASSERT_EQ(AudioPlayerQueue::size(), 1u) << "data over 1024 bytes is dropped";
  const auto packet = AudioPlayerQueue().getAudioForCurrentTimeOn(1);
  EXPECT_EQ(packet->time, 77);
  EXPECT_EQ(packet->data, adts);
  // Read 0 was the keep-alive byte, so read 1 is the sound packet's type byte and read 2 its
  // 8-byte header. Both are secured, unlike the major-7 header.
  EXPECT_EQ(reader_->reads[1], (std::pair<std::int32_t, bool>{1, true}));
  EXPECT_EQ(reader_->reads[2], (std::pair<std::int32_t, bool>{8, true}));

  // Empties the list, so the zero below speaks for the second script only. There the length is
  // 65537, one over the limit, and the good packet behind it is not reached.
  channel_.reset();
  run(join({test::legacyPacket(1, Bytes(64 * 1024 + 1)), test::legacyPacket(77, adts)}));
  EXPECT_EQ(AudioPlayerQueue::size(), 0u) << "an oversized length closes the channel";
}

TEST_F(ChannelTest, InBandSoundOfAMajor7HostKeepsItsOwnAdtsHeader) {
  // The session link carries ADTS data whatever the host: no second header goes in front.
  run({});
  const auto adts = platform::media::test::encodeToneAdts(44100, 2, 0.1)[3];
  // major7_ is still true here: it is the rawFrame argument, not the host's version, that decides
  // whether a header is added.
  channel_.appendDataInPlayer(adts, {42, static_cast<std::uint32_t>(adts.size())}, false);
  channel_.drainHandOver();
  const auto packet = AudioPlayerQueue().getAudioForCurrentTimeOn(1);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->data, adts);
}

TEST_F(ChannelTest, ShortPacketsThenALongOneFlushTheOutputOnce) {
  const Bytes shortFrame = counting(10);  // body 58
  const Bytes longFrame = counting(100);  // body 148
  // Bodies of 58 bytes are under kShortBody (110) and those of 148 are over it. Three short ones
  // flush nothing by themselves, the first long one after them flushes once, and the second long
  // one finds nothing left to flush. The flush concerns the output, so all five packets stay in
  // the list.
  run(join({test::major7Packet(100000, shortFrame), test::major7Packet(200000, shortFrame),
            test::major7Packet(300000, shortFrame), test::major7Packet(400000, longFrame),
            test::major7Packet(500000, longFrame)}));
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(AudioPlayerQueue::size(), 5u);
}

TEST_F(ChannelTest, KeepAliveEveryFiveSecondsWhileASoundReaderExists) {
  run({});
  EXPECT_TRUE(channel_.hasKeepAliveTimer());
  clock_->advance(4999ms);
  clock_->advance(1ms);
  // The timer fires inside advance, but the write is made on the keep-alive writer's thread, so
  // the result has to be polled for.
  ASSERT_TRUE(test::eventually([&] { return reader_->written.size() == 1; }));
  clock_->advance(5s);
  ASSERT_TRUE(test::eventually([&] { return reader_->written.size() == 2; }));
  // 0x3C is 60, kTypeKeepAlive, followed by three zero bytes; it is written in the clear.
  EXPECT_EQ(reader_->written[0], (Bytes{0x3C, 0, 0, 0}));
  EXPECT_FALSE(reader_->writeSec[0]);
  channel_.reset();
  clock_->advance(15s);
  EXPECT_TRUE(channel_.hasKeepAliveTimer()) << "the timer stays; it writes nothing";
  // Real time, to let the writer thread show a write that should not happen; three intervals have
  // passed on the virtual clock.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reader_->written.size(), 2u);
}

TEST_F(ChannelTest, AResetReleasesThePlayerAndEmptiesThePacketList) {
  run(join({test::major7Packet(100000, counting(100)), test::major7Packet(200000, counting(100))}));
  EXPECT_TRUE(channel_.isSoundPlayerStartedToRecvData());
  ASSERT_TRUE(channel_.audioPlayer());
  EXPECT_EQ(AudioPlayerQueue::size(), 2u);
  channel_.reset();
  EXPECT_EQ(AudioPlayerQueue::size(), 0u) << "sound from before a lost link is not played";
  EXPECT_FALSE(channel_.audioPlayer());
  EXPECT_FALSE(channel_.isSoundPlayerStartedToRecvData());
  // The maker's reset runs the same through its hook.
  HLVWSSoundConnectionMaker::setSoundResetHook([this] { channel_.reset(); });
  run(test::major7Packet(100000, counting(100)));
  EXPECT_EQ(AudioPlayerQueue::size(), 1u);
  maker_.resetConnectionMakerOfWebSock();
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
  // The hook is static and captures this fixture, so it must be gone before the fixture is.
  HLVWSSoundConnectionMaker::setSoundResetHook(nullptr);
}

TEST_F(ChannelTest, WithoutAPlayerPacketsAreReadAndDropped) {
  run(test::major7Packet(100000, counting(100)), /*startPlayer=*/false);
  // The bytes are consumed even with no player to take them, which keeps the loop in step with the
  // stream.
  EXPECT_EQ(reader_->left(), 0u);
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
  EXPECT_FALSE(channel_.isSoundPlayerStartedToRecvData());
}

TEST_F(ChannelTest, APacketBeforeTheChannelWasEverStartedIsDropped) {
  HLVSoundChannel fresh(&maker_);
  fresh.appendDataInPlayer(counting(10), {1, 10}, false);
  fresh.drainHandOver();
  EXPECT_EQ(AudioPlayerQueue::size(), 0u);
}

TEST_F(ChannelTest, ThePlayerStartsOnceAndItsTimerOnTheMainThread) {
  run({});
  const auto player = channel_.audioPlayer();
  ASSERT_TRUE(player);
  // A second start must keep the same player and post no second timer. The manual queue has held
  // the posts since run, so the count of 1 covers both starts.
  channel_.runAudioPlayer();
  EXPECT_EQ(channel_.audioPlayer(), player);
  EXPECT_EQ(main_->runPending(), 1) << "one runAudioTimer";
}

TEST_F(ChannelTest, AChannelThatDoesNotOpenInTwelveWaitsGivesTheButtonBack) {
  std::atomic<bool> done{false};
  std::thread opener([&] {
    channel_.startConnectionFromSoundForViewer(true);
    done = true;
  });
  // Each wait is a one-second sleep on the virtual clock; time moves only while it sleeps.
  while (!done) {
    // The wait for a sleeper is bounded, so the loop gets back to checking done once the opener
    // has finished and will not sleep again.
    if (clock_->waitForSleepers(1, 10))
      clock_->advance(1s);
  }
  opener.join();
  EXPECT_GE(clock_->elapsed(), 12s);
  // The title change is posted, not called from the opener thread: titleBacks_ moves only when the
  // main queue is run here.
  EXPECT_EQ(main_->runPending(), 1);
  EXPECT_EQ(titleBacks_, 1);
  EXPECT_FALSE(channel_.audioPlayer());
  EXPECT_FALSE(channel_.hasKeepAliveTimer());
}

TEST_F(ChannelTest, UnmutingFlushesTwoSecondsLaterOnlyWhileTheChannelIsOpen) {
  run({});
  // The receive loop has already ended by now, so the link is marked connected again for the flush
  // to find an open channel.
  maker_.setIsWebConnected(true);
  channel_.flushAudioData();
  clock_->advance(1999ms);
  EXPECT_EQ(flushes_, 0);
  clock_->advance(1ms);
  EXPECT_EQ(flushes_, 1);
  // A reset cancels a pending flush.
  channel_.flushAudioData();
  channel_.reset();
  clock_->advance(3s);
  EXPECT_EQ(flushes_, 1);
}

TEST_F(ChannelTest, VideoTimesReachThePlayerOnlyWhileTheChannelIsOpen) {
  run({});
  maker_.setIsWebConnected(true);
  channel_.playAudioForVideoPTS(4321);
  EXPECT_EQ(channel_.audioPlayer()->currentVideoPTS(), 4321);
  maker_.setIsWebConnected(false);
  channel_.playAudioForVideoPTS(9999);
  EXPECT_EQ(channel_.audioPlayer()->currentVideoPTS(), 4321);
}

TEST_F(ChannelTest, EnableSoundOnTheDirectLinkStartsThePlayerOnce) {
  // Opened without a player, as on a direct link before the sound button is pressed; the
  // connection type is set only afterwards, since run relies on a maker that opens nothing itself.
  run({}, /*startPlayer=*/false);
  maker_.setConnectionType(HLVWSSoundConnectionMaker::kSessionLan);
  EXPECT_FALSE(channel_.isSoundPlayerStartedToRecvData());
  channel_.enableSound();
  EXPECT_TRUE(channel_.isSoundPlayerStartedToRecvData());
  const auto player = channel_.audioPlayer();
  channel_.enableSound();
  EXPECT_EQ(channel_.audioPlayer(), player);
  EXPECT_EQ(main_->runPending(), 1);
}

// A player that stops taking packets (its queue held here) costs the oldest packets, not
// memory without end; the drops are counted.
TEST_F(ChannelTest, AHeldHandOverKeepsTheNewestPacketsAndCountsTheRest) {
  run({});
  ASSERT_TRUE(channel_.audioPlayer());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The hand-over queue is serial, so this job keeps the packets behind it waiting until the
  // promise is set. The future is a shared one because std::function needs a callable it can copy.
  channel_.asyncOnHandOverForTests([released] { released.wait(); });
  // 256 + 44 = 300 packets with times 1 to 300. The oldest 44 go, which leaves 45 to 300, so the
  // head of the list is 45.
  const std::size_t sent = HLVSoundChannel::kMaxHandOver + 44;
  for (std::size_t t = 1; t <= sent; ++t)
    channel_.appendDataInPlayer(counting(20), {static_cast<std::uint32_t>(t), 20}, false);
  // Has to come before the drain, which would otherwise wait for a queue that is still held.
  release.set_value();
  channel_.drainHandOver();
  EXPECT_EQ(channel_.handOverDropped(), 44u);
  EXPECT_EQ(channel_.faultCount(), 44u);
  EXPECT_EQ(AudioPlayerQueue::size(), HLVSoundChannel::kMaxHandOver);
  EXPECT_EQ(AudioPlayerQueue().getCurrentPTSOfAudioOn(), 45) << "the newest are kept";
}

// Forty bodies shorter than their packet header in one burst: one line for the first,
// one summary for the rest a second later (on the virtual clock), nothing in between.
TEST_F(ChannelTest, MalformedPacketsAreLoggedOnceAndSummedUpASecondLater) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  // The log is declared after the vector and the mutex its sink refers to, so it is destroyed
  // before them. The lock covers lines written from another thread.
  HLVSoundFaultLog log([&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  });
  auto seen = [&] {
    std::lock_guard lock(linesMutex);
    return lines;
  };
  for (int i = 0; i < 40; ++i)
    log.note("sound body of 20 bytes shorter than its packet header dropped");
  EXPECT_EQ(seen(), std::vector<std::string>{
                        "sound body of 20 bytes shorter than its packet header dropped"});
  clock_->advance(999ms);
  EXPECT_EQ(seen().size(), 1u);
  clock_->advance(1ms);
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1], "39 more sound packets dropped or malformed");
  // Counted drops go into the next summary; a quiet second writes nothing.
  log.count();
  log.count();
  clock_->advance(1s);
  ASSERT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen()[2], "2 more sound packets dropped or malformed");
  clock_->advance(5s);
  EXPECT_EQ(seen().size(), 3u);
  // After a quiet second the next fault is logged as it comes.
  log.note("AudioFileStreamParseBytes error");
  EXPECT_EQ(seen().back(), "AudioFileStreamParseBytes error");
  // 40 noted in the burst, 2 counted and 1 noted at the end: the total counts faults, not the
  // lines written.
  EXPECT_EQ(log.total(), 43u);
}

TEST_F(ChannelTest, ShortBodiesReachTheFaultCount) {
  Bytes script;
  for (int i = 0; i < 40; ++i) {
    // Each packet declares a 20-byte body, too short for its 48-byte header, and the 20 zeros are
    // that body. Such a body costs one fault and the loop goes on, whereas a length over 64 KiB
    // closes the channel.
    const auto p = test::major7Packet(0, {}, 20);
    script.insert(script.end(), p.begin(), p.end());
    script.insert(script.end(), 20, 0);
  }
  run(script);
  EXPECT_EQ(reader_->left(), 0u) << "the channel reads on";
  EXPECT_EQ(channel_.faultCount(), 40u);
}

// The relay opens the channel on the first press: the sound button is held meanwhile and
// given back whether the channel opened or not.
class RelayChannelTest : public ChannelTest {
 protected:
  RelayChannelTest() {
    auto env = environment();
    // What the application delegate does: its changeTitleBack makes the button usable.
    env.changeTitleBack = [this] {
      ++titleBacks_;
      button_.push_back(true);
    };
    env.enableSoundButton = [this](bool enabled) { button_.push_back(enabled); };
    // Replaces the environment the base constructor set, before a press can start the relay thread
    // that uses it.
    channel_.setEnvironment(env);
    maker_.setConnectionType(HLVWSSoundConnectionMaker::kSessionRelay);
  }
  // button_ and transport_ are destroyed before the base destructor resets the channel, so the
  // channel's thread must be joined here, while they still exist.
  ~RelayChannelTest() override {
    maker_.resetConnectionMakerOfWebSock();
    channel_.stopThreads();
  }

  // Presses, lets the relay side get as far as `ready` says, then runs the main queue and
  // the channel's one-second waits (timers on the virtual clock) until the button has been
  // given back (polling for at most about a minute).
  void pressAndWaitForTheButton(const std::function<bool()>& ready) {
    channel_.enableSound();
    // Exactly one post is due at this point, the one that holds the button. A failed ASSERT leaves
    // only this helper; the calling test carries on with its own checks.
    ASSERT_EQ(main_->runPending(), 1);
    ASSERT_EQ(button_, std::vector<bool>{false}) << "held while the channel opens";
    ASSERT_TRUE(testing::eventually(ready));
    // Two entries mean held and given back. Up to 6000 passes of 10 ms make the minute, while the
    // virtual clock gains a second per pass and may run past the twelve waits.
    for (int i = 0; i < 6000 && button_.size() < 2; ++i) {
      clock_->advance(1s);
      main_->runPending();
      std::this_thread::sleep_for(10ms);
    }
  }

  testing::TransportEnv transport_;
  std::vector<bool> button_;  // main thread only
};

TEST_F(RelayChannelTest, AWrongGreetingOrNoChannelGivesTheButtonBackAfterTwelveWaits) {
  RelayPeer peer(nlohmann::json{{"/no", {{"steps", {{{"text", "There is some problem."}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  struct Case {
    const char* name;
    std::string url;
    std::function<bool()> ready;
  };
  // The refused greeting is read before any wait runs out.
  const Case cases[] = {
      {"wrong greeting", peer.url("/no?machine_id=m_rs&token=T"),
       [&] { return peer.waitFor("connection", "/no").has_value(); }},
      {"nothing answers", "wss://localhost:1/?machine_id=m_rs&token=T", [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    button_.clear();
    titleBacks_ = 0;
    // The clock runs on from one case to the next, so the twelve seconds are measured from here.
    const auto start = clock_->elapsed();
    maker_.setSocketUrl(c.url);
    pressAndWaitForTheButton(c.ready);
    EXPECT_EQ(button_, (std::vector<bool>{false, true}));
    EXPECT_EQ(titleBacks_, 1);
    EXPECT_GE(clock_->elapsed() - start, 12s);
    EXPECT_FALSE(maker_.isWebConnected());
    EXPECT_FALSE(channel_.audioPlayer());
  }
}

TEST_F(RelayChannelTest, AnOpenedChannelGivesTheButtonBackAndStartsThePlayer) {
  RelayPeer peer(nlohmann::json{
      {"/ok", {{"steps", {{{"text", "Connection established with host"}}}}, {"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  maker_.setSocketUrl(peer.url("/ok?machine_id=m_rs&token=T"));
  pressAndWaitForTheButton([&] { return maker_.isWebConnected(); });
  EXPECT_EQ(button_, (std::vector<bool>{false, true}));
  // On success the button comes back through enableSoundButton; changeTitleBack is left for a
  // channel that did not open.
  EXPECT_EQ(titleBacks_, 0);
  EXPECT_TRUE(maker_.isWebConnected());
  // Polled, because the player is started on the channel's thread and may come after the button.
  EXPECT_TRUE(testing::eventually([&] { return channel_.isSoundPlayerStartedToRecvData(); }));
}

// The press runs on the GUI thread: with the previous channel thread busy (held here where
// it asks for the host's version, past its last stop check), a second press returns at
// once, and the new thread opens the channel again once the old one has ended.
TEST_F(RelayChannelTest, APressWhileTheOldChannelThreadIsBusyDoesNotWaitForIt) {
  RelayPeer peer(nlohmann::json{
      {"/ok", {{"steps", {{{"text", "Connection established with host"}}}}, {"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> enteredFuture = entered.get_future();
  std::atomic<int> asked{0};
  auto env = environment();
  env.enableSoundButton = [this](bool enabled) { button_.push_back(enabled); };
  env.isMajor7 = [&asked, &entered, released] {
    // Only the first call blocks and signals: a promise can be set once, and a second set_value
    // would throw. The new thread's call passes straight through.
    if (asked++ == 0) {
      entered.set_value();
      released.wait();
    }
    return true;
  };
  channel_.setEnvironment(env);
  maker_.setSocketUrl(peer.url("/ok?machine_id=m_rs&token=T"));

  // Counts the connections the peer has accepted; records that carry no event name count as 0.
  auto opened = [&] {
    int n = 0;
    for (const auto& r : peer.records())
      n += r.value("event", "") == "open" ? 1 : 0;
    return n;
  };
  channel_.enableSound();
  ASSERT_TRUE(testing::eventually([&] { return maker_.isWebConnected(); }));
  // The channel thread's waits run on the virtual clock.
  for (int i = 0; i < 6000 && enteredFuture.wait_for(0s) != std::future_status::ready; ++i) {
    clock_->advance(1s);
    main_->runPending();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(enteredFuture.wait_for(0s), std::future_status::ready);

  // Pressed from another thread, so a press that did block would show up as a timeout instead of
  // hanging the test. The outcome is taken before the old thread is released, since afterwards
  // even a press that had waited would look ready.
  auto press = std::async(std::launch::async, [this] { channel_.enableSound(); });
  const auto pressed = press.wait_for(60s);
  release.set_value();
  press.wait();
  EXPECT_EQ(pressed, std::future_status::ready) << "the press waited for the old thread";

  // The new thread must get through its own waits on the virtual clock before it asks for the
  // version, so time is moved on until the second call arrives.
  for (int i = 0; i < 6000 && asked < 2; ++i) {
    clock_->advance(1s);
    main_->runPending();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(asked, 2) << "the new thread took the channel over after the old one ended";
  EXPECT_TRUE(testing::eventually([&] { return opened() == 2; }))
      << "the new thread opened a channel of its own";
}

}  // namespace
}  // namespace session::sound
