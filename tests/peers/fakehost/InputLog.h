#pragma once
// Decodes what a viewer sends once the session is set up, message by message, so that
// tests and the demo read input as words instead of bytes.
//
// Each decoded message becomes one JSON object: "type" names it ("key", "pointer",
// "wheel", "drag", "chat", "byte", "message", "unknown"), "hex" holds its bytes, and the
// fields of its kind follow:
//   key      form (byte 1: 4, or 5 for an English layout on a newer Mac host), pressed,
//            code (bytes 2-3 read low byte first, as the key code travels), keysym
//   pointer  mask, x, y            wheel  mask (8 up, 16 down), x, y
//   drag     byte (117 several files, 116 or 114 one file), count (117 only)
//   chat     byte 11; code (the length field when it is 0 or below: -1 opened, -2 closed,
//            -5 typing, -6 typing stopped) or length and text (UTF-8, ill-formed bytes as
//            U+FFFD; the viewer ends its text with a newline)
//   byte     byte and name of a one-byte message: 80 ctrl-alt-del, 81 lock (Super+L and
//            the lock command share it), 192 drag-enter, 193 drag-exit, 202 drag-out,
//            113 note, 125 update, 168 paste-single, 20 dimensions, 131 web-id (the
//            request for the web session id)
//   message  byte: any other message the viewer sends (quality, power, blank, name, ...);
//            json: the parsed body of a whiteboard state (129) or host-information
//            request (250)
//   unknown  byte: a byte that starts no known message; decoding goes on after it
// Session-alive beats and frame acknowledgements are decoded but not reported: they carry
// no input and would drown it.
//
// The viewer writes a message in several parts; over TCP they arrive as one stream, so the
// decoder keeps what it has of a message until the rest comes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvane::test {

class ViewerMessageDecoder {
 public:
  using Sink = std::function<void(const nlohmann::json&)>;
  explicit ViewerMessageDecoder(Sink sink) : sink_(std::move(sink)) {}

  void feed(const std::uint8_t* data, std::size_t size);
  void feed(const std::vector<std::uint8_t>& data) { feed(data.data(), data.size()); }
  // Bytes held back for a message not yet complete.
  std::size_t pending() const { return buffer_.size(); }

  // Decodes a whole byte string at once (tests): every reported message in order.
  static std::vector<nlohmann::json> decodeAll(const std::vector<std::uint8_t>& bytes);

 private:
  // Bytes the message at the buffer's start takes: 0 when more must arrive first.
  std::size_t messageLength() const;
  void report(std::size_t length);

  Sink sink_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace halvane::test
