/*
 * Ties the members of the sign-in records to their JSON keys, and holds the two conversions that
 * need more than such a table: reading a completed sign-in and translating a user's role to and
 * from its text. Each fields() builds its table once, on the first call, and hands out a reference
 * to that same table from then on. The generic record code uses these tables for both writing and
 * reading, so a member without an entry here never reaches the wire.
 */
#include "viewer/webservice/HLVSignInRecords.h"

#include <array>
#include <utility>

#include "viewer/webservice/HLVCoder.h"

namespace viewer {

const record::FieldTable<HLVLoginRequest>& HLVLoginRequest::fields() {
  // The lambda runs only on the first call; the language makes other threads arriving meanwhile
  // wait until the table is complete. The same pattern serves every fields() below.
  static const auto table = [] {
    record::FieldTable<HLVLoginRequest> t;
    // The strings are the wire format and must stay as they are even if a member is renamed.
    // "2falogintype" starts with a digit, which no C++ name can, so that member has a different
    // name from its key.
    t.add("username", &HLVLoginRequest::username)
        .add("password", &HLVLoginRequest::password)
        .add("verify_2fa", &HLVLoginRequest::verify_2fa)
        .add("passcode", &HLVLoginRequest::passcode)
        .add("id", &HLVLoginRequest::id)
        .add("os", &HLVLoginRequest::os)
        .add("device_name", &HLVLoginRequest::device_name)
        .add("resendType", &HLVLoginRequest::resendType)
        .add("2falogintype", &HLVLoginRequest::twoFALoginType);
    return t;
  }();
  return table;
}

// Unlike the password sign-in, this table has no "password" entry, and it adds "app_password".
const record::FieldTable<HLVSSOLoginRequest>& HLVSSOLoginRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLVSSOLoginRequest> t;
    t.add("username", &HLVSSOLoginRequest::username)
        .add("verify_2fa", &HLVSSOLoginRequest::verify_2fa)
        .add("passcode", &HLVSSOLoginRequest::passcode)
        .add("id", &HLVSSOLoginRequest::id)
        .add("os", &HLVSSOLoginRequest::os)
        .add("device_name", &HLVSSOLoginRequest::device_name)
        .add("resendType", &HLVSSOLoginRequest::resendType)
        .add("2falogintype", &HLVSSOLoginRequest::twoFALoginType)
        .add("app_password", &HLVSSOLoginRequest::app_password);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGetSSOTokenRequest>& HLVGetSSOTokenRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLVGetSSOTokenRequest> t;
    // The order of the entries is the order in which record::fieldList returns them, so moving a
    // line changes the order of the parameters.
    t.add("email", &HLVGetSSOTokenRequest::email)
        .add("id", &HLVGetSSOTokenRequest::id)
        .add("os", &HLVGetSSOTokenRequest::os)
        .add("device_name", &HLVGetSSOTokenRequest::device_name);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVAutoLoginRequest>& HLVAutoLoginRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLVAutoLoginRequest> t;
    t.add("token", &HLVAutoLoginRequest::token);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGetUserPlanTypeRequest>& HLVGetUserPlanTypeRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLVGetUserPlanTypeRequest> t;
    t.add("token", &HLVGetUserPlanTypeRequest::token)
        .add("proxy_topic", &HLVGetUserPlanTypeRequest::proxy_topic);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVLoginResponse>& HLVLoginResponse::fields() {
  static const auto table = [] {
    record::FieldTable<HLVLoginResponse> t;
    // userPreferences is entered as an ordinary text. The JSON inside it is not opened here, and
    // whoever needs the settings has to decode that text separately.
    t.add("access_token", &HLVLoginResponse::access_token)
        .add("userType", &HLVLoginResponse::userType)
        .add("trust_token", &HLVLoginResponse::trust_token)
        .add("proxy_topic", &HLVLoginResponse::proxy_topic)
        .add("broker_server", &HLVLoginResponse::broker_server)
        .add("app_password", &HLVLoginResponse::app_password)
        .add("account_status", &HLVLoginResponse::account_status)
        .add("first_name", &HLVLoginResponse::first_name)
        .add("last_name", &HLVLoginResponse::last_name)
        .add("userPreferences", &HLVLoginResponse::userPreferences);
    return t;
  }();
  return table;
}

std::optional<HLVLoginResponse> HLVLoginResponse::read(std::string_view payload) {
  // With any top level allowed, an array, a bare text or a number can get through the parse, so
  // the object check is what turns them away.
  const auto parsed = json::parse(payload, json::TopLevel::Any);
  if (!parsed.value || !parsed.value->is_object())
    return std::nullopt;
  // Lenient reading loses only the field that is wrong: {"access_token":"t","first_name":5} gives
  // a record with the token and no first_name.
  return record::readJsonLenient<HLVLoginResponse>(*parsed.value);
}

const record::FieldTable<HLV2FAResponse>& HLV2FAResponse::fields() {
  static const auto table = [] {
    record::FieldTable<HLV2FAResponse> t;
    t.add("maskPhoneNum", &HLV2FAResponse::maskPhoneNum)
        .add("maskEmail", &HLV2FAResponse::maskEmail)
        .add("desc", &HLV2FAResponse::desc)
        .add("app_password", &HLV2FAResponse::app_password);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGetUserPlanTypeResponse>& HLVGetUserPlanTypeResponse::fields() {
  static const auto table = [] {
    using R = HLVGetUserPlanTypeResponse;
    record::FieldTable<R> t;
    // The switches such as remote_reboot are texts, not numbers or Booleans. Read strictly, "0" is
    // accepted, while a bare 0 fails the whole answer.
    t.add("topic", &R::topic)
        .add("userType", &R::userType)
        .add("account_status", &R::account_status)
        .add("first_name", &R::first_name)
        .add("last_name", &R::last_name)
        .add("hide_tray", &R::hide_tray)
        .add("file_transfer", &R::file_transfer)
        .add("block_remote_input", &R::block_remote_input)
        .add("blank_host_screen", &R::blank_host_screen)
        .add("remote_reboot", &R::remote_reboot)
        .add("userPreferences", &R::userPreferences)
        .add("sys_auth", &R::sys_auth);
    return t;
  }();
  return table;
}

namespace {
// One table serves both directions, so the two cannot drift apart. A new role needs a new row and
// a larger size; raising the size alone would add an entry that pairs the zero enumerator, user,
// with an empty text. The first row is also the fallback of rawValue and has to stay "User".
constexpr std::array<std::pair<HLVUserType, std::string_view>, 4> kUserTypes{{
    {HLVUserType::user, "User"},
    {HLVUserType::superAdmin, "Super Admin"},
    {HLVUserType::adminSubUser, "Admin Sub User"},
    {HLVUserType::subUser, "Sub User"},
}};
}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view rawValue(HLVUserType t) {
  for (const auto& [c, text] : kUserTypes) {
    if (c == t)
      return text;
  }
  // Reached only for a value that no row lists, for instance one cast from an integer; the result
  // is then "User".
  return kUserTypes[0].second;
}

// Whole texts are compared, so "Sub User" does not match the "Admin Sub User" row above it.
std::optional<HLVUserType> userType(std::string_view text) {
  for (const auto& [c, raw] : kUserTypes) {
    if (raw == text)
      return c;
  }
  // There is no fallback in this direction: an unknown text gives nothing, and the caller decides
  // what that means.
  return std::nullopt;
}

}  // namespace viewer
