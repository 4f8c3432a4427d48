/*
 * Counts and cuts UTF-8 text by grapheme cluster or by UTF-16 length. Qt finds the cluster
 * boundaries in a UTF-16 copy, and decode's table leads each boundary back to a byte offset, so
 * the cuts are made on the caller's own bytes. firstUtf16Units needs no copy and adds up widths as
 * it goes.
 */
#include "platform/text/Characters.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cstdint>

#include "platform/text/Utf16Cut.h"

namespace platform::text {

namespace {

// The text as UTF-16 for the boundary finder, with the byte offset each unit came from
// (one more entry for the end). A byte that starts no valid sequence becomes U+FFFD.
struct Decoded {
  QString text;
  std::vector<std::size_t> byteOf;
};

Decoded decode(std::string_view utf8) {
  Decoded d;
  // No sequence gives more units than it has bytes, so this is enough.
  d.text.reserve(static_cast<qsizetype>(utf8.size()));
  d.byteOf.reserve(utf8.size() + 1);
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t len = validUtf8SequenceAt(utf8.substr(i), &cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    if (QChar::requiresSurrogates(cp)) {
      d.text.append(QChar(QChar::highSurrogate(cp)));
      d.text.append(QChar(QChar::lowSurrogate(cp)));
      // Both halves point at the start of the sequence. For "a", a two-byte letter and an emoji,
      // byteOf is 0, 1, 3, 3, 7.
      d.byteOf.push_back(i);
      d.byteOf.push_back(i);
    } else {
      d.text.append(QChar(static_cast<char16_t>(cp)));
      d.byteOf.push_back(i);
    }
    i += len;
  }
  d.byteOf.push_back(utf8.size());
  return d;
}

// The byte offset after the first n characters.
std::size_t endOfFirst(std::string_view utf8, std::size_t n) {
  if (n == 0 || utf8.empty())
    return 0;
  const Decoded d = decode(utf8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, d.text);
  // Stays at the last boundary found, so an n beyond the end gives the whole text.
  qsizetype end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0)
      break;
    end = next;
  }
  return d.byteOf[static_cast<std::size_t>(end)];
}

}  // namespace

// The pieces are views into utf8 and are valid only as long as its bytes are.
std::vector<std::string_view> graphemes(std::string_view utf8) {
  std::vector<std::string_view> out;
  if (utf8.empty())
    return out;
  const Decoded d = decode(utf8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, d.text);
  std::size_t start = 0;
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    const std::size_t end = d.byteOf[static_cast<std::size_t>(next)];
    if (end > start)
      out.push_back(utf8.substr(start, end - start));
    start = end;
  }
  return out;
}

std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty())
    return 0;
  return graphemeCount(decode(utf8).text);
}

std::size_t graphemeCount(const QString& text) {
  if (text.isEmpty())
    return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t count = 0;
  // The finder starts at 0 and each boundary it reaches ends one character: "abc" gives 1, 2, 3,
  // then -1.
  while (finder.toNextBoundary() >= 0)
    ++count;
  return count;
}

std::string firstGraphemes(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(0, endOfFirst(utf8, n)));
}

std::string afterFirstGraphemes(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(endOfFirst(utf8, n)));
}

std::string firstUtf16Units(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    std::size_t len = validUtf8SequenceAt(utf8.substr(i), &cp);
    if (len == 0)
      len = 1;
    // Four-byte sequences are the ones outside the Basic Multilingual Plane. With maxUnits 2, "a"
    // and an emoji stop at "a", since 1 + 2 is over.
    const std::size_t width = len == 4 ? 2 : 1;
    if (units + width > maxUnits)
      break;
    units += width;
    i += len;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace platform::text
