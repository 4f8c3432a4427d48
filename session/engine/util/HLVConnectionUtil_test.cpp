/*
 * Checks the encoder and the error recognition with tables, and the request path against a fake
 * back end that records what it received. The request tests script an answer per path, make one
 * call and then compare both the returned text or error and the recorded request. Together they
 * fix the difference between the two fetching forms: the raw one reports transport failures, the
 * text one reports only errors the back end put into words.
 */
#include "session/engine/util/HLVConnectionUtil.h"

#include "session/engine/util/HLVWebCalls_fixture.h"

namespace session {
namespace {

using halvane::test::FakeBackend;
using ConnectionUtilTest = testing_support::WebCallsTest;

// Pairs of input and exact output, with upper-case hex digits. The euro sign shows that escaping
// works on bytes: one character of three bytes becomes three escapes. The last row shows that a
// "%" in the input is itself escaped, so text that already looks encoded is encoded again.
TEST(HLVConnectionUtilEncodeTest, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b&c", "a%20b%26c"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"!*'();@&+=$,/?%#[] ", "%21%2A%27%28%29%3B%40%26%2B%3D%24%2C%2F%3F%25%23%5B%5D%20"},
      // Never allowed in a URL.
      {"<>\"{}|\\^`", "%3C%3E%22%7B%7D%7C%5C%5E%60"},
      {"\t\n", "%09%0A"},
      // Left as they are.
      {"AZaz09-._~", "AZaz09-._~"},
      {"broker.example:443", "broker.example:443"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf%C3%A9%20%E2%82%AC"},
      {"%3A", "%253A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HLVConnectionUtil::urlEncodeUsingEncoding(c.in), c.out) << c.in;
  }
}

// The near misses matter as much as the hits: a missing blank, a lower-case "e" or anything before
// the marker makes the text an ordinary answer. The row "\nError" keeps its text, because only the
// marker with colon and blank is cut out.
TEST(HLVConnectionUtilErrorTest, IfErrorMessageTable) {
  struct Case {
    std::optional<std::string> answer;
    bool isError;
    std::string description;
  } cases[] = {
      {std::string("Error: Invalid token"), true, "Invalid token"},
      {std::string("\nError occurred. Error: twice"), true, "\nError occurred. twice"},
      {std::string("\nError"), true, "\nError"},
      {std::string("Error: "), true, ""},
      {std::string("Success: Error: not at the start"), false, ""},
      {std::string("Error:no blank"), false, ""},
      {std::string("error: lower case"), false, ""},
      {std::string(" Error: leading blank"), false, ""},
      {std::string("Error: \xFF\xFE"), false, ""},  // not UTF-8: no answer
      {std::string(""), false, ""},
      {std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    // Filled with values the function never writes, so the else branch can tell that a non-error
    // leaves the caller's object alone.
    HLVError error{"untouched", 99, "untouched"};
    EXPECT_EQ(HLVConnectionUtil::ifErrorMessage(c.answer, &error), c.isError)
        << c.answer.value_or("<none>");
    if (c.isError) {
      EXPECT_EQ(error.domain, "com.Ostrel.HLVErrorDomain");
      EXPECT_EQ(error.code, 0);
      EXPECT_EQ(error.localizedDescription, c.description);
    } else {
      EXPECT_EQ(error.domain, "untouched");
    }
  }
}

TEST(HLVConnectionUtilErrorTest, AddErrorWithCodeRemovesEveryMarker) {
  // The third marker touches the "b" before it, which shows that a marker is removed inside a word
  // too and that no blank is put in its place.
  HLVError e = HLVConnectionUtil::addErrorWithCode(7, "Error: a Error: bError: c");
  EXPECT_EQ(e.domain, "com.Ostrel.HLVErrorDomain");
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.localizedDescription, "a bc");
}

TEST_F(ConnectionUtilTest, FormPostSplitsAtTheFirstQuestionMark) {
  FakeBackend backend(R"({"/hlvnew/api/token": [{"status": 200, "body": "Success: 12345"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();

  std::optional<HLVError> error;
  std::optional<std::string> text = HLVConnectionUtil().getStringContentOfUrl(
      backend.origin() + "/hlvnew/api/token?a=1&b=x?y", &error);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Success: 12345");
  EXPECT_FALSE(error.has_value());

  auto records = requests(backend);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["target"], "/hlvnew/api/token");
  EXPECT_EQ(records[0]["body"], "a=1&b=x?y");
  // The whole header list is compared, in order, so an added header such as Authorization fails
  // the test. The length 9 is the byte count of "a=1&b=x?y".
  std::vector<std::string> expected = {"Host: localhost:" + std::to_string(backend.port()),
                                       "Accept: */*", "User-Agent: Halvane Mac:7.6.25",
                                       "Content-length: 9",
                                       "Content-Type: application/x-www-form-urlencoded"};
  EXPECT_EQ(records[0]["headers"].get<std::vector<std::string>>(), expected);
}

TEST_F(ConnectionUtilTest, WithoutQuestionMarkThereIsNoBody) {
  // Status 500 with a JSON body: neither may turn the answer into an error in the raw form.
  FakeBackend backend(R"({"/plain": [{"status": 500, "body": "{\"a\": 1}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  std::optional<HLVError> error;
  std::optional<std::string> bytes =
      HLVConnectionUtil().getContentOfUrl(backend.origin() + "/plain", &error);
  // Any status counts as an answer.
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "{\"a\": 1}");
  EXPECT_FALSE(error.has_value());
  auto records = requests(backend);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["body"], "");
  // Without a "?" post adds no length header, and this form of the call asks for no login.
  for (const auto& h : records[0]["headers"].get<std::vector<std::string>>()) {
    EXPECT_NE(h.rfind("Content-length", 0), 0u) << h;
    EXPECT_NE(h.rfind("Authorization", 0), 0u) << h;
  }
}

TEST_F(ConnectionUtilTest, ErrorAnswerGivesErrorAndNoText) {
  // The marker is cut from the description, so the caller gets a text it can show as it is.
  FakeBackend backend(R"({"/e": [{"body": "Error: Token expired"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  std::optional<HLVError> error;
  std::optional<std::string> text =
      HLVConnectionUtil().getStringContentOfUrl(backend.origin() + "/e?t=1", &error);
  EXPECT_FALSE(text.has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "com.Ostrel.HLVErrorDomain");
  EXPECT_EQ(error->code, 0);
  EXPECT_EQ(error->localizedDescription, "Token expired");
}

TEST_F(ConnectionUtilTest, FailedRequestGivesNothing) {
  FakeBackend backend(R"({"/drop": [{"drop": true}], "/bin": [{"body_b64": "//79"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();

  std::optional<HLVError> error;
  // The raw form keeps the transport's error, recognisable by its domain.
  EXPECT_FALSE(HLVConnectionUtil().getContentOfUrl(backend.origin() + "/drop?x=1", &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kHLVTransportErrorDomain);

  // The text form clears the transport's error: callers treat both failures alike.
  error.reset();
  EXPECT_FALSE(HLVConnectionUtil().getStringContentOfUrl(backend.origin() + "/drop?x=1", &error));
  EXPECT_FALSE(error.has_value());

  // Bytes that are not UTF-8 are no text either.
  EXPECT_FALSE(HLVConnectionUtil().getStringContentOfUrl(backend.origin() + "/bin", &error));
  // This answer did arrive, yet the caller sees the same result as for the dropped one: no text
  // and no error.
  EXPECT_FALSE(error.has_value());
}

}  // namespace
}  // namespace session
