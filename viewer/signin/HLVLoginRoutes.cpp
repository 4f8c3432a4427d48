/*
 * Decides what the sign-in screens should do next, without touching a window, a file or the
 * network. Each function works from its arguments alone and returns a value that the caller acts
 * on. Failures become a message and the place to show it, successes become an action, and the
 * answer to a single sign-on token request becomes one of several routes. Smaller functions settle
 * the saved keys, the name suggestions, the first state of the pane and the passcode check.
 */
#include "viewer/signin/HLVLoginRoutes.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/controls/HLVRemoveDuplicates.h"

namespace viewer::signin {

namespace {

namespace L = HLVConstants::Login;

// Builds a route that names a localized text and leaves the literal text empty.
FailureRoute message(const HLVLocalizedKey& key, MessageTarget target = MessageTarget::pane) {
  return {key.key, std::nullopt, target};
}

// Compares whole texts with case, which is why the callers list several spellings of the same
// error. A missing error matches none of them.
bool is(const std::optional<std::string>& error, std::initializer_list<const char*> texts) {
  return error &&
         std::any_of(texts.begin(), texts.end(), [&](const char* text) { return *error == text; });
}

// Works byte by byte. The unsigned char parameter matters, because tolower is undefined for the
// negative values that a plain char can have.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// The status is looked at first and the error text second, so the same text can lead to different
// messages. Within a status, a text that is not listed falls back to the general message.
FailureRoute routeFailure(LoginStatus status, const std::optional<std::string>& error) {
  switch (status) {
    // Reached when the call was refused although its status text says OK.
    case LoginStatus::ok:
      return message(L::errorTryAgain);
    case LoginStatus::unAuthorized:
      if (is(error, {"Canceled User", "Error: cancelled User", "Error: Cancelled user"}))
        return message(L::accountCancelledMsg);
      // Meant for the two-step window alone, where the code was typed.
      if (is(error, {"Invalid Passcode"}))
        return message(L::inavlidPassCode, MessageTarget::twoStepOnly);
      if (is(error, {"session expired"}))
        return message(L::ssoSessionExpiredError);
      return message(L::invalidEmailOrPwd);
    case LoginStatus::forbitten:
      if (is(error, {"Invalid login attempts"}))
        return message(L::tooManyAttemptError);
      return message(L::invalidEmailOrPwd);
    case LoginStatus::badRequest:
      if (is(error, {"2FA not enabled for this account"}))
        return message(L::twoFADiabled, MessageTarget::twoStepOnly);
      if (is(error, {"SSO_USER"}))
        return message(L::ssoUserLoginError);
      if (is(error, {"Could not login. Contact admin for assistance."}))
        return message(L::ssoUserCouldNotLoginError);
      return message(L::invalidEmailOrPwd);
    case LoginStatus::unknown:
    case LoginStatus::internalServerError:
      break;
  }
  // For these statuses there is no table of known texts, so the text from the answer is passed on
  // as it is, without a key.
  if (error)
    return {{}, *error, MessageTarget::twoStepOrPane};
  return message(L::errorTryAgain, MessageTarget::twoStepOrPane);
}

SuccessAction routeSuccess(LoginSuccess kind) {
  switch (kind) {
    case LoginSuccess::twoFASMSEnabled:
    case LoginSuccess::twoFAEmailEnabled:
      return SuccessAction::showTwoStepWindow;
    case LoginSuccess::twoFAPrefEnabled:
      return SuccessAction::showSubUserNotice;
    case LoginSuccess::displayTrustedDeviceInfo:
      return SuccessAction::showTrustedDeviceInfo;
    case LoginSuccess::resentSMSPasscode:
    case LoginSuccess::resentEmailPasscode:
      return SuccessAction::resendConfirmation;
    case LoginSuccess::ok:
      break;
  }
  return SuccessAction::finishLogin;
}

bool shouldForgetSavedKeys(LoginSuccess kind,
                           const std::optional<std::string>& lastLoggedInUserName,
                           const std::optional<std::string>& loggedInUsername) {
  // The comparison is between optionals: two missing names count as equal, while a missing and a
  // present name differ. A first sign-in with no last name therefore gives true.
  return kind == LoginSuccess::ok && lastLoggedInUserName != loggedInUsername;
}

PersonalKeyAction personalKeyAction(const std::optional<std::string>& userType,
                                    bool isPersonalKeySet,
                                    const std::optional<std::int64_t>& rememberMe,
                                    bool configuredState) {
  // Comes first, so for this type the other three arguments have no influence. A missing type is
  // not equal to "User" and goes on to the checks below.
  if (userType == "User")
    return PersonalKeyAction::markNotSet;
  // A missing rememberMe counts like 1 here. With no key set and no configured state, a missing
  // value or 1 leads to clearHostKey, while 0 leads to keep.
  if (isPersonalKeySet || (rememberMe && *rememberMe != 1) || configuredState)
    return PersonalKeyAction::keep;
  return PersonalKeyAction::clearHostKey;
}

std::vector<std::string> suggestions(const std::string& typed,
                                     const std::optional<std::vector<std::string>>& savedNames) {
  // The typed text is always the first entry, unchanged, even if it is empty.
  std::vector<std::string> items{typed};
  if (typed.empty() || !savedNames)
    return items;
  // Both sides are trimmed and lowered for the comparison, but the saved name is offered as
  // stored: " De" finds "Demo@x". Typing blanks alone gives an empty key, which matches every
  // saved name.
  const std::string key = lowered(trimmed(typed));
  std::vector<std::string> found;
  for (const auto& name : *savedNames) {
    if (lowered(trimmed(name)).rfind(key, 0) == 0)
      found.push_back(name);
  }
  // Saved names are compared as stored: the same name saved twice is offered once.
  found = viewer::removeDuplicates(found, std::equal_to<>());
  items.insert(items.end(), found.begin(), found.end());
  return items;
}

PaneSetup paneSetup(const std::optional<std::int64_t>& rememberMe,
                    const std::optional<std::string>& lastLoggedInUserName,
                    bool accountCancelledFlag) {
  PaneSetup setup;
  // A setting that was not stored counts as on; a stored value other than 1 turns it off, and the
  // e-mail is then not filled in.
  setup.rememberMe = rememberMe.value_or(1) == 1;
  if (setup.rememberMe)
    setup.email = lastLoggedInUserName.value_or("");
  setup.showAccountCancelled = accountCancelledFlag;
  return setup;
}

CodeCheck checkCode(const std::string& code) {
  if (code.empty())
    return CodeCheck::empty;
  // Three to six characters are accepted, so "12" is invalid and "123" goes on to the digit check.
  if (code.size() < 3 || code.size() > 6)
    return CodeCheck::invalid;
  const bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? CodeCheck::valid : CodeCheck::invalid;
}

// 125 seconds give 2 and 5, and 60 give 1 and 0.
CountdownText countdownText(int secondsLeft) {
  return {(secondsLeft / 60) % 60, secondsLeft % 60};
}

TokenRoute routeTokenAnswer(bool success,
                            const std::optional<HLVJSONGenericResponse>& answer,
                            const std::optional<HLVErrorList>& errors) {
  TokenRoute route;
  if (!success) {
    const auto description = firstErrorText(errors);
    route.logText = description.value_or("SSO API Error");
    // Without an error text the route keeps its default kind, and the fallback text goes to the
    // log alone.
    if (!description)
      return route;
    route.kind = TokenRoute::Kind::message;
    if (is(description, {"Canceled User", "Cancelled user"}))
      route.key = L::accountCancelledMsg.key;
    else if (is(description, {"NON_SSO_USER"}))
      route.key = L::nonSSOUserLoginError.key;
    else if (is(description, {"Invalid username"}))
      route.key = L::inavlidUsername.key;
    else
      route.key = L::invalidEmailOrPwd.key;
    return route;
  }
  if (answer) {
    // The message is either a text or a record. A text other than the two below leaves this block
    // and ends in the text route at the bottom.
    if (const std::string* text = answer->messageText()) {
      if (*text == "DISPLAY_TRUSTED_DEVICE_INFO") {
        route.kind = TokenRoute::Kind::trustedInfo;
        return route;
      }
      if (*text == "2FA Pref Enabled") {
        route.kind = TokenRoute::Kind::subUserNotice;
        return route;
      }
    } else if (const auto* record = answer->messageToken()) {
      // A token that would not stand as one path segment of its own ("", ".", "..") is no
      // token: nothing is opened or sent for it.
      const auto& token = record->ssoToken;
      if (token && !token->empty() && *token != "." && *token != "..") {
        route.kind = TokenRoute::Kind::token;
        route.token = *token;
        return route;
      }
      route.kind = TokenRoute::Kind::message;
      route.key = L::errorTryAgain.key;
      route.logText = "the answer holds no usable token";
      return route;
    }
  }
  route.kind = TokenRoute::Kind::text;
  route.text = firstErrorText(errors).value_or("SSO Response parsing Error");
  // The errors passed in take precedence over those inside the answer, and the fixed text is used
  // when neither has one.
  if (answer && !firstErrorText(errors))
    route.text = firstErrorText(answer->errors).value_or("SSO Response parsing Error");
  return route;
}

}  // namespace viewer::signin
