/*
 * Converts sound packet headers to and from their wire bytes, host stamps to packet times, and
 * frame lengths to ADTS headers, all without shared state.
 */
#include "session/engine/sound/HLVSoundPacket.h"

namespace session::sound {

SoundHeader SoundHeader::fromWire(const std::array<std::uint8_t, 8>& b) {
  auto le32 = [&](int at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  return {le32(0), le32(4)};
}

std::array<std::uint8_t, 8> SoundHeader::toWire() const {
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(time >> (8 * i));
    b[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return b;
}

std::int64_t packetTimeForStamp(std::int64_t stamp) {
  // Only the low half is tested, so 0x100000000 also gives 1, not 42949.
  if ((static_cast<std::uint64_t>(stamp) & 0xFFFFFFFFu) == 0)
    return 1;
  return stamp / 100000;
}

std::array<std::uint8_t, kAdtsHeaderLength> adtsDataForPacketLength(std::uint32_t n) {
  // The ADTS length counts the header itself and is split over three bytes: n = 100 gives 107,
  // stored as 0x80, 0x0D, 0x7F.
  const std::uint32_t length = n + kAdtsHeaderLength;
  return {0xFF,
          0xF9,
          0x50,
          static_cast<std::uint8_t>(0x80 + ((length >> 11) & 0x03)),
          static_cast<std::uint8_t>((length >> 3) & 0xFF),
          static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
          0xFC};
}

}  // namespace session::sound
