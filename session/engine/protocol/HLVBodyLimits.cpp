/*
 * Throws a message body away by reading it into one scratch buffer again and again until the
 * announced length is used up. The static asserts stop the build when the chunk size or the frame
 * cap no longer fits the limit it depends on.
 */
#include "session/engine/protocol/HLVBodyLimits.h"

#include <algorithm>
#include <memory>

#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/WebSocket.h"

namespace session::limits {

static_assert(kDropChunkLength >= WebSocket::kMaxReadPayload,
              "a relay message must fit one chunk, or reading it would cut it");
static_assert(kMaxFrameBodyLength <= kMaxAnnouncedLength);

bool dropBody(HLVSocketReader& reader, std::uint64_t length) {
  if (length == 0)
    return true;
  const std::size_t chunk = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, static_cast<std::uint64_t>(kDropChunkLength)));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
  std::uint64_t left = length;
  while (left > 0) {
    const auto ask = static_cast<std::int32_t>(std::min<std::uint64_t>(left, chunk));
    const std::int32_t got = reader.readExact(buffer.get(), ask, false);
    if (got <= 0)
      return false;
    // Count what arrived, not what was asked, since a read may be short. The min keeps the
    // unsigned remainder from wrapping below zero.
    left -= std::min<std::uint64_t>(static_cast<std::uint64_t>(got), left);
  }
  return true;
}

}  // namespace session::limits
