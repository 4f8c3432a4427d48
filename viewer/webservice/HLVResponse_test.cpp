/*
 * Runs short JSON answers through the plain, typed and generic envelopes and checks where they
 * agree and where they part, which is over the payload under "message". The plain envelope is
 * reached through HLVStringCoder, the typed one through HLVCoder, and the generic one through a
 * local helper that parses first and converts afterwards. Further tests apply the shared
 * acceptance and error-text rules to decoded answers, and encode the error item. The tests share
 * no state and can run in any order.
 */
#include "viewer/webservice/HLVResponse.h"

#include <gtest/gtest.h>

#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using test::SampleRecord;

// Text that does not parse and an envelope that fromJson refuses both end as nullopt. The texts
// used here are well-formed JSON objects, so an empty result points at fromJson.
std::optional<HLVJSONGenericResponse> generic(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed.value)
    return std::nullopt;
  return HLVJSONGenericResponse::fromJson(*parsed.value);
}

// What each envelope makes of one answer: decoded or not, and a few facts about it.
struct EnvelopeCase {
  const char* name;
  const char* json;
  bool plain;    // HLVResponse decodes
  bool typed;    // HLVJSONReponse<list of SampleRecord> decodes
  bool generic;  // HLVJSONGenericResponse decodes
};

// The columns differ only in the rows whose message is an object, number, Boolean or list: the
// generic envelope drops or converts such a payload where the other two fail. A wrong kind in
// code, status or errors fails all three. 9223372036854775808 is one more than the largest signed
// 64-bit value, and 2e2 equals 200 but is written as a real, so neither is taken as a code.
TEST(EnvelopeTest, WhichEnvelopeDecodesWhichAnswer) {
  const EnvelopeCase cases[] = {
      {"empty object", "{}", true, true, true},
      {"code and status only", R"({"code":200,"status":"OK"})", true, true, true},
      {"code as text", R"({"code":"200"})", false, false, false},
      {"code beyond 64 bits", R"({"code":9223372036854775808})", false, false, false},
      {"code as real", R"({"code":2e2})", false, false, false},
      {"errors not a list", R"({"errors":{}})", false, false, false},
      {"error item not an object", R"({"errors":["x"]})", false, false, false},
      {"description not a text", R"({"errors":[{"description":5}]})", false, false, false},
      {"message object", R"({"message":{"a":1}})", false, false, true},
      {"message number", R"({"message":5})", false, false, true},
      {"message Boolean", R"({"message":true})", false, false, true},
      {"message list", R"({"message":[1]})", false, false, true},
      {"message null", R"({"message":null,"code":null})", true, true, true},
      {"unknown keys", R"({"other":[1,{}],"code":200})", true, true, true},
      {"status number", R"({"status":1})", false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure below, since the expectations themselves look alike for
    // every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HLVStringCoder().decodeJSPResponse(c.json).has_value(), c.plain);
    EXPECT_EQ(HLVCoder()
                  .decode<HLVJSONReponse<std::vector<SampleRecord>>>(std::string(c.json))
                  .has_value(),
              c.typed);
    EXPECT_EQ(generic(c.json).has_value(), c.generic);
  }
}

// Missing keys are no decoding error: the result equals a default-constructed envelope. It is then
// refused because there is no code to compare with 200.
TEST(EnvelopeTest, EmptyObjectHasEveryFieldAbsentAndIsNotAccepted) {
  auto r = HLVStringCoder().decodeJSPResponse("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, HLVResponse{});
  EXPECT_FALSE(codeAccepted(*r));
  EXPECT_FALSE(accepted(r));
}

TEST(EnvelopeTest, AcceptedNeedsCode200AndOk) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"code":200,"status":"OK"})", true},
      {R"({"code":200,"status":"ok"})", false},
      {R"({"code":200,"status":"FAILED"})", false},
      {R"({"code":200})", false},
      {R"({"status":"OK"})", false},
      {R"({"code":401,"status":"OK"})", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // The decoder's optional goes straight into accepted(), so an answer that failed to decode
    // would count as not accepted too.
    EXPECT_EQ(accepted(HLVStringCoder().decodeJSPResponse(text)), expected);
  }
  // The same answer passes the code check alone and fails accepted(), which also wants the status
  // to be exactly "OK".
  auto r = HLVStringCoder().decodeJSPResponse(R"({"code":200,"status":"FAILED"})");
  EXPECT_TRUE(codeAccepted(*r));
}

TEST(EnvelopeTest, FailureTextIsTheFirstDescriptionOnly) {
  // Dereferences the decoded answer without a check, so it takes only texts the plain envelope can
  // decode. The text is returned by value and outlives the temporary envelope.
  auto read = [](const char* text) {
    return firstErrorText(*HLVStringCoder().decodeJSPResponse(text));
  };
  EXPECT_EQ(read(R"({"errors":[]})"), std::nullopt);
  EXPECT_EQ(read(R"({})"), std::nullopt);
  // The first item has no description, and the search stops there instead of moving on to
  // "second".
  EXPECT_EQ(read(R"({"errors":[{},{"description":"second"}]})"), std::nullopt);
  EXPECT_EQ(read(R"({"errors":[{"description":"first"},{"description":"second"}]})"), "first");
  // An empty error object still counts as an item: the list has size 1 and the description is
  // absent.
  auto r = HLVStringCoder().decodeJSPResponse(R"({"errors":[{}]})");
  ASSERT_TRUE(r && r->errors);
  ASSERT_EQ(r->errors->size(), 1u);
  EXPECT_FALSE(r->errors->front().description);
}

TEST(EnvelopeTest, GenericPayloadIsTextTokenOrNothing) {
  // The payload is a JSON string that itself contains JSON. Only the outer escaping is undone, so
  // it stays a text and does not become a token record.
  auto text = generic(R"({"message":"{\"a\":1}"})");
  ASSERT_TRUE(text && text->messageText());
  EXPECT_EQ(*text->messageText(), R"({"a":1})");

  // The unknown key "x" is ignored and the missing userId stays absent; neither costs the rest of
  // the token.
  auto token = generic(R"({"code":200,"message":{"email":"a@b","ssoToken":"t0k","x":1}})");
  ASSERT_TRUE(token && token->messageToken());
  EXPECT_EQ(token->messageToken()->email, "a@b");
  EXPECT_EQ(token->messageToken()->ssoToken, "t0k");
  EXPECT_FALSE(token->messageToken()->userId);

  // An empty object is still a token record, so a non-null messageToken() does not promise that
  // ssoToken is present.
  auto emptyToken = generic(R"({"message":{}})");
  ASSERT_TRUE(emptyToken && emptyToken->messageToken());
  EXPECT_EQ(*emptyToken->messageToken(), HLVGetSSOTokenResponse{});

  // A wrong kind inside the token drops the whole payload, not just that field, while the envelope
  // itself still decodes.
  for (const char* dropped : {R"({"message":5})", R"({"message":[]})", R"({"message":null})",
                              R"({"message":{"ssoToken":5}})", R"({})"}) {
    SCOPED_TRACE(dropped);
    auto r = generic(dropped);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->message);
  }
}

TEST(EnvelopeTest, PlainMessageHoldingJsonStaysText) {
  auto r =
      HLVStringCoder().decodeJSPResponse(R"({"code":200,"message":"{\"access_token\":\"x\"}"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, R"({"access_token":"x"})");
}

TEST(EnvelopeTest, TypedEnvelopeReadsItsPayload) {
  using Groups = HLVJSONReponse<std::vector<SampleRecord>>;
  // A null payload reads as an absent one, which differs from a present but empty list.
  auto none = HLVCoder().decode<Groups>(std::string(R"({"code":200,"message":null})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->message);
  auto two = HLVCoder().decode<Groups>(
      std::string(R"({"code":200,"message":[{"name":"a"},{"count":3,"extra":true}]})"));
  ASSERT_TRUE(two && two->message);
  ASSERT_EQ(two->message->size(), 2u);
  EXPECT_EQ((*two->message)[0].name, "a");
  EXPECT_EQ((*two->message)[1].count, 3);
  // One bad group fails the whole answer.
  EXPECT_FALSE(
      HLVCoder().decode<Groups>(std::string(R"({"message":[{"name":"a"},{"count":"3"}]})")));
  auto text = HLVCoder().decode<HLVJSONReponse<std::string>>(std::string(R"({"message":"hi"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->message, "hi");
}

TEST(EnvelopeTest, ErrorItemEncodesOnlyAPresentDescription) {
  // An absent description leaves its key out altogether; it is not written as null.
  EXPECT_EQ(HLVCoder().encode(HLVStringResponseError{}), "{}");
  EXPECT_EQ(HLVCoder().encode(HLVStringResponseError{"x \"y\""}), R"({"description":"x \"y\""})");
  auto back = HLVCoder().decode<HLVStringResponseError>(std::string(R"({"description":"z"})"));
  // Comparing the optional with a plain record also fails if nothing was decoded, so no separate
  // check is needed.
  EXPECT_EQ(back, HLVStringResponseError{"z"});
}

TEST(EnvelopeTest, NilValueIsAbsent) {
  EXPECT_FALSE(HLVNilValue.has_value());
}

}  // namespace
}  // namespace viewer
