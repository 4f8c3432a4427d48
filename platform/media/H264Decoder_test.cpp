#include "platform/media/H264Decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/media/AnnexB.h"
#include "tests/fixtures/H264Fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace platform::media {
namespace {

using halvane::test::AccessUnit;
using halvane::test::fixturePath;
using halvane::test::loadAccessUnits;
using halvane::test::loadFrameChecksums;
using Bytes = std::vector<uint8_t>;
using Result = H264Decoder::SessionResult;

// The checksum ffmpeg's framemd5 gives a picture: the planes' visible bytes, row by row.
std::string pictureMd5(const Picture& picture) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int width = plane == 0 ? picture.width() : (picture.width() + 1) / 2;
    const int height = plane == 0 ? picture.height() : (picture.height() + 1) / 2;
    for (int row = 0; row < height; ++row) {
      av_md5_update(md5, picture.data(plane) + static_cast<ptrdiff_t>(row) * picture.stride(plane),
                    static_cast<size_t>(width));
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  std::string hex;
  for (uint8_t byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// An access unit taken apart the way the session engine does it: parameter sets out,
// everything else length-prefixed.
struct SplitUnit {
  Bytes sps;
  Bytes pps;
  Bytes body;
};

SplitUnit splitUnit(const AccessUnit& unit) {
  SplitUnit out;
  for (ByteSpan nal : splitAnnexB(unit)) {
    const int type = nalUnitType(nal);
    if (type == kNalSps) {
      out.sps.assign(nal.begin(), nal.end());
    } else if (type == kNalPps) {
      out.pps.assign(nal.begin(), nal.end());
    } else {
      const uint32_t n = static_cast<uint32_t>(nal.size());
      out.body.insert(out.body.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
      out.body.insert(out.body.end(), nal.begin(), nal.end());
    }
  }
  return out;
}

enum class Entry { AnnexB, LengthPrefixed };

PicturePtr decode(H264Decoder& decoder, const AccessUnit& unit, Entry entry) {
  if (entry == Entry::AnnexB) {
    return decoder.decodeAnnexB(unit);
  }
  const SplitUnit parts = splitUnit(unit);
  if (!parts.sps.empty()) {
    decoder.setParameterSets(parts.sps, parts.pps);
  }
  return decoder.decodeLengthPrefixed(parts.body);
}

struct Stream {
  std::vector<AccessUnit> units;
  std::vector<std::string> sums;
};

Stream loadStream(const std::string& name) {
  return {loadAccessUnits(fixturePath(name + ".h264")),
          loadFrameChecksums(fixturePath(name + ".framemd5"))};
}

int keyFrames(const std::vector<AccessUnit>& units) {
  int count = 0;
  for (const AccessUnit& unit : units) {
    count += splitUnit(unit).sps.empty() ? 0 : 1;
  }
  return count;
}

std::string entryName(Entry entry) {
  return entry == Entry::AnnexB ? "AnnexB" : "LengthPrefixed";
}

class DecodeStream : public ::testing::TestWithParam<std::tuple<const char*, Entry>> {};

// With a stream without B-frames, access unit n gives picture n when it is decoded: the
// checksum of each picture equals the one ffmpeg computed for frame n.
TEST_P(DecodeStream, EachAccessUnitGivesItsOwnPictureAtOnce) {
  const auto [name, entry] = GetParam();
  const Stream stream = loadStream(name);
  ASSERT_FALSE(stream.units.empty()) << "fixture " << name << " missing (HALVANE_FIXTURES)";
  ASSERT_EQ(stream.units.size(), stream.sums.size());
  ASSERT_GE(keyFrames(stream.units), 2);

  H264Decoder decoder;
  for (size_t i = 0; i < stream.units.size(); ++i) {
    const PicturePtr picture = decode(decoder, stream.units[i], entry);
    ASSERT_TRUE(picture) << "access unit " << i;
    EXPECT_EQ(picture->width(), 640);
    EXPECT_EQ(picture->height(), 360);
    EXPECT_EQ(pictureMd5(*picture), stream.sums[i]) << "access unit " << i;
  }
  // Parameter sets repeated byte for byte at every key frame keep the decoder.
  EXPECT_EQ(decoder.sessionsCreated(), 1);
}

// A reader that reads each unit into a PacketBody has it decoded there, by reference: the
// same pictures, and the body's storage comes back for the next unit once the decoder has
// let go of it. A unit outside the body it comes with is decoded through a copy.
TEST(H264DecoderPacketBody, UnitsReadIntoABodyDecodeInPlace) {
  for (const char* name : {"high_640x360", "slices8_640x360"}) {
    const Stream stream = loadStream(name);
    ASSERT_FALSE(stream.units.empty()) << "fixture " << name << " missing (HALVANE_FIXTURES)";
    H264Decoder decoder;
    PacketBody body;
    std::set<const uint8_t*> storages;
    for (size_t i = 0; i < stream.units.size(); ++i) {
      const AccessUnit& unit = stream.units[i];
      // Two units in one body, as a frame of several packets carries them: the second is
      // decoded at an offset inside the storage.
      uint8_t* bytes = body.reserve(unit.size() + 7);
      ASSERT_NE(bytes, nullptr);
      storages.insert(bytes);
      std::memset(bytes, 0xAB, 7);
      std::memcpy(bytes + 7, unit.data(), unit.size());
      const std::span<const uint8_t> read(bytes + 7, unit.size());
      ASSERT_TRUE(body.holds(read));
      const PicturePtr picture = decoder.decodeAnnexB(read, &body);
      ASSERT_TRUE(picture) << name << " access unit " << i;
      EXPECT_EQ(pictureMd5(*picture), stream.sums[i]) << name << " access unit " << i;
    }
    EXPECT_EQ(storages.size(), 1u) << name;
  }
}

TEST(H264DecoderPacketBody, HoldsOnlyWhatLiesInsideWithItsPadding) {
  PacketBody body;
  uint8_t* first = body.reserve(100);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(body.holds({first, 100}));
  EXPECT_TRUE(body.holds({first + 40, 60}));
  // Past the end, or without room for the padding after it: not inside.
  EXPECT_FALSE(body.holds({first + 40, 64 * 1024}));
  const uint8_t outside[4] = {};
  EXPECT_FALSE(body.holds({outside, 4}));
  EXPECT_FALSE(PacketBody().holds({outside, 4}));
  // A size the storage has room for keeps it; a larger one moves to new storage.
  EXPECT_EQ(body.reserve(200), first);
  PacketBody moved = std::move(body);
  EXPECT_EQ(moved.data(), first);
  EXPECT_EQ(body.data(), nullptr);
  EXPECT_NE(moved.reserve(1 << 20), first);
}

// The smaps entry of the mapping that holds `address` in this process ("" when none does).
std::string mappingOf(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::string line;
  std::string entry;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    // A mapping's first line starts "begin-end perms ..." in hexadecimal.
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      if (inside) {
        return entry;
      }
      inside = at >= begin && at < end;
      entry.clear();
    }
    if (inside) {
      entry += line + "\n";
    }
  }
  return inside ? entry : "";
}

std::string mappingFlags(const std::string& entry) {
  const size_t at = entry.find("VmFlags:");
  return at == std::string::npos ? "" : entry.substr(at, entry.find('\n', at) - at);
}

// A large picture is decoded into memory of its own, advised for huge pages, and a picture
// keeps its memory after the decoder that made it is gone.
TEST(H264DecoderPictureMemory, LargePicturesLieInMemoryAdvisedForHugePages) {
  const std::vector<AccessUnit> units =
      loadAccessUnits(fixturePath("desktop_3monitors_5760x1080.h264"));
  ASSERT_GE(units.size(), 3u) << "fixture desktop_3monitors_5760x1080 missing (HALVANE_FIXTURES)";
  PicturePtr kept;
  std::string keptMd5;
  {
    H264Decoder decoder;
    for (size_t i = 0; i < 3; ++i) {
      const PicturePtr picture = decoder.decodeAnnexB(units[i]);
      ASSERT_TRUE(picture) << "access unit " << i;
      ASSERT_EQ(picture->width(), 5760);
      for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
        const std::string entry = mappingOf(picture->data(plane));
        ASSERT_FALSE(entry.empty()) << "plane " << plane;
        // Rows start where the decoder's vector code wants them.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(picture->data(plane)) % 64, 0u) << "plane " << plane;
        EXPECT_EQ(picture->stride(plane) % 64, 0) << "plane " << plane;
        EXPECT_NE(mappingFlags(entry).find(" hg"), std::string::npos)
            << "access unit " << i << " plane " << plane << ": " << mappingFlags(entry);
      }
      kept = picture;
    }
    keptMd5 = pictureMd5(*kept);
  }
  // The decoder is gone; the picture's memory is not.
  EXPECT_FALSE(mappingOf(kept->data(0)).empty());
  EXPECT_EQ(pictureMd5(*kept), keptMd5);
}

// Through a change of size: pictures of the old size, still held when the decoder moves to
// pictures of the new size, keep their content, and every picture is the one ffmpeg decoded.
TEST(H264DecoderPictureMemory, PicturesHeldAcrossASizeChangeKeepTheirContent) {
  const std::vector<AccessUnit> units = loadAccessUnits(fixturePath("resolution_change.h264"));
  std::vector<std::string> sums = loadFrameChecksums(fixturePath("baseline_320x240.framemd5"));
  const std::vector<std::string> after =
      loadFrameChecksums(fixturePath("baseline_640x360.framemd5"));
  sums.insert(sums.end(), after.begin(), after.end());
  ASSERT_FALSE(units.empty()) << "fixture resolution_change missing (HALVANE_FIXTURES)";
  ASSERT_EQ(units.size(), sums.size());
  H264Decoder decoder;
  std::vector<PicturePtr> held;
  for (const AccessUnit& unit : units) {
    held.push_back(decoder.decodeAnnexB(unit));
    ASSERT_TRUE(held.back());
  }
  EXPECT_EQ(held.front()->width(), 320);
  EXPECT_EQ(held.back()->width(), 640);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(pictureMd5(*held[i]), sums[i]) << "picture " << i;
  }
}

// A cap below the pictures' size refuses them; the cap is never above kMaxPixels.
TEST(H264DecoderPixelCap, PicturesAboveTheCapAreRefused) {
  const Stream stream = loadStream("baseline_640x360");
  ASSERT_FALSE(stream.units.empty());
  struct Case {
    int64_t cap;
    bool decodes;
  };
  for (const Case c : {Case{320 * 240, false}, Case{640 * 360, true}, Case{0, true},
                       Case{H264Decoder::kMaxPixels * 2, true}}) {
    H264Decoder decoder;
    decoder.setMaxPixels(c.cap);
    EXPECT_LE(decoder.maxPixels(), H264Decoder::kMaxPixels);
    EXPECT_LE(decoder.codedPixelCap(), H264Decoder::kMaxPixels);
    EXPECT_EQ(decoder.decodeAnnexB(stream.units[0]) != nullptr, c.decodes) << c.cap;
    // Refused before a decoder is built, with the size the stream declared.
    EXPECT_EQ(decoder.hasSession(), c.decodes) << c.cap;
    EXPECT_EQ(decoder.refusedSize().width, c.decodes ? 0 : 640) << c.cap;
    EXPECT_EQ(decoder.refusedSize().height, c.decodes ? 0 : 360) << c.cap;
    EXPECT_EQ(decoder.refusedSize().codedHeight, c.decodes ? 0 : 368) << c.cap;
  }
}

// The size a sequence parameter set declares, cropping included, for each profile the
// fixtures use; unreadable sets give nothing.
TEST(H264DecoderPixelCap, SequenceParameterSetSizes) {
  struct Case {
    const char* stream;
    int width, height;
  };
  for (const Case c : {Case{"baseline_640x360", 640, 360}, Case{"main_640x360", 640, 360},
                       Case{"high_640x360", 640, 360}, Case{"slices8_640x360", 640, 360},
                       Case{"baseline_320x240", 320, 240}, Case{"baseline_800x360", 800, 360}}) {
    const Stream stream = loadStream(c.stream);
    ASSERT_FALSE(stream.units.empty()) << c.stream;
    std::optional<H264Decoder::PictureSize> size;
    for (ByteSpan nal : splitAnnexB(stream.units[0])) {
      if (nalUnitType(nal) == kNalSps) {
        size = H264Decoder::spsPictureSize(nal);
        // Cut short, the same set cannot be read.
        EXPECT_FALSE(H264Decoder::spsPictureSize(nal.first(5))) << c.stream;
      }
    }
    ASSERT_TRUE(size) << c.stream;
    EXPECT_EQ(size->width, c.width) << c.stream;
    EXPECT_EQ(size->height, c.height) << c.stream;
    EXPECT_EQ(size->codedWidth, (c.width + 15) / 16 * 16) << c.stream;
    EXPECT_EQ(size->codedHeight, (c.height + 15) / 16 * 16) << c.stream;
  }
  const uint8_t notSps[] = {0x68, 0xce, 0x38, 0x80};
  EXPECT_FALSE(H264Decoder::spsPictureSize(notSps));
}

TEST(H264DecoderBodyBuffer, AnnexBAfterLengthPrefixedUnitsRebuildsTheDecoder) {
  const Stream stream = loadStream("baseline_640x360");
  ASSERT_GE(stream.units.size(), 2u);
  H264Decoder decoder;
  ASSERT_TRUE(decode(decoder, stream.units[0], Entry::LengthPrefixed));
  // The same parameter sets, but units of the other form: a decoder for that form.
  const PicturePtr picture = decoder.decodeAnnexB(stream.units[0]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(pictureMd5(*picture), stream.sums[0]);
  EXPECT_EQ(decoder.sessionsCreated(), 2);
  // Length-prefixed units are not fed to a decoder that reads Annex-B.
  EXPECT_FALSE(decoder.decodeLengthPrefixed(splitUnit(stream.units[1]).body));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    DecodeStream,
    ::testing::Combine(
        ::testing::Values("baseline_640x360", "main_640x360", "high_640x360", "slices8_640x360"),
        ::testing::Values(Entry::AnnexB, Entry::LengthPrefixed)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + entryName(std::get<1>(info.param));
    });

struct SizeCheck {
  int width;
  int height;
};

void expectDecodesParts(const char* name,
                        const char* first,
                        SizeCheck firstSize,
                        const char* second,
                        SizeCheck secondSize,
                        Entry entry) {
  const std::vector<AccessUnit> units = loadAccessUnits(fixturePath(std::string(name) + ".h264"));
  std::vector<std::string> sums = loadStream(first).sums;
  const size_t firstCount = sums.size();
  const std::vector<std::string> secondSums = loadStream(second).sums;
  sums.insert(sums.end(), secondSums.begin(), secondSums.end());
  ASSERT_FALSE(units.empty()) << "fixture " << name << " missing (HALVANE_FIXTURES)";
  ASSERT_EQ(units.size(), sums.size());

  H264Decoder decoder;
  for (size_t i = 0; i < units.size(); ++i) {
    const PicturePtr picture = decode(decoder, units[i], entry);
    ASSERT_TRUE(picture) << "access unit " << i;
    const SizeCheck size = i < firstCount ? firstSize : secondSize;
    EXPECT_EQ(picture->width(), size.width) << "access unit " << i;
    EXPECT_EQ(picture->height(), size.height) << "access unit " << i;
    EXPECT_EQ(pictureMd5(*picture), sums[i]) << "access unit " << i;
  }
  EXPECT_EQ(decoder.sessionsCreated(), 2);
}

class ParameterSetChangeTest : public ::testing::TestWithParam<Entry> {};

TEST_P(ParameterSetChangeTest, NewResolutionMidStreamGetsANewDecoder) {
  expectDecodesParts("resolution_change", "baseline_320x240", {320, 240}, "baseline_640x360",
                     {640, 360}, GetParam());
}

// Parameter sets of equal length but other bytes (another width) must not keep the decoder.
TEST_P(ParameterSetChangeTest, EqualLengthOtherBytesGetsANewDecoder) {
  const Bytes narrowSps = splitUnit(loadStream("baseline_640x360").units.at(0)).sps;
  const Bytes wideSps = splitUnit(loadStream("baseline_800x360").units.at(0)).sps;
  ASSERT_FALSE(narrowSps.empty());
  ASSERT_EQ(narrowSps.size(), wideSps.size()) << "the fixtures no longer show the case";
  ASSERT_NE(narrowSps, wideSps);
  expectDecodesParts("equal_length_change", "baseline_640x360", {640, 360}, "baseline_800x360",
                     {800, 360}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Entries,
                         ParameterSetChangeTest,
                         ::testing::Values(Entry::AnnexB, Entry::LengthPrefixed),
                         [](const auto& info) { return entryName(info.param); });

// Reads and writes the bits of a parameter set, to forge one that differs from a real one
// only in its size.
class BitReader {
 public:
  explicit BitReader(const Bytes& rbsp) : data_(rbsp) {}
  uint32_t bit() {
    const uint32_t b = (data_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) {
      v = (v << 1) | bit();
    }
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      ++zeros;
    }
    return (1u << zeros) - 1 + bits(zeros);
  }
  size_t position() const { return pos_; }
  size_t size() const { return data_.size() * 8; }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

class BitWriter {
 public:
  void bit(uint32_t b) {
    if (count_ % 8 == 0) {
      out_.push_back(0);
    }
    out_.back() |= static_cast<uint8_t>((b & 1) << (7 - count_ % 8));
    ++count_;
  }
  void bits(uint32_t v, int n) {
    while (n-- > 0) {
      bit(v >> n);
    }
  }
  void ue(uint32_t v) {
    const uint64_t code = uint64_t{v} + 1;
    int length = 0;
    while ((code >> length) > 1) {
      ++length;
    }
    bits(0, length);
    bits(static_cast<uint32_t>(code), length + 1);
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
  size_t count_ = 0;
};

Bytes unescape(const Bytes& nal) {
  Bytes out;
  for (size_t i = 0; i < nal.size(); ++i) {
    if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) {
      continue;
    }
    out.push_back(nal[i]);
  }
  return out;
}

Bytes escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// What rewriteSps() changes in a baseline sequence parameter set; the rest, the VUI
// included, is kept bit for bit.
struct SpsChange {
  std::optional<uint32_t> id;
  // A size in macroblocks, and then no cropping unless `crop` says otherwise.
  std::optional<SizeCheck> macroblocks;
  // The picture cropped to this size from the top left.
  std::optional<SizeCheck> crop;
};

Bytes rewriteSps(const Bytes& sps, const SpsChange& change) {
  const Bytes rbsp = unescape(sps);
  BitReader in(rbsp);
  BitWriter out;
  out.bits(in.bits(32), 32);  // header, profile, constraint flags, level
  const uint32_t id = in.ue();
  out.ue(change.id.value_or(id));  // seq_parameter_set_id
  out.ue(in.ue());                 // log2_max_frame_num_minus4
  const uint32_t pocType = in.ue();
  out.ue(pocType);
  EXPECT_NE(pocType, 1u) << "picture order count type 1 is not handled here";
  if (pocType == 0) {
    out.ue(in.ue());  // log2_max_pic_order_cnt_lsb_minus4
  }
  out.ue(in.ue());    // max_num_ref_frames
  out.bit(in.bit());  // gaps_in_frame_num_value_allowed_flag
  uint32_t widthMbs = in.ue() + 1;
  uint32_t heightMbs = in.ue() + 1;
  if (change.macroblocks) {
    widthMbs = static_cast<uint32_t>(change.macroblocks->width);
    heightMbs = static_cast<uint32_t>(change.macroblocks->height);
  }
  out.ue(widthMbs - 1);
  out.ue(heightMbs - 1);
  const uint32_t frameMbsOnly = in.bit();
  EXPECT_EQ(frameMbsOnly, 1u) << "field coding is not handled here";
  out.bit(frameMbsOnly);
  out.bit(in.bit());  // direct_8x8_inference_flag
  uint32_t cropping[4] = {};
  const bool cropped = in.bit();
  for (uint32_t& offset : cropping) {
    offset = cropped ? in.ue() : 0;
  }
  if (change.macroblocks) {
    std::fill(std::begin(cropping), std::end(cropping), 0);
  }
  if (change.crop) {
    // In chroma samples of 4:2:0: two pixels each way. Left and top stay 0.
    cropping[1] = (widthMbs * 16 - static_cast<uint32_t>(change.crop->width)) / 2;
    cropping[3] = (heightMbs * 16 - static_cast<uint32_t>(change.crop->height)) / 2;
  }
  const bool anyCropping = cropping[0] || cropping[1] || cropping[2] || cropping[3];
  out.bit(anyCropping ? 1 : 0);
  if (anyCropping) {
    for (uint32_t offset : cropping) {
      out.ue(offset);
    }
  }
  while (in.position() < in.size()) {
    out.bit(in.bit());  // VUI and trailing bits as they were
  }
  return escape(out.bytes());
}

// The baseline sequence parameter set `sps` with another size in macroblocks and no
// cropping.
Bytes resizeSps(const Bytes& sps, uint32_t widthMbs, uint32_t heightMbs) {
  return rewriteSps(
      sps, {.macroblocks = SizeCheck{static_cast<int>(widthMbs), static_cast<int>(heightMbs)}});
}

// A baseline sequence parameter set of 640 x 368 with the given id and picture order
// count type, for ids and types the format does not allow.
Bytes craftSps(uint32_t id, uint32_t pocType) {
  BitWriter out;
  out.bits(0x6742c01e, 32);  // header, baseline profile, constraint flags, level 3.0
  out.ue(id);
  out.ue(0);  // log2_max_frame_num_minus4
  out.ue(pocType);
  out.ue(1);  // max_num_ref_frames
  out.bit(0);
  out.ue(39);
  out.ue(22);
  out.bits(0b1100, 4);      // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
  out.bits(0b10000000, 8);  // trailing bits
  return escape(out.bytes());
}

class H264DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = loadStream("baseline_640x360");
    ASSERT_FALSE(stream_.units.empty()) << "fixture missing (HALVANE_FIXTURES)";
    first_ = splitUnit(stream_.units[0]);
    ASSERT_FALSE(first_.sps.empty());
    ASSERT_FALSE(first_.pps.empty());
    // Damaged input makes libavcodec complain on the console; the complaints are expected.
    logLevel_ = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
  }
  void TearDown() override { av_log_set_level(logLevel_); }

  // The decoder still works: the first key frame decodes to its exact picture.
  void expectRecovers(H264Decoder& decoder) {
    ASSERT_NE(decoder.setParameterSets(first_.sps, first_.pps), Result::Failed);
    const PicturePtr picture = decoder.decodeLengthPrefixed(first_.body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(pictureMd5(*picture), stream_.sums[0]);
  }

  Stream stream_;
  SplitUnit first_;
  int logLevel_ = 0;
};

TEST_F(H264DecoderTest, KeepsOrRebuildsTheDecoderByParameterSetBytes) {
  const Bytes wideSps = splitUnit(loadStream("baseline_800x360").units.at(0)).sps;
  ASSERT_EQ(wideSps.size(), first_.sps.size());

  H264Decoder decoder;
  EXPECT_FALSE(decoder.hasSession());
  EXPECT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Created);
  EXPECT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Kept);
  // A reported change the stream does not show.
  EXPECT_EQ(decoder.setParameterSets(first_.sps, first_.pps, true), Result::Created);
  EXPECT_EQ(decoder.setParameterSets(wideSps, first_.pps), Result::Created);
  EXPECT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Created);
  EXPECT_EQ(decoder.sessionsCreated(), 4);
  EXPECT_TRUE(decoder.hasSession());

  decoder.invalidate();
  EXPECT_FALSE(decoder.hasSession());
  EXPECT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Created);
}

TEST_F(H264DecoderTest, NothingIsDecodedWithoutADecoder) {
  H264Decoder decoder;
  EXPECT_FALSE(decoder.decodeLengthPrefixed(first_.body));
  // A key frame's slices without its parameter sets.
  EXPECT_FALSE(decoder.decodeAnnexB(stream_.units[1]));
  EXPECT_FALSE(decoder.hasSession());
}

TEST_F(H264DecoderTest, BadParameterSetsGiveNoPicturesUntilGoodOnes) {
  struct Case {
    const char* what;
    Bytes sps;
    Bytes pps;
    bool refused;  // unusable in form: no decoder at all
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, true},
      {"sequence set too short for its profile bytes", {0x67, 0x42, 0xc0}, first_.pps, true},
      {"no picture set", first_.sps, {}, true},
      {"sequence set id out of range", craftSps(40, 0), first_.pps, false},
      {"picture order count type out of range", craftSps(0, 3), first_.pps, false},
  };
  for (const Case& c : cases) {
    H264Decoder decoder;
    const Result result = decoder.setParameterSets(c.sps, c.pps);
    if (c.refused) {
      EXPECT_EQ(result, Result::Failed) << c.what;
      EXPECT_FALSE(decoder.hasSession()) << c.what;
    }
    EXPECT_FALSE(decoder.decodeLengthPrefixed(first_.body)) << c.what;
    expectRecovers(decoder);
  }
}

TEST_F(H264DecoderTest, RandomBytesFailCleanly) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(1, 3000);
  H264Decoder decoder;
  for (int round = 0; round < 300; ++round) {
    Bytes noise(length(random));
    for (uint8_t& b : noise) {
      b = static_cast<uint8_t>(byte(random));
    }
    if (round % 2 == 0) {
      // Behind a start code, so that it reaches the decoder as a NAL unit.
      noise.insert(noise.begin(), {0, 0, 0, 1});
    }
    if (round % 3 == 0) {
      decoder.setParameterSets(first_.sps, first_.pps);
    }
    decoder.decodeAnnexB(noise);
    decoder.decodeLengthPrefixed(noise);
  }
  expectRecovers(decoder);
}

TEST_F(H264DecoderTest, TruncatedUnitsFailCleanly) {
  H264Decoder decoder;
  ASSERT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Created);
  for (const AccessUnit& unit : stream_.units) {
    const SplitUnit parts = splitUnit(unit);
    for (size_t keep : {size_t{1}, size_t{5}, parts.body.size() / 2, parts.body.size() - 1}) {
      decoder.decodeLengthPrefixed(std::span(parts.body).first(keep));
      decoder.decodeAnnexB(std::span(unit).first(std::min(keep, unit.size())));
    }
  }
  // Lengths that promise more than there is.
  const Bytes overlong = {0x7f, 0xff, 0xff, 0xff, 0x65, 0x88, 0x84, 0x00};
  EXPECT_FALSE(decoder.decodeLengthPrefixed(overlong));
  const Bytes zeroLength = {0, 0, 0, 0};
  EXPECT_FALSE(decoder.decodeLengthPrefixed(zeroLength));
  expectRecovers(decoder);
}

TEST_F(H264DecoderTest, ForgedHugeSizesFailCleanly) {
  ASSERT_EQ(first_.sps[1], 66) << "the forging helper reads baseline parameter sets only";
  struct Case {
    const char* what;
    uint32_t widthMbs;
    uint32_t heightMbs;
  };
  const std::vector<Case> cases = {
      {"16000 x 16000: parseable, over the pixel limit", 1000, 1000},
      {"131072 x 16: width beyond any decoder", 8192, 1},
      {"65536 x 65536: the size itself overflows", 4096, 4096},
  };
  for (const Case& c : cases) {
    const Bytes forged = resizeSps(first_.sps, c.widthMbs, c.heightMbs);
    H264Decoder decoder;
    decoder.setParameterSets(forged, first_.pps);
    EXPECT_FALSE(decoder.decodeLengthPrefixed(first_.body)) << c.what;
    expectRecovers(decoder);
  }
  // The helper itself keeps a real size intact: the same size decodes the real picture.
  H264Decoder decoder;
  ASSERT_EQ(decoder.setParameterSets(resizeSps(first_.sps, 40, 23), first_.pps), Result::Created);
  const PicturePtr picture = decoder.decodeLengthPrefixed(first_.body);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 640);
  EXPECT_EQ(picture->height(), 368);
}

// NAL units behind start codes, or behind 4-byte lengths.
Bytes annexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

Bytes lengthPrefixed(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& nal : nals) {
    const auto n = static_cast<uint32_t>(nal.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// The slices and other units of an access unit, without its parameter sets.
std::vector<Bytes> unitsBesideParameterSets(const AccessUnit& unit) {
  std::vector<Bytes> nals;
  for (ByteSpan nal : splitAnnexB(unit)) {
    if (nalUnitType(nal) != kNalSps && nalUnitType(nal) != kNalPps) {
      nals.emplace_back(nal.begin(), nal.end());
    }
  }
  return nals;
}

int64_t area(const H264Decoder::PictureSize& size) {
  return size.codedWidth * size.codedHeight;
}

// The host's desktop caps pictures at the size they are coded at, the size libavcodec lays
// them out in memory: a parameter set that crops a huge picture down to a small one, hides
// among the other sets of its unit or comes in band with the slices is refused before any
// picture above the cap is asked for, and the decoder works again at the next good key
// frame. A desktop's own stream, coded in whole macroblocks a little larger, decodes.
TEST_F(H264DecoderTest, TheDesktopCapHoldsTheCodedSize) {
  const Bytes& sps = first_.sps;
  const Bytes& pps = first_.pps;  // names sequence parameter set 0
  const std::vector<Bytes> slices = unitsBesideParameterSets(stream_.units[0]);
  const Bytes huge =
      rewriteSps(sps, {.macroblocks = SizeCheck{512, 512}, .crop = SizeCheck{16, 16}});
  const Bytes large =
      rewriteSps(sps, {.macroblocks = SizeCheck{256, 256}, .crop = SizeCheck{640, 360}});
  const Bytes smallAsId1 = rewriteSps(sps, {.id = 1});
  ASSERT_EQ(H264Decoder::spsPictureSize(huge)->width, 16);
  ASSERT_EQ(H264Decoder::spsPictureSize(large)->codedWidth, 4096);
  ASSERT_EQ(H264Decoder::spsPictureSize(smallAsId1)->width, 640);
  // A configuration record as libavcodec reads one in a length-prefixed packet.
  Bytes record = {1, large[1], 0, large[3], 0xff, 0xe1, 0, static_cast<uint8_t>(large.size())};
  record.insert(record.end(), large.begin(), large.end());
  record.insert(record.end(), {1, 0, static_cast<uint8_t>(pps.size())});
  record.insert(record.end(), pps.begin(), pps.end());
  ASSERT_LT(large.size(), 256u);
  ASSERT_LT(pps.size(), 256u);

  std::vector<Bytes> withHuge = {huge, pps};
  withHuge.insert(withHuge.end(), slices.begin(), slices.end());
  std::vector<Bytes> largeThenSmall = {large, smallAsId1, pps};
  largeThenSmall.insert(largeThenSmall.end(), slices.begin(), slices.end());
  std::vector<Bytes> largeInBand = {large, pps};
  largeInBand.insert(largeInBand.end(), slices.begin(), slices.end());

  struct Row {
    const char* what;
    std::function<PicturePtr(H264Decoder&)> feed;
  };
  const std::vector<Row> refused = {
      {"coded 8192x8192 cropped to 16x16, in an Annex-B unit",
       [&](H264Decoder& d) { return d.decodeAnnexB(annexB(withHuge)); }},
      {"coded 8192x8192 cropped to 16x16, as the frame header's parameter sets",
       [&](H264Decoder& d) {
         EXPECT_EQ(d.setParameterSets(huge, pps), Result::Refused);
         return d.decodeLengthPrefixed(lengthPrefixed(slices));
       }},
      {"a large set 0 before a small set 1 in one unit",
       [&](H264Decoder& d) { return d.decodeAnnexB(annexB(largeThenSmall)); }},
      {"a large set in band in a length-prefixed packet",
       [&](H264Decoder& d) {
         EXPECT_EQ(d.setParameterSets(sps, pps), Result::Created);
         return d.decodeLengthPrefixed(lengthPrefixed(largeInBand));
       }},
      {"a large set in a configuration record sent as a packet",
       [&](H264Decoder& d) {
         EXPECT_EQ(d.setParameterSets(sps, pps), Result::Created);
         EXPECT_FALSE(d.decodeLengthPrefixed(record));
         return d.decodeLengthPrefixed(lengthPrefixed(slices));
       }},
  };
  for (const Row& row : refused) {
    H264Decoder decoder;
    decoder.setMaxPixels(1920 * 1080);
    EXPECT_FALSE(row.feed(decoder)) << row.what;
    EXPECT_FALSE(decoder.hasSession()) << row.what;
    EXPECT_GT(area(decoder.refusedSize()), decoder.codedPixelCap()) << row.what;
    EXPECT_LE(area(decoder.largestPictureRequested()), decoder.codedPixelCap()) << row.what;
    // The slices that follow are not decoded against anything the refused set came with.
    EXPECT_FALSE(decoder.decodeAnnexB(stream_.units[1])) << row.what;
    expectRecovers(decoder);
    EXPECT_LE(area(decoder.largestPictureRequested()), decoder.codedPixelCap()) << row.what;
  }

  struct Desktop {
    const char* stream;
    int64_t desktop;  // pixels announced
    int width, height;
    int codedWidth, codedHeight;
    bool decodes;
  };
  for (const Desktop c :
       {Desktop{"baseline_1920x1080", 1920 * 1080, 1920, 1080, 1920, 1088, true},
        Desktop{"baseline_1366x768", 1366 * 768, 1366, 768, 1376, 768, true},
        // Nearly twice the desktop: beyond any margin.
        Desktop{"baseline_1920x1080", 1280 * 720, 1920, 1080, 1920, 1088, false}}) {
    const Stream stream = loadStream(c.stream);
    ASSERT_EQ(stream.units.size(), 1u) << c.stream;
    ASSERT_EQ(stream.sums.size(), 1u) << c.stream;
    for (const Entry entry : {Entry::AnnexB, Entry::LengthPrefixed}) {
      const std::string what = std::string(c.stream) + " for a desktop of " +
                               std::to_string(c.desktop) + " pixels, " + entryName(entry);
      H264Decoder decoder;
      decoder.setMaxPixels(c.desktop);
      const PicturePtr picture = decode(decoder, stream.units[0], entry);
      ASSERT_EQ(picture != nullptr, c.decodes) << what;
      if (!c.decodes) {
        EXPECT_EQ(decoder.refusedSize().width, c.width) << what;
        EXPECT_EQ(decoder.refusedSize().codedHeight, c.codedHeight) << what;
        EXPECT_EQ(area(decoder.largestPictureRequested()), 0) << what;
        continue;
      }
      EXPECT_EQ(picture->width(), c.width) << what;
      EXPECT_EQ(picture->height(), c.height) << what;
      EXPECT_EQ(pictureMd5(*picture), stream.sums[0]) << what;
      EXPECT_EQ(decoder.largestPictureRequested().codedWidth, c.codedWidth) << what;
      EXPECT_EQ(decoder.largestPictureRequested().codedHeight, c.codedHeight) << what;
    }
  }
}

}  // namespace

// The decoder's memory, asked for a picture the way libavcodec asks.
struct H264DecoderTestAccess {
  static int requestPicture(H264Decoder& decoder, int width, int height) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    const int result = H264Decoder::getBuffer(decoder.context_, frame, 0);
    av_frame_free(&frame);
    return result;
  }
};

namespace {

// Whatever libavcodec accepts, a picture coded above the cap the decoder was built with is
// never laid out; one within it is.
TEST_F(H264DecoderTest, PictureMemoryIsRefusedAboveTheCap) {
  H264Decoder decoder;
  decoder.setMaxPixels(1920 * 1080);
  ASSERT_EQ(decoder.setParameterSets(first_.sps, first_.pps), Result::Created);
  // A later cap applies to the next decoder, not this one.
  decoder.setMaxPixels(320 * 240);
  EXPECT_LT(H264DecoderTestAccess::requestPicture(decoder, 8192, 8192), 0);
  EXPECT_EQ(H264DecoderTestAccess::requestPicture(decoder, 1920, 1088), 0);
  EXPECT_EQ(decoder.largestPictureRequested().codedWidth, 8192);
  expectRecovers(decoder);
}

}  // namespace
}  // namespace platform::media
