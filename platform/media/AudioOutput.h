#pragma once
// The sound output: ten buffers of AAC packets, each decoded when it is enqueued and
// played on an SDL2 device (PulseAudio, PipeWire or ALSA; SDL_AUDIODRIVER chooses, "dummy"
// and "disk" among them), or on the null sink, which plays at the stream's pace on a
// dispatch clock. A buffer stays in use until its last sample has been played; then it is
// released and anyone waiting for it wakes up.
//
// When no device opens, the output is silent: every buffer is released at once, so the
// session goes on without sound.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/media/AacDecoder.h"

namespace platform::media {

class AudioOutput {
 public:
  static constexpr int kBufferCount = 10;
  static constexpr std::size_t kBufferSize = 200000;
  struct PacketDescription {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // Called (on the playing thread) each time a buffer has been played whole.
  using ReleaseObserver = std::function<void(int index)>;

  // An SDL2 device at the format (SDL converts whatever the device wants).
  static std::unique_ptr<AudioOutput> openDevice(const AudioFormat& format);
  // The null sink: plays `format.sampleRate` frames per second of `clock`, in 10 ms steps.
  static std::unique_ptr<AudioOutput> openNullSink(const AudioFormat& format,
                                                   std::shared_ptr<dispatch::Clock> clock);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // False when no device opened: the output is silent.
  bool hasDevice() const;
  const AudioFormat& format() const { return format_; }
  // The device's error text when none opened.
  const std::string& error() const { return error_; }

  std::uint8_t* bufferData(int index);
  bool isInUse(int index) const;
  // Marks the buffer in use and queues the samples its packets decode to. Packets that do
  // not decode are dropped; a buffer that yields no samples is released at once. False
  // for an index or descriptions outside the buffer, or a closed output.
  bool enqueueBuffer(int index, std::size_t bytes, std::span<const PacketDescription> packets);
  // Starts (or resumes) playing what is queued.
  bool start();
  bool isStarted() const;
  // Drops what is queued, releases every buffer and pauses until the next start().
  void flush();
  // Blocks until the buffer is free or the output is closed.
  void waitUntilFree(int index);
  // Releases every buffer and wakes every waiter; enqueues fail from now on.
  void close();

  void setReleaseObserver(ReleaseObserver observer);
  // Frames (one sample per channel) handed to the device so far, silence not counted.
  std::uint64_t framesPlayed() const;
  // Frames the device asked for so far, silence included, and of those the frames it got
  // as silence while started (the device ran dry): they tell the device's own pace from
  // the feed's.
  std::uint64_t framesPulled() const;
  std::uint64_t framesStarved() const;
  // The null sink keeps what it played, for tests (up to this many samples).
  static constexpr std::size_t kRecordLimit = 1 << 22;
  std::vector<float> recordedSamples() const;

  // The device's pull: fills `frames` frames of dst (interleaved floats).
  void pull(float* dst, std::size_t frames);

 private:
  struct Chunk {
    int index;
    std::vector<float> samples;
    std::size_t offset = 0;
  };
  AudioOutput() = default;
  bool openSdl();
  void closeSdl();
  void releaseLocked(int index, std::vector<int>& released);
  void notifyReleased(const std::vector<int>& released);

  AudioFormat format_;
  std::string error_;
  std::atomic<std::uint32_t> device_{0};
  bool sdlInitialised_ = false;
  std::shared_ptr<dispatch::Clock> clock_;
  dispatch::Clock::TimerId timer_ = 0;
  // The null sink's firing may already be under way on the clock's thread when another
  // thread destroys the output: the destructor clears this under its mutex, which a firing
  // holds while it pulls.
  struct SinkLink {
    std::mutex m;
    AudioOutput* output = nullptr;
  };
  std::shared_ptr<SinkLink> sinkLink_;
  std::mutex decoderMutex_;  // enqueue and flush come from different queues
  AacDecoder decoder_{nullptr, nullptr};

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  bool inUse_[kBufferCount] = {};
  std::deque<Chunk> queue_;
  bool started_ = false;
  bool closed_ = false;
  std::uint64_t framesPlayed_ = 0;
  std::uint64_t framesPulled_ = 0;
  std::uint64_t framesStarved_ = 0;
  bool record_ = false;
  std::vector<float> recorded_;
  ReleaseObserver observer_;
  std::mutex observerMutex_;
};

}  // namespace platform::media
