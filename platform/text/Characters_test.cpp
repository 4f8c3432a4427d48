/*
 * Checks counting and cutting by visible character, and cutting by UTF-16 length, on tables of
 * texts written as UTF-8 bytes. One table of rows drives the count, both halves of the cut and the
 * list of pieces, so that these have to agree with one another on valid and broken text alike.
 * Texts held as QString and the UTF-16 cut have tables of their own.
 */
#include "platform/text/Characters.h"

#include <gtest/gtest.h>

#include <QString>

namespace platform::text {
namespace {

std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += s;
  return out;
}

// One code point, where kCombiningE is two code points that look the same; both must count as one
// character.
const std::string kEAcute = "\xC3\xA9";
const std::string kCombiningE = "e\xCC\x81";  // e + combining acute
const std::string kEuro = "\xE2\x82\xAC";
const std::string kGrin = "\xF0\x9F\x98\x80";
const std::string kFamily =  // man, woman, girl joined by zero-width joiners
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kThumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone
// A flag is a pair of regional indicators. Two flags in a row are four of them and have to be
// paired from the left.
const std::string kFlagFr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kFlagDe = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
// Three characters of three bytes each, so the first two end at byte 6.
const std::string kCjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";
const std::string kHangulJamo = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";  // one syllable
// Four letters of two bytes each, so the first three end at byte 6.
const std::string kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
const std::string kFF = "\xFF";
const std::string k80 = "\x80";
// Two bytes that would spell a slash in a longer form than UTF-8 allows, so each counts as a
// character of its own.
const std::string kOverlongSlash = "\xC0\xAF";

struct Row {
  const char* name;
  std::string text;
  std::size_t count;  // characters as seen
  std::size_t n;      // where to cut
  std::string first;  // the first n characters
  std::string after;  // the bytes after them
};

// Joined strings such as "\xAF" + std::string("a") are needed because a hexadecimal escape runs on
// over following digits, and a is one. In the multi-byte topic, four characters take 2 + 1 + 3 + 4
// = 10 bytes. The encoded surrogate is not valid UTF-8, so its three bytes count as three.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"ASCII", "abcdefgh", 8, 4, "abcd", "efgh"},
      {"shorter than the cut", "abc", 3, 4, "abc", ""},
      {"count beyond the end", "ab", 2, 100, "ab", ""},
      {"empty", "", 0, 4, "", ""},
      {"count 0", "abc", 3, 0, "", "abc"},
      {"two-byte letters", kEAcute + "t" + kEAcute + "s", 4, 2, kEAcute + "t", kEAcute + "s"},
      {"twelve accented letters", repeated(kEAcute, 12), 12, 12, repeated(kEAcute, 12), ""},
      {"a combining accent joins its letter", kCombiningE + "abcd", 5, 2, kCombiningE + "a", "bcd"},
      {"fifty letters with accents", repeated(kCombiningE, 50), 50, 49, repeated(kCombiningE, 49),
       kCombiningE},
      {"a flag", kFlagFr + "xyz", 4, 2, kFlagFr + "x", "yz"},
      {"a flag, then four", kFlagFr + "abcde", 6, 4, kFlagFr + "abc", "de"},
      {"two flags side by side", kFlagFr + kFlagDe, 2, 1, kFlagFr, kFlagDe},
      {"an emoji joined by zero-width joiners", kFamily + "a", 2, 1, kFamily, "a"},
      {"an emoji with a skin tone", kThumb + "ab", 3, 1, kThumb, "ab"},
      {"CJK", kCjk, 3, 2, kCjk.substr(0, 6), kCjk.substr(6)},
      {"a Hangul syllable of three jamo", kHangulJamo + "a", 2, 1, kHangulJamo, "a"},
      {"right-to-left letters", kHebrew, 4, 3, kHebrew.substr(0, 6), kHebrew.substr(6)},
      {"multi-byte topic", kEAcute + "t" + kEuro + kGrin + "key", 7, 4,
       kEAcute + "t" + kEuro + kGrin, "key"},
      // Bytes that are not UTF-8: each one a character, cut on the text's own bytes.
      {"five 0xFF bytes", std::string(5, '\xFF'), 5, 4, std::string(4, '\xFF'), "\xFF"},
      {"a cut sequence at the end", "abcd\xE2\x82", 6, 4, "abcd", "\xE2\x82"},
      {"invalid before a valid sequence", kFF + kEAcute + k80 + "ab", 5, 4,
       kFF + kEAcute + k80 + "a", "b"},
      {"an overlong form", kOverlongSlash + "a", 3, 1, "\xC0", "\xAF" + std::string("a")},
      {"an encoded surrogate", "\xED\xA0\x80", 3, 2, "\xED\xA0", "\x80"},
  };
  return table;
}

TEST(Characters, CountAndCutWhatAPersonSees) {
  for (const Row& r : rows()) {
    EXPECT_EQ(graphemeCount(r.text), r.count) << r.name;
    EXPECT_EQ(firstGraphemes(r.text, r.n), r.first) << r.name;
    EXPECT_EQ(afterFirstGraphemes(r.text, r.n), r.after) << r.name;
    const auto pieces = graphemes(r.text);
    EXPECT_EQ(pieces.size(), r.count) << r.name;
    std::string joined;
    for (const auto piece : pieces) {
      // An empty piece would leave the joined text right and only spoil the count.
      EXPECT_FALSE(piece.empty()) << r.name;
      joined += piece;
    }
    // Comparing bytes shows that a broken byte comes back as itself and not as the replacement
    // mark.
    EXPECT_EQ(joined, r.text) << r.name;
  }
}

TEST(Characters, CountsTextHeldByControls) {
  struct Case {
    QString text;
    std::size_t count;
  } cases[] = {
      {QString(), 0},
      {QStringLiteral("abc"), 3},
      {QString::fromStdString(repeated(kCombiningE, 5)), 5},
      {QString::fromStdString(kFamily), 1},
      {QString::fromStdString(kFlagFr + kFlagFr), 2},
      {QString::fromStdString(kHebrew), 4},
      {QString(QChar(0xD800)), 1},                        // lone high surrogate
      {QString(QChar(0xDC00)) + QStringLiteral("a"), 2},  // lone low surrogate
  };
  for (const Case& c : cases)
    EXPECT_EQ(graphemeCount(c.text), c.count) << c.text.toStdString();
  // A bare literal must pick the const char* overload; without it the call would be ambiguous
  // between the other two.
  EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);
}

// A character that doesn't fit is left out whole, even if a unit stays unused: 14 letters and an
// emoji need 16, so a limit of 15 keeps just the 14.
TEST(FirstUtf16Units, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string first;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"", 5, ""},
      {std::string(16, 'x'), 15, std::string(15, 'x')},
      {kEAcute + kEuro + "a", 2, kEAcute + kEuro},  // one unit each
      {"a" + kGrin, 3, "a" + kGrin},                // a surrogate pair is two
      {"a" + kGrin, 2, "a"},                        // and is kept or dropped whole
      {std::string(14, 'x') + kGrin, 15, std::string(14, 'x')},
      {"\xFF"
       "ab",
       2,
       "\xFF"
       "a"},  // a stray byte is one
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstUtf16Units(c.text, c.max), c.first) << c.text << " / " << c.max;
}

}  // namespace
}  // namespace platform::text
