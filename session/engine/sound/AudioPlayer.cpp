#include "session/engine/sound/AudioPlayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dispatch/SerialQueue.h"
#include "platform/media/AacDecoder.h"
#include "session/engine/sound/HLVSoundFaultLog.h"
#include "session/engine/util/HLVLogger.h"

namespace session::sound {
namespace {

using platform::media::AacDecoder;
using platform::media::AudioFormat;
using platform::media::AudioOutput;

// Process-wide: buffers enqueued (never reset), packets per buffer, the first packet.
std::atomic<int> gEnqueuedBuffers{0};
std::atomic<int> gMaxPacketsPerBuffer{AudioPlayer::kMaxPacketsPerBuffer};
std::atomic<bool> gFirstPacket{true};

constexpr int kGapLan = 150;
constexpr int kGapRelay = 700;
constexpr int kGapOther = 1200;
constexpr std::int64_t kSeekLead = 120;
constexpr std::int64_t kTickAdvance = 60;

void console(const char* text) {
  std::fprintf(stdout, "%s\n", text);
}
void sessionLog(const std::string& text) {
  HLVLogger::instance().logString(text);
}

// One for the process, like the packet list whose drops it counts.
HLVSoundFaultLog& faults() {
  static auto* log = new HLVSoundFaultLog(&sessionLog);  // never destroyed: used at exit
  return *log;
}

}  // namespace

struct AudioPlayer::OutputState {
  std::unique_ptr<AacDecoder> parser;
  int fillIndex = 0;
  std::size_t fillBytes = 0;
  std::vector<AudioOutput::PacketDescription> packets;
};

// The feed timer: its queue, and a lock that a tick holds while it runs, so that once
// cancelTimer() returns no tick runs or will run.
struct AudioPlayer::Ticker {
  std::shared_ptr<platform::dispatch::Clock> clock;
  platform::dispatch::Clock::TimerId timer = 0;
  std::mutex mutex;
  bool stopped = false;
  std::atomic<bool> pending{false};
  std::chrono::steady_clock::time_point due;
  std::unique_ptr<platform::dispatch::SerialQueue> queue;
};

AudioPlayer::AudioPlayer(Environment env)
    : env_(std::move(env)),
      playingQueue_(std::make_unique<platform::dispatch::SerialQueue>("com.Halvane.AudioQueue")) {
  if (!env_.openOutput)
    env_.openOutput = [](const AudioFormat& f) { return AudioOutput::openDevice(f); };
}

AudioPlayer::~AudioPlayer() {
  cancelTimer();
  std::shared_ptr<AudioOutput> output;
  {
    std::lock_guard lock(outputMutex_);
    output = output_;
  }
  // Wakes the parsing queue if it waits for a buffer.
  if (output)
    output->close();
  playingQueue_.reset();
}

void AudioPlayer::resetProcessStateForTests() {
  gEnqueuedBuffers = 0;
  gMaxPacketsPerBuffer = kMaxPacketsPerBuffer;
  gFirstPacket = true;
  AudioPlayerQueue::clearAll();
}

std::uint64_t AudioPlayer::faultCount() {
  return faults().total();
}

void AudioPlayer::flushFaultLog() {
  faults().flush();
}

int AudioPlayer::enqueuedBufferCount() {
  return gEnqueuedBuffers;
}

std::shared_ptr<AudioOutput> AudioPlayer::output() const {
  std::lock_guard lock(outputMutex_);
  return output_;
}

void AudioPlayer::startPlayerONPTS() {
  if (connectionType_ == kConnectionLan) {
    gap_ = kGapLan;
    gMaxPacketsPerBuffer = 1;
  } else {
    gap_ = connectionType_ == kConnectionRelay ? kGapRelay : kGapOther;
  }
  currentVideoPTS_ = 0;
  configurePlayer();
}

void AudioPlayer::configurePlayer() {
  console("playAudio called");
  playingQueue_->sync([this] {
    std::shared_ptr<AudioOutput> previous;
    {
      std::lock_guard lock(outputMutex_);
      previous = std::move(output_);
    }
    if (previous)
      previous->close();
    state_ = std::make_unique<OutputState>();
    OutputState* state = state_.get();

    auto enqueue = [this, state] {
      auto output = this->output();
      const int index = state->fillIndex;
      const int packets = static_cast<int>(state->packets.size());
      if (output && !state->packets.empty()) {
        if (output->enqueueBuffer(index, state->fillBytes, state->packets)) {
          ++gEnqueuedBuffers;
          if (env_.onEnqueue)
            env_.onEnqueue(index, packets);
          if (!output->isStarted() && !output->start())
            console("AudioQueueStart");
        }
      }
      state->fillIndex = (index + 1) % AudioOutput::kBufferCount;
      state->fillBytes = 0;
      state->packets.clear();
      if (output)
        output->waitUntilFree(state->fillIndex);
    };

    auto onFormat = [this](const AudioFormat& format) {
      std::lock_guard lock(outputMutex_);
      if (output_)
        return;  // a later change of format is the output's to follow
      std::shared_ptr<AudioOutput> output = env_.openOutput(format);
      if (output && !output->hasDevice()) {
        console("AudioQueueNewOutput");
        sessionLog("no sound device (" + output->error() + "): the session goes on silent");
      }
      output_ = std::move(output);
    };

    auto onPacket = [this, state, enqueue](std::span<const std::uint8_t> frame) {
      auto output = this->output();
      if (!output || frame.size() > AudioOutput::kBufferSize)
        return;
      if (state->fillBytes + frame.size() > AudioOutput::kBufferSize)
        enqueue();
      std::memcpy(output->bufferData(state->fillIndex) + state->fillBytes, frame.data(),
                  frame.size());
      state->packets.push_back(
          {static_cast<std::uint32_t>(state->fillBytes), static_cast<std::uint32_t>(frame.size())});
      state->fillBytes += frame.size();
      if (static_cast<int>(state->packets.size()) >= gMaxPacketsPerBuffer ||
          gEnqueuedBuffers >= kSinglePacketAfter)
        enqueue();
    };

    state->parser = std::make_unique<AacDecoder>(onFormat, onPacket);
  });
}

void AudioPlayer::runAudioTimer() {
  if (env_.changeTitle)
    env_.changeTitle();
  cancelTimer();
  auto ticker = std::make_shared<Ticker>();
  ticker->clock = [] {
    // The shared clock lives as long as the process; hold it while the timer exists.
    return std::shared_ptr<platform::dispatch::Clock>(&platform::dispatch::Clock::shared(),
                                                      [](platform::dispatch::Clock*) {});
  }();
  ticker->queue = std::make_unique<platform::dispatch::SerialQueue>("com.Halvane.SoundProcessor");
  ticker->due = std::chrono::steady_clock::now();
  std::weak_ptr<Ticker> weak = ticker;
  ticker->timer = ticker->clock->schedule(kFeedInterval, true, [this, weak] {
    auto t = weak.lock();
    // A tick still waiting to run is not queued twice, like a dispatch timer's.
    if (!t || t->pending.exchange(true))
      return;
    std::lock_guard lock(t->mutex);
    if (t->stopped || !t->queue)
      return;
    // The job holds no reference: cancelTimer() keeps the ticker until its queue is joined.
    Ticker* raw = t.get();
    t->queue->async([this, raw] {
      std::lock_guard lock(raw->mutex);
      raw->pending = false;
      if (raw->stopped)
        return;
      if (env_.onTick) {
        const auto now = std::chrono::steady_clock::now();
        raw->due += kFeedInterval;
        const auto late = now > raw->due ? now - raw->due : std::chrono::steady_clock::duration{};
        env_.onTick(std::chrono::duration_cast<std::chrono::microseconds>(late));
        // Ticks the clock skipped are not counted late: the next one is due at the next
        // step of the timer's own grid.
        while (raw->due + kFeedInterval <= now)
          raw->due += kFeedInterval;
      }
      audio_callbackFullRun();
    });
  });
  std::lock_guard lock(tickerMutex_);
  ticker_ = std::move(ticker);
}

void AudioPlayer::cancelTimer() {
  std::shared_ptr<Ticker> ticker;
  {
    std::lock_guard lock(tickerMutex_);
    ticker = std::move(ticker_);
  }
  if (ticker) {
    ticker->clock->cancel(ticker->timer);
    {
      std::lock_guard lock(ticker->mutex);
      ticker->stopped = true;
    }
    std::unique_ptr<platform::dispatch::SerialQueue> queue;
    {
      std::lock_guard lock(ticker->mutex);
      queue = std::move(ticker->queue);
    }
    queue.reset();  // joins; a queued tick finds the ticker stopped
  }
  gFirstPacket = true;
}

void AudioPlayer::addAudioData(std::vector<std::uint8_t> data, SoundHeader header, bool rawFrame) {
  std::size_t length = std::min<std::size_t>(header.length, data.size());
  if (length + (rawFrame ? kAdtsHeaderLength : 0) > kMaxPacketData) {
    faults().note("sound packet of " + std::to_string(length) + " bytes dropped: longer than " +
                  std::to_string(kMaxPacketData));
    return;
  }
  std::vector<std::uint8_t> packet;
  packet.reserve(length + kAdtsHeaderLength);
  if (rawFrame) {
    const auto adts = adtsDataForPacketLength(static_cast<std::uint32_t>(length));
    packet.insert(packet.end(), adts.begin(), adts.end());
  }
  packet.insert(packet.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  // The clock at 0 means "no packet yet" to the feed tick: a host whose times start at 0
  // would otherwise never be played.
  if (gFirstPacket.exchange(false))
    currentAudioPTS_ = std::max<std::int64_t>(header.time, 1);
  bool droppedOldest = false;
  audioQueue_.addAudioData(header.time, std::move(packet), &droppedOldest);
  if (droppedOldest)
    faults().count();
}

void AudioPlayer::audio_callbackFullRun() {
  if (currentAudioPTS_ == 0 || audioQueue_.getCurrentPTSOfAudioOn() < 0)
    return;
  const std::int64_t video = currentVideoPTS_;
  if (audioQueue_.getCurrentPTSOfAudioOn() < video - gap_) {
    console("urrentVideoPTS >> currentAudioPTS");
    const auto kept = audioQueue_.seekToPTS(video);
    if (audioQueue_.isPoped() && kept && kept->time != 0) {
      currentAudioPTS_ = kept->time;
      audioQueue_.setIsPoped(false);
      currentAudioPTS_ += kSeekLead;
      FlushAudioQueue();
      return;
    }
  }
  currentAudioPTS_ += kTickAdvance;
  // One feed waits on the parsing queue at a time: while the output is full, ticks do not
  // pile up work behind it.
  if (feedPending_.exchange(true))
    return;
  playingQueue_->async([this] {
    feedPending_ = false;
    feedOne(false);
    if (connectionType_ != kConnectionLan)
      feedOne(true);
  });
}

void AudioPlayer::feedOne(bool) {
  if (!state_ || !state_->parser)
    return;
  const auto packet = audioQueue_.getAudioForCurrentTimeOn(currentAudioPTS_);
  if (!packet || packet->length == 0)
    return;
  if (!state_->parser->parseBytes(std::span(packet->data.data(), packet->length), true)) {
    console("AudioFileStreamParseBytes error");
    faults().note("AudioFileStreamParseBytes error");
  }
}

void AudioPlayer::FlushAudioQueue() {
  console("FlushAudioQueue Called");
  if (auto output = this->output())
    output->flush();
  if (env_.onFlush)
    env_.onFlush();
}

void AudioPlayer::drainQueues() {
  std::shared_ptr<Ticker> ticker;
  {
    std::lock_guard lock(tickerMutex_);
    ticker = ticker_;
  }
  if (ticker) {
    std::unique_lock lock(ticker->mutex);
    auto* queue = ticker->queue.get();
    lock.unlock();
    if (queue)
      queue->drain();
  }
  playingQueue_->drain();
}

}  // namespace session::sound
