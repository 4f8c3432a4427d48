#pragma once
// Loopback addresses for the tests that need a fixed port (the host's LAN port, a relay on
// 443): each such test binds an address of its own, 127.A.B.<host>. "A.B" comes from
// HALVANE_TEST_NET, which scripts/test picks per run, so two runs on one machine use
// different parts of 127/8 (all of which reaches the loopback device) and never compete
// for the same address and port. Unset or malformed, it is "0.0": a test run by hand
// still works.
#include <cstdlib>
#include <string>

namespace halvane::test {

// "A.B" from `value` when it is exactly two decimal octets (0-255), else "0.0". Leading
// zeros are dropped: inet_pton refuses them.
inline std::string testNetFrom(const char* value) {
  const std::string fallback = "0.0";
  if (value == nullptr)
    return fallback;
  std::string out;
  int octets = 0;
  const char* p = value;
  while (true) {
    int n = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3)
        return fallback;
      n = n * 10 + (*p - '0');
    }
    if (digits == 0 || n > 255)
      return fallback;
    out += (octets++ ? "." : "") + std::to_string(n);
    if (*p == '\0')
      break;
    if (*p != '.' || octets == 2)
      return fallback;
    ++p;
  }
  return octets == 2 ? out : fallback;
}

// "127.A.B.<host>" for this run's HALVANE_TEST_NET.
inline std::string testLoopback(int host) {
  return "127." + testNetFrom(std::getenv("HALVANE_TEST_NET")) + "." + std::to_string(host);
}

}  // namespace halvane::test
