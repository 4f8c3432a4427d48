// The bytes the records become on the wire: form bodies through the form coder, multipart
// bodies through the record writer, each read back by Python's own parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVHostConfigRecords.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/HLVSignInRecords.h"
#include "viewer/webservice/JSONSerializable.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using Step = HLVConstants::Login::API::Request::Verify2FAType;
using nlohmann::json;

template <class R>
std::string form(const R& r) {
  const auto body = HLVStringCoder().encode(r);
  EXPECT_TRUE(body);
  return body.value_or("<none>");
}

// Passes a passcode and both types whatever the step, so the expected bodies show which of them
// applyVerifyStep keeps for that step.
HLVLoginRequest signIn(Step step) {
  HLVLoginRequest r;
  r.username = "dXNlcg==";
  r.password = "cGFzcw+/";
  r.id = "a4:83:e7:00:00:01";
  r.os = kSignInOS;
  r.device_name = "Mac & Co";
  applyVerifyStep(r, step, "123456", "email", "sms");
  return r;
}

// A plain login sends 0 and none of the three values, verification sends 1 with the passcode and
// sign-in type, and resending sends 2 with both types but no passcode. The "+" and "=" of the
// Base64 text must be escaped, because a form reader takes a bare "+" for a blank.
TEST(SignInBodies, EachStepsFormBytes) {
  const std::string head = "username=dXNlcg%3D%3D&password=cGFzcw%2B%2F&verify_2fa=";
  const std::string tail = "&id=a4%3A83%3Ae7%3A00%3A00%3A01&os=2&device_name=Mac%20%26%20Co";
  EXPECT_EQ(form(signIn(Step::login)), head + "0" + tail);
  EXPECT_EQ(form(signIn(Step::verify2fa)), head + "1&passcode=123456" + tail + "&2falogintype=sms");
  EXPECT_EQ(form(signIn(Step::resendOTP)),
            head + "2" + tail + "&resendType=email&2falogintype=sms");
}

// Reading the body back with a separate parser shows that quotes, "&", "=", "%" and non-ASCII text
// survive. "0042" keeps its leading zeros, being text, and members left unset don't appear at all.
TEST(SignInBodies, PythonReadsThePlainValuesBack) {
  HLVSSOLoginRequest r;
  r.username = "a+b/c==";
  r.device_name = "Zoë's Mac & \"Co\" = 100%";
  applyVerifyStep(r, Step::verify2fa, "0042", std::nullopt, "email");
  r.app_password = "p&w=1";
  EXPECT_EQ(test::parseForm(form(r)), json::parse(R"([["username","a+b/c=="],
      ["verify_2fa","1"],["passcode","0042"],["device_name","Zoë's Mac & \"Co\" = 100%"],
      ["2falogintype","email"],["app_password","p&w=1"]])"));
  EXPECT_EQ(form(HLVAutoLoginRequest{"tok+en/="}), "token=tok%2Ben%2F%3D");
}

TEST(SignInBodies, AccountRightsQueryItems) {
  const auto dict = toJSON(HLVGetUserPlanTypeRequest{"t k", "topic"});
  ASSERT_TRUE(dict);
  const auto items = form::queryItems(*dict);
  ASSERT_EQ(items.size(), 2u);
  // A dictionary's order is not the record's: compare the pairs, not their sequence.
  auto pairs = test::parseForm(form::encodeItems(items));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, json::parse(R"([["proxy_topic","topic"],["token","t k"]])"));
}

// Creating and renaming send an empty "mch" part, removing sends none, and moving joins its
// entries with commas: {"m1", "m2"} becomes "m1,m2".
TEST(GroupBodies, MchPartPresentOrAbsent) {
  const std::string& b = multipartBoundary();
  const auto create = toMultipartFormData(HLVCreateGroupRequest::create("Sales", "pt", "tk"));
  ASSERT_TRUE(create);
  EXPECT_EQ(*create,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"group_name\"\r\n\r\nSales\r\n" +
                "--" + b +
                "\r\nContent-Disposition: form-data; name=\"proxy_topic\"\r\n\r\npt\r\n" + "--" +
                b + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\ntk\r\n" + "--" + b +
                "\r\nContent-Disposition: form-data; name=\"mch\"\r\n\r\n\r\n" + "--" + b + "--");

  // The parser splits at the boundary named in this header, so it must be the same one the writer
  // used.
  const std::string type = "multipart/form-data; boundary=" + b;
  struct Case {
    const char* name;
    std::optional<std::string> body;
    const char* parts;
  } cases[] = {
      {"delete", toMultipartFormData(HLVCreateGroupRequest::remove("Sales", "pt", "tk")),
       R"([["group_name","Sales"],["proxy_topic","pt"],["token","tk"]])"},
      {"move", toMultipartFormData(HLVCreateGroupRequest::move("Ops", "pt", "tk", {"m1", "m2"})),
       R"([["group_name","Ops"],["proxy_topic","pt"],["token","tk"],["mch","m1,m2"]])"},
      {"rename", toMultipartFormData(HLVRenameGroupRequest::rename("Old & Co", "New", "pt", "tk")),
       R"([["oldgroup_name","Old & Co"],["newgroup_name","New"],["proxy_topic","pt"],
           ["token","tk"],["mch",""]])"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.body) << c.name;
    EXPECT_EQ(test::parseMultipart(type, *c.body), json::parse(c.parts)) << c.name;
  }
  // A group name that would break out of its part makes no body at all.
  EXPECT_FALSE(toMultipartFormData(HLVCreateGroupRequest::create("a\r\n--x", "pt", "tk")));
}

// An absent field is left out, but an empty one is still sent, as "moved_from_group=" shows. The
// computer names are joined before escaping: "A" and "B C" become "A,B C" and then "A%2CB%20C".
// The move also repeats the proxy topic as "viewer_pt".
TEST(EmailAlertBodies, PresentFieldsOnly) {
  HLVEmailAlertRequest two;
  two.token = "tk";
  two.proxy_topic = "pt";
  EXPECT_EQ(form(two), "token=tk&proxy_topic=pt");
  EXPECT_EQ(form(HLVEmailAlertRequest::move("tk", "pt", {"A", "B C"}, "", "Sales")),
            "token=tk&proxy_topic=pt&computer_name=A%2CB%20C&moved_from_group=&"
            "moved_to_group=Sales&viewer_pt=pt");
}

// The signature is stored as plain Base64 and escaped once, by the form coder. Escaping it earlier
// as well would turn "=" into "%253D".
TEST(InstantAccessBodies, SignatureTravelsEscapedByTheCoder) {
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  HLVCreateAccountRequest r;
  r.client_id = "cid:1";
  r.client_signature = clientSignature("mac", "nonce+/", key);  // c2XD...b+xJt0=
  EXPECT_EQ(
      form(r),
      "client_id=cid%3A1&client_signature=c2XD53dnxe%2Fsm1Iwr2Dk4AocfU8X0EWKttschb%2BxJt0%3D");
  for (const char* nonce : {"1", "22", "333", "abc"}) {
    HLVInstantAccessDetailsRequest d;
    d.client_signature = clientSignature("a4:83:e7:00:00:01", nonce);
    const std::string body = form(d);
    const std::string sent = body.substr(std::string("client_signature=").size());
    // The expected signature above is 44 characters long: 43 and a closing "=". That "=" grows to
    // "%3D", giving at least 46, and each "+" or "/" adds two more.
    EXPECT_GE(sent.size(), 46u);
    EXPECT_TRUE(sent.ends_with("%3D")) << sent;
    // Only letters, digits and "%" may remain, so a bare "+", "/" or "=" fails. The cast is needed
    // because isalnum is undefined for negative char values.
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '%';
    })) << sent;
  }
  HLVRegisterMachineRequest reg;
  reg.id = "a4:83:e7:00:00:01";
  reg.os = "MACOSX10.15";
  reg.version = "3.1";
  reg.token = "tk";
  EXPECT_EQ(form(reg), "id=a4%3A83%3Ae7%3A00%3A00%3A01&os=MACOSX10.15&version=3.1&token=tk");
}

// Fields come out in the record's own order, not the order of assignment: "os" is set last here
// but precedes "host_description".
TEST(HostConfigBodies, NameWithBlanksAndAmpersand) {
  HLVConfigureClientsRequest reg;
  reg.token = "tk";
  reg.host_description = "Mac & Co";
  reg.os = "MACOSX10.15";
  EXPECT_EQ(form(reg), "token=tk&os=MACOSX10.15&host_description=Mac%20%26%20Co");
  // The flag travels as 0 or 1 when updating, while looking up and removing send no "offline" at
  // all; removing adds "action=4".
  EXPECT_EQ(form(HLVHostInfoRequest::update("h", "Mac & Co", false)),
            "token=h&host_description=Mac%20%26%20Co&offline=0");
  EXPECT_EQ(form(HLVHostInfoRequest::update("h", "Mac", true)),
            "token=h&host_description=Mac&offline=1");
  EXPECT_EQ(form(HLVHostInfoRequest::findHostDetails("t", "Desk")),
            "token=t&host_description=Desk");
  EXPECT_EQ(form(HLVHostInfoRequest::remove("acct", "Old Mac")),
            "token=acct&host_description=Old%20Mac&action=4");
  EXPECT_EQ(form(HLVHostInfoRequest{}), "");
}

}  // namespace
}  // namespace viewer
