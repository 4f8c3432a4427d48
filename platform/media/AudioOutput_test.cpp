/*
 * Drives the output from both ends: packets from the test encoder go in through fill and
 * enqueueBuffer, and either a virtual clock or an SDL driver pulls the samples out. With the
 * virtual clock time moves only on advance(), so frame counts can be checked exactly. The SDL
 * tests choose their driver through the environment before opening the device, and cover real-time
 * playback, a failed open and the samples that reach a file.
 */
#include "platform/media/AudioOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/media/AacTestStream.h"

namespace platform::media {
namespace {

using dispatch::VirtualClock;
using namespace std::chrono_literals;

// Copies frames into buffer index; returns their descriptions.
std::vector<AudioOutput::PacketDescription> fill(
    AudioOutput& out,
    int index,
    const std::vector<std::vector<std::uint8_t>>& frames,
    std::size_t& bytes) {
  // Packs the frames end to end from the start of the buffer; `bytes` is reset here, so callers
  // can reuse the variable. The total has to fit in kBufferSize, as nothing checks it before the
  // copy.
  std::vector<AudioOutput::PacketDescription> d;
  bytes = 0;
  for (const auto& f : frames) {
    std::memcpy(out.bufferData(index) + bytes, f.data(), f.size());
    d.push_back({static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(f.size())});
    bytes += f.size();
  }
  return d;
}

TEST(AudioOutput, NullSinkPlaysAtTheStreamsPaceAndReleasesPlayedBuffers) {
  auto clock = std::make_shared<VirtualClock>();
  const auto frames = test::encodeToneAdts(44100, 2, 0.5);
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  ASSERT_TRUE(out->hasDevice());
  std::vector<int> released;
  out->setReleaseObserver([&](int i) { released.push_back(i); });
  std::size_t bytes = 0;
  // Two AAC frames of 1024 samples per channel give the 2048 frames counted below.
  auto d = fill(*out, 0, {frames.begin() + 2, frames.begin() + 4}, bytes);
  ASSERT_TRUE(out->enqueueBuffer(0, bytes, d));
  EXPECT_TRUE(out->isInUse(0));
  clock->advance(100ms);
  EXPECT_EQ(out->framesPlayed(), 0u) << "nothing plays before start";
  ASSERT_TRUE(out->start());
  clock->advance(40ms);  // 1764 of 2048 frames
  EXPECT_TRUE(out->isInUse(0));
  // The fifth step asks for 441 frames and finds the last 284, which empties the chunk and
  // releases the buffer.
  clock->advance(10ms);
  EXPECT_FALSE(out->isInUse(0));
  EXPECT_EQ(released, std::vector<int>{0});
  EXPECT_EQ(out->framesPlayed(), 2048u);
  // Samples are counted per channel value, so 2048 stereo frames make 4096. The silence at the end
  // is not recorded.
  EXPECT_EQ(out->recordedSamples().size(), 4096u);
}

TEST(AudioOutput, CountsWhatTheDeviceAskedForAndTheSilenceWhenItRanDry) {
  auto clock = std::make_shared<VirtualClock>();
  const auto frames = test::encodeToneAdts(44100, 2, 0.5);
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  std::size_t bytes = 0;
  auto d = fill(*out, 0, {frames.begin() + 2, frames.begin() + 4}, bytes);
  ASSERT_TRUE(out->enqueueBuffer(0, bytes, d));
  clock->advance(100ms);
  // Ten steps of 441 frames: the sink keeps pulling before start() and gets silence.
  EXPECT_EQ(out->framesPulled(), 4410u);
  EXPECT_EQ(out->framesStarved(), 0u) << "silence while paused is not a dry device";
  ASSERT_TRUE(out->start());
  clock->advance(50ms);  // 2205 frames asked for, 2048 of them queued
  EXPECT_EQ(out->framesPulled(), 4410u + 2205u);
  EXPECT_EQ(out->framesPlayed(), 2048u);
  // The 157 missing frames all fall in the last of the five steps.
  EXPECT_EQ(out->framesStarved(), 2205u - 2048u);
}

TEST(AudioOutput, FlushDropsReleasesAndPausesUntilTheNextStart) {
  auto clock = std::make_shared<VirtualClock>();
  const auto frames = test::encodeToneAdts(44100, 2, 0.5);
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  std::size_t bytes = 0;
  // One AAC frame goes into each of three buffers, so flush has several chunks to drop.
  for (int i = 0; i < 3; ++i) {
    auto d = fill(*out, i, {frames[static_cast<std::size_t>(i) + 2]}, bytes);
    ASSERT_TRUE(out->enqueueBuffer(i, bytes, d));
  }
  out->start();
  out->flush();
  EXPECT_FALSE(out->isStarted());
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(out->isInUse(i));
  // The clock still fires after the flush, so a count of zero shows that nothing was left playing.
  clock->advance(100ms);
  EXPECT_EQ(out->framesPlayed(), 0u);
  auto d = fill(*out, 3, {frames[6]}, bytes);
  ASSERT_TRUE(out->enqueueBuffer(3, bytes, d));
  out->start();
  // Three steps ask for 1323 frames, enough to finish the single frame of 1024; the dropped ones
  // add nothing to the count.
  clock->advance(30ms);
  EXPECT_EQ(out->framesPlayed(), 1024u);
}

TEST(AudioOutput, AWaiterWakesWhenItsBufferIsPlayedOrTheOutputCloses) {
  auto clock = std::make_shared<VirtualClock>();
  const auto frames = test::encodeToneAdts(44100, 2, 0.2);
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  std::size_t bytes = 0;
  auto d = fill(*out, 0, {frames[2]}, bytes);
  out->enqueueBuffer(0, bytes, d);
  out->start();
  std::atomic<bool> woke{false};
  // The thread may reach the wait before or after the buffer is played; either order must return,
  // and a missed wakeup would hang the join.
  std::thread waiter([&] {
    out->waitUntilFree(0);
    woke = true;
  });
  clock->advance(30ms);
  waiter.join();
  EXPECT_TRUE(woke);

  d = fill(*out, 1, {frames[3]}, bytes);
  out->enqueueBuffer(1, bytes, d);
  // The clock is not advanced again, so only close() can free this waiter.
  std::thread closing([&] { out->waitUntilFree(1); });
  out->close();
  closing.join();
  // The descriptions fit and the index is valid, so the refusal comes from the closed state.
  EXPECT_FALSE(out->enqueueBuffer(2, bytes, d));
}

TEST(AudioOutput, RefusesBadBuffersAndReleasesOnesThatDoNotDecode) {
  auto clock = std::make_shared<VirtualClock>();
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  // The offset lies inside the 100 bytes passed below, but the size runs far past them.
  const AudioOutput::PacketDescription beyond{10, 200000};
  EXPECT_FALSE(out->enqueueBuffer(10, 0, {}));
  EXPECT_FALSE(out->enqueueBuffer(-1, 0, {}));
  EXPECT_FALSE(out->enqueueBuffer(0, 100, std::span(&beyond, 1)));
  EXPECT_FALSE(out->enqueueBuffer(0, AudioOutput::kBufferSize + 1, {}));
  // A run of 0x5A holds no ADTS sync word. The descriptions are in range, so the call succeeds,
  // yet no samples come out and the buffer is free again at once.
  std::memset(out->bufferData(0), 0x5A, 100);
  const AudioOutput::PacketDescription junk{0, 100};
  EXPECT_TRUE(out->enqueueBuffer(0, 100, std::span(&junk, 1)));
  EXPECT_FALSE(out->isInUse(0));
}

TEST(AudioOutput, FollowsARateAndChannelChangeMidStream) {
  auto clock = std::make_shared<VirtualClock>();
  auto out = AudioOutput::openNullSink({44100, 2}, clock);
  const auto mono = test::encodeToneAdts(48000, 1, 0.2);
  std::size_t bytes = 0;
  auto d = fill(*out, 0, {mono[2]}, bytes);
  ASSERT_TRUE(out->enqueueBuffer(0, bytes, d));
  // The format switches while the buffer is being enqueued, before playback starts.
  EXPECT_EQ(out->format(), (AudioFormat{48000, 1}));
  out->start();
  // The sink reads the new rate at each firing: 480 frames a step, so three steps cover the 1024
  // queued.
  clock->advance(30ms);
  EXPECT_EQ(out->framesPlayed(), 1024u);
}

TEST(AudioOutput, TheDummyDeviceDriverPlaysAndReleases) {
  // A device that consumes in real time.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto out = AudioOutput::openDevice({44100, 2});
  ASSERT_TRUE(out->hasDevice()) << out->error();
  const auto frames = test::encodeToneAdts(44100, 2, 0.2);
  std::size_t bytes = 0;
  auto d = fill(*out, 0, {frames[2], frames[3]}, bytes);
  ASSERT_TRUE(out->enqueueBuffer(0, bytes, d));
  out->start();
  // Blocks in real time, about 46 ms of sound plus the device's own delay.
  out->waitUntilFree(0);
  // pull adds to the count before it releases the buffer, under the same lock, so the total is
  // complete once the wait returns.
  EXPECT_EQ(out->framesPlayed(), 2048u);
}

TEST(AudioOutput, NoDeviceMeansASilentOutputThatNeverBlocks) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto out = AudioOutput::openDevice({44100, 2});
  // The environment belongs to the whole process, so a usable driver is put back for tests that
  // run later.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_FALSE(out->hasDevice());
  EXPECT_FALSE(out->error().empty());
  const auto frames = test::encodeToneAdts(44100, 2, 0.2);
  std::size_t bytes = 0;
  auto d = fill(*out, 0, {frames[2]}, bytes);
  EXPECT_TRUE(out->enqueueBuffer(0, bytes, d));
  EXPECT_FALSE(out->isInUse(0));
  // Returns at once because the buffer was released during the enqueue; otherwise the test would
  // hang here, with no device to play it.
  out->waitUntilFree(0);
}

}  // namespace
}  // namespace platform::media

namespace platform::media {
namespace {

TEST(AudioOutput, TheDiskDriverWritesTheSamplesTheFramesDecodeTo) {
  char dir[] = "/tmp/halvane-disk-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  const auto frames = test::encodeToneAdts(44100, 2, 0.3);
  std::vector<float> expected;
  {
    // A separate decoder gets the same four frames in the same order, because AAC output depends
    // on the frame before.
    AacDecoder reference(nullptr, nullptr);
    AudioFormat f;
    for (std::size_t i = 2; i < 6; ++i)
      reference.decode(frames[i], expected, f);
  }
  {
    auto out = AudioOutput::openDevice({44100, 2});
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(out->hasDevice()) << out->error();
    for (int b = 0; b < 2; ++b) {
      std::size_t bytes = 0;
      std::vector<AudioOutput::PacketDescription> d;
      // Buffer 0 takes frames 2 and 3, buffer 1 takes frames 4 and 5.
      for (int i = 2 + 2 * b; i < 4 + 2 * b; ++i) {
        const auto& fr = frames[static_cast<std::size_t>(i)];
        std::memcpy(out->bufferData(b) + bytes, fr.data(), fr.size());
        d.push_back({static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(fr.size())});
        bytes += fr.size();
      }
      ASSERT_TRUE(out->enqueueBuffer(b, bytes, d));
    }
    out->start();
    // Chunks play in order, so once buffer 1 is free buffer 0 has been played too. Leaving the
    // scope then closes the device before the file is read.
    out->waitUntilFree(1);
  }
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<float> written;
  float sample;
  // The device was opened with native-endian floats, so the file can be read straight into a
  // float.
  while (std::fread(&sample, sizeof sample, 1, f) == 1)
    written.push_back(sample);
  std::fclose(f);
  std::remove(file.c_str());
  rmdir(dir);
  // Silence may come first (the device runs before the start); then the decoded samples.
  const auto first =
      std::find_if(written.begin(), written.end(), [](float s) { return s != 0.0f; });
  // Leading zeros are skipped on both sides, since the decoded samples may begin with zeros that
  // look just like the device's silence.
  const auto firstExpected =
      std::find_if(expected.begin(), expected.end(), [](float s) { return s != 0.0f; });
  ASSERT_NE(first, written.end());
  const std::size_t n = static_cast<std::size_t>(expected.end() - firstExpected);
  // std::equal takes no end for the second range, so the file must be known to hold enough samples
  // first.
  ASSERT_GE(static_cast<std::size_t>(written.end() - first), n);
  // Exact equality is expected: the samples are copied, not resampled or scaled, on their way to
  // the file.
  EXPECT_TRUE(std::equal(firstExpected, expected.end(), first));
}

}  // namespace
}  // namespace platform::media
