/*
 * Turns buffers of AAC packets into queued float samples and hands them out when a consumer pulls:
 * the SDL callback on a device, or a repeating timer on the null sink. enqueueBuffer fills the
 * queue; pull drains it and releases a buffer once its last sample is copied. mutex_ guards the
 * queue, the flags and the counters, and decoderMutex_ guards the decoder. Where both are needed,
 * decoderMutex_ is taken first. The release observer is called after mutex_ has been let go.
 */
#include "platform/media/AudioOutput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace platform::media {
namespace {

constexpr dispatch::Clock::Duration kNullSinkStep{10};

// SDL gives the length in bytes: 8192 bytes of stereo floats are 1024 frames. The floor of one
// channel keeps the division from hitting zero.
void sdlCallback(void* user, Uint8* stream, int length) {
  auto* output = static_cast<AudioOutput*>(user);
  const int channels = std::max(1, output->format().channels);
  const std::size_t frames =
      static_cast<std::size_t>(length) / (sizeof(float) * static_cast<std::size_t>(channels));
  output->pull(reinterpret_cast<float*>(stream), frames);
}

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::openDevice(const AudioFormat& format) {
  std::unique_ptr<AudioOutput> output(new AudioOutput);
  output->format_ = format;
  output->buffers_.assign(kBufferCount, std::vector<std::uint8_t>(kBufferSize));
  // A failure here still returns an output; hasDevice() and error() tell the caller about it.
  output->openSdl();
  return output;
}

std::unique_ptr<AudioOutput> AudioOutput::openNullSink(const AudioFormat& format,
                                                       std::shared_ptr<dispatch::Clock> clock) {
  std::unique_ptr<AudioOutput> output(new AudioOutput);
  output->format_ = format;
  output->buffers_.assign(kBufferCount, std::vector<std::uint8_t>(kBufferSize));
  output->record_ = true;
  output->clock_ = std::move(clock);
  output->sinkLink_ = std::make_shared<SinkLink>();
  output->sinkLink_->output = output.get();
  // The timer holds the link rather than the output, so a firing that comes after destruction
  // finds a null pointer and not a dangling one.
  output->timer_ = output->clock_->schedule(kNullSinkStep, true, [link = output->sinkLink_] {
    std::lock_guard lock(link->m);
    AudioOutput* self = link->output;
    if (!self)
      return;
    const int rate = std::max(1, self->format().sampleRate);
    const int channels = std::max(1, self->format().channels);
    // At 44100 Hz a 10 ms step is 441 frames, or 882 floats in stereo. The samples are thrown away
    // after the pull, which has already recorded them.
    const std::size_t frames = static_cast<std::size_t>(rate) * kNullSinkStep.count() / 1000;
    std::vector<float> scratch(frames * static_cast<std::size_t>(channels));
    self->pull(scratch.data(), frames);
  });
  return output;
}

// The link is cleared first: this waits for a firing in progress and turns later ones into no-ops.
// close() then wakes the waiters, and the device goes last, before the members its callback uses
// are destroyed.
AudioOutput::~AudioOutput() {
  if (sinkLink_) {
    std::lock_guard lock(sinkLink_->m);
    sinkLink_->output = nullptr;
  }
  close();
  if (clock_ && timer_)
    clock_->cancel(timer_);
  closeSdl();
}

// SDL opens a device paused, so nothing is pulled until start() or enqueueBuffer unpauses it. On
// failure error_ holds SDL's text and device_ stays 0.
bool AudioOutput::openSdl() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = SDL_GetError();
    return false;
  }
  // Set before the device is tried, so closeSdl balances the init even when no device opens.
  sdlInitialised_ = true;
  SDL_AudioSpec want{};
  want.freq = format_.sampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(std::clamp(format_.channels, 1, 8));
  want.samples = 1024;
  want.callback = sdlCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The last 0 allows no deviation from `want`, so SDL converts by itself and the callback can
  // count on floats at the requested rate and channels.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error_ = SDL_GetError();
    return false;
  }
  return true;
}

// Must not be called with mutex_ held: closing waits for the callback, which takes mutex_ in pull.
// A second call does nothing, since both marks are reset.
void AudioOutput::closeSdl() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
  }
  if (sdlInitialised_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlInitialised_ = false;
  }
}

// The null sink has no SDL device, but its clock consumes samples, so it counts as one.
bool AudioOutput::hasDevice() const {
  return device_ != 0 || clock_ != nullptr;
}

// The pointer stays valid for the life of the output, because the buffers are sized once on
// opening. A bad index gives null.
std::uint8_t* AudioOutput::bufferData(int index) {
  if (index < 0 || index >= kBufferCount)
    return nullptr;
  return buffers_[static_cast<std::size_t>(index)].data();
}

bool AudioOutput::isInUse(int index) const {
  std::lock_guard lock(mutex_);
  return index >= 0 && index < kBufferCount && inUse_[index];
}

bool AudioOutput::enqueueBuffer(int index,
                                std::size_t bytes,
                                std::span<const PacketDescription> packets) {
  if (index < 0 || index >= kBufferCount || bytes > kBufferSize)
    return false;
  for (const auto& p : packets) {
    // Comparing with the space left avoids a sum that could wrap. With 100 bytes, offset 10 and
    // size 200000, the size exceeds the 90 left and the call is refused.
    if (p.offset > bytes || p.size > bytes - p.offset)
      return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    // Marked before decoding, so that waitUntilFree blocks on this buffer from here on.
    inUse_[index] = true;
  }
  // Decoding runs outside the lock: the device keeps pulling meanwhile.
  std::vector<float> samples;
  std::lock_guard decoding(decoderMutex_);
  const std::uint8_t* data = buffers_[static_cast<std::size_t>(index)].data();
  for (const auto& p : packets) {
    AudioFormat decoded;
    std::vector<float> one;
    if (!decoder_.decode(std::span(data + p.offset, p.size), one, decoded))
      continue;
    if (!(decoded == format_)) {
      // A rate or channel change mid-stream: the device follows the stream.
      if (device_ != 0) {
        // Closed before format_ changes, because sdlCallback reads the format without a lock, and
        // before mutex_ is taken, because closing waits for that callback.
        closeSdl();
        format_ = decoded;
        std::lock_guard lock(mutex_);
        queue_.clear();
      } else {
        std::lock_guard lock(mutex_);
        format_ = decoded;
        queue_.clear();
      }
      if (!clock_ && !openSdl())
        error_ = "device did not reopen: " + error_;
      // A freshly opened device is paused, so playback that was under way has to be resumed.
      if (device_ != 0 && isStarted())
        SDL_PauseAudioDevice(device_, 0);
      // What this call decoded so far is in the old format and cannot share a chunk with the new
      // one.
      samples.clear();
    }
    samples.insert(samples.end(), one.begin(), one.end());
  }
  std::vector<int> released;
  {
    std::lock_guard lock(mutex_);
    // closed_ is read again because close() may have run during decoding. Without a device nothing
    // would ever pull the samples, so the buffer is released instead of queued.
    if (closed_ || samples.empty() || !hasDevice()) {
      releaseLocked(index, released);
    } else {
      queue_.push_back(Chunk{index, std::move(samples), 0});
    }
  }
  notifyReleased(released);
  return true;
}

bool AudioOutput::start() {
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    // Set before the device is unpaused, so its first callback already finds the output started. A
    // silent output is marked started too, though the call returns false.
    started_ = true;
  }
  if (device_ != 0)
    SDL_PauseAudioDevice(device_, 0);
  return hasDevice();
}

bool AudioOutput::isStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void AudioOutput::flush() {
  if (device_ != 0)
    SDL_PauseAudioDevice(device_, 1);
  std::vector<int> released;
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    started_ = false;
    for (int i = 0; i < kBufferCount; ++i)
      releaseLocked(i, released);
  }
  {
    // Taken only after mutex_ is dropped: enqueueBuffer takes mutex_ while holding decoderMutex_,
    // so nesting them the other way round could deadlock.
    std::lock_guard decoding(decoderMutex_);
    decoder_.flush();
  }
  notifyReleased(released);
}

void AudioOutput::waitUntilFree(int index) {
  if (index < 0 || index >= kBufferCount)
    return;
  std::unique_lock lock(mutex_);
  // Testing the state under the lock covers a release that came before the wait as well as
  // spurious wakeups.
  freed_.wait(lock, [&] { return closed_ || !inUse_[index]; });
}

void AudioOutput::close() {
  std::vector<int> released;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    started_ = false;
    for (int i = 0; i < kBufferCount; ++i)
      releaseLocked(i, released);
  }
  freed_.notify_all();
}

void AudioOutput::setReleaseObserver(ReleaseObserver observer) {
  std::lock_guard lock(observerMutex_);
  observer_ = std::move(observer);
}

std::uint64_t AudioOutput::framesPlayed() const {
  std::lock_guard lock(mutex_);
  return framesPlayed_;
}

std::uint64_t AudioOutput::framesPulled() const {
  std::lock_guard lock(mutex_);
  return framesPulled_;
}

std::uint64_t AudioOutput::framesStarved() const {
  std::lock_guard lock(mutex_);
  return framesStarved_;
}

std::vector<float> AudioOutput::recordedSamples() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

// The caller holds mutex_. A buffer already free is not added, so one release is reported once.
void AudioOutput::releaseLocked(int index, std::vector<int>& released) {
  if (inUse_[index]) {
    inUse_[index] = false;
    released.push_back(index);
  }
}

// Called without mutex_, so an observer may query the output. It must not call setReleaseObserver,
// which would lock observerMutex_ a second time.
void AudioOutput::notifyReleased(const std::vector<int>& released) {
  if (released.empty())
    return;
  freed_.notify_all();
  std::lock_guard lock(observerMutex_);
  if (observer_) {
    for (int index : released)
      observer_(index);
  }
}

// Copies from the front of the queue, across chunks if needed, and fills the rest with silence. If
// 882 floats are wanted and 568 are queued, 314 zeros follow and 157 stereo frames count as
// starved.
void AudioOutput::pull(float* dst, std::size_t frames) {
  std::vector<int> released;
  {
    std::lock_guard lock(mutex_);
    const std::size_t channels = static_cast<std::size_t>(std::max(1, format_.channels));
    std::size_t want = frames * channels;
    while (started_ && want > 0 && !queue_.empty()) {
      Chunk& chunk = queue_.front();
      const std::size_t n = std::min(want, chunk.samples.size() - chunk.offset);
      std::memcpy(dst, chunk.samples.data() + chunk.offset, n * sizeof(float));
      // Recording stops at the limit while playback goes on; the inner min cuts the last piece to
      // fit.
      if (record_ && recorded_.size() < kRecordLimit)
        recorded_.insert(recorded_.end(), dst, dst + std::min(n, kRecordLimit - recorded_.size()));
      dst += n;
      want -= n;
      chunk.offset += n;
      framesPlayed_ += n / channels;
      if (chunk.offset == chunk.samples.size()) {
        releaseLocked(chunk.index, released);
        queue_.pop_front();
      }
    }
    std::fill(dst, dst + want, 0.0f);
    framesPulled_ += frames;
    // A paused output gives silence as well, but that does not mean the feed was late.
    if (started_)
      framesStarved_ += want / channels;
  }
  notifyReleased(released);
}

}  // namespace platform::media
