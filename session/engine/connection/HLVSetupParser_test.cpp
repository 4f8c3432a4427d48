/*
 * Checks the set-up parser on literal inputs, first each conversion alone, then SetupReader and
 * whole set-up streams served from memory by HLVBufferSocketReader. The helpers bytes, u32 and
 * concat assemble those streams in wire order. Many cases sit right at a limit or on malformed
 * input, so a changed bound or a changed read order shows up as a different value or a different
 * count of accepted units.
 */
#include "session/engine/connection/HLVSetupParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/engine/connection/HLVBufferSocketReader.h"

namespace session::setup {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Encodes with the parser's own writeBigEndian32, so the stream tests depend on it and
// readBigEndian32 agreeing on byte order.
std::vector<std::uint8_t> u32(std::uint32_t v) {
  std::vector<std::uint8_t> out(4);
  writeBigEndian32(out.data(), v);
  return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SetupParser, VersionTexts) {
  struct Case {
    std::string text;
    std::optional<ProtocolVersion> expected;
  } cases[] = {
      {"RFB 008.025\n", ProtocolVersion{8, 25}},
      {"RFB 007.024\n", ProtocolVersion{7, 24}},
      {"RFB 008.999\n", ProtocolVersion{8, 999}},
      {"RFB 008.000\n", std::nullopt},  // minor outside 1..999
      {"RFB 008.-01\n", std::nullopt},
      {"XYZ 008.025\n", std::nullopt},
      {"RFB 8x025000\n", std::nullopt},
      {"", std::nullopt},
      {std::string(12, '\0'), std::nullopt},
  };
  // The refused texts fail at different points: "XYZ" matches nothing, "8x" stops after the major
  // because a dot is expected, and "-01" converts but falls below minor 1.
  for (const auto& c : cases) {
    const auto b = bytes(c.text);
    EXPECT_EQ(parseProtocolVersion(b.data(), b.size()), c.expected) << c.text;
  }
}

TEST(SetupParser, VersionTextIsTwelveZeroPaddedBytes) {
  const auto t = formatProtocolVersion(8, 39);
  EXPECT_EQ(std::string(t.begin(), t.end()), "RFB 008.039\n");
  const auto u = formatProtocolVersion(7, 5);
  EXPECT_EQ(std::string(u.begin(), u.end()), "RFB 007.005\n");
}

// Covers both sides of the accepted minor for majors 7 and 8. 8.10 and 7.10 show that the rule for
// the major overrides the one for minors 9 and 10, which 6.9 and 6.10 still reach.
TEST(SetupParser, UpdateRequiredRules) {
  struct Case {
    int major, minor, expected;
  } cases[] = {
      {8, 25, 0}, {8, 24, 2}, {8, 26, 3}, {8, 10, 2}, {7, 10, 2}, {7, 24, 0},
      {7, 23, 2}, {7, 25, 3}, {6, 9, 1},  {6, 10, 1}, {4, 30, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateRequiredFor({c.major, c.minor}), c.expected) << c.major << "." << c.minor;
  }
}

TEST(SetupParser, KeyAnswer) {
  // A challenge of 3 moves each character three code points up; the rest stays zero.
  const auto a = encodeHostKey(keyCharacters("abcde"), 3);
  // The eleven elements not listed are zero-initialized, so comparing whole arrays also checks the
  // padding.
  const std::array<std::uint8_t, 16> expected = {'d', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(a, expected);
  // 256 wraps to the characters themselves.
  const auto b = encodeHostKey(keyCharacters("key"), 256);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "key");
  EXPECT_EQ(b[3], 0);
  // Only the low byte of a 16-bit character code plus the challenge is sent.
  const auto c = encodeHostKey(keyCharacters("\xc3\xa9\xe2\x82\xac"), 1);  // U+00E9, U+20AC
  EXPECT_EQ(c[0], 0xEA);
  EXPECT_EQ(c[1], 0xAD);
  // A longer key fills all sixteen bytes and no more.
  const auto d = encodeHostKey(keyCharacters(std::string(20, 'A')), 0);
  for (auto byte : d)
    EXPECT_EQ(byte, 'A');
}

TEST(SetupParser, KeyCharactersAreUtf16CodeUnits) {
  EXPECT_EQ(keyCharacters("ab"), u"ab");
  EXPECT_EQ(keyCharacters("\xc3\xa9\xe2\x82\xac"), u"\u00e9\u20ac");
  // A character outside the basic plane is two code units, and counts as two.
  EXPECT_EQ(keyCharacters("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  // Malformed input never stops the conversion.
  EXPECT_EQ(keyCharacters("a\xff\xc3"), std::u16string({u'a', 0xFFFD, 0xFFFD}));
  // These three bytes would decode to the surrogate 0xD800. The lead byte is replaced alone, then
  // each continuation byte fails by itself, hence three replacements.
  EXPECT_EQ(keyCharacters("\xed\xa0\x80"), std::u16string({0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(SetupParser, AuthResults) {
  EXPECT_EQ(mapAuthResult(0), 0);
  EXPECT_EQ(mapAuthResult(1), 1);
  EXPECT_EQ(mapAuthResult(2), 2);
  EXPECT_EQ(mapAuthResult(3), 3);
  // 4 is the first value past the known results, so it pins the boundary of the mapping.
  EXPECT_EQ(mapAuthResult(4), 5);
  EXPECT_EQ(mapAuthResult(7), 5);
  EXPECT_EQ(mapAuthResult(0xFFFFFFFF), 5);
}

TEST(SetupParser, MonitorTexts) {
  const auto two = parseMonitorText("2||1||1920*1080*0||1920*1080,1280*720");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->numberOfMonitors, 2);
  EXPECT_EQ(two->currentMonitor, 1);
  EXPECT_EQ(two->width, 1920u);
  EXPECT_EQ(two->height, 1080u);
  // Compares an optional with 0, so it holds only if delta was present in the text; the next case
  // leaves it out and expects it unset.
  EXPECT_EQ(two->delta, 0);
  EXPECT_EQ(two->resolutions, "1920*1080,1280*720");

  const auto noDelta = parseMonitorText("1||1||1440*900||");
  ASSERT_TRUE(noDelta);
  EXPECT_FALSE(noDelta->delta);

  // Fewer fields than expected read as empty.
  const auto shortText = parseMonitorText("1");
  ASSERT_TRUE(shortText);
  EXPECT_EQ(shortText->width, 0u);
  EXPECT_EQ(shortText->resolutions, "");
  ASSERT_TRUE(parseMonitorText(""));

  EXPECT_FALSE(parseMonitorText("100000||1||1920*1080||"));
  EXPECT_FALSE(parseMonitorText("-1||1||1920*1080||"));
  // The shown index saturates to 2147483647, still above kMaxMonitorCount, so it is refused like
  // the plain out-of-range counts.
  EXPECT_FALSE(parseMonitorText("2||99999999999||1920*1080||"));
  // Dimensions never wrap to negative values.
  const auto negative = parseMonitorText("1||1||-5*99999999999||");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->width, 0u);
  // The height saturates at the int maximum, while the negative width is raised to 0.
  EXPECT_EQ(negative->height, 2147483647u);
}

TEST(SetupParser, HostTextEndsAtFirstZero) {
  const std::uint8_t raw[] = {'S', 't', 0, 'x'};
  EXPECT_EQ(hostText(raw, sizeof raw), "St");
  // With a size of 1 the zero lies outside the range, so the text ends at the given size.
  EXPECT_EQ(hostText(raw, 1), "S");
}

TEST(SetupParser, ReaderRefusesLengthsAboveTheLimitBeforeReading) {
  HLVBufferSocketReader link(bytes("abc"));
  SetupReader in(link);
  // 1001 is one above the name limit. The unchanged count of 3 remaining bytes proves that the
  // refusal came before any read.
  EXPECT_EQ(in.readText(1001, kMaxDesktopNameLength).status, SetupReader::Status::TooLong);
  EXPECT_EQ(link.remaining(), 3u);
  // A length of 4 is within the limit, but the buffer holds just 3 bytes, so this failure comes
  // from the read itself.
  EXPECT_EQ(in.readText(4, kMaxDesktopNameLength).status, SetupReader::Status::ReadFailed);
}

TEST(SetupParser, WholeSetupStreams) {
  // The monitor text "1||1|" is cut short on purpose: its second field is "1|", which reads as 1,
  // and the missing fields read as empty, so all 5 units are accepted.
  const auto good = concat(
      {bytes("RFB 008.025\n"), u32(3), u32(0), u32(6), bytes("Studio"), u32(5), bytes("1||1|")});
  EXPECT_EQ(parseHostSetupBytes(good.data(), good.size(), true), 5);
  const auto hugeName = concat({bytes("RFB 008.025\n"), u32(3), u32(0), u32(0xFFFFFFFF)});
  // Stops at 3 because the name length is refused after version, challenge and result; the next
  // stream gets its one-letter name through and stops at 4.
  EXPECT_EQ(parseHostSetupBytes(hugeName.data(), hugeName.size(), true), 3);
  const auto hugeMonitor =
      concat({bytes("RFB 008.025\n"), u32(3), u32(0), u32(1), bytes("S"), u32(0x7FFFFFFF)});
  EXPECT_EQ(parseHostSetupBytes(hugeMonitor.data(), hugeMonitor.size(), true), 4);

  std::vector<std::uint8_t> block(24, 0);
  // The resolution header is two words, the length 3 and a second one that is skipped, before the
  // three bytes of "1*1".
  const auto older = concat({bytes("RFB 007.024\n"), u32(9), u32(0), block, u32(2), bytes("PC"),
                             u32(3), u32(0), bytes("1*1")});
  EXPECT_EQ(parseHostSetupBytes(older.data(), older.size(), false), 6);
  const auto hugeResolution = concat(
      {bytes("RFB 007.024\n"), u32(9), u32(0), block, u32(2), bytes("PC"), u32(300000), u32(0)});
  // 300000 is one above kMaxResolutionTextLength, so the run ends after the name, at 5 of 6 units.
  EXPECT_EQ(parseHostSetupBytes(hugeResolution.data(), hugeResolution.size(), false), 5);
}

}  // namespace
}  // namespace session::setup
