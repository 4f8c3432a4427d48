/*
 * Checks the encoder byte by byte and the decoder by the events it yields. Streams are built with
 * frame() and concat(), fed to a FrameDecoder in chosen piece sizes by decodeInPieces(), and
 * drained after each piece into a list of Seen values that is compared with the expected list.
 * Running one stream under several piece sizes shows that the events do not depend on how the
 * bytes arrive. The last test repeats this with random frames and also through prepareAppend() and
 * commitAppend().
 */
#include "net/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FrameDecoder::Kind;
using Error = FrameDecoder::Error;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string text(std::span<const std::uint8_t> s) {
  return std::string(s.begin(), s.end());
}

// Unmasked by default, as a server sends. The fixed key makes masked streams repeatable;
// appendFrame ignores it when masked is false.
Bytes frame(Opcode op, const Bytes& payload, bool fin = true, bool masked = false) {
  Bytes out;
  MaskKey key{0x11, 0x22, 0x33, 0x44};
  EXPECT_TRUE(appendFrame(out, op, payload, fin, masked, &key));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One decoded event in a comparable form.
struct Seen {
  Kind kind;
  Opcode opcode;
  // An owned copy: the event's span is valid only until the next call of next() or append().
  std::string payload;
  std::uint16_t closeCode;
  Error error;
  bool operator==(const Seen&) const = default;
};

// Has to stop at an Error as well as at None, because next() repeats the error on every later call
// and the loop would never end.
void drainInto(FrameDecoder& d, std::vector<Seen>& out) {
  for (;;) {
    FrameDecoder::Event e = d.next();
    if (e.kind == Kind::None)
      return;
    out.push_back({e.kind, e.opcode, text(e.payload), e.closeCode, e.error});
    if (e.kind == Kind::Error)
      return;
  }
}

// Feeds the stream in pieces of the given sizes (cycled), draining after each piece.
std::vector<Seen> decodeInPieces(const Bytes& stream,
                                 DecoderLimits limits,
                                 const std::vector<std::size_t>& pieces) {
  FrameDecoder d(limits);
  std::vector<Seen> out;
  std::size_t at = 0, i = 0;
  // Feeding stops at the first error. Piece sizes must not all be zero, or at would never advance.
  while (at < stream.size() && (out.empty() || out.back().kind != Kind::Error)) {
    std::size_t n = std::min(pieces[i++ % pieces.size()], stream.size() - at);
    d.append(stream.data() + at, n);
    at += n;
    drainInto(d, out);
  }
  return out;
}

// 1048576 bytes, above every payload used with it (at most 70199), so the caps stay out of the
// way.
constexpr DecoderLimits kRoomy{1 << 20, 1 << 20};

TEST(WebSocketFrameEncode, HeaderLengthFormsAndMasking) {
  struct Case {
    std::size_t size;
    std::size_t maskedHeader;
    std::uint8_t code;
  };
  // Both sides of each switch in length form: 125 to 126 and 65535 to 65536.
  for (Case c : {Case{0, 6, 0}, Case{125, 6, 125}, Case{126, 8, 126}, Case{65535, 8, 126},
                 Case{65536, 14, 127}}) {
    SCOPED_TRACE(c.size);
    Bytes payload(c.size);
    // The values repeat only after 256 bytes, so shifted or lost bytes show up.
    for (std::size_t i = 0; i < c.size; ++i)
      payload[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes original = payload;
    Bytes out;
    ASSERT_TRUE(appendFrame(out, Opcode::Text, payload));
    EXPECT_EQ(payload, original);  // the caller's bytes are left alone
    ASSERT_EQ(out.size(), c.maskedHeader + c.size);
    EXPECT_EQ(frameHeaderSize(c.size, true), c.maskedHeader);
    EXPECT_EQ(frameHeaderSize(c.size, false), c.maskedHeader - 4);
    EXPECT_EQ(out[0], 0x81);
    // The mask bit joins the length code: 125 gives 0xFD, 126 gives 0xFE.
    EXPECT_EQ(out[1], 0x80 | c.code);
    std::uint64_t length = c.code;
    if (c.code == 126)
      length = (out[2] << 8) | out[3];
    if (c.code == 127) {
      length = 0;
      for (int i = 2; i < 10; ++i)
        length = (length << 8) | out[i];
    }
    EXPECT_EQ(length, c.size);
    MaskKey key;
    // The key is the last four header bytes: for 126 bytes of payload they are out[4] to out[7],
    // and the body starts at out[8].
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(c.maskedHeader - 4), 4, key.begin());
    Bytes body(out.begin() + static_cast<std::ptrdiff_t>(c.maskedHeader), out.end());
    applyMask(body.data(), body.size(), key);
    EXPECT_EQ(body, original);
  }
}

TEST(WebSocketFrameEncode, KnownMaskedFrameAndFreshKeys) {
  // The masked "Hello" of RFC 6455, section 5.7.
  MaskKey key{0x37, 0xfa, 0x21, 0x3d};
  Bytes out;
  ASSERT_TRUE(appendFrame(out, Opcode::Text, bytes("Hello"), true, true, &key));
  // 'H' gives 0x48 ^ 0x37 = 0x7f; the fifth byte wraps to the first key byte, so 'o' gives 0x6f ^
  // 0x37 = 0x58.
  EXPECT_EQ(out, (Bytes{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));

  Bytes first, second;
  ASSERT_TRUE(appendFrame(first, Opcode::Binary, bytes("same payload")));
  ASSERT_TRUE(appendFrame(second, Opcode::Binary, bytes("same payload")));
  // Twelve payload bytes need only the short header, so the key sits at bytes 2 to 5. Two random
  // keys agree by chance about once in 2^32 runs.
  EXPECT_NE(Bytes(first.begin() + 2, first.begin() + 6),
            Bytes(second.begin() + 2, second.begin() + 6));
  EXPECT_NE(first, second);

  Bytes fragment;
  ASSERT_TRUE(appendFrame(fragment, Opcode::Continuation, bytes("x"), false, false));
  // No FIN and opcode 0 make the first byte 0x00; unmasked, the payload follows the length
  // directly.
  EXPECT_EQ(fragment, (Bytes{0x00, 0x01, 'x'}));
}

TEST(WebSocketFrameDecode, MessagesAndControlFrames) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Seen> expected;
  };
  const Bytes big(70000, 'z');
  // Events are expected in the order they complete, so a ping between fragments precedes its
  // message. The close payload keeps its two status bytes, 0x03 0xE8 = 1000. Its expected text is
  // split into two literals because the hex escape would otherwise take in the 'b' of "bye".
  const std::vector<Case> cases = {
      {"unmasked text",
       {0x81, 0x05, 'H', 'e', 'l', 'l', 'o'},
       {{Kind::Message, Opcode::Text, "Hello", 0, Error::None}}},
      {"masked text (RFC example)",
       {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58},
       {{Kind::Message, Opcode::Text, "Hello", 0, Error::None}}},
      {"fragmented",
       concat({frame(Opcode::Text, bytes("Hel"), false), frame(Opcode::Continuation, bytes("lo"))}),
       {{Kind::Message, Opcode::Text, "Hello", 0, Error::None}}},
      {"three fragments, binary",
       concat({frame(Opcode::Binary, bytes("a"), false),
               frame(Opcode::Continuation, bytes("b"), false),
               frame(Opcode::Continuation, bytes("c"))}),
       {{Kind::Message, Opcode::Binary, "abc", 0, Error::None}}},
      {"control frames inside a fragmented message",
       concat({frame(Opcode::Text, bytes("a"), false), frame(Opcode::Ping, bytes("p1")),
               frame(Opcode::Continuation, bytes("b"), false), frame(Opcode::Pong, bytes("p2")),
               frame(Opcode::Continuation, bytes("c"))}),
       {{Kind::Ping, Opcode::Ping, "p1", 0, Error::None},
        {Kind::Pong, Opcode::Pong, "p2", 0, Error::None},
        {Kind::Message, Opcode::Text, "abc", 0, Error::None}}},
      {"16-bit length",
       frame(Opcode::Binary, Bytes(300, 'q')),
       {{Kind::Message, Opcode::Binary, std::string(300, 'q'), 0, Error::None}}},
      {"64-bit length",
       frame(Opcode::Text, big),
       {{Kind::Message, Opcode::Text, std::string(70000, 'z'), 0, Error::None}}},
      {"masked ping",
       frame(Opcode::Ping, bytes("abc"), true, true),
       {{Kind::Ping, Opcode::Ping, "abc", 0, Error::None}}},
      {"close with status",
       frame(Opcode::Close, Bytes{0x03, 0xE8, 'b', 'y', 'e'}),
       {{Kind::Close, Opcode::Close,
         "\x03\xE8"
         "bye",
         1000, Error::None}}},
      {"empty close", Bytes{0x88, 0x00}, {{Kind::Close, Opcode::Close, "", 0, Error::None}}},
      {"empty text", Bytes{0x81, 0x00}, {{Kind::Message, Opcode::Text, "", 0, Error::None}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeInPieces(c.stream, kRoomy, {c.stream.size()}), c.expected);
    // One byte at a time makes next() return None at every point inside a frame and parse the
    // header anew, which would expose a payload unmasked twice.
    EXPECT_EQ(decodeInPieces(c.stream, kRoomy, {1}), c.expected);
  }
}

TEST(WebSocketFrameDecode, ProtocolErrors) {
  struct Case {
    const char* name;
    Bytes stream;
    Error error;
  };
  // A bad header is enough: 0xC1 & 0x70 leaves 0x40 and 0x91 & 0x70 leaves 0x10, both nonzero,
  // before any payload is looked at.
  const std::vector<Case> cases = {
      {"RSV1", {0xC1, 0x00}, Error::ReservedBits},
      {"RSV3", {0x91, 0x00}, Error::ReservedBits},
      {"opcode 3", {0x83, 0x00}, Error::ReservedOpcode},
      {"opcode 7", {0x87, 0x00}, Error::ReservedOpcode},
      {"opcode 11", {0x8B, 0x00}, Error::ReservedOpcode},
      {"opcode 15", {0x8F, 0x00}, Error::ReservedOpcode},
      {"fragmented ping", {0x09, 0x00}, Error::ControlFragmented},
      {"ping of 126 bytes", {0x89, 0x7E, 0x00, 0x7E}, Error::ControlTooLong},
      {"close of 126 bytes", {0x88, 0x7E}, Error::ControlTooLong},
      {"length top bit", {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}, Error::LengthOverflow},
      {"continuation first", {0x80, 0x01, 'x'}, Error::UnexpectedContinuation},
      {"text inside fragments",
       concat({frame(Opcode::Text, bytes("a"), false), frame(Opcode::Text, bytes("b"))}),
       Error::ExpectedContinuation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {c.stream.size(), std::size_t{1}}) {
      auto seen = decodeInPieces(c.stream, kRoomy, {piece});
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().kind, Kind::Error);
      EXPECT_EQ(seen.back().error, c.error);
      // No size cap is involved in these cases, so none of them maps to 1009.
      EXPECT_EQ(FrameDecoder::closeCodeFor(c.error), 1002);
    }
  }
}

TEST(WebSocketFrameDecode, SizeCapsAtTheBoundary) {
  // The relay's cap: a frame of 1700000 bytes passes, 1700001 does not.
  const DecoderLimits relay{1700000, 1700000};
  // The frame is 10 + 1700000 bytes, fed in 26 pieces; only the last completes it.
  auto exact = decodeInPieces(frame(Opcode::Binary, Bytes(1700000, 1)), relay, {65536});
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].kind, Kind::Message);
  EXPECT_EQ(exact[0].payload.size(), 1700000u);

  // An oversize frame is refused from its header alone: the payload never has to arrive.
  Bytes header = frame(Opcode::Binary, Bytes(1700001, 1));
  header.resize(frameHeaderSize(1700001, false));
  FrameDecoder d(relay);
  d.append(header.data(), header.size());
  FrameDecoder::Event e = d.next();
  EXPECT_EQ(e.kind, Kind::Error);
  EXPECT_EQ(e.error, Error::FrameTooBig);
  EXPECT_EQ(FrameDecoder::closeCodeFor(e.error), 1009);

  // Fragments under the frame cap that add up to more than the message cap.
  const DecoderLimits small{100, 250};
  // Each frame is within 100 bytes, but 100 + 100 + 51 = 251 exceeds 250. The refusal comes at the
  // third header, and the earlier fragments yield no event, hence one entry.
  Bytes fragments = concat({frame(Opcode::Text, Bytes(100, 'a'), false),
                            frame(Opcode::Continuation, Bytes(100, 'b'), false),
                            frame(Opcode::Continuation, Bytes(51, 'c'))});
  auto seen = decodeInPieces(fragments, small, {7});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, Error::MessageTooBig);
  // Exactly at the cap it is one message.
  fragments = concat({frame(Opcode::Text, Bytes(100, 'a'), false),
                      frame(Opcode::Continuation, Bytes(100, 'b'), false),
                      frame(Opcode::Continuation, Bytes(50, 'c'))});
  seen = decodeInPieces(fragments, small, {7});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, Kind::Message);
  EXPECT_EQ(seen[0].payload, std::string(100, 'a') + std::string(100, 'b') + std::string(50, 'c'));
}

TEST(WebSocketFrameDecode, ErrorIsFinal) {
  FrameDecoder d(kRoomy);
  Bytes stream = concat({Bytes{0x83, 0x00}, frame(Opcode::Text, bytes("after"))});
  d.append(stream.data(), stream.size());
  // The valid text frame behind the bad one is already buffered, yet must not come out.
  EXPECT_EQ(d.next().error, Error::ReservedOpcode);
  FrameDecoder::Event again = d.next();
  EXPECT_EQ(again.kind, Kind::Error);
  EXPECT_EQ(again.error, Error::ReservedOpcode);
}

TEST(WebSocketFrameDecode, AnySplitOfTheStreamGivesTheSameEvents) {
  // A fixed seed repeats the same stream on every run.
  std::mt19937 rng(12345);
  Bytes stream;
  std::vector<Seen> expected;
  for (int i = 0; i < 40; ++i) {
    // About one size in three is 200 to 70199, reaching both extended length forms; the rest are 0
    // to 125.
    std::size_t size = rng() % 3 == 0 ? 200 + rng() % 70000 : rng() % 126;
    Bytes payload(size);
    for (auto& b : payload)
      b = static_cast<std::uint8_t>(rng());
    bool masked = rng() % 2;
    switch (rng() % 4) {
      case 0: {
        // Sizes 0 and 1 give an empty first fragment.
        std::size_t cut = size / 2;
        Bytes a(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes b(payload.begin() + static_cast<std::ptrdiff_t>(cut), payload.end());
        stream = concat({stream, frame(Opcode::Binary, a, false, masked),
                         frame(Opcode::Ping, bytes("x"), true, masked),
                         frame(Opcode::Continuation, b, true, masked)});
        expected.push_back({Kind::Ping, Opcode::Ping, "x", 0, Error::None});
        expected.push_back({Kind::Message, Opcode::Binary, text(payload), 0, Error::None});
        break;
      }
      case 1:
        // A pong over 125 bytes would be refused as ControlTooLong.
        payload.resize(std::min<std::size_t>(size, 125));
        stream = concat({stream, frame(Opcode::Pong, payload, true, masked)});
        expected.push_back({Kind::Pong, Opcode::Pong, text(payload), 0, Error::None});
        break;
      default:
        stream = concat({stream, frame(Opcode::Text, payload, true, masked)});
        expected.push_back({Kind::Message, Opcode::Text, text(payload), 0, Error::None});
    }
  }
  // A closing bad frame shows that everything before it was consumed in step. fail() leaves the
  // event's opcode at its default, Continuation.
  stream = concat({stream, Bytes{0x8B, 0x00}});
  expected.push_back({Kind::Error, Opcode::Continuation, "", 0, Error::ReservedOpcode});

  EXPECT_EQ(decodeInPieces(stream, kRoomy, {stream.size()}), expected);
  EXPECT_EQ(decodeInPieces(stream, kRoomy, {1}), expected);
  EXPECT_EQ(decodeInPieces(stream, kRoomy, {3, 1500, 7, 65536, 2}), expected);

  // Reading straight into the decoder's buffer behaves the same.
  FrameDecoder d(kRoomy);
  std::vector<Seen> seen;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t n = std::min<std::size_t>(1500, stream.size() - at);
    // Always asks for 1500, though the last read may fill less; commitAppend(n) drops the unfilled
    // rest before next() can parse it.
    std::uint8_t* tail = d.prepareAppend(1500);
    std::copy_n(stream.data() + at, n, tail);
    d.commitAppend(n);
    at += n;
    drainInto(d, seen);
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace net
