#pragma once
// What the sign-in exchanges with the back end: the bodies of the password and single
// sign-on sign-ins with their two-step steps, the token fetch's parameters, the stored-token
// sign-in, the account-rights query, and the answers that come back in the envelope's
// message. Callers fill plain values; the form and URL coders do all escaping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/HLVEnums.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

// The code of this client's operating system in the sign-in bodies.
inline constexpr const char* kSignInOS = "2";

struct HLVLoginRequest {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::int64_t> verify_2fa;
  std::optional<std::string> passcode;
  std::optional<std::string> id;
  std::optional<std::string> os;
  std::optional<std::string> device_name;
  std::optional<std::string> resendType;
  std::optional<std::string> twoFALoginType;  // wire key "2falogintype"

  static const record::FieldTable<HLVLoginRequest>& fields();
  bool operator==(const HLVLoginRequest&) const = default;
};

struct HLVSSOLoginRequest {
  std::optional<std::string> username;
  std::optional<std::int64_t> verify_2fa;
  std::optional<std::string> passcode;
  std::optional<std::string> id;
  std::optional<std::string> os;
  std::optional<std::string> device_name;
  std::optional<std::string> resendType;
  std::optional<std::string> twoFALoginType;  // wire key "2falogintype"
  std::optional<std::string> app_password;

  static const record::FieldTable<HLVSSOLoginRequest>& fields();
  bool operator==(const HLVSSOLoginRequest&) const = default;
};

// The step decides the two-step fields: a plain sign-in carries none of them, a code check
// the code and the channel it came by, a resend the channel to resend on and the channel
// the code came by. Fields that the step does not carry are cleared.
template <class R>
void applyVerifyStep(R& r,
                     HLVConstants::Login::API::Request::Verify2FAType step,
                     std::optional<std::string> passcode,
                     std::optional<std::string> resendType,
                     std::optional<std::string> twoFALoginType) {
  using Step = HLVConstants::Login::API::Request::Verify2FAType;
  r.verify_2fa = rawValue(step);
  r.passcode = step == Step::verify2fa ? std::move(passcode) : std::nullopt;
  r.resendType = step == Step::resendOTP ? std::move(resendType) : std::nullopt;
  r.twoFALoginType = step == Step::login ? std::nullopt : std::move(twoFALoginType);
}

// Parameters of the single sign-on token fetch; the call sends them one by one as query
// values (email, id, os, device_name), never as a JSON body.
struct HLVGetSSOTokenRequest {
  std::optional<std::string> email;
  std::optional<std::string> id;
  std::optional<std::string> os;
  std::optional<std::string> device_name;

  static const record::FieldTable<HLVGetSSOTokenRequest>& fields();
  bool operator==(const HLVGetSSOTokenRequest&) const = default;
};

// Body of the sign-in with the stored token.
struct HLVAutoLoginRequest {
  std::optional<std::string> token;

  static const record::FieldTable<HLVAutoLoginRequest>& fields();
  bool operator==(const HLVAutoLoginRequest&) const = default;
};

// Query of the account-rights refresh.
struct HLVGetUserPlanTypeRequest {
  std::optional<std::string> token;
  std::optional<std::string> proxy_topic;

  static const record::FieldTable<HLVGetUserPlanTypeRequest>& fields();
  bool operator==(const HLVGetUserPlanTypeRequest&) const = default;
};

// A completed sign-in. Read leniently: a field of the wrong kind is dropped on its own.
struct HLVLoginResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> userType;
  std::optional<std::string> trust_token;
  std::optional<std::string> proxy_topic;
  std::optional<std::string> broker_server;
  std::optional<std::string> app_password;
  std::optional<std::string> account_status;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> userPreferences;  // JSON text of HLVUpdateUserSettings

  static const record::FieldTable<HLVLoginResponse>& fields();
  bool operator==(const HLVLoginResponse&) const = default;

  // The envelope's message text as a sign-in answer: nothing when it is not JSON or its top
  // level is not an object; otherwise a record, possibly with every field absent.
  static std::optional<HLVLoginResponse> read(std::string_view payload);
};

// A sign-in step that involves two-step verification.
struct HLV2FAResponse {
  std::optional<std::string> maskPhoneNum;
  std::optional<std::string> maskEmail;
  std::optional<std::string> desc;
  std::optional<std::string> app_password;

  static const record::FieldTable<HLV2FAResponse>& fields();
  bool operator==(const HLV2FAResponse&) const = default;
};

// The account-rights answer.
struct HLVGetUserPlanTypeResponse {
  std::optional<std::string> topic;
  std::optional<std::string> userType;
  std::optional<std::string> account_status;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> hide_tray;
  std::optional<std::string> file_transfer;
  std::optional<std::string> block_remote_input;
  std::optional<std::string> blank_host_screen;
  std::optional<std::string> remote_reboot;
  std::optional<std::string> userPreferences;
  std::optional<std::string> sys_auth;

  static const record::FieldTable<HLVGetUserPlanTypeResponse>& fields();
  bool operator==(const HLVGetUserPlanTypeResponse&) const = default;
};

// A user's role in the account, with the texts the back end sends for it.
enum class HLVUserType { user, superAdmin, adminSubUser, subUser };
std::string_view rawValue(HLVUserType t);
// Exact, case-sensitive match of the whole text.
std::optional<HLVUserType> userType(std::string_view text);

// How the user signed in.
enum class HLVLoginType { SSO, nonSSO };

}  // namespace viewer
