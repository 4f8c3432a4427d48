// The fake host's session messages, byte for byte, and its video framing of ffmpeg-made
// streams.
#include "tests/peers/fakehost/HostMessages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace halvane::test {
namespace {

using namespace hostmsg;

// Lets the expected units in the case table be written as text; no terminating zero is added.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The top byte is widened before its shift because a uint8_t promotes to a signed int, and a value
// of 0x80 or more moved up 24 bits would land in the sign bit. The lower shifts fit in an int. The
// caller must make sure that at + 3 lies inside b.
std::uint32_t le32At(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32At(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Comes back empty both when HALVANE_FIXTURES is unset and when the file cannot be opened, so a
// test has to check for emptiness before it uses the stream.
Bytes fixture(const std::string& name) {
  const char* dir = std::getenv("HALVANE_FIXTURES");
  if (!dir)
    return {};
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostMessagesTest, EachMessageIsItsTypeByteThenTheUnitsTheViewerReads) {
  struct Case {
    const char* what;
    HostMessage message;
    std::vector<Bytes> units;
  } cases[] = {
      {"chat text", chatText("hi"), {{11}, {0, 0, 0, 0, 0, 0, 0, 3}, {'h', 'i', 0}}},
      {"chat unterminated", chatText("hi", false), {{11}, {0, 0, 0, 0, 0, 0, 0, 2}, {'h', 'i'}}},
      {"chat typing", chatCode(-5), {{11}, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB}}},
      {"resolution",
       resolutionChange(1920, 1080, 1),
       {{17}, {0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38, 0, 0, 0, 1}}},
      {"monitor switch", monitorText(18, "1||1"), {{18}, {0, 0, 0, 4}, bytes("1||1")}},
      {"monitor text lies", monitorText(20, "ab", 9), {{20}, {0, 0, 0, 9}, bytes("ab")}},
      {"copied files", copiedFiles({"/a", "/b"}), {{36}, {5, 0, 0, 0}, bytes("/a\n/b")}},
      {"cursor 16",
       cursorImage(CursorHeader::Short16, 0x0102, 3, {9, 9, 9}),
       {{59}, {0, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, {9, 9, 9}}},
      {"cursor 20",
       cursorImage(CursorHeader::Long20, 1, 2, {9, 9}),
       {{59}, {0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, {9, 9}}},
      {"session alive", sessionAlive(), {{60}, {0, 0}}},
      {"sound", soundData({7, 8}), {{65}, {0, 0, 0, 0, 2, 0, 0, 0}, {7, 8}}},
      {"print", printGivenFile(), {{67}}},
      {"disabled", hostDisabled(), {{70}}},
      {"clipboard in pieces",
       clipboardText(4003, bytes("abcde"), 2),
       {{111}, {0xA3, 0x0F, 0, 0}, {5, 0, 0, 0}, bytes("abc"), bytes("de")}},
      {"clipboard without code",
       clipboardText(std::nullopt, bytes("x")),
       {{111}, {1, 0, 0, 0}, {'x'}}},
      {"blank on", blankScreen(true), {{119}}},
      {"blank off", blankScreen(false), {{115}}},
      {"paste path", dragFilePath("/p"), {{120}, {2, 0, 0, 0}, bytes("/p")}},
      {"web id", webImageId("id"), {{131}, {0, 0, 0, 2}, bytes("id")}},
      {"paste", pasteInitiated(), {{168}}},
      {"host info", hostSystemInfo("{}"), {{250}, {0, 0, 0, 2}, bytes("{}")}},
      {"root", rootUserAnswer(1), {{251}, {1}}},
      {"unknown", raw(5), {{5}}},
  };
  // Comparing the unit lists, not the joined bytes, also pins where one unit ends and the next
  // begins, which matters over the relay. The row's label tells which message failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.message.units, c.units) << c.what;
  // Checked on the joined bytes: the type byte and eight little-endian 32-bit values make 1 + 8 *
  // 4 = 33 bytes. The -1 shows up as four 0xFF bytes and the final 2 as 2, 0, 0, 0.
  EXPECT_EQ(audioFormat({1, -1, 0, 0, 0, 0, 0, 2}).joined(),
            (Bytes{62, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                   0,  0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 2, 0, 0, 0}));
}

// Two small access units: parameter sets and a key slice, then a second slice.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
// 23 bytes: both parameter sets follow four-byte start codes and the slice a three-byte one, so
// the framing code meets both lengths. The low five bits of the NAL header bytes 0x67, 0x68 and
// 0x65 give types 7, 8 and 5.
Bytes keyUnit() {
  Bytes b = {0, 0, 0, 1};
  b.insert(b.end(), kSps.begin(), kSps.end());
  b.insert(b.end(), {0, 0, 0, 1});
  b.insert(b.end(), kPps.begin(), kPps.end());
  b.insert(b.end(), {0, 0, 1, 0x65, 0x88, 0x84, 0x21});
  return b;
}
// Seven bytes holding a single NAL unit of type 1 (0x41 & 0x1f), with no parameter sets.
Bytes nextUnit() {
  return {0, 0, 1, 0x41, 0x9A, 0x21, 0x6C};
}

TEST(HostMessagesTest, Type64HeaderIsLittleEndianAndPacketsAreAccessUnits) {
  FrameOverrides twoPieces;
  twoPieces.bodyPieces = 2;
  const HostMessage m = videoFrame(FrameForm::Type64, {{keyUnit(), 0}, {nextUnit(), 0}}, twoPieces);
  // Type byte, header and the body in two pieces. The assertion stops the test here, before the
  // indexing below could run past the list.
  ASSERT_EQ(m.units.size(), 4u);
  EXPECT_EQ(m.units[0], Bytes{64});
  const Bytes& h = m.units[1];
  ASSERT_EQ(h.size(), 48u);
  // 23 + 7 = 30 bytes. The header has the packet count at 0, this total at 4 and the packet sizes
  // from 8 on; ten four-byte sizes fill it up to 48.
  const auto total = static_cast<std::uint32_t>(keyUnit().size() + nextUnit().size());
  EXPECT_EQ(le32At(h, 0), 2u);
  EXPECT_EQ(le32At(h, 4), total);
  EXPECT_EQ(le32At(h, 8), keyUnit().size());
  EXPECT_EQ(le32At(h, 12), nextUnit().size());
  // The slot of a third packet that does not exist stays zero.
  EXPECT_EQ(le32At(h, 16), 0u);
  // The pieces are joined before comparing, so the test does not depend on where the body is cut.
  Bytes body = m.units[2];
  body.insert(body.end(), m.units[3].begin(), m.units[3].end());
  Bytes want = keyUnit();
  const Bytes second = nextUnit();
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(body, want);
}

TEST(HostMessagesTest, Type63HeaderIsBigEndianAndPacketsCarryTheirTimeStamp) {
  // Eight different bytes, so that a swapped byte order cannot go unnoticed. The packet header
  // stores them lowest first, although the sizes in the frame header are big-endian.
  const std::int64_t stamp = 0x0102030405060708;
  const HostMessage m = videoFrame(FrameForm::Type63, {{nextUnit(), stamp}});
  ASSERT_EQ(m.units.size(), 3u);
  EXPECT_EQ(m.units[0], Bytes{63});
  const Bytes& h = m.units[1];
  // 48 + 7 = 55: a packet's size includes its own header. With a single packet the body length at
  // 4 and the first size at 8 are the same number.
  const auto packet = static_cast<std::uint32_t>(48 + nextUnit().size());
  EXPECT_EQ(le32At(h, 0), 1u) << "the packet count is little-endian in both forms";
  EXPECT_EQ(be32At(h, 4), packet);
  EXPECT_EQ(be32At(h, 8), packet);
  const Bytes& body = m.units[2];
  ASSERT_EQ(body.size(), packet);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // After the eight bytes of the time stamp, the other 40 bytes of the packet header are zero.
  EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 48), Bytes(40, 0));
  EXPECT_EQ(Bytes(body.begin() + 48, body.end()), nextUnit());
}

TEST(HostMessagesTest, LegacyHeaderHoldsTheParameterSetsAndBodyIsLengthPrefixed) {
  const HostMessage m = videoFrame(FrameForm::Legacy, {{keyUnit(), 1234}});
  ASSERT_EQ(m.units.size(), 3u);
  EXPECT_EQ(m.units[0], Bytes{64});
  const Bytes& h = m.units[1];
  ASSERT_EQ(h.size(), 144u);
  EXPECT_EQ(le32At(h, 0), 1u);
  // Parameter sets are stored without start codes, each followed at a fixed offset by its length:
  // the first at 4 with its length at 60, the second at 64 with its length at 88.
  EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 8), kSps);
  EXPECT_EQ(le32At(h, 60), 4u);
  EXPECT_EQ(Bytes(h.begin() + 64, h.begin() + 68), kPps);
  EXPECT_EQ(le32At(h, 88), 4u);
  EXPECT_EQ(le32At(h, 92), 1u);
  const Bytes slice = {0x65, 0x88, 0x84, 0x21};
  // Only the slice is left in the body, its three-byte start code replaced by a four-byte
  // big-endian length. That makes 4 + 4 = 8 bytes, the value read at both 96 and 136 for this one
  // packet.
  Bytes want = {0, 0, 0, 4};
  want.insert(want.end(), slice.begin(), slice.end());
  EXPECT_EQ(le32At(h, 96), want.size());
  EXPECT_EQ(le32At(h, 136), want.size());
  EXPECT_EQ(le32At(h, 140), 1234u);
  EXPECT_EQ(m.units[2], want);

  const HostMessage plain = videoFrame(FrameForm::Legacy, {{nextUnit(), 0}});
  EXPECT_EQ(le32At(plain.units[1], 0), 0u) << "no parameter sets: no key-frame flag";
}

TEST(HostMessagesTest, OverridesMakeMalformedHeaders) {
  FrameOverrides lies;
  // One more than the ten packets a frame message may hold, while the body length of 99
  // contradicts the seven bytes really sent.
  lies.packetCount = 11;
  lies.bodyLength = 99;
  const HostMessage m = videoFrame(FrameForm::Type64, {{nextUnit(), 0}}, lies);
  EXPECT_EQ(le32At(m.units[1], 0), 11u);
  EXPECT_EQ(le32At(m.units[1], 4), 99u);
  EXPECT_EQ(m.units[2], nextUnit()) << "the body itself is unchanged";
}

TEST(HostMessagesTest, SplitsAnFfmpegStreamIntoItsPictures) {
  const Bytes stream = fixture("baseline_320x240.h264");
  ASSERT_FALSE(stream.empty()) << "fixture missing";
  const auto units = splitAccessUnits(stream);
  // Half a second at 30 pictures per second.
  ASSERT_EQ(units.size(), 15u);
  Bytes joined;
  for (const Bytes& u : units) {
    // Has to hold before the start code check, which may read u[3].
    ASSERT_GE(u.size(), 4u);
    EXPECT_TRUE((u[0] == 0 && u[1] == 0 && u[2] == 1) ||
                (u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1));
    joined.insert(joined.end(), u.begin(), u.end());
  }
  // Equality with the input shows that splitting loses, adds and reorders no bytes.
  EXPECT_EQ(joined, stream);
  // The stream opens with its sequence parameter set, in the first unit.
  const std::size_t code = units[0][2] == 1 ? 3 : 4;
  // The NAL header byte comes right after a start code of three or four bytes; its low five bits
  // are the type, 7 for a sequence parameter set.
  EXPECT_EQ(units[0][code] & 0x1f, 7);

  const auto messages = videoMessages(stream, FrameForm::Type64, 4);
  ASSERT_EQ(messages.size(), 4u);  // 4 + 4 + 4 + 3
  EXPECT_EQ(le32At(messages[0].units[1], 0), 4u);
  EXPECT_EQ(le32At(messages[3].units[1], 0), 3u);
}

}  // namespace
}  // namespace halvane::test
