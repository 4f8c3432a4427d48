/*
 * Checks what the sign-in records put on the wire and what they accept from it. Requests are
 * filled, passed through applyVerifyStep where a step matters, and examined as JSON keys or as an
 * ordered field list. Answers are read in two ways: HLVLoginResponse::read drops a bad field on
 * its own, while decodeText refuses the whole record for one wrong kind. The last test covers the
 * role texts in both directions.
 */
#include "viewer/webservice/HLVSignInRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/webservice/RecordTestSupport.h"

namespace viewer {
namespace {

using Step = HLVConstants::Login::API::Request::Verify2FAType;
using testing::decodeText;
using testing::writtenKeys;
using Keys = std::set<std::string>;

// Leaves verify_2fa and the other two-step fields absent; a test that wants them calls
// applyVerifyStep on the result.
HLVLoginRequest baseLogin() {
  HLVLoginRequest r;
  r.username = "dXNlcg==";
  r.password = "cGFzcw+/";
  r.id = "a4:83:e7:00:00:01";
  r.os = kSignInOS;
  r.device_name = "Mac & Co";
  return r;
}

TEST(SignInRequests, EachStepWritesOnlyItsTwoStepKeys) {
  // verify_2fa belongs to the common keys because even a plain sign-in writes it, with the value
  // 0.
  const Keys common{"username", "password", "verify_2fa", "id", "os", "device_name"};
  struct Case {
    Step step;
    Keys extra;
    std::int64_t raw;
  } cases[] = {
      {Step::login, {}, 0},
      {Step::verify2fa, {"passcode", "2falogintype"}, 1},
      {Step::resendOTP, {"resendType", "2falogintype"}, 2},
  };
  for (const Case& c : cases) {
    HLVLoginRequest r = baseLogin();
    // Stale values from an earlier step must not leak into this one.
    r.passcode = "old";
    r.resendType = "old";
    // All three texts are offered at every step, so a key that is missing afterwards was held back
    // by applyVerifyStep and not by the caller.
    applyVerifyStep(r, c.step, "123456", "email", "sms");
    Keys want = common;
    want.insert(c.extra.begin(), c.extra.end());
    // Comparing whole sets catches a surplus key as well as a missing one. The step's number is
    // printed on failure to identify the row.
    EXPECT_EQ(writtenKeys(r), want) << c.raw;
    const auto json = record::toJson(r);
    // The step has to travel as a JSON integer, whereas the operating system code beside it is the
    // text "2".
    EXPECT_TRUE(json["verify_2fa"].is_number_integer());
    EXPECT_EQ(json["verify_2fa"].get<std::int64_t>(), c.raw);
    EXPECT_EQ(json["os"], "2");
    if (c.step == Step::verify2fa) {
      EXPECT_EQ(json["passcode"], "123456");
      EXPECT_EQ(json["2falogintype"], "sms");
    }
    if (c.step == Step::resendOTP) {
      EXPECT_EQ(json["resendType"], "email");
    }
  }
}

TEST(SignInRequests, TwoFALoginTypeTravelsUnderItsWireKeyInBothRecords) {
  HLVLoginRequest login;
  login.twoFALoginType = "email";
  HLVSSOLoginRequest sso;
  sso.twoFALoginType = "sms";
  // Comparing the full output also shows that the fields left unset produce no keys, not even null
  // ones.
  EXPECT_EQ(record::toJson(login).dump(), R"({"2falogintype":"email"})");
  EXPECT_EQ(record::toJson(sso).dump(), R"({"2falogintype":"sms"})");
  // And it reads back from that key only.
  EXPECT_EQ(decodeText<HLVLoginRequest>(R"({"twoFALoginType":"x"})")->twoFALoginType, std::nullopt);
  // The member's own name, used as a key in the check above, is just an unknown key and is
  // ignored; only the wire key fills the field.
  EXPECT_EQ(decodeText<HLVSSOLoginRequest>(R"({"2falogintype":"x"})")->twoFALoginType, "x");
}

// Applies two steps in turn to one record, as a sign-in does when a code is asked for. After the
// plain step only verify_2fa has been added; the code check then adds passcode and 2falogintype,
// while resendType stays out.
TEST(SignInRequests, SsoRecordHasNoPasswordAndAppPasswordOnlyWhenGiven) {
  HLVSSOLoginRequest r;
  r.username = "dXNlcg==";
  r.id = "id";
  r.os = kSignInOS;
  applyVerifyStep(r, Step::login, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(writtenKeys(r), (Keys{"username", "verify_2fa", "id", "os"}));
  applyVerifyStep(r, Step::verify2fa, "42", std::nullopt, "email");
  r.app_password = "app";
  EXPECT_EQ(writtenKeys(r), (Keys{"username", "verify_2fa", "passcode", "id", "os", "2falogintype",
                                  "app_password"}));
  // A null result means the table has no such entry, so this record has no way to write a
  // password.
  EXPECT_EQ(HLVSSOLoginRequest::fields().find("password"), nullptr);
}

// Absent and empty are different states: a reset optional removes the key, while an empty text
// keeps the key with "" as its value.
TEST(SignInRequests, AbsentDeviceNameLeavesNoKeyAndEmptyTextStays) {
  HLVLoginRequest r = baseLogin();
  r.device_name.reset();
  EXPECT_FALSE(writtenKeys(r).contains("device_name"));
  r.device_name = "";
  EXPECT_EQ(record::toJson(r)["device_name"], "");
}

TEST(SignInRequests, QueryRecordsKeepTheirOrder) {
  // The values are given by position and all have the same type, so reordering the members would
  // swap them without a compile error.
  HLVGetUserPlanTypeRequest plan{"tok", "topic"};
  // The field list is used here instead of the JSON object because the order of the entries is the
  // point of the test.
  const auto fields = record::fieldList(plan);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "token");
  EXPECT_EQ(fields[1].first, "proxy_topic");
  HLVGetSSOTokenRequest sso{"e", "i", "2", "d"};
  const auto ssoFields = record::fieldList(sso);
  ASSERT_EQ(ssoFields.size(), 4u);
  EXPECT_EQ(ssoFields[0].first, "email");
  EXPECT_EQ(ssoFields[3].first, "device_name");
  EXPECT_EQ(record::toJson(HLVAutoLoginRequest{"t"}).dump(), R"({"token":"t"})");
}

TEST(LoginResponse, ReadsEachFieldOnItsOwn) {
  // The record flag says whether read() returns anything at all; the two expected fields are
  // compared only when it does.
  struct Case {
    const char* name;
    const char* json;
    bool record;
    std::optional<std::string> access_token;
    std::optional<std::string> first_name;
  } cases[] = {
      {"empty object", "{}", true, std::nullopt, std::nullopt},
      {"all text", R"({"access_token":"t","first_name":"Ann"})", true, "t", "Ann"},
      {"number in first_name", R"({"access_token":"t","first_name":5})", true, "t", std::nullopt},
      {"null", R"({"access_token":null,"first_name":"Ann"})", true, std::nullopt, "Ann"},
      {"object in token", R"({"access_token":{},"first_name":"Ann"})", true, std::nullopt, "Ann"},
      {"unknown keys", R"({"x":1,"access_token":"t","y":[1]})", true, "t", std::nullopt},
      {"top-level array", R"([{"access_token":"t"}])", false, std::nullopt, std::nullopt},
      {"bare text", R"("t")", false, std::nullopt, std::nullopt},
      {"number", "12", false, std::nullopt, std::nullopt},
      {"null document", "null", false, std::nullopt, std::nullopt},
      {"truncated", R"({"access_token":"t")", false, std::nullopt, std::nullopt},
      {"empty", "", false, std::nullopt, std::nullopt},
      {"invalid UTF-8", "{\"first_name\":\"\xC3\x28\"}", false, std::nullopt, std::nullopt},
  };
  // The rows fall into three groups. Objects always give a record, even when a field is null or of
  // the wrong kind. Valid JSON with another top level, such as 12 or null, gives nothing. Text
  // that does not parse gives nothing either: the truncated row lacks its closing brace, and in
  // the UTF-8 row the byte C3 needs a continuation byte after it, which 28 is not.
  for (const Case& c : cases) {
    const auto r = HLVLoginResponse::read(c.json);
    // An assertion rather than an expectation, because the fields below may be read only if the
    // result is as predicted.
    ASSERT_EQ(r.has_value(), c.record) << c.name;
    if (!r)
      continue;
    EXPECT_EQ(r->access_token, c.access_token) << c.name;
    EXPECT_EQ(r->first_name, c.first_name) << c.name;
  }
}

TEST(LoginResponse, KeepsEveryGoodFieldBesideABadOne) {
  // The line breaks inside the raw string fall between members, where JSON treats them as plain
  // white space. The number 7 in first_name is the one wrong kind among ten fields.
  const auto r = HLVLoginResponse::read(
      R"({"access_token":"a","userType":"Super Admin","trust_token":"tt","proxy_topic":"p",
          "broker_server":"b","app_password":"ap","account_status":"s","first_name":7,
          "last_name":"L","userPreferences":"{\"is_admin\":true,\"sso_flag\":false}"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first_name, std::nullopt);
  EXPECT_EQ(r->access_token, "a");
  EXPECT_EQ(r->userType, "Super Admin");
  EXPECT_EQ(r->trust_token, "tt");
  EXPECT_EQ(r->proxy_topic, "p");
  EXPECT_EQ(r->broker_server, "b");
  EXPECT_EQ(r->app_password, "ap");
  EXPECT_EQ(r->account_status, "s");
  EXPECT_EQ(r->last_name, "L");
  // The settings inside travel as JSON text and are read a second time.
  const auto settings = decodeText<HLVUpdateUserSettings>(*r->userPreferences);
  // The settings come out as real Booleans although the answer carried them inside a text, which
  // takes the second decoding above.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->is_admin, true);
  EXPECT_EQ(settings->sso_flag, false);
}

TEST(LoginResponse, RefusesNestingBeyondTheBound) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(HLVLoginResponse::read(deep));
  // Here 40 arrays sit inside the object, 41 levels in all, under a key the record does not know.
  // Moderate nesting in an ignored value must not cost the token.
  std::string inner =
      R"({"access_token":"t","x":)" + std::string(40, '[') + std::string(40, ']') + "}";
  EXPECT_TRUE(HLVLoginResponse::read(inner));
}

// The counterpart of the lenient sign-in answer: a single field of the wrong kind leaves no
// record, even if the others are good. Null still counts as absent and unknown keys are still
// ignored, so neither fails the answer.
TEST(StrictAnswers, FailWholeOnAWrongKind) {
  struct Case {
    const char* name;
    const char* json;
    bool record;
  } planCases[] = {
      {"empty", "{}", true},
      {"text flags", R"({"remote_reboot":"0","sys_auth":"1","topic":"t"})", true},
      {"number flag", R"({"remote_reboot":0,"topic":"t"})", false},
      {"null", R"({"remote_reboot":null})", true},
      {"unknown keys", R"({"zzz":[1,2],"topic":"t"})", true},
      {"top-level array", R"([])", false},
      {"bool", R"({"hide_tray":true})", false},
  };
  // The flag rows show the difference: remote_reboot as "0" is accepted, as the number 0 it is
  // refused together with the valid topic beside it.
  for (const Case& c : planCases)
    EXPECT_EQ(decodeText<HLVGetUserPlanTypeResponse>(c.json).has_value(), c.record) << c.name;

  const auto twoFA =
      decodeText<HLV2FAResponse>(R"({"desc":"2FA SMS Enabled","maskPhoneNum":"***12"})");
  ASSERT_TRUE(twoFA);
  EXPECT_EQ(twoFA->desc, "2FA SMS Enabled");
  EXPECT_EQ(twoFA->maskEmail, std::nullopt);
  EXPECT_FALSE(decodeText<HLV2FAResponse>(R"({"desc":1})"));
  // A list is refused even though its only item is a text; it is not unwrapped.
  EXPECT_FALSE(decodeText<HLV2FAResponse>(R"({"app_password":["x"]})"));
}

TEST(UserType, RawTextsAreExact) {
  EXPECT_EQ(userType("Super Admin"), HLVUserType::superAdmin);
  EXPECT_EQ(userType("Admin Sub User"), HLVUserType::adminSubUser);
  EXPECT_EQ(userType("Sub User"), HLVUserType::subUser);
  EXPECT_EQ(userType("User"), HLVUserType::user);
  // Neither letter case nor a trailing blank is forgiven, as the whole text is compared byte by
  // byte.
  EXPECT_EQ(userType("super admin"), std::nullopt);
  EXPECT_EQ(userType("Sub User "), std::nullopt);
  EXPECT_EQ(rawValue(HLVUserType::adminSubUser), "Admin Sub User");
}

}  // namespace
}  // namespace viewer
