#pragma once
// The player of the host's sound: keeps the packets in the packet list, follows the video
// times the video decoder reports, and feeds the output every 5 ms from the serial queue
// "com.Halvane.SoundProcessor". Parsing and buffer filling run on "com.Halvane.AudioQueue",
// which may block there until the output frees a buffer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/media/AudioOutput.h"
#include "session/engine/sound/AudioPlayerQueue.h"
#include "session/engine/sound/HLVSoundPacket.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session::sound {

class AudioPlayer {
 public:
  static constexpr int kConnectionLan = 1;
  static constexpr int kConnectionRelay = 2;
  static constexpr int kMaxPacketsPerBuffer = 2;
  // After this many enqueued buffers every packet goes out on its own.
  static constexpr int kSinglePacketAfter = 25;
  static constexpr platform::dispatch::Clock::Duration kFeedInterval{5};

  struct Environment {
    // The output for a format; default: an SDL2 device.
    std::function<std::unique_ptr<platform::media::AudioOutput>(
        const platform::media::AudioFormat&)>
        openOutput;
    // The toolbar's sound button shows the playing state (runAudioTimer, main thread).
    std::function<void()> changeTitle;
    // Tests and the benchmark: a buffer went out with this many packets.
    std::function<void(int index, int packets)> onEnqueue;
    // Tests and the benchmark: the output was flushed.
    std::function<void()> onFlush;
    // The benchmark: a feed tick ran, late by this much after its due time.
    std::function<void(std::chrono::microseconds lateness)> onTick;
  };

  explicit AudioPlayer(Environment env = {});
  // Cancels the feed timer, closes the output and joins both queues.
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  int connectionType() const { return connectionType_; }
  void setConnectionType(int type) { connectionType_ = type; }
  int gap() const { return gap_; }
  std::int64_t currentVideoPTS() const { return currentVideoPTS_; }
  std::int64_t currentAudioPTS() const { return currentAudioPTS_; }

  void startPlayerONPTS();
  // Starts the 5 ms feed timer on the shared clock.
  void runAudioTimer();
  // Takes one packet in; a raw AAC frame (a major-7 host's channel form) gets its ADTS
  // header first. Data longer than a playable packet is dropped with a log line.
  void addAudioData(std::vector<std::uint8_t> data, SoundHeader header, bool rawFrame);
  void playAudioForVideoPTS(std::int64_t time) { currentVideoPTS_ = time; }
  void FlushAudioQueue();
  void cancelTimer();
  // One feed tick (the timer runs it on "com.Halvane.SoundProcessor").
  void audio_callbackFullRun();

  // Tests: waits until the feed and the parsing queues have run what they hold.
  void drainQueues();
  std::shared_ptr<platform::media::AudioOutput> output() const;
  // Tests: forgets the process-wide counts (enqueued buffers, packets per buffer).
  static void resetProcessStateForTests();
  static int enqueuedBufferCount();
  // Host-driven faults the player met (oversized, unparsable or overflowing packets), and
  // the summary of those not logged yet.
  static std::uint64_t faultCount();
  static void flushFaultLog();

 private:
  struct OutputState;
  struct Ticker;
  void configurePlayer();
  void feedOne(bool second);

  Environment env_;
  AudioPlayerQueue audioQueue_;
  std::atomic<std::int64_t> currentVideoPTS_{0};
  std::atomic<std::int64_t> currentAudioPTS_{0};
  std::atomic<int> gap_{1200};
  std::atomic<int> connectionType_{0};
  std::atomic<bool> feedPending_{false};

  std::unique_ptr<OutputState> state_;  // used on playingQueue_ only
  mutable std::mutex outputMutex_;
  std::shared_ptr<platform::media::AudioOutput> output_;

  std::mutex tickerMutex_;
  std::shared_ptr<Ticker> ticker_;
  std::unique_ptr<platform::dispatch::SerialQueue> playingQueue_;  // last: joined first
};

}  // namespace session::sound
