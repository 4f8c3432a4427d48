/*
 * Checks ADTS framing and AAC decoding against tones encoded on the spot by the helpers of
 * AacTestStream.h. The framing tests feed pieces of a stream to parseBytes() and compare what the
 * callbacks collected with the encoder's own frames. The decoding tests pass frames straight to
 * decode() and judge the samples by format, amount and peak, since a lossy codec does not return
 * the exact input.
 */
#include "platform/media/AacDecoder.h"

#include <gtest/gtest.h>

#include "platform/media/AacTestStream.h"

namespace platform::media {
namespace {

// Copies the frames, because the span a callback receives points into the decoder's own buffer.
struct Collected {
  std::vector<AudioFormat> formats;
  std::vector<std::vector<std::uint8_t>> frames;
};

// The callbacks hold a reference to c, so it must be declared before the decoder and outlive it.
// AacDecoder cannot be copied; returning the temporary directly builds it in the caller's
// variable.
AacDecoder collecting(Collected& c) {
  return AacDecoder(
      [&c](const AudioFormat& f) { c.formats.push_back(f); },
      [&c](std::span<const std::uint8_t> f) { c.frames.emplace_back(f.begin(), f.end()); });
}

TEST(AdtsHeader, ReadsRateChannelsAndLength) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    AudioFormat format;
    std::uint32_t length;
  };
  // Most of the bad rows alter the first row just enough to trip one check. 0x7C holds rate index
  // 15, and 0x00 0xDF gives a length of 0xDF >> 5 = 6, less than the 7-byte header. The mono row
  // expects 10 payload bytes plus 7 of header, 17.
  const Case cases[] = {
      {"44.1 kHz stereo, 107 bytes",
       {0xFF, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC},
       true,
       {44100, 2},
       107},
      {"48 kHz mono",
       test::adtsFrame(std::vector<std::uint8_t>(10), 48000, 1),
       true,
       {48000, 1},
       17},
      {"no sync word", {0xFE, 0xF9, 0x50, 0x80, 0x0D, 0x7F, 0xFC}, false, {}, 0},
      {"layer not 0", {0xFF, 0xFB, 0x50, 0x80, 0x0D, 0x7F, 0xFC}, false, {}, 0},
      {"rate index 15", {0xFF, 0xF9, 0x7C, 0x80, 0x0D, 0x7F, 0xFC}, false, {}, 0},
      {"channel configuration 0", {0xFF, 0xF9, 0x50, 0x00, 0x0D, 0x7F, 0xFC}, false, {}, 0},
      {"length within the header", {0xFF, 0xF9, 0x50, 0x80, 0x00, 0xDF, 0xFC}, false, {}, 0},
      {"too short", {0xFF, 0xF9, 0x50}, false, {}, 0},
  };
  for (const auto& c : cases) {
    AdtsHeader h;
    EXPECT_EQ(parseAdtsHeader(c.bytes, h), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(h.format, c.format) << c.name;
      EXPECT_EQ(h.frameLength, c.length) << c.name;
    }
  }
}

TEST(AacDecoder, HandsOverWholeFramesAcrossCallsAndSkipsJunk) {
  const auto frames = test::encodeToneAdts(44100, 2, 0.2);
  ASSERT_GT(frames.size(), 5u);
  // The 0xFF in the junk looks like the start of a sync word, but the 0x00 after it does not fit,
  // so the parser must go on byte by byte.
  std::vector<std::uint8_t> stream = {0x00, 0x12, 0xFF, 0x00};  // junk first
  for (const auto& f : frames)
    stream.insert(stream.end(), f.begin(), f.end());
  Collected c;
  AacDecoder decoder = collecting(c);
  // In pieces of 100 bytes: frames arrive split over calls.
  for (std::size_t at = 0; at < stream.size(); at += 100) {
    const std::size_t n = std::min<std::size_t>(100, stream.size() - at);
    decoder.parseBytes(std::span(stream).subspan(at, n), false);
  }
  // Equal counts show that no frame was lost at a cut and none was made up from junk; the single
  // format shows that later calls do not report it again.
  ASSERT_EQ(c.frames.size(), frames.size());
  EXPECT_EQ(c.frames.front(), frames.front());
  EXPECT_EQ(c.frames.back(), frames.back());
  ASSERT_EQ(c.formats.size(), 1u);
  EXPECT_EQ(c.formats[0], (AudioFormat{44100, 2}));
}

// Half a frame already holds a readable header, yet its format must not be reported until the
// frame is whole. That is why the first format collected is the mono one.
TEST(AacDecoder, DiscontinuityDropsAPartialFrameAndAFormatChangeIsReported) {
  const auto stereo = test::encodeToneAdts(44100, 2, 0.1);
  const auto mono = test::encodeToneAdts(48000, 1, 0.1);
  Collected c;
  AacDecoder decoder = collecting(c);
  const auto& first = stereo[2];
  decoder.parseBytes(std::span(first).first(first.size() / 2), true);
  // The rest of that frame never comes: a new packet starts over.
  EXPECT_TRUE(decoder.parseBytes(mono[3], true));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], mono[3]);
  // A discontinuity drops bytes but not the known format, so the second report comes from the real
  // change to stereo.
  decoder.parseBytes(stereo[4], true);
  ASSERT_EQ(c.formats.size(), 2u);
  EXPECT_EQ(c.formats[0], (AudioFormat{48000, 1}));
  EXPECT_EQ(c.formats[1], (AudioFormat{44100, 2}));
  // With the old bytes dropped and none added, nothing is left to wait for.
  EXPECT_FALSE(decoder.parseBytes(std::vector<std::uint8_t>{}, true));
}

TEST(AacDecoder, DecodesToInterleavedSamplesOfTheStreamsFormat) {
  for (const AudioFormat want : {AudioFormat{44100, 2}, AudioFormat{48000, 1}}) {
    const auto frames = test::encodeToneAdts(want.sampleRate, want.channels, 0.3);
    AacDecoder decoder(nullptr, nullptr);
    std::vector<float> samples;
    AudioFormat got;
    // Results are not checked frame by frame, as one frame may give no output; decode() appends,
    // so samples gathers the whole tone.
    for (const auto& f : frames)
      decoder.decode(f, samples, got);
    EXPECT_EQ(got, want);
    // Asks for 0.25 of the 0.3 seconds, leaving room for codec delay: 22050 floats for 44.1 kHz
    // stereo.
    ASSERT_GE(samples.size(), std::size_t(0.25 * want.sampleRate * want.channels));
    float peak = 0;
    for (float s : samples)
      peak = std::max(peak, std::abs(s));
    // The bounds catch silence and wrongly scaled samples.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 0.7f);
  }
}

// The first two bytes form a valid sync word, so the data fails on its content: the header that
// follows claims 3373 bytes where there are 300.
TEST(AacDecoder, JunkDoesNotDecode) {
  AacDecoder decoder(nullptr, nullptr);
  std::vector<float> samples;
  AudioFormat got;
  std::vector<std::uint8_t> junk(300, 0xA5);
  junk[0] = 0xFF;
  junk[1] = 0xF9;
  EXPECT_FALSE(decoder.decode(junk, samples, got));
  EXPECT_FALSE(decoder.decode({}, samples, got));
  EXPECT_TRUE(samples.empty());
  // The same decoder must work again after the failures, so an error may not stick to the codec.
  decoder.flush();
  const auto frames = test::encodeToneAdts(44100, 2, 0.1);
  for (const auto& f : frames)
    decoder.decode(f, samples, got);
  EXPECT_FALSE(samples.empty());
}

}  // namespace
}  // namespace platform::media
