/*
 * Two ways of walking UTF-8 sit side by side. Counting and cutting go by the lead byte alone to
 * find where a character ends, so they take any bytes without checking them. Validation and repair
 * step through validUtf8SequenceAt, which checks every byte of a sequence. utf16Length and
 * keepNewestUtf16Units must keep the same stepping, since callers compare a length from one with a
 * limit they give the other.
 */
#include "platform/text/Utf16Cut.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::text {

namespace {

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 1;
}

// How many bytes of an ill-formed start belong to one replacement: the lead byte and
// the continuation bytes that could still have completed it (the "maximal subpart").
std::size_t illFormedLength(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t want = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    want = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    want = 3;
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would make a
    // surrogate. Such a byte is left out: ED A0 80 gives 1, and lossyUtf8 then meets A0 and 80 as
    // parts of their own.
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    want = 4;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 1;
  }
  // The lead byte is counted whatever follows, so lossyUtf8 moves forward at each bad part.
  std::size_t k = 1;
  if (k < n && k < want && p[k] >= lo && p[k] <= hi) {
    ++k;
    while (k < n && k < want && (p[k] & 0xC0) == 0x80)
      ++k;
  }
  return k;
}

}  // namespace

std::size_t validUtf8SequenceAt(std::string_view bytes, char32_t* codePoint) {
  if (bytes.empty())
    return 0;
  const auto c = static_cast<unsigned char>(bytes[0]);
  if (c < 0x80) {
    if (codePoint)
      *codePoint = c;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < len)
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[k]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone doesn't rule these out: E0 80 AF decodes to 2F, below the 800 that three
  // bytes must reach, ED A0 80 to D800, and F4 90 80 80 to 110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  if (codePoint)
    *codePoint = static_cast<char32_t>(cp);
  return len;
}

std::string keepNewestUtf16Units(std::string_view utf8, std::size_t maxUnits) {
  // Character starts and their UTF-16 sizes, walking forward so that sequence
  // boundaries are found from their lead bytes.
  std::size_t total = 0;
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // (byte offset, units)
  chars.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len =
        std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    // Four bytes encode a code point above U+FFFF, a surrogate pair in UTF-16. A four-byte lead
    // cut short by the end of the text has a smaller len and counts 1.
    const std::size_t units = len == 4 ? 2 : 1;
    chars.emplace_back(i, units);
    total += units;
    i += len;
  }
  if (total <= maxUnits)
    return std::string(utf8);
  std::size_t first = 0;
  // Whole characters go from the front until the rest fits: an emoji and "ab" make 4 units, so a
  // limit of 3 drops the emoji and leaves 2.
  while (first < chars.size() && total > maxUnits)
    total -= chars[first++].second;
  return first < chars.size() ? std::string(utf8.substr(chars[first].first)) : std::string();
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len =
        std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    total += len == 4 ? 2 : 1;
    i += len;
  }
  return total;
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = validUtf8SequenceAt(bytes.substr(i));
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t len = validUtf8SequenceAt(bytes.substr(i));
    if (len > 0) {
      i += len;
      continue;
    }
    // The valid bytes since the last replacement are copied in one piece before the bad part is
    // skipped.
    out.append(bytes.substr(runStart, i - runStart));
    out.append("\xEF\xBF\xBD");
    i += illFormedLength(p + i, n - i);
    runStart = i;
  }
  out.append(bytes.substr(runStart));
  return out;
}

}  // namespace platform::text
