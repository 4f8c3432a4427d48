/*
 * Checks a table of input and output pairs through both encoding overloads and back through the
 * decoder, then a list of malformed texts that must give no value.
 */
#include "session/engine/util/Base64.h"

#include <gtest/gtest.h>

namespace session {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(Base64Test, EncodesTheStandardVectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
  };
  // Lengths 0 to 6 cover every remainder modulo 3; the last row yields the indexes 62 and 63.
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encoding_xcd(c.in), c.out);
    EXPECT_EQ(base64Encoding_xcd(bytes(c.in)), c.out);
    auto back = dataWithBase64Encoding_xcd(c.out);
    ASSERT_TRUE(back.has_value()) << c.out;
    EXPECT_EQ(*back, bytes(c.in));
  }
  // One line, however long.
  EXPECT_EQ(base64Encoding_xcd(std::string(300, 'x')).find('\n'), std::string::npos);
}

TEST(Base64Test, RejectsBadLengthsAndCharacters) {
  // "Zg==Zg==" fails because padding counts only in the last group.
  for (const char* bad : {"Zm9vYm", "Zg=", "Zm9vY", "Zm9v!A==", "Zm 9",
                          "Zg==Zg==", "Z===", "====", "Zm=v", "Zm9\n"}) {
    EXPECT_FALSE(dataWithBase64Encoding_xcd(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace session
