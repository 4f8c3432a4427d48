#pragma once
// The three sign-in calls and everything between a sign-in button and the screen hearing
// the outcome: the credentials encrypted, the request built by step, the answer judged,
// a completed sign-in stored, the screen called back. The screen adopts HLVLoginProtocol
// and is owned by a shared_ptr: the calls hold it weakly while the answer is on its way,
// so a screen that is gone by then hears nothing and nothing is stored.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/core/HLVEnums.h"
#include "viewer/webservice/HLVResponse.h"
#include "viewer/webservice/HLVSignInRecords.h"

namespace viewer {

using LoginStatus = HLVConstants::Login::API::Response::Status;
using LoginSuccess = HLVConstants::Login::API::Response::Message::Success;
using Verify2FAType = HLVConstants::Login::API::Request::Verify2FAType;

class HLVLoginProtocol : public std::enable_shared_from_this<HLVLoginProtocol> {
 public:
  virtual ~HLVLoginProtocol() = default;

  // Both are called on the web client's completion thread; the screen moves its interface
  // work to the main queue itself.
  virtual void didLoginSucceed(LoginSuccess responseType,
                               const std::optional<HLV2FAResponse>& twoFAResponse) = 0;
  virtual void didLoginFailed(LoginStatus status, const std::optional<std::string>& error) = 0;

  // Password sign-in and its two-step steps ("login/v3/validateLogin").
  void login(const std::string& username,
             const std::string& password,
             const std::optional<std::string>& passcode,
             Verify2FAType verify2fa,
             const std::optional<std::string>& twoFALoginType,
             const std::optional<std::string>& resendType);
  // Single sign-on with the token the sign-on page gave ("sso/token/<token>").
  void ssoLogin(const std::string& username,
                const std::optional<std::string>& password,
                const std::optional<std::string>& passcode,
                Verify2FAType verify2fa,
                const std::optional<std::string>& twoFALoginType,
                const std::optional<std::string>& resendType,
                const std::optional<std::string>& ssoToken);
  // The two-step step of a single sign-on ("login/v1/twofa"); password is the app password
  // of the preceding two-step answer. The token must be there but is not sent.
  void ssoLogin2fa(const std::string& username,
                   const std::optional<std::string>& password,
                   const std::optional<std::string>& passcode,
                   Verify2FAType verify2fa,
                   const std::optional<std::string>& twoFALoginType,
                   const std::optional<std::string>& resendType,
                   const std::optional<std::string>& ssoToken);

  // Where the calls find this machine's name. By default the suite's name of this Mac;
  // nothing restores the default but passing nullptr.
  using DeviceNameSource = std::function<std::optional<std::string>()>;
  static void setDeviceNameSource(DeviceNameSource source);
  static std::optional<std::string> currentDeviceName();
};

namespace signin {

// What an answer comes to.
struct Outcome {
  enum class Kind { succeeded, completed, failed };
  Kind kind = Kind::failed;
  LoginSuccess responseType = LoginSuccess::ok;   // succeeded, completed (ok)
  std::optional<HLV2FAResponse> twoFAResponse;    // succeeded, completed
  std::optional<HLVLoginResponse> loginResponse;  // completed: what is stored
  LoginStatus status = LoginStatus::unknown;      // failed
  std::optional<std::string> error;               // failed
};

// Judges the web client's (success, envelope): a two-step or notice text succeeds without
// storing; a sign-in answer (a JSON object) completes the sign-in; everything else fails,
// with the envelope's status when it is one of the known ones and its first error.
Outcome classify(bool success, const std::optional<HLVResponse>& response);

// The user name and password, each scrambled, encrypted with the credential key and this
// Mac's stored hardware address, and Base64: plain values, the form coder escapes them.
struct EncryptedCredentials {
  std::optional<std::string> username;
  std::optional<std::string> password;
};
EncryptedCredentials getEncryptedValues(const std::string& username,
                                        const std::optional<std::string>& password);

// The request bodies as the calls send them (before form encoding).
HLVLoginRequest makeLoginRequest(const std::string& username,
                                 const std::string& password,
                                 const std::optional<std::string>& passcode,
                                 Verify2FAType verify2fa,
                                 const std::optional<std::string>& twoFALoginType,
                                 const std::optional<std::string>& resendType);
HLVSSOLoginRequest makeSSOLoginRequest(const std::string& username,
                                       const std::optional<std::string>& appPassword,
                                       const std::optional<std::string>& passcode,
                                       Verify2FAType verify2fa,
                                       const std::optional<std::string>& twoFALoginType,
                                       const std::optional<std::string>& resendType);

// Runs an answer on a screen as the calls' completion does: nothing when the screen is
// gone; a completed sign-in is stored before the screen hears of it.
void complete(const std::weak_ptr<HLVLoginProtocol>& screen,
              const std::string& username,
              const std::optional<std::string>& password,
              bool success,
              const std::optional<HLVResponse>& response);

// Whitespace and line breaks cut from both ends.
std::string trimmed(const std::string& text);

}  // namespace signin
}  // namespace viewer
