/*
 * Checks how the parser sorts the NAL units of an access unit: parameter sets are set aside, the
 * rest is listed in order, and the length-prefixed size is added up. Inputs are joined from small
 * byte constants with start codes of either length. The parser returns views, so each joined input
 * is kept in a variable for as long as its results are read.
 */
#include "session/engine/media/ANNEXBParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace session {
namespace {

using Bytes = std::vector<std::uint8_t>;

// std::span has no equality operator, so contents are copied into a vector to compare them.
Bytes bytesOf(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kSps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x10};

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kCode4 = {0, 0, 0, 1};
const Bytes kCode3 = {0, 0, 1};

TEST(ANNEXBParser, KeyFrameGivesParameterSetsWithoutStartCodes) {
  ANNEXBParser parser;
  const Bytes unit = join({kCode4, kSps, kCode4, kPps, kCode4, kIdr});
  parser.parseANNEXB(unit);
  EXPECT_EQ(parser.isKeyFrame(), 1);
  EXPECT_EQ(bytesOf(parser.getSPS()), kSps);
  EXPECT_EQ(bytesOf(parser.getPPS()), kPps);
  EXPECT_EQ(parser.spsSize(), 6);
  EXPECT_EQ(parser.ppsSize(), 4);
  ASSERT_EQ(parser.units().size(), 1u);
  EXPECT_EQ(bytesOf(parser.units()[0]), kIdr);
  // One 4-byte length plus the 5 bytes of the unit makes 9.
  EXPECT_EQ(parser.sizeOfAvccBuffer(), 4 + kIdr.size());
  // Views into the input, not copies.
  EXPECT_EQ(parser.units()[0].data(), unit.data() + unit.size() - kIdr.size());
}

// The same parser reads both units, so anything left from the key frame would show up in the
// second result.
TEST(ANNEXBParser, SliceAloneIsNoKeyFrameAndForgetsTheLastUnit) {
  ANNEXBParser parser;
  const Bytes key = join({kCode4, kSps, kCode4, kPps, kCode4, kIdr});
  const Bytes slice = join({kCode4, kSlice});
  parser.parseANNEXB(key);
  parser.parseANNEXB(slice);
  EXPECT_EQ(parser.isKeyFrame(), 0);
  EXPECT_EQ(parser.spsSize(), 0);
  EXPECT_EQ(parser.ppsSize(), 0);
  ASSERT_EQ(parser.units().size(), 1u);
  EXPECT_EQ(bytesOf(parser.units()[0]), kSlice);
}

TEST(ANNEXBParser, MixedStartCodesAndLaterParameterSetsWin) {
  const Bytes sps2 = {0x67, 0x4d, 0x40, 0x1f};
  ANNEXBParser parser;
  const Bytes unit = join({kCode3, kSps, kCode4, sps2, kCode3, kPps, kCode4, kIdr, kCode3, kSlice});
  parser.parseANNEXB(unit);
  EXPECT_EQ(parser.isKeyFrame(), 1);
  EXPECT_EQ(bytesOf(parser.getSPS()), sps2);
  ASSERT_EQ(parser.units().size(), 2u);
  EXPECT_EQ(bytesOf(parser.units()[0]), kIdr);
  EXPECT_EQ(bytesOf(parser.units()[1]), kSlice);
  // Each unit counts 4 bytes for its length whatever start code it had: 4 + 5 + 4 + 4 = 17. The
  // parameter sets add nothing.
  EXPECT_EQ(parser.sizeOfAvccBuffer(), 8 + kIdr.size() + kSlice.size());
}

TEST(ANNEXBParser, BytesBeforeTheFirstStartCodeAreNeverAParameterSet) {
  ANNEXBParser parser;
  // Starts with what looks like an SPS header byte, but without a start code.
  const Bytes unit = join({kSps, kCode4, kSlice});
  parser.parseANNEXB(unit);
  EXPECT_EQ(parser.isKeyFrame(), 0);
  ASSERT_EQ(parser.units().size(), 2u);
  // The leading bytes are still handed on as a unit to decode; they are only barred from being a
  // parameter set.
  EXPECT_EQ(bytesOf(parser.units()[0]), kSps);

  parser.parseANNEXB(kSlice);  // no start code at all: one unit
  ASSERT_EQ(parser.units().size(), 1u);
  EXPECT_EQ(bytesOf(parser.units()[0]), kSlice);

  parser.parseANNEXB({});
  EXPECT_TRUE(parser.units().empty());
  EXPECT_EQ(parser.sizeOfAvccBuffer(), 0u);
}

TEST(ANNEXBParser, StartCodeCutAtTheEndIsNotRecognised) {
  ANNEXBParser parser;
  const Bytes unit = join({kCode4, kSlice, Bytes{0, 0}});
  // Two zeros without the closing 1 must neither open a new unit nor lengthen the slice.
  parser.parseANNEXB(unit);
  ASSERT_EQ(parser.units().size(), 1u);
  EXPECT_EQ(bytesOf(parser.units()[0]), kSlice);  // trailing zeros are padding
}

}  // namespace
}  // namespace session
