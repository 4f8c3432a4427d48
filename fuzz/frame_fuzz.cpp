// Video frame messages on arbitrary bytes: the 48-byte header in both byte orders and the
// older 144-byte header, the cut of the body into packets, and the scan of each access
// unit for its NAL units and parameter sets. Whatever the header says, nothing may be
// read outside the body or cut from it unless the sizes add up.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "session/engine/media/ANNEXBParser.h"
#include "session/engine/media/HLVFrameHeader.h"

namespace {

using namespace session::video;

void scanPackets(std::uint32_t count,
                 const std::array<std::uint32_t, kMaxPackets>& sizes,
                 std::uint8_t type,
                 ByteSpan body) {
  session::ANNEXBParser parser;
  forEachPacket(count, sizes, type, body, [&](const FramePacket& packet) {
    if (packet.accessUnit.data() < body.data() ||
        packet.accessUnit.data() + packet.accessUnit.size() > body.data() + body.size())
      __builtin_trap();
    if (type == kTypeTimedFrame)
      packetVideoTime(packet.packetHeader);
    parser.parseANNEXB(packet.accessUnit);
    if (parser.sizeOfAvccBuffer() > packet.accessUnit.size() * 5 + 4)
      __builtin_trap();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  if (selector & 1) {
    if (size < kLegacyHeaderLength)
      return 0;
    std::uint8_t raw[kLegacyHeaderLength];
    std::memcpy(raw, data, sizeof raw);
    const LegacyFrameHeader header = parseLegacyFrameHeader(raw);
    const ByteSpan body(data + sizeof raw, size - sizeof raw);
    if (checkLegacyFrameHeader(header) == FrameFault::None && header.bodyLength <= body.size()) {
      if (header.spsBytes().size() > kLegacySpsField || header.ppsBytes().size() > kLegacyPpsField)
        __builtin_trap();
      scanPackets(header.packetCount, header.packetSizes, kTypeFrame,
                  body.first(header.bodyLength));
    }
    return 0;
  }
  if (size < kHeaderLength)
    return 0;
  const std::uint8_t type = (selector & 2) ? kTypeTimedFrame : kTypeFrame;
  std::uint8_t raw[kHeaderLength];
  std::memcpy(raw, data, sizeof raw);
  const FrameHeader header = parseFrameHeader(raw, type);
  const ByteSpan body(data + sizeof raw, size - sizeof raw);
  const FrameFault fault = checkFrameHeader(header, type);
  if (fault == FrameFault::None && header.bodyLength <= body.size()) {
    scanPackets(header.packetCount, header.packetSizes, type, body.first(header.bodyLength));
  } else if (selector & 4) {
    // Headers that failed the check must still never cut outside the body.
    scanPackets(header.packetCount, header.packetSizes, type, body);
  }
  return 0;
}
