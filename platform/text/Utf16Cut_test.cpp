/*
 * Tables of short inputs pin down how characters are counted, cut, checked and repaired. The
 * shared constants cover two, three and four-byte characters, so that a mix-up of bytes,
 * characters and UTF-16 units shows up as a wrong result.
 */
#include "platform/text/Utf16Cut.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
// Three bytes but one unit, so a cut measured in bytes would fail the cases that use it.
const std::string kEuro = "\xE2\x82\xAC";
const std::string kEAcute = "\xC3\xA9";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(KeepNewestUtf16Units, CutsOnCharacterBoundaries) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "bc"},
      {"abc", 0, ""},
      {kEAcute + "ab", 3, kEAcute + "ab"},
      {kEAcute + "ab", 2, "ab"},
      {kEuro + "ab", 2, "ab"},
      {"a" + kEuro + "b", 2, kEuro + "b"},
      {kEmoji + "ab", 4, kEmoji + "ab"},
      {kEmoji + "ab", 3, "ab"},  // cutting one unit would split the pair
      {"a" + kEmoji, 2, kEmoji},
      {"a" + kEmoji, 1, ""},
      {"", 5, ""},
      {"\xFF"
       "ab",
       2, "ab"},  // a stray byte counts one unit
  };
  for (const Case& c : cases)
    EXPECT_EQ(keepNewestUtf16Units(c.in, c.max), c.out) << c.in << " / " << c.max;
}

TEST(Utf16Length, CountsSurrogatePairsTwice) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("ab"), 2u);
  EXPECT_EQ(utf16Length(kEAcute + kEuro), 2u);
  EXPECT_EQ(utf16Length(kEmoji), 2u);
  // One unit for each letter and two for the emoji, from six bytes.
  EXPECT_EQ(utf16Length("a" + kEmoji + "b"), 4u);
}

TEST(IsValidUtf8, RejectsEveryIllFormedKind) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain" + kEAcute + kEuro + kEmoji));
  // In order: a lone continuation byte, overlong forms of two and three bytes, a surrogate, a
  // value above U+10FFFF, a lead byte past F4, a truncated sequence, and a byte that UTF-8 never
  // uses.
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
  }
}

TEST(LossyUtf8, ReplacesIllFormedPartsAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc" + kEmoji, "abc" + kEmoji},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"a\xE2\x82"
       "b",
       "a" + kReplacement + "b"},                 // truncated sequence: one replacement
      {"a\xE2\x82", "a" + kReplacement},          // truncated at the end
      {"\xC0\xAF", kReplacement + kReplacement},  // overlong: each byte
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
      {"x\x80\x80y", "x" + kReplacement + kReplacement + "y"},
  };
  for (const Case& c : cases) {
    const std::string got = lossyUtf8(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // Repaired text has to pass the strict check too, whatever the table expects.
    EXPECT_TRUE(isValidUtf8(got));
  }
}

}  // namespace
}  // namespace platform::text
