#pragma once
// The scanf-style reading that the HTTP status line and WebSocket URLs share, without
// scanf's overflow on long digit runs.
#include <cstddef>
#include <cstring>
#include <string>

namespace net::scan {

inline bool isSpace(char c) {
  return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr;
}

// "%d": white space, an optional sign, at least one digit; pos moves past what was read.
// The value saturates (below 10^9) so that a long run of digits cannot overflow.
inline bool scanInt(const std::string& s, std::size_t& pos, long* value) {
  while (pos < s.size() && isSpace(s[pos]))
    ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
    negative = s[pos++] == '-';
  const std::size_t digits = pos;
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v < 100000000)
      v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == digits)
    return false;
  *value = negative ? -v : v;
  return true;
}

}  // namespace net::scan
