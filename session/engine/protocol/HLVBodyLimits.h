#pragma once
// How far a length announced by the host is trusted. Each message type caps what it
// takes; a body above its cap is read in fixed chunks and thrown away, so the session goes
// on and the next message is read where it begins. Only a length no host can mean (above
// kMaxAnnouncedLength) says the stream is out of step.
//
// No Qt and nothing but this header's constants for the frame-header code, which the fuzz
// targets build on its own.
#include <cstddef>
#include <cstdint>

namespace session {

class HLVSocketReader;

namespace limits {

// No message of any type is this long; a length above it is garbage from a stream out of
// step, and reading it would take minutes of someone else's bytes.
inline constexpr std::uint64_t kMaxAnnouncedLength = 256u << 20;
// The largest video frame body decoded. An intra-coded 8K picture at the best quality
// stays well below it.
inline constexpr std::uint32_t kMaxFrameBodyLength = 32u << 20;
// Packets of one frame.
inline constexpr std::uint32_t kMaxFramePackets = 10;
// What is read at a time when a body is dropped. Larger than any relay message, so that
// every relay read of a dropped body takes one whole message.
inline constexpr std::size_t kDropChunkLength = 2u << 20;

enum class BodyFit {
  Read,       // within the type's cap
  Drop,       // above the cap: read in chunks and thrown away
  OutOfStep,  // above kMaxAnnouncedLength: a protocol error
};
constexpr BodyFit fitBody(std::uint64_t length, std::uint64_t cap) {
  if (length > kMaxAnnouncedLength)
    return BodyFit::OutOfStep;
  return length > cap ? BodyFit::Drop : BodyFit::Read;
}

// Reads length bytes and throws them away, at most kDropChunkLength per read; a read may
// return fewer bytes than asked (one relay message). False when a read fails: the link is
// gone or the host sent less than it announced.
bool dropBody(HLVSocketReader& reader, std::uint64_t length);

}  // namespace limits
}  // namespace session
