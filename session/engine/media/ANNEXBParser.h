#pragma once
// Reads one Annex-B access unit (NAL units behind 00 00 01 or 00 00 00 01 start codes)
// without copying it: which NAL units it holds, whether it carries a sequence parameter
// set (a key frame of this stream), and the parameter sets themselves. The views stay
// valid while the input does.
#include <cstdint>
#include <span>
#include <vector>

namespace session {

class ANNEXBParser {
 public:
  using ByteSpan = std::span<const std::uint8_t>;

  // Scans the access unit; the accessors below then describe it.
  void parseANNEXB(ByteSpan accessUnit);

  // 1 when the unit carried an SPS.
  int isKeyFrame() const { return isKeyFrame_; }
  // The last SPS and PPS of the unit, without start codes (empty when absent).
  ByteSpan getSPS() const { return sps_; }
  ByteSpan getPPS() const { return pps_; }
  int spsSize() const { return static_cast<int>(sps_.size()); }
  int ppsSize() const { return static_cast<int>(pps_.size()); }
  // The units that are decoded (everything but SPS and PPS), in order.
  const std::vector<ByteSpan>& units() const { return units_; }
  // Their length in length-prefixed form (a 4-byte length before each unit).
  std::size_t sizeOfAvccBuffer() const { return sizeOfAvccBuffer_; }

 private:
  int isKeyFrame_ = 0;
  ByteSpan sps_, pps_;
  std::vector<ByteSpan> units_;
  std::size_t sizeOfAvccBuffer_ = 0;
};

}  // namespace session
