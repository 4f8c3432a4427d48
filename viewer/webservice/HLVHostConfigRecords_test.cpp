/*
 * Checks the host set-up records on their way out and in, then the verdict on a registration
 * answer. Outgoing bodies are compared by their keys or their exact JSON text, incoming ones by
 * whether they decode and what they hold. The registration test runs a table of envelopes through
 * judgeRegistration, with envelope() building the input. The last test does the same encoding and
 * decoding checks for the organisation records.
 */
#include "viewer/webservice/HLVHostConfigRecords.h"

#include <gtest/gtest.h>

#include "viewer/webservice/HLVOrganisationRecords.h"
#include "viewer/webservice/RecordTestSupport.h"

namespace viewer {
namespace {

using testing::decodeText;
using testing::writtenKeys;
using Keys = std::set<std::string>;
using Kind = HLVRegistrationOutcome::Kind;

TEST(HostInfoRequest, EachSenderSetsItsFlags) {
  const auto online = HLVHostInfoRequest::update("hosttok", "Mac & Co", false);
  // The JSON text has its keys in alphabetical order, not in the order of the field table. The "&"
  // stays plain, as JSON needs no escape for it.
  EXPECT_EQ(record::toJson(online).dump(),
            R"({"host_description":"Mac & Co","offline":0,"token":"hosttok"})");
  const auto offline = HLVHostInfoRequest::update("hosttok", "Mac", true);
  EXPECT_EQ(record::toJson(offline)["offline"], 1);
  // The two flags exclude each other: update never writes "action", and remove below never writes
  // "offline".
  EXPECT_FALSE(writtenKeys(offline).contains("action"));

  const auto find = HLVHostInfoRequest::findHostDetails("t", "d");
  EXPECT_EQ(writtenKeys(find), (Keys{"token", "host_description"}));

  const auto del = HLVHostInfoRequest::remove("acct", "Old Mac");
  EXPECT_EQ(writtenKeys(del), (Keys{"token", "host_description", "action"}));
  EXPECT_EQ(record::toJson(del)["action"], 4);

  // Registration without a host token: the update goes out without a "token" key.
  EXPECT_EQ(writtenKeys(HLVHostInfoRequest::update(std::nullopt, "Mac", false)),
            (Keys{"host_description", "offline"}));
}

// The initialisers follow the declaration order of the members, so a reordered struct would put
// these texts under other keys.
TEST(ConfigureClientsRequest, AbsentTrustTokenLeavesNoKey) {
  HLVConfigureClientsRequest r{"tok",         "topic",    "app", "id",
                               "MACOSX10.15", "Mac & Co", "3.1", std::nullopt};
  EXPECT_EQ(writtenKeys(r),
            (Keys{"token", "topic_id", "app_pwd", "id", "os", "host_description", "version"}));
}

// Tries the edges of a signed 64-bit error number. 9223372036854775808 is one more than the
// largest value and is refused rather than wrapped, while -9223372036854775808 is the smallest and
// just fits. Texts and fractions are not converted.
TEST(ConfigureClientResponse, DecodesStrictly) {
  struct Case {
    const char* json;
    bool record;
    std::optional<std::int64_t> error;
  } cases[] = {
      {"{}", true, std::nullopt},
      {R"({"access_token":"h","error":0,"x":"y"})", true, 0},
      {R"({"error":7})", true, 7},
      {R"({"error":"1"})", false, std::nullopt},
      {R"({"error":1.5})", false, std::nullopt},
      {R"({"error":18446744073709551616})", false, std::nullopt},
      {R"({"error":9223372036854775808})", false, std::nullopt},
      {R"({"error":-9223372036854775808})", true, INT64_MIN},
      {R"({"access_token":5})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = decodeText<HLVConfigureClientResponse>(c.json);
    // Stops the test at the first case that decodes when it should not, or the reverse; the JSON
    // text names the case.
    ASSERT_EQ(r.has_value(), c.record) << c.json;
    if (r) {
      EXPECT_EQ(r->error, c.error) << c.json;
    }
  }
}

// Each part can be left absent on its own, which lets the table tell a missing code or status from
// a wrong one.
HLVResponse envelope(std::optional<std::int64_t> code,
                     std::optional<std::string> status,
                     std::optional<std::string> message) {
  HLVResponse r;
  r.code = code;
  r.status = std::move(status);
  r.message = std::move(message);
  return r;
}

// The cases follow the order of the checks in judgeRegistration. Outcomes are compared whole, so a
// refusal must also leave hostToken empty and the topic absent, even when the payload held a
// token, as in "name taken 1".
TEST(Registration, OutcomeForEachAnswer) {
  // Typed as an optional so that it can be passed straight to envelope() as the status.
  const std::optional<std::string> OK = "OK";
  struct Case {
    const char* name;
    bool transportFailed;
    std::optional<HLVResponse> answer;
    HLVRegistrationOutcome want;
  } cases[] = {
      // A lost connection says nothing about the account: no log-out.
      {"transport failure", true, std::nullopt, {Kind::failed, {}, {}}},
      {"undecodable envelope", false, std::nullopt, {Kind::loggedOut, {}, {}}},
      {"refused status", false, envelope(200, "FAIL", {}), {Kind::loggedOut, {}, {}}},
      {"status absent", false, envelope(200, {}, {}), {Kind::loggedOut, {}, {}}},
      {"status lower case", false, envelope(200, "ok", {}), {Kind::loggedOut, {}, {}}},
      {"code not 200", false, envelope(500, OK, {}), {Kind::loggedOut, {}, {}}},
      {"code absent", false, envelope({}, OK, {}), {Kind::loggedOut, {}, {}}},
      {"no message", false, envelope(200, OK, {}), {Kind::failed, {}, {}}},
      {"message not JSON", false, envelope(200, OK, "<html>"), {Kind::failed, {}, {}}},
      {"message an array", false, envelope(200, OK, "[]"), {Kind::failed, {}, {}}},
      {"error as text",
       false,
       envelope(200, OK, R"({"error":"1","access_token":"h"})"),
       {Kind::failed, {}, {}}},
      {"no access token", false, envelope(200, OK, R"({"error":0})"), {Kind::failed, {}, {}}},
      {"name taken 1",
       false,
       envelope(200, OK, R"({"error":1,"access_token":"h"})"),
       {Kind::nameTaken, {}, {}}},
      {"name taken 7", false, envelope(200, OK, R"({"error":7})"), {Kind::nameTaken, {}, {}}},
      {"registered",
       false,
       envelope(200, OK, R"({"access_token":"h","proxy_topic":"pt","error":0})"),
       {Kind::registered, "h", std::string("pt")}},
      {"registered, error negative",
       false,
       envelope(200, OK, R"({"access_token":"h","error":-2})"),
       {Kind::registered, "h", {}}},
      {"registered, error absent",
       false,
       envelope(200, OK, R"({"access_token":"h"})"),
       {Kind::registered, "h", {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judgeRegistration(c.transportFailed, c.answer), c.want) << c.name;
}

// Covers both directions for the organisation records, including one whose message is itself a
// record.
TEST(OrganisationRecord, DecodesAndEncodesWithItsKeys) {
  // hide_tray is a text, so a JSON true fails the record; the envelope below sends "1" instead.
  EXPECT_FALSE(decodeText<HLVOrdHostValidateIdResponse>(R"({"hide_tray":true})"));
  const auto r = decodeText<HLVOrdHostValidateIdResponse>(R"({"username":"u","x":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->group_info, std::nullopt);
  EXPECT_EQ(r->app_password, std::nullopt);
  EXPECT_EQ(r->hide_tray, std::nullopt);
  // Unknown "x" was dropped on reading and absent members write no key, so only username comes
  // back.
  EXPECT_EQ(record::toJson(*r).dump(), R"({"username":"u"})");

  // Here message is a nested object decoded along with its envelope, unlike HLVResponse, whose
  // message is a text decoded in a second step. A plain text in its place is therefore refused.
  const auto env = decodeText<HLVOrdHostValidateIDGenericResponse>(
      R"({"status":"OK","code":200,"message":{"hide_tray":"1"}})");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->message->hide_tray, "1");
  EXPECT_FALSE(decodeText<HLVOrdHostValidateIDGenericResponse>(R"({"message":"text"})"));
  // The first initialiser is deviceID, though deploymentID comes first in the output because the
  // keys are sorted.
  EXPECT_EQ(record::toJson(HLVOrdHostValidateIdRequest{"dev", "dep"}).dump(),
            R"({"deploymentID":"dep","deviceID":"dev"})");
}

}  // namespace
}  // namespace viewer
