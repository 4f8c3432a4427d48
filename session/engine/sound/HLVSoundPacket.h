#pragma once
// What the sound channel and the player agree on: packet times, the 8-byte header record
// that travels with each packet, and the ADTS header that makes a raw AAC frame playable.
#include <array>
#include <cstdint>
#include <vector>

namespace session::sound {

// Longest sound data a playable packet holds (ADTS header included).
inline constexpr std::size_t kMaxPacketData = 1024;
// Longest body the sound channel reads; a longer declaration closes the channel.
inline constexpr std::uint32_t kMaxSoundBody = 64 * 1024;
// The packet header of a major-7 host's body: time stamp (8 bytes) and 40 more.
inline constexpr std::size_t kPacketHeaderLength = 48;
inline constexpr std::size_t kAdtsHeaderLength = 7;

// u32 time, u32 data length, both little-endian on the wire.
struct SoundHeader {
  std::uint32_t time = 0;
  std::uint32_t length = 0;
  static SoundHeader fromWire(const std::array<std::uint8_t, 8>& bytes);
  std::array<std::uint8_t, 8> toWire() const;
};

// A major-7 host's time stamp in the time unit of the video times: stamp / 100000, but 1
// for a stamp whose low 32 bits are zero.
std::int64_t packetTimeForStamp(std::int64_t stamp);
// The 7-byte ADTS header (AAC LC, 44100 Hz, two channels, no CRC) of a raw frame of n bytes.
std::array<std::uint8_t, kAdtsHeaderLength> adtsDataForPacketLength(std::uint32_t n);

}  // namespace session::sound
