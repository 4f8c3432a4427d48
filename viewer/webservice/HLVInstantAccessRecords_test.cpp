/*
 * Pins the behaviour of the answer readers, the signature, the record tables and the session
 * judge. Several tests loop over a table of cases and stream the input or a case name, so that a
 * failure names its row. The last test goes through the dictionary form of the judge, the others
 * use the parts directly.
 */
#include "viewer/webservice/HLVInstantAccessRecords.h"

#include <gtest/gtest.h>

#include "viewer/webservice/RecordTestSupport.h"

namespace viewer {
namespace {

using platform::store::PropertyList;
using testing::decodeText;
using testing::writtenKeys;
using Keys = std::set<std::string>;

TEST(ColonFields, SkipsEmptyFieldsAndTrimsTheTwoItUses) {
  // The row with the no-break space is written as two literals because a hexadecimal escape takes
  // in every hexadecimal digit after it: joined up, the "de" of "desc" would become part of the
  // escape.
  struct Case {
    const char* message;
    std::optional<HLVColonFields> want;
  } cases[] = {
      {"OK:client42:nonce7", HLVColonFields{"client42", "nonce7"}},
      {"OK::client42:::nonce7:", HLVColonFields{"client42", "nonce7"}},
      {"OK: client42 :\tnonce7\r\n:extra:more", HLVColonFields{"client42", "nonce7"}},
      {"OK:\xC2\xA0"
       "desc\xE2\x80\xA8:tok",
       HLVColonFields{"desc", "tok"}},
      {":::OK:a:b", HLVColonFields{"a", "b"}},
      {"OK: :b", HLVColonFields{"", "b"}},
      {"OK:only", std::nullopt},
      {"OK::only::", std::nullopt},
      {"", std::nullopt},
      {":::", std::nullopt},
      {"no separators", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readColonFields(c.message), c.want) << c.message;
}

TEST(ClientSignature, IsTheKeyedDigestInBase64) {
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  // Reference values from Python's hmac module over the same texts.
  EXPECT_EQ(clientSignature("a4:83:e7:00:00:01", "4711", key),
            "fighwDo/3uMWZkhz8ac0QuNBQTfRDbiIUvaZJnOfJTY=");
  EXPECT_EQ(clientSignature("", "abc", key), "HX5nUWRLGvUfBAjDOplgyUswmzI4wKd73u3MxGTlgdA=");
  // The nonce is signed as given, with its "+" and "/" unescaped.
  EXPECT_EQ(clientSignature("mac", "nonce+/", key), "c2XD53dnxe/sm1Iwr2Dk4AocfU8X0EWKttschb+xJt0=");
}

// A SHA-256 digest has 32 bytes: ten groups of three and two bytes left over make 11 Base64
// groups, so 44 characters with one "=" at the end. This overload signs with the built-in key, so
// only the shape is checked.
TEST(ClientSignature, AlwaysHas44CharactersEndingInPadding) {
  for (const char* nonce : {"", "1", "a-long-nonce-from-the-back-end-0123456789"}) {
    const std::string sig = clientSignature("a4:83:e7:00:00:01", nonce);
    EXPECT_EQ(sig.size(), 44u) << nonce;
    EXPECT_EQ(sig.back(), '=') << nonce;
  }
}

TEST(InstantAccessRequests, AbsentPreferencesLeaveTheirKeysOut) {
  HLVRegisterMachineRequest reg;
  reg.id = "a4:83:e7:00:00:01";
  reg.os = "MACOSX10.15";
  reg.version = "3.1";
  reg.token = "tok";
  // proxy_topic was not set, so its key must be missing, not written as null.
  EXPECT_EQ(writtenKeys(reg), (Keys{"id", "os", "version", "token"}));

  // Positional values follow the member order in the struct. As the members share one type,
  // reordering them would still compile and put values under the wrong keys.
  HLVCreateAccountRequest acc{"cid", "sig", "tok", "topic", "mac"};
  EXPECT_EQ(writtenKeys(acc),
            (Keys{"client_id", "client_signature", "token", "proxy_topic", "mac_id"}));
  HLVInstantAccessDetailsRequest det{"cid", "sig", "123 456 789"};
  EXPECT_EQ(record::toJson(det)["host_client_id"], "123 456 789");
}

// A null or an unknown key leaves the flag absent, but a value of the wrong kind fails the whole
// record: 1 and "true" are not taken as booleans.
TEST(SessionState, DecodesWithExactKeysAndKinds) {
  struct Case {
    const char* json;
    std::optional<HLVSessionState> want;
  } cases[] = {
      {"{}", HLVSessionState{}},
      {R"({"isSessionActive":true,"NegotiationSuccess":false,"disableinstantAccess":true})",
       HLVSessionState{true, false, true}},
      {R"({"negotiationSuccess":true,"DisableInstantAccess":true})", HLVSessionState{}},
      {R"({"isSessionActive":null,"other":"x"})", HLVSessionState{}},
      {R"({"isSessionActive":1})", std::nullopt},
      {R"({"disableinstantAccess":"true"})", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeText<HLVSessionState>(c.json), c.want) << c.json;
}

// The state columns are isSessionActive, NegotiationSuccess and disableinstantAccess; the wanted
// pair is in session, then switch off. The first row meets the full rule, and rows such as "not
// asked" or "access off" differ from it in one condition to show that each is needed.
TEST(SessionState, OnlyAnEndedNegotiatedInstantSessionSwitchesAccessOff) {
  const std::optional<std::string> instant = "Instant";
  struct Case {
    const char* name;
    HLVSessionState state;
    std::optional<bool> enabled;
    std::optional<std::string> connection;
    HLVSessionStateOutcome want;
  } cases[] = {
      {"all met", {false, true, true}, true, instant, {false, true}},
      {"active absent", {std::nullopt, true, true}, true, instant, {false, true}},
      {"still in session", {true, true, true}, true, instant, {true, false}},
      {"not asked", {false, true, false}, true, instant, {false, false}},
      {"not negotiated", {false, false, true}, true, instant, {false, false}},
      {"negotiation absent", {false, std::nullopt, true}, true, instant, {false, false}},
      {"access off", {false, true, true}, false, instant, {false, false}},
      {"prefs unread", {false, true, true}, std::nullopt, instant, {false, false}},
      {"always-on access", {false, true, true}, true, std::string("Always"), {false, false}},
      {"case differs", {false, true, true}, true, std::string("instant"), {false, false}},
      {"empty record", {}, true, instant, {false, false}},
      {"active only", {true, std::nullopt, std::nullopt}, true, instant, {true, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judgeSessionState(c.state, c.enabled, c.connection), c.want) << c.name;
}

TEST(SessionState, NotificationWithoutUsableUserInfoIsIgnored) {
  // The enabled flag and the connection type would allow a switch-off, so the empty result can
  // only come from the user info.
  EXPECT_EQ(judgeSessionState(nullptr, true, "Instant"), std::nullopt);

  PropertyList wrongKind = PropertyList::dict();
  wrongKind.set("isSessionActive", PropertyList::integer(1));
  EXPECT_EQ(judgeSessionState(&wrongKind, true, "Instant"), std::nullopt);

  PropertyList notDict("text");
  EXPECT_EQ(judgeSessionState(&notDict, true, "Instant"), std::nullopt);

  PropertyList none = PropertyList::dict();
  EXPECT_EQ(judgeSessionState(&none, true, "Instant"), (HLVSessionStateOutcome{false, false}));

  // The full path from dictionary through decoded record to rule: an inactive session with the
  // other two flags true switches access off.
  PropertyList end = PropertyList::dict();
  end.set("isSessionActive", PropertyList(false));
  end.set("NegotiationSuccess", PropertyList(true));
  end.set("disableinstantAccess", PropertyList(true));
  EXPECT_EQ(judgeSessionState(&end, true, "Instant"), (HLVSessionStateOutcome{false, true}));
}

}  // namespace
}  // namespace viewer
