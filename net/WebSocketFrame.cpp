/*
 * Turns payloads into WebSocket frames and a received byte stream back into messages and control
 * events. Received bytes gather in buffer_ through append(), or prepareAppend() followed by
 * commitAppend(); next() is then called until it yields None. It parses from start_ and steps only
 * past whole frames, so a partial frame is simply parsed again later. Unfragmented payloads are
 * handed out as views into buffer_, reassembled ones as views into assembly_, so both are left
 * alone until the following call. The first error is kept in error_ and ends decoding for good.
 */
#include "net/WebSocketFrame.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace net {

std::size_t frameHeaderSize(std::uint64_t payloadSize, bool masked) {
  std::size_t size = 2;
  // Must pick the same form as appendFrame: 300 masked bytes give 2 + 2 + 4 = 8, 65536 give 2 + 8
  // + 4 = 14.
  if (payloadSize > 65535) {
    size += 8;
  } else if (payloadSize > 125) {
    size += 2;
  }
  return size + (masked ? 4 : 0);
}

// XOR undoes itself, so the encoder and the decoder both use this. A nonzero offset continues a
// payload handled in pieces: with offset 5 the first byte takes key[1].
void applyMask(std::uint8_t* data, std::size_t size, const MaskKey& key, std::size_t offset) {
  for (std::size_t i = 0; i < size; ++i)
    data[i] ^= key[(offset + i) & 3];
}

bool appendFrame(std::vector<std::uint8_t>& out,
                 Opcode opcode,
                 std::span<const std::uint8_t> payload,
                 bool fin,
                 bool masked,
                 const MaskKey* key) {
  MaskKey maskKey{};
  // The key is settled before out is touched, so a failed draw leaves out as it was.
  if (masked) {
    if (key) {
      maskKey = *key;
    } else if (RAND_bytes(maskKey.data(), static_cast<int>(maskKey.size())) != 1) {
      return false;
    }
  }
  const std::uint64_t n = payload.size();
  // May move the storage of out, so payload must not point into it.
  out.reserve(out.size() + frameHeaderSize(n, masked) + payload.size());
  out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
  const std::uint8_t maskBit = masked ? 0x80 : 0x00;
  if (n <= 125) {
    out.push_back(static_cast<std::uint8_t>(maskBit | n));
  } else if (n <= 65535) {
    out.push_back(maskBit | 126);
    // The length goes high byte first: 300 is written as 0x01 0x2C.
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  if (masked)
    out.insert(out.end(), maskKey.begin(), maskKey.end());
  const std::size_t payloadAt = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  if (masked)
    applyMask(out.data() + payloadAt, payload.size(), maskKey);
  return true;
}

FrameDecoder::FrameDecoder(DecoderLimits limits) : limits_(limits) {}

// Moves the unconsumed bytes to the front, which invalidates payload views into buffer_; hence it
// runs when bytes are added, not in next().
void FrameDecoder::compact() {
  if (start_ == 0)
    return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

void FrameDecoder::append(const std::uint8_t* data, std::size_t size) {
  compact();
  buffer_.insert(buffer_.end(), data, data + size);
}

std::uint8_t* FrameDecoder::prepareAppend(std::size_t size) {
  compact();
  // Remembers where real data ends. The room after it counts as buffered() until commitAppend()
  // trims it, so next() must not be called in between.
  committed_ = buffer_.size();
  buffer_.resize(committed_ + size);
  return buffer_.data() + committed_;
}

void FrameDecoder::commitAppend(std::size_t size) {
  // With 10 bytes kept and 1500 prepared, committing 200 leaves 210. The min stops an excessive
  // size from growing the buffer with unwritten bytes.
  buffer_.resize(std::min(buffer_.size(), committed_ + size));
}

FrameDecoder::Event FrameDecoder::fail(Error error) {
  error_ = error;
  Event e;
  e.kind = Kind::Error;
  e.error = error;
  return e;
}

FrameDecoder::Event FrameDecoder::next() {
  if (error_ != Error::None)
    return fail(error_);
  // The last reassembled payload pointed here, so it could not be dropped before this call. Parts
  // of an unfinished message are kept.
  if (!fragmented_ && !assembly_.empty())
    assembly_ = {};  // a delivered message: free it

  for (;;) {
    const std::size_t avail = buffered();
    if (avail < 2)
      return {};
    std::uint8_t* p = buffer_.data() + start_;
    const bool fin = p[0] & 0x80;
    const std::uint8_t op = p[0] & 0x0F;
    const bool masked = p[1] & 0x80;
    const std::uint8_t len7 = p[1] & 0x7F;
    if (p[0] & 0x70)
      return fail(Error::ReservedBits);
    if ((op >= 3 && op <= 7) || op >= 11)
      return fail(Error::ReservedOpcode);
    const bool control = op >= 8;
    if (control && !fin)
      return fail(Error::ControlFragmented);
    // A len7 of 126 or 127 announces a longer length field, so two bytes are enough to refuse the
    // frame.
    if (control && len7 > kMaxControlPayload)
      return fail(Error::ControlTooLong);

    const std::size_t lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t header = 2 + lengthBytes + (masked ? 4 : 0);
    if (avail < header)
      return {};
    std::uint64_t length = len7;
    if (lengthBytes) {
      length = 0;
      for (std::size_t i = 0; i < lengthBytes; ++i)
        length = (length << 8) | p[2 + i];
      if (lengthBytes == 8 && (length >> 63))
        return fail(Error::LengthOverflow);
    }
    const auto opcode = static_cast<Opcode>(op);
    // Control frames pass this check and the next, so a ping may arrive between two fragments.
    if (opcode == Opcode::Continuation && !fragmented_) {
      return fail(Error::UnexpectedContinuation);
    }
    if ((opcode == Opcode::Text || opcode == Opcode::Binary) && fragmented_) {
      return fail(Error::ExpectedContinuation);
    }
    if (length > limits_.maxFramePayload)
      return fail(Error::FrameTooBig);
    if (!control) {
      const std::uint64_t sofar = fragmented_ ? assembly_.size() : 0;
      // Testing length alone first guards the sum against wrapping on a huge length. With a cap of
      // 250 and 200 bytes gathered, 50 more pass and 51 fail.
      if (length > limits_.maxMessageSize || sofar + length > limits_.maxMessageSize) {
        return fail(Error::MessageTooBig);
      }
    }
    // Must come before unmasking: a frame unmasked while incomplete would be XORed again on the
    // next try.
    if (avail - header < length)
      return {};

    std::uint8_t* payload = p + header;
    const auto size = static_cast<std::size_t>(length);
    if (masked) {
      MaskKey key{p[header - 4], p[header - 3], p[header - 2], p[header - 1]};
      applyMask(payload, size, key);
    }
    start_ += header + size;

    Event e;
    e.opcode = opcode;
    switch (opcode) {
      case Opcode::Text:
      case Opcode::Binary:
        if (!fin) {
          fragmented_ = true;
          messageOpcode_ = opcode;
          // Copied, because the next append may move or overwrite the bytes in buffer_.
          assembly_.assign(payload, payload + size);
          continue;
        }
        e.kind = Kind::Message;
        e.payload = {payload, size};
        return e;
      case Opcode::Continuation:
        assembly_.insert(assembly_.end(), payload, payload + size);
        if (!fin)
          continue;
        fragmented_ = false;
        e.kind = Kind::Message;
        e.opcode = messageOpcode_;
        e.payload = {assembly_.data(), assembly_.size()};
        return e;
      case Opcode::Close:
        e.kind = Kind::Close;
        e.payload = {payload, size};
        if (size >= 2)
          e.closeCode = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
        return e;
      case Opcode::Ping:
        e.kind = Kind::Ping;
        e.payload = {payload, size};
        return e;
      case Opcode::Pong:
        e.kind = Kind::Pong;
        e.payload = {payload, size};
        return e;
    }
    return fail(Error::ReservedOpcode);  // not reached: every other opcode was refused above
  }
}

std::uint16_t FrameDecoder::closeCodeFor(Error error) {
  return error == Error::FrameTooBig || error == Error::MessageTooBig ? 1009 : 1002;
}

const char* FrameDecoder::describe(Error error) {
  switch (error) {
    case Error::None:
      return "no error";
    case Error::ReservedBits:
      return "reserved bits set";
    case Error::ReservedOpcode:
      return "reserved opcode";
    case Error::ControlFragmented:
      return "fragmented control frame";
    case Error::ControlTooLong:
      return "control frame over 125 bytes";
    case Error::LengthOverflow:
      return "frame length with its top bit set";
    case Error::UnexpectedContinuation:
      return "continuation frame without a message";
    case Error::ExpectedContinuation:
      return "new message inside a fragmented message";
    case Error::FrameTooBig:
      return "frame over the size limit";
    case Error::MessageTooBig:
      return "message over the size limit";
  }
  return "unknown error";
}

}  // namespace net
