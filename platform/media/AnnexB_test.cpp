#include "platform/media/AnnexB.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::media {
namespace {

using Bytes = std::vector<uint8_t>;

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

TEST(AnnexB, NalUnitTypeIsTheLowFiveBits) {
  const Bytes idr = {0x65, 0x00};
  const Bytes sps = {0x67};
  EXPECT_EQ(nalUnitType(idr), kNalIdrSlice);
  EXPECT_EQ(nalUnitType(sps), kNalSps);
  EXPECT_EQ(nalUnitType({}), -1);
}

}  // namespace
}  // namespace platform::media
