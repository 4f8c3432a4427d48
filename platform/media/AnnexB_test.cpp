/*
 * Checks the start code splitter in two ways: against a table of hand-written streams, and against
 * a slow splitter that follows the definition byte by byte on random input. Both go through split,
 * which turns the views into owned bytes that can be compared. The NAL type helper has a small
 * test of its own.
 */
#include "platform/media/AnnexB.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace platform::media {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each unit out of `input`, since the views point into it and spans have no equality of
// their own.
std::vector<Bytes> split(const Bytes& input) {
  std::vector<Bytes> out;
  for (ByteSpan unit : splitAnnexB(input)) {
    out.emplace_back(unit.begin(), unit.end());
  }
  return out;
}

struct SplitCase {
  const char* what;
  Bytes input;
  std::vector<Bytes> units;
};

TEST(AnnexB, SplitsAtStartCodes) {
  // Each case has its label, stream and expected units; the label is printed on a mismatch, as the
  // loop goes on to the later cases.
  const std::vector<SplitCase> cases = {
      {"4-byte start codes",
       {0, 0, 0, 1, 0x67, 0xaa, 0, 0, 0, 1, 0x68, 0xbb},
       {{0x67, 0xaa}, {0x68, 0xbb}}},
      {"mixed 3- and 4-byte start codes",
       {0, 0, 1, 0x06, 0x01, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41},
       {{0x06, 0x01}, {0x65, 0x88}, {0x41}}},
      {"bytes before the first start code",
       {0xab, 0xcd, 0, 0, 1, 0x65, 0x11},
       {{0xab, 0xcd}, {0x65, 0x11}}},
      {"no start code at all", {0x11, 0x22, 0x33}, {{0x11, 0x22, 0x33}}},
      {"empty input", {}, {}},
      {"start code as the last bytes", {0, 0, 1, 0x65, 0x42, 0, 0, 1}, {{0x65, 0x42}}},
      {"zero padding before the next unit and at the end",
       {0, 0, 1, 0x65, 0x11, 0, 0, 0, 0, 1, 0x41, 0x22, 0, 0},
       {{0x65, 0x11}, {0x41, 0x22}}},
      {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x65}, {{0x65}}},
      {"0x03 escape is not a start code",
       {0, 0, 1, 0x65, 0, 0, 3, 1, 0x7f},
       {{0x65, 0, 0, 3, 1, 0x7f}}},
      {"start code split over the end", {0, 0, 1, 0x41, 0x99, 0, 0}, {{0x41, 0x99}}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.input), c.units) << c.what;
  }
}

// The split by the definition, one byte at a time.
std::vector<Bytes> splitByDefinition(const Bytes& input) {
  std::vector<Bytes> out;
  Bytes unit;
  auto finish = [&] {
    // Trailing zeros are padding, or the extra first zero of a 4-byte start code, which the loop
    // below has already pushed into the unit.
    while (!unit.empty() && unit.back() == 0)
      unit.pop_back();
    if (!unit.empty())
      out.push_back(unit);
    unit.clear();
  };
  for (size_t i = 0; i < input.size(); ++i) {
    // The bound keeps all three bytes inside the input; a lone 00 00 at the end is therefore
    // pushed and then trimmed by finish.
    if (i + 2 < input.size() && input[i] == 0 && input[i + 1] == 0 && input[i + 2] == 1) {
      finish();
      // Two here and one from the loop header step over the three bytes of the start code.
      i += 2;
      continue;
    }
    unit.push_back(input[i]);
  }
  finish();
  return out;
}

TEST(AnnexB, SplitsAsTheDefinitionOnStreamsDenseInZerosAndOnes) {
  // Mostly 00 and 01 bytes, so start codes, near misses and runs of zeros fall at every
  // offset, including the first and the last bytes.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 63, so empty input and input shorter than a start code come up too.
    Bytes input(random() % 64);
    for (uint8_t& byte : input) {
      const int k = kind(random);
      // Of the ten values of k, five give 00, three give 01 and two give a random byte.
      byte = k < 5 ? 0 : k < 8 ? 1 : static_cast<uint8_t>(random());
    }
    ASSERT_EQ(split(input), splitByDefinition(input)) << "round " << round;
  }
}

TEST(AnnexB, NalUnitTypeIsTheLowFiveBits) {
  // 0x65 and 0x67 also have the bits above the type set; masking with 0x1f leaves 5 and 7.
  const Bytes idr = {0x65, 0x00};
  const Bytes sps = {0x67};
  EXPECT_EQ(nalUnitType(idr), kNalIdrSlice);
  EXPECT_EQ(nalUnitType(sps), kNalSps);
  EXPECT_EQ(nalUnitType({}), -1);
}

}  // namespace
}  // namespace platform::media
