/*
 * Turns a sign-in attempt into an encrypted request, and the server's reply into stored
 * preferences and one callback on the screen. Each of the three sign-in calls builds its body with
 * a maker from the signin namespace and passes it to send, whose completion runs signin::complete.
 * That function has classify judge the reply, stores a completed sign-in, then tells the screen.
 * The device name source is the one piece of state kept here; it is shared by all screens and
 * guarded by a mutex.
 */
#include "viewer/signin/HLVLoginProtocol.h"

#include <mutex>

#include "viewer/core/HLVEncrypt.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/signin/HLVSignInStore.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

namespace {

std::mutex gDeviceNameMutex;
HLVLoginProtocol::DeviceNameSource gDeviceNameSource;

// Copies the source under the lock but runs it after the lock is released, so a source that itself
// calls setDeviceNameSource cannot deadlock on the non-recursive mutex. The suite's name is used
// only when no source is set: a source that returns nullopt is taken at its word.
std::optional<std::string> deviceName() {
  HLVLoginProtocol::DeviceNameSource source;
  {
    std::lock_guard lock(gDeviceNameMutex);
    source = gDeviceNameSource;
  }
  return source ? source() : HLVSuiteUtil::getMacName();
}

// The fields every sign-in body shares: this Mac's stored hardware address (read once per
// request), its name and the operating-system code.
template <class R>
void fillMachine(R& r) {
  r.id = HLVUserPrefManager::shared().machineId();
  r.os = kSignInOS;
  r.device_name = deviceName();
}

// Posts one body and ties its reply to the screen. The lambda captures copies, because the
// caller's references may be gone when the reply arrives. The password given here is the one to
// store after a completed sign-in, separate from whatever the body carries.
template <class Req>
void send(const std::weak_ptr<HLVLoginProtocol>& screen,
          HLVHostType hostType,
          APIEndPoints::JSP endPoint,
          const std::optional<std::string>& urlAppendingParam,
          const Req& request,
          const std::string& username,
          const std::optional<std::string>& password) {
  HLVJSPManager::makeServiceCall<Req, std::string>(
      hostType, endPoint, urlAppendingParam, std::optional<Req>(request), std::nullopt,
      HLVHTTPMethod::post, false, false, HLVNilValue,
      [screen, username, password](bool success, const std::optional<HLVResponse>& response,
                                   const std::optional<HLVErrorList>&) {
        signin::complete(screen, username, password, success, response);
      },
      nullptr, nullptr);
}

// Compares against six ASCII characters directly, so the result does not depend on the locale and
// a negative char, as in UTF-8 text, needs no cast as std::isspace would.
bool isTrimmedAway(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> HLVLoginProtocol::currentDeviceName() {
  return deviceName();
}

void HLVLoginProtocol::setDeviceNameSource(DeviceNameSource source) {
  std::lock_guard lock(gDeviceNameMutex);
  gDeviceNameSource = std::move(source);
}

void HLVLoginProtocol::login(const std::string& username,
                             const std::string& password,
                             const std::optional<std::string>& passcode,
                             Verify2FAType verify2fa,
                             const std::optional<std::string>& twoFALoginType,
                             const std::optional<std::string>& resendType) {
  const auto request =
      signin::makeLoginRequest(username, password, passcode, verify2fa, twoFALoginType, resendType);
  // weak_from_this gives an empty pointer unless a shared_ptr already owns the screen; complete
  // would then drop the reply unheard.
  send(weak_from_this(), HLVHostType::jspApi, APIEndPoints::JSP::validate_login, std::nullopt,
       request, username, password);
}

// The password is ignored: it is neither sent nor stored, so the body's app_password stays empty.
// The token travels as the URL parameter, not in the body.
void HLVLoginProtocol::ssoLogin(const std::string& username,
                                const std::optional<std::string>& /*password*/,
                                const std::optional<std::string>& passcode,
                                Verify2FAType verify2fa,
                                const std::optional<std::string>& twoFALoginType,
                                const std::optional<std::string>& resendType,
                                const std::optional<std::string>& ssoToken) {
  // This failure reaches the screen on the caller's own thread, before the call returns, and no
  // request is sent. A token that is present but empty passes the check.
  if (!ssoToken) {
    didLoginFailed(LoginStatus::unknown, std::nullopt);
    return;
  }
  const auto request = signin::makeSSOLoginRequest(username, std::nullopt, passcode, verify2fa,
                                                   twoFALoginType, resendType);
  send(weak_from_this(), HLVHostType::ssoApi, APIEndPoints::JSP::loginWithSSOToken, *ssoToken,
       request, username, std::nullopt);
}

void HLVLoginProtocol::ssoLogin2fa(const std::string& username,
                                   const std::optional<std::string>& password,
                                   const std::optional<std::string>& passcode,
                                   Verify2FAType verify2fa,
                                   const std::optional<std::string>& twoFALoginType,
                                   const std::optional<std::string>& resendType,
                                   const std::optional<std::string>& ssoToken) {
  if (!ssoToken) {
    didLoginFailed(LoginStatus::unknown, std::nullopt);
    return;
  }
  const auto request = signin::makeSSOLoginRequest(username, password, passcode, verify2fa,
                                                   twoFALoginType, resendType);
  // The app password is the two-step answer's, not the account's: nothing to keep.
  send(weak_from_this(), HLVHostType::jspApi, APIEndPoints::JSP::twofaWithSSOToken, std::nullopt,
       request, username, std::nullopt);
}

namespace signin {

// Narrows the half-open range [begin, end) from both sides. For " ann \n", size 6, begin stops at
// 1 and end at 4, so substr(1, 3) gives "ann". The begin < end tests make an all-blank text end as
// an empty string.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isTrimmedAway(text[begin]))
    ++begin;
  while (end > begin && isTrimmedAway(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// Only the user name is trimmed, since blanks in a password may be part of it. An absent password
// stays absent, while an empty one is still encrypted.
EncryptedCredentials getEncryptedValues(const std::string& username,
                                        const std::optional<std::string>& password) {
  EncryptedCredentials out;
  out.username = HLVEncrypt().encrypt(trimmed(username));
  if (password)
    out.password = HLVEncrypt().encrypt(*password);
  return out;
}

HLVLoginRequest makeLoginRequest(const std::string& username,
                                 const std::string& password,
                                 const std::optional<std::string>& passcode,
                                 Verify2FAType verify2fa,
                                 const std::optional<std::string>& twoFALoginType,
                                 const std::optional<std::string>& resendType) {
  const auto credentials = getEncryptedValues(username, password);
  HLVLoginRequest r;
  r.username = credentials.username;
  r.password = credentials.password;
  fillMachine(r);
  // The resend type comes before the login type here, the reverse of this function's own
  // parameters. Both have the same type, so the compiler would not notice a swap.
  applyVerifyStep(r, verify2fa, passcode, resendType, twoFALoginType);
  return r;
}

HLVSSOLoginRequest makeSSOLoginRequest(const std::string& username,
                                       const std::optional<std::string>& appPassword,
                                       const std::optional<std::string>& passcode,
                                       Verify2FAType verify2fa,
                                       const std::optional<std::string>& twoFALoginType,
                                       const std::optional<std::string>& resendType) {
  HLVSSOLoginRequest r;
  r.username = getEncryptedValues(username, std::nullopt).username;
  fillMachine(r);
  applyVerifyStep(r, verify2fa, passcode, resendType, twoFALoginType);
  // Goes in as given, without passing through getEncryptedValues, and is set after applyVerifyStep
  // so that this value is the one that stands.
  r.app_password = appPassword;
  return r;
}

Outcome classify(bool success, const std::optional<HLVResponse>& response) {
  Outcome out;
  // The status must match "OK" exactly, case included; a missing envelope or status counts as
  // failure.
  if (!success || !response || !response->status || *response->status != "OK") {
    out.kind = Outcome::Kind::failed;
    if (response && response->status) {
      // The error text is taken only along with a recognised status. Otherwise the outcome keeps
      // unknown and no text, even if the envelope lists errors.
      if (auto status = responseStatus(*response->status)) {
        out.status = *status;
        out.error = firstErrorText(response->errors);
      }
    }
    return out;
  }
  if (!response->message) {
    out.kind = Outcome::Kind::failed;
    return out;
  }
  const std::string& message = *response->message;
  // The message may be a record with a description or bare text. When it does not decode, the
  // whole message serves as the description, so both forms go through the same lookup below.
  out.twoFAResponse = HLVCoder().decode<HLV2FAResponse>(message);
  const std::string description =
      out.twoFAResponse ? out.twoFAResponse->desc.value_or("") : message;
  // Tested before the sign-in answer, so a known step text ends here and loginResponse stays
  // empty.
  if (auto step = successMessage(description)) {
    out.kind = Outcome::Kind::succeeded;
    out.responseType = *step;
    return out;
  }
  // Anything else must be a sign-in answer; a text that is not one is no sign-in, and the
  // tokens of an earlier one must not pass for it.
  out.loginResponse = HLVLoginResponse::read(message);
  if (!out.loginResponse) {
    out.kind = Outcome::Kind::failed;
    // The message may have decoded as a two-step record above; clearing it keeps a failed outcome
    // from carrying one.
    out.twoFAResponse.reset();
    return out;
  }
  out.kind = Outcome::Kind::completed;
  out.responseType = LoginSuccess::ok;
  return out;
}

void complete(const std::weak_ptr<HLVLoginProtocol>& screen,
              const std::string& username,
              const std::optional<std::string>& password,
              bool success,
              const std::optional<HLVResponse>& response) {
  // The locked pointer keeps the screen alive until its callback has returned.
  auto strong = screen.lock();
  if (!strong)
    return;
  Outcome outcome = classify(success, response);
  switch (outcome.kind) {
    case Outcome::Kind::succeeded:
      strong->didLoginSucceed(outcome.responseType, outcome.twoFAResponse);
      return;
    case Outcome::Kind::completed:
      // Both writes come before the callback, so a screen that reads the preferences in
      // didLoginSucceed finds the new sign-in. Dereferencing loginResponse relies on classify
      // returning completed only once it is filled. The name is trimmed again to match the one
      // that was encrypted and sent.
      HLVUserPrefManager::shared().setIsUserLoggedIn(true);
      updateUserPreference(trimmed(username), password, *outcome.loginResponse);
      strong->didLoginSucceed(LoginSuccess::ok, outcome.twoFAResponse);
      return;
    case Outcome::Kind::failed:
      // A failed call or an envelope without a message has nothing to describe and goes straight
      // to the callback.
      if (success && response && response->message) {
        // Said only by size and envelope: the message carries the account's tokens.
        print(
            "Login response decode error: the message is neither a sign-in answer nor a "
            "two-step text");
        print({"Login reponse which could not be decoded: ",
               std::to_string(response->message->size()), " bytes"},
              "");
        print({"Login response: ", response->status.value_or("nil"), " ",
               response->code ? std::to_string(*response->code) : "nil"},
              "");
      }
      strong->didLoginFailed(outcome.status, outcome.error);
      return;
  }
}

}  // namespace signin
}  // namespace viewer
