#pragma once
// Splitting of H.264 byte streams whose NAL units are separated by start codes
// (00 00 01 or 00 00 00 01).
#include <cstdint>
#include <span>
#include <vector>

namespace platform::media {

using ByteSpan = std::span<const uint8_t>;

// NAL unit types the video path cares about.
enum NalType : int {
  kNalSlice = 1,
  kNalIdrSlice = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
  kNalAccessUnitDelimiter = 9,
};

// The NAL units of `data` in order, as views into `data` without their start codes and
// without the zero bytes that may pad a unit before the next start code. Bytes before the
// first start code (other than zero padding) form one unit of their own. Empty units are
// left out.
std::vector<ByteSpan> splitAnnexB(ByteSpan data);

// The type in the low five bits of the unit's first byte; -1 for an empty unit.
inline int nalUnitType(ByteSpan nal) {
  return nal.empty() ? -1 : (nal[0] & 0x1f);
}

}  // namespace platform::media
