#pragma once
// Integer fields of the outgoing messages: big-endian unless a message says otherwise.
#include <array>
#include <cstdint>

namespace session::wire {

inline std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

inline std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// What the readers return on success: a positive count (0, or -1 on the relay, is failure).
inline bool written(std::int32_t result) {
  return result > 0;
}

}  // namespace session::wire
