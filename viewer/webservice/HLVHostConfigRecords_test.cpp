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
  EXPECT_EQ(record::toJson(online).dump(),
            R"({"host_description":"Mac & Co","offline":0,"token":"hosttok"})");
  const auto offline = HLVHostInfoRequest::update("hosttok", "Mac", true);
  EXPECT_EQ(record::toJson(offline)["offline"], 1);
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

TEST(ConfigureClientsRequest, AbsentTrustTokenLeavesNoKey) {
  HLVConfigureClientsRequest r{"tok", "topic", "app", "id", "MACOSX10.15", "Mac & Co", "3.1",
                               std::nullopt};
  EXPECT_EQ(writtenKeys(r), (Keys{"token", "topic_id", "app_pwd", "id", "os",
                                  "host_description", "version"}));
}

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
    ASSERT_EQ(r.has_value(), c.record) << c.json;
    if (r) {
      EXPECT_EQ(r->error, c.error) << c.json;
    }
  }
}

TEST(Registration, OutcomeForEachAnswer) {
  const std::optional<std::int64_t> ok = 200;
  const std::optional<std::string> OK = "OK";
  struct Case {
    const char* name;
    HLVRegistrationAnswer answer;
    HLVRegistrationOutcome want;
  } cases[] = {
      {"transport failure", {true, false, {}, {}, {}}, {Kind::failed, {}, {}}},
      {"undecodable envelope", {false, false, {}, {}, {}}, {Kind::loggedOut, {}, {}}},
      {"refused status", {false, true, ok, std::string("FAIL"), {}}, {Kind::loggedOut, {}, {}}},
      {"status absent", {false, true, ok, {}, {}}, {Kind::loggedOut, {}, {}}},
      {"status lower case", {false, true, ok, std::string("ok"), {}}, {Kind::loggedOut, {}, {}}},
      {"code not 200", {false, true, 500, OK, {}}, {Kind::loggedOut, {}, {}}},
      {"no message", {false, true, ok, OK, {}}, {Kind::failed, {}, {}}},
      {"message not JSON", {false, true, ok, OK, std::string("<html>")}, {Kind::failed, {}, {}}},
      {"error as text", {false, true, ok, OK, std::string(R"({"error":"1","access_token":"h"})")},
       {Kind::failed, {}, {}}},
      {"no access token", {false, true, ok, OK, std::string(R"({"error":0})")},
       {Kind::failed, {}, {}}},
      {"name taken 1", {false, true, ok, OK, std::string(R"({"error":1,"access_token":"h"})")},
       {Kind::nameTaken, {}, {}}},
      {"name taken 7", {false, true, ok, OK, std::string(R"({"error":7})")},
       {Kind::nameTaken, {}, {}}},
      {"registered", {false, true, ok, OK,
                      std::string(R"({"access_token":"h","proxy_topic":"pt","error":0})")},
       {Kind::registered, "h", std::string("pt")}},
      {"registered, error absent, negative", {false, true, ok, OK,
                      std::string(R"({"access_token":"h","error":-2})")},
       {Kind::registered, "h", {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judgeRegistration(c.answer), c.want) << c.name;
}

TEST(OrganisationRecord, DecodesAndEncodesWithItsKeys) {
  EXPECT_FALSE(decodeText<HLVOrdHostValidateIdResponse>(R"({"hide_tray":true})"));
  const auto r = decodeText<HLVOrdHostValidateIdResponse>(R"({"username":"u","x":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->group_info, std::nullopt);
  EXPECT_EQ(r->app_password, std::nullopt);
  EXPECT_EQ(r->hide_tray, std::nullopt);
  EXPECT_EQ(record::toJson(*r).dump(), R"({"username":"u"})");

  const auto env = decodeText<HLVOrdHostValidateIDGenericResponse>(
      R"({"status":"OK","code":200,"message":{"hide_tray":"1"}})");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->message->hide_tray, "1");
  EXPECT_FALSE(decodeText<HLVOrdHostValidateIDGenericResponse>(R"({"message":"text"})"));
  EXPECT_EQ(record::toJson(HLVOrdHostValidateIdRequest{"dev", "dep"}).dump(),
            R"({"deploymentID":"dep","deviceID":"dev"})");
}

}  // namespace
}  // namespace viewer
