#include "session/engine/util/HLVUtf8.h"

#include <cstdint>

namespace session {

bool isValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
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
      return false;
    }
    if (n - i < len)
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace session

namespace session {

std::string replacingInvalidUtf8(const std::string& s) {
  if (isValidUtf8(s))
    return s;
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n + 16);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Number of continuation bytes and the range the first of them must fall in; the
    // narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (c == 0xED) {
      need = 2, hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      need = 2;
    } else if (c == 0xF0) {
      need = 3, lo = 0x90;
    } else if (c == 0xF4) {
      need = 3, hi = 0x8F;
    } else if (c >= 0xF1 && c <= 0xF3) {
      need = 3;
    } else {
      out += kReplacement;  // a byte that never starts a character
      ++i;
      continue;
    }
    std::size_t got = 0;
    while (got < need && i + 1 + got < n) {
      const unsigned char next = p[i + 1 + got];
      if (next < lo || next > hi)
        break;
      ++got;
      lo = 0x80, hi = 0xBF;
    }
    if (got == need) {
      out.append(s, i, need + 1);
    } else {
      out += kReplacement;  // the byte that broke the sequence starts the next round
    }
    i += 1 + got;
  }
  return out;
}

}  // namespace session
