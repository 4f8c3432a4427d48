#pragma once
// The headers in front of every video frame message (types 63 and 64) and of the older
// frame format, and the checks a frame must pass before its body is touched. No Qt, no
// decoder: the fuzz target builds this file on its own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "session/engine/protocol/HLVBodyLimits.h"

namespace session::video {

using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kTypeTimedFrame = 63;  // packets carry a 48-byte packet header
inline constexpr std::uint8_t kTypeFrame = 64;
inline constexpr std::size_t kHeaderLength = 48;
inline constexpr std::size_t kLegacyHeaderLength = 144;
inline constexpr std::size_t kPacketHeaderLength = 48;  // type 63 only
inline constexpr std::uint32_t kMaxPackets = limits::kMaxFramePackets;
// The largest body decoded (the one frame limit of the session); a larger one is never
// allocated: it is read in chunks and dropped, or ends the session when no host can mean
// its length.
inline constexpr std::uint32_t kMaxBodyLength = limits::kMaxFrameBodyLength;
// Fields of the older header that hold the parameter sets.
inline constexpr std::size_t kLegacySpsField = 56;
inline constexpr std::size_t kLegacyPpsField = 24;

// What is wrong with a header, if anything. A frame with a fault other than
// BodyTooLong can still be read whole and dropped, which keeps the stream in step.
enum class FrameFault {
  None,
  NoPackets,       // packet count 0
  TooManyPackets,  // more than kMaxPackets
  BodyTooLong,     // above kMaxBodyLength: the body is dropped unread
  SizesMismatch,   // the packet sizes do not add up to the body length
  PacketTooShort,  // type 63: a packet shorter than its packet header
  ParameterSets,   // older header: SPS or PPS length beyond its field
};
const char* frameFaultName(FrameFault fault);

struct FrameHeader {
  std::uint32_t packetCount = 0;
  std::uint32_t bodyLength = 0;
  std::array<std::uint32_t, kMaxPackets> packetSizes{};
};

// Reads the 48-byte header. Type 64 is little-endian throughout; type 63 has a
// little-endian count and big-endian lengths.
FrameHeader parseFrameHeader(const std::uint8_t (&raw)[kHeaderLength], std::uint8_t type);
FrameFault checkFrameHeader(const FrameHeader& header, std::uint8_t type);

// One packet of a frame: the type-63 packet header (empty for other forms) and the access
// unit that follows it.
struct FramePacket {
  ByteSpan packetHeader;
  ByteSpan accessUnit;
};

// Calls fn(FramePacket) for each packet of a body whose header passed the check, in header
// order, each starting where the one before ended. Does nothing (and returns false) when
// the sizes do not cut the body exactly, so that nothing is cut outside it.
template <class Fn>
bool forEachPacket(std::uint32_t packetCount,
                   const std::array<std::uint32_t, kMaxPackets>& sizes,
                   std::uint8_t type,
                   ByteSpan body,
                   Fn&& fn) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < packetCount && i < kMaxPackets; ++i) {
    if (type == kTypeTimedFrame && sizes[i] < kPacketHeaderLength)
      return false;
    total += sizes[i];
  }
  if (packetCount > kMaxPackets || total != body.size())
    return false;
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < packetCount; ++i) {
    ByteSpan packet = body.subspan(offset, sizes[i]);
    offset += sizes[i];
    FramePacket out{{}, packet};
    if (type == kTypeTimedFrame) {
      out.packetHeader = packet.first(kPacketHeaderLength);
      out.accessUnit = packet.subspan(kPacketHeaderLength);
    }
    fn(out);
  }
  return true;
}

// A type-63 packet's time stamp (signed 64-bit little-endian, first 8 bytes) as the video
// time handed to the sound player: divided by 100000, truncated toward zero.
std::int64_t packetVideoTime(ByteSpan packet);

struct LegacyFrameHeader {
  std::uint32_t keyFrame = 0;
  std::array<std::uint8_t, kLegacySpsField> sps{};
  std::uint32_t spsLength = 0;
  std::array<std::uint8_t, kLegacyPpsField> pps{};
  std::uint32_t ppsLength = 0;
  std::uint32_t packetCount = 0;
  std::array<std::uint32_t, kMaxPackets> packetSizes{};
  std::uint32_t bodyLength = 0;
  std::uint32_t videoTime = 0;

  // Never longer than their fields, whatever the lengths say.
  ByteSpan spsBytes() const {
    return ByteSpan(sps.data(), std::min<std::size_t>(spsLength, sps.size()));
  }
  ByteSpan ppsBytes() const {
    return ByteSpan(pps.data(), std::min<std::size_t>(ppsLength, pps.size()));
  }
};

// All fields little-endian.
LegacyFrameHeader parseLegacyFrameHeader(const std::uint8_t (&raw)[kLegacyHeaderLength]);
FrameFault checkLegacyFrameHeader(const LegacyFrameHeader& header);

}  // namespace session::video
