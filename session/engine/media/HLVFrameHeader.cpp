/*
 * Turns the raw bytes of the current and the older frame header into plain structs, and judges
 * those structs before a body is cut into packets. The parse functions copy fields without judging
 * them, so a caller has to run the matching check before relying on counts or lengths. Both checks
 * go through checkPackets first and report the first fault they meet.
 */
#include "session/engine/media/HLVFrameHeader.h"

namespace session::video {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more would
  // run into the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

// Shared by both header forms: count, sizes and body length must agree before a single
// packet is cut out of the body.
FrameFault checkPackets(std::uint32_t count,
                        const std::array<std::uint32_t, kMaxPackets>& sizes,
                        std::uint32_t bodyLength) {
  if (bodyLength > kMaxBodyLength)
    return FrameFault::BodyTooLong;
  if (count == 0)
    return FrameFault::NoPackets;
  // Must come before the loop, which uses count to index sizes.
  if (count > kMaxPackets)
    return FrameFault::TooManyPackets;
  // A 64-bit sum cannot wrap here. Sizes 0xfffffffe and 6 add up to 4294967300; in 32 bits they
  // would give 4 and match a body length of 4.
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    sum += sizes[i];
  if (sum != bodyLength)
    return FrameFault::SizesMismatch;
  return FrameFault::None;
}

}  // namespace

const char* frameFaultName(FrameFault fault) {
  switch (fault) {
    case FrameFault::None:
      return "none";
    case FrameFault::NoPackets:
      return "no packets";
    case FrameFault::TooManyPackets:
      return "too many packets";
    case FrameFault::BodyTooLong:
      return "body too long";
    case FrameFault::SizesMismatch:
      return "packet sizes do not match the body length";
    case FrameFault::PacketTooShort:
      return "packet shorter than its packet header";
    case FrameFault::ParameterSets:
      return "parameter set longer than its field";
  }
  // Reached only by a value outside the enum.
  return "unknown";
}

FrameHeader parseFrameHeader(const std::uint8_t (&raw)[kHeaderLength], std::uint8_t type) {
  const bool bigEndian = type == kTypeTimedFrame;
  auto field = [&](std::size_t offset) {
    return bigEndian ? be32(raw + offset) : le32(raw + offset);
  };
  FrameHeader header;
  header.packetCount = le32(raw);  // little-endian in both types
  header.bodyLength = field(4);
  // Size i sits at 8 + 4 * i, so ten sizes fill bytes 8 to 47, the end of the header.
  for (std::size_t i = 0; i < kMaxPackets; ++i)
    header.packetSizes[i] = field(8 + 4 * i);
  return header;
}

FrameFault checkFrameHeader(const FrameHeader& header, std::uint8_t type) {
  const FrameFault fault = checkPackets(header.packetCount, header.packetSizes, header.bodyLength);
  if (fault != FrameFault::None)
    return fault;
  if (type == kTypeTimedFrame) {
    for (std::uint32_t i = 0; i < header.packetCount; ++i) {
      // A packet of exactly 48 bytes passes and has an empty access unit.
      if (header.packetSizes[i] < kPacketHeaderLength)
        return FrameFault::PacketTooShort;
    }
  }
  return FrameFault::None;
}

std::int64_t packetVideoTime(ByteSpan packet) {
  if (packet.size() < 8)
    return 0;
  std::uint64_t raw = 0;
  // Goes from byte 7 down to byte 0, because the last byte of a little-endian field is the
  // highest.
  for (int i = 7; i >= 0; --i)
    raw = raw << 8 | packet[static_cast<std::size_t>(i)];
  // Two's complement of the wire field; integer division truncates toward zero.
  return static_cast<std::int64_t>(raw) / 100000;
}

// The fields follow one another without gaps: the SPS bytes at 4, their length at 60, the PPS
// bytes at 64, their length at 88, the count at 92, the sizes from 96, then the body length at 136
// and the time at 140.
LegacyFrameHeader parseLegacyFrameHeader(const std::uint8_t (&raw)[kLegacyHeaderLength]) {
  LegacyFrameHeader header;
  header.keyFrame = le32(raw);
  for (std::size_t i = 0; i < kLegacySpsField; ++i)
    header.sps[i] = raw[4 + i];
  header.spsLength = le32(raw + 60);
  for (std::size_t i = 0; i < kLegacyPpsField; ++i)
    header.pps[i] = raw[64 + i];
  header.ppsLength = le32(raw + 88);
  header.packetCount = le32(raw + 92);
  for (std::size_t i = 0; i < kMaxPackets; ++i)
    header.packetSizes[i] = le32(raw + 96 + 4 * i);
  header.bodyLength = le32(raw + 136);
  header.videoTime = le32(raw + 140);
  return header;
}

FrameFault checkLegacyFrameHeader(const LegacyFrameHeader& header) {
  const FrameFault fault = checkPackets(header.packetCount, header.packetSizes, header.bodyLength);
  if (fault != FrameFault::None)
    return fault;
  // The parameter set lengths matter only in a key frame; in other frames they are not judged.
  if (header.keyFrame != 0 &&
      (header.spsLength > kLegacySpsField || header.ppsLength > kLegacyPpsField)) {
    return FrameFault::ParameterSets;
  }
  return FrameFault::None;
}

}  // namespace session::video
