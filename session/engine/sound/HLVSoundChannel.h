#pragma once
// The sound channel's work on top of its connection maker: waits for the channel to open,
// reads sound packets from it and hands them to the player, keeps it alive every 5 s,
// starts, feeds, flushes and releases the player.
//
// Threads it owns are joined at reset and at exit: the relay's channel thread (started by
// enableSound) and the keep-alive writer. The direct link's receive loop runs on the
// thread the connection manager starts for it (its stop token ends it).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/engine/sound/AudioPlayer.h"
#include "session/engine/sound/HLVSoundFaultLog.h"
#include "session/engine/sound/HLVSoundPacket.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {
class HLVSocketReader;
class HLVWSSoundConnectionMaker;
}  // namespace session

namespace session::sound {

class HLVSoundChannel {
 public:
  static constexpr int kOpenWaits = 12;
  static constexpr platform::dispatch::Clock::Duration kOpenWait{1000};
  static constexpr platform::dispatch::Clock::Duration kKeepAliveInterval{5000};
  static constexpr platform::dispatch::Clock::Duration kUnmuteFlushDelay{2000};
  static constexpr std::uint32_t kShortBody = 110;
  static constexpr std::uint8_t kTypeKeepAlive = 60;
  static constexpr std::uint8_t kTypeSound = 65;
  // Packets waiting for the player on the hand-over queue, like the packet list: a player
  // that stops taking them costs the oldest, not memory without end.
  static constexpr std::size_t kMaxHandOver = 256;

  struct Environment {
    // The player's make-up (output, toolbar title); tests give a null sink.
    AudioPlayer::Environment player;
    // Main thread: the sound button becomes usable again (the channel did not open).
    std::function<void()> changeTitleBack;
    // Main thread: the sound button is held (false) while the relay opens the channel, so
    // that a second press cannot open another, and given back (true) once it is open.
    std::function<void(bool)> enableSoundButton;
    // Whether the host speaks the major-7 channel form.
    std::function<bool()> isMajor7;
  };

  static HLVSoundChannel& shared();
  // Tests: stops and joins everything and starts over with a fresh channel.
  static void resetForTests();

  // maker: the channel's connection maker; null: the shared one, looked up at each use.
  explicit HLVSoundChannel(HLVWSSoundConnectionMaker* maker = nullptr);
  ~HLVSoundChannel();
  HLVSoundChannel(const HLVSoundChannel&) = delete;
  HLVSoundChannel& operator=(const HLVSoundChannel&) = delete;

  void setEnvironment(Environment env);

  // Opens the channel and runs the receive loop on the calling thread until the channel
  // is reset, closed or stop is requested. startPlayer: start the player too.
  void startConnectionFromSoundForViewer(bool startPlayer, std::stop_token stop = {});
  // The first press of the sound button: the relay opens the channel now (on a thread of
  // this channel's), the direct link starts its player.
  void enableSound();
  // Unmuting: flushes the output 2 s later (a timer on the shared clock; a reset cancels it).
  void flushAudioData();
  void runAudioPlayer();
  // One packet for the player, on the hand-over queue. rawFrame: a major-7 host's channel
  // form (the player adds the ADTS header). Dropped while the channel was never started.
  void appendDataInPlayer(std::vector<std::uint8_t> data, SoundHeader header, bool rawFrame);
  void playAudioForVideoPTS(std::int64_t time);
  void flushaudioData();
  // The sound half of the maker's reset: ends the receive loop, cancels the feed timer and
  // any pending flush, releases the player and empties the packet list.
  void reset();
  // At exit: reset, and the channel's own thread joined.
  void stopThreads();

  bool isConnectionActive() const { return isConnectionActive_; }
  bool isSoundPlayerStartedToRecvData() const { return isSoundPlayerStartedToRecvData_; }
  bool hasKeepAliveTimer() const;
  std::shared_ptr<AudioPlayer> audioPlayer() const;
  // Tests: waits until the hand-over queue has run what it holds.
  void drainHandOver();
  // Tests: queues fn on the hand-over queue (a test holds the queue with it).
  void asyncOnHandOverForTests(std::function<void()> fn);
  // Packets the hand-over dropped because it was full, and host-driven faults logged
  // through the channel's summary.
  std::uint64_t handOverDropped() const { return handOverDropped_; }
  std::uint64_t faultCount() const { return faults_.total(); }

  // One pass of the receive loop: reads one type byte and what follows it. False when the
  // channel is gone (the loop ends).
  bool receiveOne(HLVSocketReader& reader, bool major7);

 private:
  void startKeepAlive();
  void postEnableSoundButton(bool enabled);
  void sendKeepAlive();
  void closeChannel(const char* why);
  std::shared_ptr<HLVSocketReader> soundReader() const;
  void handOverPending();

  struct PendingPacket {
    std::vector<std::uint8_t> data;
    SoundHeader header;
    bool rawFrame = false;
  };

  HLVWSSoundConnectionMaker& maker() const;
  HLVWSSoundConnectionMaker* maker_;
  mutable std::mutex mutex_;
  Environment env_;
  std::shared_ptr<HLVSocketReader> soundReader_;
  std::shared_ptr<AudioPlayer> audioPlayer_;
  std::shared_ptr<platform::dispatch::SerialQueue> queue_;  // "adding quque"
  platform::dispatch::Clock::TimerId soundTimer_ = 0;
  platform::dispatch::Clock::TimerId flushTimer_ = 0;
  std::atomic<bool> isConnectionActive_{false};
  std::atomic<bool> isPlayerFFlushReqired_{false};
  std::atomic<bool> isSoundPlayerStartedToRecvData_{false};
  std::atomic<bool> keepAlivePending_{false};

  std::mutex handOverMutex_;
  std::deque<PendingPacket> handOver_;
  bool handOverScheduled_ = false;
  std::atomic<std::uint64_t> handOverDropped_{0};
  HLVSoundFaultLog faults_;

  std::mutex threadMutex_;
  std::jthread relayThread_;
  std::unique_ptr<platform::dispatch::SerialQueue> keepAliveQueue_;
};

}  // namespace session::sound
