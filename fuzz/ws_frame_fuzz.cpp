// The WebSocket frame decoder on arbitrary server bytes: it must never read out of range,
// must honour its caps, and must give the same events however the bytes are split.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/WebSocketFrame.h"

namespace {

struct Seen {
  net::FrameDecoder::Kind kind;
  net::Opcode opcode;
  std::string payload;
  std::uint16_t closeCode;
  net::FrameDecoder::Error error;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> decode(const std::uint8_t* data,
                         std::size_t size,
                         net::DecoderLimits limits,
                         std::size_t step) {
  net::FrameDecoder decoder(limits);
  std::vector<Seen> seen;
  for (std::size_t at = 0; at < size; at += step) {
    std::size_t n = std::min(step, size - at);
    if (at % 2) {
      decoder.append(data + at, n);
    } else {
      std::uint8_t* tail = decoder.prepareAppend(n);
      std::copy_n(data + at, n, tail);
      decoder.commitAppend(n);
    }
    for (;;) {
      net::FrameDecoder::Event e = decoder.next();
      if (e.kind == net::FrameDecoder::Kind::None)
        break;
      const bool control = e.kind == net::FrameDecoder::Kind::Ping ||
                           e.kind == net::FrameDecoder::Kind::Pong ||
                           e.kind == net::FrameDecoder::Kind::Close;
      if (control && e.payload.size() > net::kMaxControlPayload)
        std::abort();
      if (e.kind == net::FrameDecoder::Kind::Message && e.payload.size() > limits.maxMessageSize) {
        std::abort();
      }
      seen.push_back({e.kind, e.opcode, std::string(e.payload.begin(), e.payload.end()),
                      e.closeCode, e.error});
      if (e.kind == net::FrameDecoder::Kind::Error)
        return seen;
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // The first two bytes choose the caps and how the rest is cut into pieces.
  const net::DecoderLimits limits{static_cast<std::uint64_t>(data[0] & 0x0F) * 300 + 1,
                                  static_cast<std::uint64_t>(data[0] >> 4) * 1000 + 1};
  const std::size_t step = data[1] % 97 + 1;
  data += 2;
  size -= 2;
  if (decode(data, size, limits, size ? size : 1) != decode(data, size, limits, step)) {
    std::abort();
  }

  // Whatever we encode, masked or not, decodes to the same payload.
  std::vector<std::uint8_t> frame;
  const net::MaskKey key{0x5A, 0x01, 0xFF, 0x80};
  const bool masked = size % 2;
  if (!net::appendFrame(frame, net::Opcode::Binary, {data, size}, true, masked, &key))
    std::abort();
  auto back = decode(frame.data(), frame.size(), {size, size}, frame.size());
  if (back.size() != 1 || back[0].kind != net::FrameDecoder::Kind::Message ||
      back[0].payload != std::string(data, data + size)) {
    std::abort();
  }
  return 0;
}
