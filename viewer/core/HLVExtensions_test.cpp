/*
 * Runs the e-mail check and the Base64 helper over tables of texts and expected answers, with very
 * long inputs for the matcher.
 */
#include "viewer/core/HLVExtensions.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

TEST(IsEmail, Table) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"user@example.com", true},
      {"  user@example.com  ", true},
      {"user@example.com\n", true},
      {"first.last+tag%x-y_z@sub.example-host.org", true},
      {"user@example.co", true},
      {"user@example." + std::string(64, 'a'), true},
      {"user@example." + std::string(65, 'a'), false},
      {"user@example.c", false},
      {"userexample.com", false},
      {"user@examplecom", false},
      {"us er@example.com", false},
      {"user@example.com1", false},
      {"", false},
      {"@example.com", false},
      {"us\xC3\xA9r@example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isEmail(c.text), c.ok) << c.text;
}

TEST(IsEmail, LongInputIsAnswered) {
  // Inputs that make a recursive matcher overflow its stack.
  EXPECT_FALSE(isEmail(std::string(200000, 'a')));
  EXPECT_TRUE(isEmail(std::string(200000, 'a') + "@example.com"));
  // No dot follows the "@", so the final part never matches.
  EXPECT_FALSE(isEmail(std::string(100000, 'a') + "@" + std::string(100000, 'b')));
}

TEST(Base64EncodedString, Table) {
  EXPECT_EQ(base64EncodedString(""), "");
  EXPECT_EQ(base64EncodedString("f"), "Zg==");
  EXPECT_EQ(base64EncodedString("fo"), "Zm8=");
  EXPECT_EQ(base64EncodedString("foo"), "Zm9v");
  EXPECT_EQ(base64EncodedString("\xE2\x82\xAC"), "4oKs");
  const auto longText = base64EncodedString(std::string(3000, 'x'));
  ASSERT_TRUE(longText);
  // 3000 bytes are 1000 groups of three with 4 characters each.
  EXPECT_EQ(longText->size(), 4000u);
  EXPECT_EQ(longText->find('\n'), std::string::npos);
  EXPECT_FALSE(base64EncodedString("\xFF"));
}

}  // namespace
}  // namespace viewer
