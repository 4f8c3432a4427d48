/*
 * Checks that the network part taken from the environment is either two valid octets or the
 * fallback, and that the address built from it parses as a 127/8 address.
 */
#include "tests/support/TestNet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace halvane::test {
namespace {

TEST(TestNet, TakesTwoOctetsAndFallsBackOnAnythingElse) {
  struct Case {
    const char* value;
    const char* net;
  };
  // "007.010" gives "7.10" because each octet is rebuilt from its number, while "1.0002" falls
  // back at its fourth digit although its value would fit.
  for (const Case& c :
       {Case{nullptr, "0.0"}, Case{"", "0.0"}, Case{"17.203", "17.203"}, Case{"0.0", "0.0"},
        Case{"255.255", "255.255"}, Case{"007.010", "7.10"}, Case{"256.1", "0.0"},
        Case{"1.256", "0.0"}, Case{"1", "0.0"}, Case{"1.2.3", "0.0"}, Case{"1.", "0.0"},
        Case{".1", "0.0"}, Case{"1..2", "0.0"}, Case{"1.2 ", "0.0"}, Case{"-1.2", "0.0"},
        Case{"1.0002", "0.0"}, Case{"a.b", "0.0"}}) {
    EXPECT_EQ(testNetFrom(c.value), c.net) << (c.value ? c.value : "(unset)");
  }
}

TEST(TestNet, LoopbackAddressIsOneTheSocketLayerTakes) {
  for (const char* net : {"0.0", "9.040", "bad"}) {
    // Lives for one round, so the variable is restored before the next value is set.
    ScopedEnv env("HALVANE_TEST_NET", net);
    const std::string address = testLoopback(207);
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    EXPECT_EQ(ntohl(parsed.s_addr) >> 24, 127u) << address;
    EXPECT_EQ(ntohl(parsed.s_addr) & 0xff, 207u) << address;
  }
  ScopedEnv env("HALVANE_TEST_NET", "9.040");
  EXPECT_EQ(testLoopback(5), "127.9.40.5");
}

}  // namespace
}  // namespace halvane::test
