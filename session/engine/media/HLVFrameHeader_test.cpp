/*
 * Checks frame headers from raw bytes to verdict: headers are written byte by byte, parsed, and
 * then judged or used to cut a body. The writers here do their own byte ordering and share no code
 * with the parser, so a mistake in one is not hidden by the same mistake in the other. Many cases
 * sit right at a limit, with one value that passes and a neighbour that fails.
 */
#include "session/engine/media/HLVFrameHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace session::video {
namespace {

using Raw = std::uint8_t[kHeaderLength];

// Lowest byte first: 300 (0x12c) is written as 2c 01 00 00.
void putLe(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Highest byte first: 300 is written as 00 00 01 2c.
void putBe(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// A header written by hand in the byte orders of each type.
void writeHeader(Raw& raw,
                 std::uint8_t type,
                 std::uint32_t count,
                 std::uint32_t body,
                 const std::vector<std::uint32_t>& sizes) {
  // Size entries that a case does not give stay 0.
  std::memset(raw, 0, kHeaderLength);
  // The count is little-endian for both types; only the fields after it follow the type.
  putLe(raw, count);
  auto put = type == kTypeTimedFrame ? putBe : putLe;
  put(raw + 4, body);
  // Stops at the end of the size table, so a case may claim more packets than the header has room
  // for.
  for (std::size_t i = 0; i < sizes.size() && i < kMaxPackets; ++i)
    put(raw + 8 + 4 * i, sizes[i]);
}

TEST(FrameHeader, ReadsEachTypeInItsByteOrder) {
  Raw raw;
  // All four bytes of 0x01020304 differ, so any wrong byte order changes the value that is read.
  writeHeader(raw, kTypeFrame, 2, 0x01020304 + 0x100, {0x01020304, 0x100});
  FrameHeader h = parseFrameHeader(raw, kTypeFrame);
  EXPECT_EQ(h.packetCount, 2u);
  EXPECT_EQ(h.bodyLength, 0x01020404u);
  EXPECT_EQ(h.packetSizes[0], 0x01020304u);
  EXPECT_EQ(h.packetSizes[1], 0x100u);

  writeHeader(raw, kTypeTimedFrame, 2, 300, {100, 200});
  // Count little-endian, lengths big-endian.
  EXPECT_EQ(raw[0], 2);
  // Byte 7 is the last byte of the body length, which holds the lowest part in big-endian order:
  // 300 & 0xff = 44.
  EXPECT_EQ(raw[7], 300 & 0xff);
  h = parseFrameHeader(raw, kTypeTimedFrame);
  EXPECT_EQ(h.packetCount, 2u);
  EXPECT_EQ(h.bodyLength, 300u);
  EXPECT_EQ(h.packetSizes[0], 100u);
  EXPECT_EQ(h.packetSizes[1], 200u);
  // The same bytes read as type 64 give other lengths.
  EXPECT_NE(parseFrameHeader(raw, kTypeFrame).bodyLength, 300u);
}

// One header and the verdict expected for it. The count is given apart from the sizes, so the two
// can disagree.
struct HeaderCase {
  const char* name;
  std::uint8_t type;
  std::uint32_t count;
  std::uint32_t body;
  std::vector<std::uint32_t> sizes;
  FrameFault fault;
};

TEST(FrameHeader, ChecksCountsSizesAndLengths) {
  // Cases come in pairs around a limit: ten and eleven packets, a body at the maximum and one byte
  // above. The sizes 49 and 47 add up to 96 for both types, so only the 48-byte packet header of
  // type 63 makes the difference.
  const std::vector<HeaderCase> cases = {
      {"one packet", kTypeFrame, 1, 500, {500}, FrameFault::None},
      {"ten packets", kTypeFrame, 10, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, FrameFault::None},
      {"no packets", kTypeFrame, 0, 0, {}, FrameFault::NoPackets},
      {"eleven packets",
       kTypeFrame,
       11,
       11,
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       FrameFault::TooManyPackets},
      {"huge count", kTypeFrame, 0xffffffff, 1, {1}, FrameFault::TooManyPackets},
      {"sizes above body", kTypeFrame, 2, 100, {60, 60}, FrameFault::SizesMismatch},
      {"sizes below body", kTypeFrame, 2, 100, {10, 10}, FrameFault::SizesMismatch},
      // Sizes that wrap around in 32 bits must not pass for the body length.
      {"sizes wrapping", kTypeFrame, 2, 4, {0xfffffffe, 6}, FrameFault::SizesMismatch},
      {"unused entries ignored", kTypeFrame, 1, 5, {5, 999, 999}, FrameFault::None},
      {"body at the limit", kTypeFrame, 1, kMaxBodyLength, {kMaxBodyLength}, FrameFault::None},
      {"body above the limit",
       kTypeFrame,
       1,
       kMaxBodyLength + 1,
       {kMaxBodyLength + 1},
       FrameFault::BodyTooLong},
      {"timed packet with header", kTypeTimedFrame, 2, 96, {48, 48}, FrameFault::None},
      {"timed packet too short", kTypeTimedFrame, 2, 96, {49, 47}, FrameFault::PacketTooShort},
      {"short packet fine in 64", kTypeFrame, 2, 96, {49, 47}, FrameFault::None},
  };
  for (const auto& c : cases) {
    Raw raw;
    writeHeader(raw, c.type, c.count, c.body, c.sizes);
    // Goes through the raw bytes, so parsing and checking are tested together.
    EXPECT_EQ(checkFrameHeader(parseFrameHeader(raw, c.type), c.type), c.fault) << c.name;
  }
}

TEST(FrameHeader, PacketsAreCutAtTheirFullSizes) {
  // Two timed packets, 104 bytes in all: a header with 5 bytes of data, then a header with 3.
  std::vector<std::uint8_t> body(48 + 5 + 48 + 3);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i);
  // 48 + 5 = 53 and 48 + 3 = 51. The second unit therefore starts at 53 + 48 = 101.
  std::array<std::uint32_t, kMaxPackets> sizes{53, 51};
  std::vector<std::pair<std::size_t, std::size_t>> seen;  // (offset of unit, its length)
  auto record = [&](const FramePacket& p) {
    seen.emplace_back(p.accessUnit.data() - body.data(), p.accessUnit.size());
    EXPECT_EQ(p.packetHeader.size(), 48u);
  };
  EXPECT_TRUE(forEachPacket(2, sizes, kTypeTimedFrame, body, record));
  // The second packet starts at the first one's full size, header included.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{48, 5}, {101, 3}}));

  seen.clear();
  // The same 104 bytes cut as type 64, where the whole packet is the access unit.
  sizes = {100, 4};
  EXPECT_TRUE(forEachPacket(2, sizes, kTypeFrame, body, [&](const FramePacket& p) {
    seen.emplace_back(p.accessUnit.data() - body.data(), p.accessUnit.size());
    EXPECT_TRUE(p.packetHeader.empty());
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 100}, {100, 4}}));

  // Sizes that do not match the body, or a timed packet shorter than its header: nothing.
  int calls = 0;
  // 105 bytes claimed for a body of 104.
  sizes = {100, 5};
  EXPECT_FALSE(forEachPacket(2, sizes, kTypeFrame, body, [&](const FramePacket&) { ++calls; }));
  // 60 + 44 matches the body, so the refusal comes from 44 being less than 48. The first packet
  // would be long enough, yet it is not handed out either: all sizes are checked before the first
  // call.
  sizes = {60, 44};
  EXPECT_FALSE(
      forEachPacket(2, sizes, kTypeTimedFrame, body, [&](const FramePacket&) { ++calls; }));
  // The sizes still add up to 104, so the count of 11 alone is what refuses this one.
  EXPECT_FALSE(forEachPacket(11, sizes, kTypeFrame, body, [&](const FramePacket&) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST(FrameHeader, VideoTimeTruncatesTowardZero) {
  auto packetWith = [](std::int64_t stamp) {
    // The filler after the stamp would change the result if more than the first 8 bytes were read.
    std::vector<std::uint8_t> p(48, 0xee);
    for (int i = 0; i < 8; ++i)
      p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
    return p;
  };
  EXPECT_EQ(packetVideoTime(packetWith(1234567)), 12);
  // Rounding down would give -13.
  EXPECT_EQ(packetVideoTime(packetWith(-1234567)), -12);
  // Just below one unit of 100000; rounding to nearest would give 1.
  EXPECT_EQ(packetVideoTime(packetWith(99999)), 0);
}

TEST(LegacyFrameHeader, ReadsEveryFieldLittleEndian) {
  std::uint8_t raw[kLegacyHeaderLength] = {};
  putLe(raw, 1);
  for (int i = 0; i < 10; ++i)
    raw[4 + i] = static_cast<std::uint8_t>(0x60 + i);
  // The length says 10 of the field's 56 bytes are in use, so spsBytes must end after 0x69, the
  // last byte written above.
  putLe(raw + 60, 10);
  raw[64] = 0x68;
  raw[65] = 0xce;
  putLe(raw + 88, 2);
  putLe(raw + 92, 2);
  putLe(raw + 96, 7);
  putLe(raw + 100, 9);
  // 7 + 9, so that the header also passes the check at the end.
  putLe(raw + 136, 16);
  // The top bit is set, which shows that the time is kept as an unsigned value.
  putLe(raw + 140, 0xa1b2c3d4);
  const LegacyFrameHeader h = parseLegacyFrameHeader(raw);
  EXPECT_EQ(h.keyFrame, 1u);
  ASSERT_EQ(h.spsBytes().size(), 10u);
  EXPECT_EQ(h.spsBytes()[9], 0x69);
  ASSERT_EQ(h.ppsBytes().size(), 2u);
  EXPECT_EQ(h.ppsBytes()[1], 0xce);
  EXPECT_EQ(h.packetCount, 2u);
  EXPECT_EQ(h.packetSizes[1], 9u);
  EXPECT_EQ(h.bodyLength, 16u);
  EXPECT_EQ(h.videoTime, 0xa1b2c3d4u);
  EXPECT_EQ(checkLegacyFrameHeader(h), FrameFault::None);
}

TEST(LegacyFrameHeader, RefusesParameterSetsLongerThanTheirFields) {
  std::uint8_t raw[kLegacyHeaderLength] = {};
  putLe(raw, 1);
  putLe(raw + 60, 57);  // the SPS field holds 56 bytes
  // The PPS length, count, size and body length are all valid, so the SPS length is the only
  // possible fault.
  putLe(raw + 88, 4);
  putLe(raw + 92, 1);
  putLe(raw + 96, 8);
  putLe(raw + 136, 8);
  EXPECT_EQ(checkLegacyFrameHeader(parseLegacyFrameHeader(raw)), FrameFault::ParameterSets);
  // 56 fills the SPS field exactly and is accepted, which leaves the PPS length as the cause of
  // the next fault.
  putLe(raw + 60, 56);
  putLe(raw + 88, 25);  // the PPS field holds 24
  EXPECT_EQ(checkLegacyFrameHeader(parseLegacyFrameHeader(raw)), FrameFault::ParameterSets);
  putLe(raw, 0);  // no key frame: the fields are not used
  EXPECT_EQ(checkLegacyFrameHeader(parseLegacyFrameHeader(raw)), FrameFault::None);
  // Even unchecked, a length never reaches past its field.
  putLe(raw + 60, 0xffffffff);
  EXPECT_EQ(parseLegacyFrameHeader(raw).spsBytes().size(), kLegacySpsField);
  // The PPS length is still 25 from above and is cut to 24.
  EXPECT_EQ(parseLegacyFrameHeader(raw).ppsBytes().size(), kLegacyPpsField);
  // The packet checks apply without a key frame too.
  putLe(raw + 92, 11);
  EXPECT_EQ(checkLegacyFrameHeader(parseLegacyFrameHeader(raw)), FrameFault::TooManyPackets);
}

}  // namespace
}  // namespace session::video
