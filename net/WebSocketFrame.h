#pragma once
// RFC 6455 framing for the client side: an encoder for the frames we send (masked with a
// fresh random key) and an incremental decoder for the frames a server sends, which
// reassembles fragmented messages, surfaces control frames as they come and refuses
// anything malformed or larger than its caps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace net {

// Leaves the bytes a vector grows by as they are: room read into at once (the decoder's
// receive buffer) is not cleared first, once per read.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

enum class Opcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10,
};

using MaskKey = std::array<std::uint8_t, 4>;

// Largest payload of a control frame (close, ping, pong).
inline constexpr std::size_t kMaxControlPayload = 125;

// Header length of a frame: 2, plus 2 for 126..65535 bytes, plus 8 above, plus 4 when
// masked.
std::size_t frameHeaderSize(std::uint64_t payloadSize, bool masked);

// Appends one frame to `out`. A masked frame takes a fresh key from the cryptographic
// random source, or `key` when given (tests). Returns false, appending nothing, when no
// random key could be drawn.
bool appendFrame(std::vector<std::uint8_t>& out,
                 Opcode opcode,
                 std::span<const std::uint8_t> payload,
                 bool fin = true,
                 bool masked = true,
                 const MaskKey* key = nullptr);

// XORs data with key, byte i with key[(offset + i) % 4].
void applyMask(std::uint8_t* data, std::size_t size, const MaskKey& key, std::size_t offset = 0);

struct DecoderLimits {
  std::uint64_t maxFramePayload;  // a frame announcing more is refused at once
  std::uint64_t maxMessageSize;   // a message growing past this is refused
};

class FrameDecoder {
 public:
  enum class Kind { None, Message, Ping, Pong, Close, Error };
  enum class Error {
    None,
    ReservedBits,            // RSV1-3 set; no extension was negotiated
    ReservedOpcode,          // 3-7, 11-15
    ControlFragmented,       // a control frame without FIN
    ControlTooLong,          // a control frame over 125 bytes
    LengthOverflow,          // a 64-bit length with its top bit set
    UnexpectedContinuation,  // a continuation frame with no message begun
    ExpectedContinuation,    // a new text/binary frame inside a fragmented message
    FrameTooBig,
    MessageTooBig,
  };
  struct Event {
    Kind kind = Kind::None;
    Opcode opcode = Opcode::Continuation;  // Message: Text or Binary; else the frame's
    // The message or control payload, unmasked. Valid until the next call of next(),
    // append() or prepareAppend().
    std::span<const std::uint8_t> payload;
    std::uint16_t closeCode = 0;  // Close: the status code, 0 when none was sent
    Error error = Error::None;
  };

  explicit FrameDecoder(DecoderLimits limits);

  // Bytes from the peer, in order, in pieces of any size.
  void append(const std::uint8_t* data, std::size_t size);
  // For reading straight into the decoder: room for `size` bytes, then commitAppend with
  // the number actually written.
  std::uint8_t* prepareAppend(std::size_t size);
  void commitAppend(std::size_t size);

  // The next complete event. None: more bytes are needed. After an Error every call
  // returns the same error.
  Event next();

  // Bytes received but not yet consumed by next().
  std::size_t buffered() const { return buffer_.size() - start_; }
  const DecoderLimits& limits() const { return limits_; }
  bool inFragmentedMessage() const { return fragmented_; }

  // The close status that answers an error: 1009 for a frame or message over the cap,
  // 1002 for any other protocol error.
  static std::uint16_t closeCodeFor(Error error);
  static const char* describe(Error error);

 private:
  Event fail(Error error);
  void compact();

  DecoderLimits limits_;
  std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>> buffer_;
  std::size_t start_ = 0;      // first unconsumed byte
  std::size_t committed_ = 0;  // size before prepareAppend
  std::vector<std::uint8_t> assembly_;
  bool fragmented_ = false;
  Opcode messageOpcode_ = Opcode::Text;
  Error error_ = Error::None;
};

}  // namespace net
