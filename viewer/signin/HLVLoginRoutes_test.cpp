/*
 * Checks the sign-in screen's decision functions by value, without building a widget or making a
 * network call. The larger tests walk a table that holds inputs beside the expected outcome and
 * call the function once for each row; the smaller ones compare single results. The tests share no
 * state, so they can run in any order. The single sign-on cases build their answers and error
 * lists with small helpers, so that a row shows only the part that decides the route.
 */
#include "viewer/signin/HLVLoginRoutes.h"

#include <gtest/gtest.h>

namespace viewer::signin {
namespace {

using S = LoginStatus;
using T = MessageTarget;

// The expected route of one failed attempt. In the table below a row has either a key or a server
// text: where serverText is set the key is empty, so a route that filled in both would fail.
struct FailureCase {
  S status;
  std::optional<std::string> error;
  std::string key;
  std::optional<std::string> serverText;
  T target;
};

// Status and text decide together: "Canceled User" gives ERROR_TRYAGAIN under ok,
// ACCOUNT_CANCELLED_MSG under unAuthorized and INVALID_DATA under forbitten.
TEST(HLVLoginRoutes, FailureMessageAndTarget) {
  // Each status in the table also has a row without an error text, which must still give a key to
  // show. Server text passes through unchanged, markup included, as the Maintenance row fixes.
  const std::vector<FailureCase> cases = {
      {S::ok, std::nullopt, "ERROR_TRYAGAIN", {}, T::pane},
      {S::ok, "Canceled User", "ERROR_TRYAGAIN", {}, T::pane},
      {S::unAuthorized, std::nullopt, "INVALID_DATA", {}, T::pane},
      {S::unAuthorized, "Canceled User", "ACCOUNT_CANCELLED_MSG", {}, T::pane},
      {S::unAuthorized, "Error: cancelled User", "ACCOUNT_CANCELLED_MSG", {}, T::pane},
      {S::unAuthorized, "Error: Cancelled user", "ACCOUNT_CANCELLED_MSG", {}, T::pane},
      {S::unAuthorized, "canceled user", "INVALID_DATA", {}, T::pane},  // case counts
      {S::unAuthorized, "Invalid Passcode", "INVALID_PASSCODE", {}, T::twoStepOnly},
      {S::unAuthorized, "session expired", "SSO_SESSION_EXPIRED_ERROR", {}, T::pane},
      {S::unAuthorized, "anything", "INVALID_DATA", {}, T::pane},
      {S::forbitten, "Invalid login attempts", "TOO_MANY_ATTEMPT", {}, T::pane},
      {S::forbitten, std::nullopt, "INVALID_DATA", {}, T::pane},
      {S::forbitten, "Canceled User", "INVALID_DATA", {}, T::pane},
      {S::badRequest, "2FA not enabled for this account", "2FA_DISABLED", {}, T::twoStepOnly},
      {S::badRequest, "SSO_USER", "SSO_USER_LOGIN_ERROR", {}, T::pane},
      {S::badRequest,
       "Could not login. Contact admin for assistance.",
       "SSO_USER_COULD_NOT_LOGIN_ERROR",
       {},
       T::pane},
      {S::badRequest, std::nullopt, "INVALID_DATA", {}, T::pane},
      {S::badRequest, "other", "INVALID_DATA", {}, T::pane},
      {S::unknown, "<b>Maintenance</b>", "", "<b>Maintenance</b>", T::twoStepOrPane},
      {S::internalServerError, "Database down", "", "Database down", T::twoStepOrPane},
      {S::unknown, std::nullopt, "ERROR_TRYAGAIN", {}, T::twoStepOrPane},
      {S::internalServerError, std::nullopt, "ERROR_TRYAGAIN", {}, T::twoStepOrPane},
  };
  for (const auto& c : cases) {
    // Puts the error text in front of a failed check, because the loop runs the same three checks
    // for every row.
    SCOPED_TRACE(c.error.value_or("(absent)"));
    const auto route = routeFailure(c.status, c.error);
    EXPECT_EQ(route.key, c.key);
    EXPECT_EQ(route.serverText, c.serverText);
    EXPECT_EQ(route.target, c.target);
  }
}

TEST(HLVLoginRoutes, SuccessKinds) {
  using K = LoginSuccess;
  using A = SuccessAction;
  // Seven kinds lead to five actions: the SMS and e-mail kinds share one action for the first code
  // and another for a resent one.
  const std::vector<std::pair<K, A>> cases = {
      {K::twoFASMSEnabled, A::showTwoStepWindow},
      {K::twoFAEmailEnabled, A::showTwoStepWindow},
      {K::twoFAPrefEnabled, A::showSubUserNotice},
      {K::displayTrustedDeviceInfo, A::showTrustedDeviceInfo},
      {K::resentSMSPasscode, A::resendConfirmation},
      {K::resentEmailPasscode, A::resendConfirmation},
      {K::ok, A::finishLogin},
  };
  // The cast puts the kind's number in the failure message, since a scoped enum cannot be streamed
  // by itself.
  for (const auto& [kind, action] : cases)
    EXPECT_EQ(routeSuccess(kind), action) << static_cast<int>(kind);
}

TEST(HLVLoginRoutes, SavedKeysAreForgottenOnlyForAnotherAccountsFinalAnswer) {
  using K = LoginSuccess;
  const std::optional<std::string> none;
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "a@x.com", "b@x.com"));
  EXPECT_FALSE(shouldForgetSavedKeys(K::ok, "a@x.com", "a@x.com"));
  // Two absent names compare equal, so nothing is forgotten. One absent and one present name count
  // as different accounts, whichever side is absent.
  EXPECT_FALSE(shouldForgetSavedKeys(K::ok, none, none));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, none, "b@x.com"));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "a@x.com", none));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "A@x.com", "a@x.com"));  // exact comparison
  // The names differ here, which gives true for ok, so these rows prove that the kind alone holds
  // the keys back.
  for (auto kind : {K::twoFASMSEnabled, K::twoFAEmailEnabled, K::twoFAPrefEnabled,
                    K::displayTrustedDeviceInfo, K::resentSMSPasscode, K::resentEmailPasscode})
    EXPECT_FALSE(shouldForgetSavedKeys(kind, "a@x.com", "b@x.com"));
}

// "User" decides by itself, whatever the other inputs are. For another or an absent user type the
// host key is cleared when no personal key is set, remember-me is 1 or absent, and the computer is
// not configured. Each keep row breaks exactly one of these conditions.
TEST(HLVLoginRoutes, ThisComputersKeyByUserType) {
  using P = PersonalKeyAction;
  struct Case {
    std::optional<std::string> userType;
    bool keySet;
    std::optional<std::int64_t> rememberMe;
    bool configured;
    P expected;
  };
  const std::vector<Case> cases = {
      {"User", true, 1, true, P::markNotSet},
      {"User", false, 0, false, P::markNotSet},
      {"Sub User", false, 1, false, P::clearHostKey},
      {std::nullopt, false, std::nullopt, false, P::clearHostKey},
      {"user", false, 1, false, P::clearHostKey},  // exact text
      {"Sub User", true, 1, false, P::keep},
      {"Sub User", false, 0, false, P::keep},
      {"Sub User", false, 2, false, P::keep},
      {"Sub User", false, 1, true, P::keep},
  };
  for (const auto& c : cases)
    EXPECT_EQ(personalKeyAction(c.userType, c.keySet, c.rememberMe, c.configured), c.expected)
        << c.userType.value_or("(absent)") << " " << c.keySet << " " << c.configured;
}

TEST(HLVLoginRoutes, Suggestions) {
  // Holds a duplicate, mixed case, a name that does not match and a name with blanks around it, so
  // one list covers matching, order and the removal of repeats.
  const std::vector<std::string> saved = {"abc", "Abd", "abc", "xyz", "  ABE@x.com "};
  EXPECT_EQ(suggestions("AB", std::vector<std::string>{"abc", "Abd", "abc"}),
            (std::vector<std::string>{"AB", "abc", "Abd"}));
  EXPECT_EQ(suggestions(" ab ", saved),
            (std::vector<std::string>{" ab ", "abc", "Abd", "  ABE@x.com "}));
  EXPECT_EQ(suggestions("q", saved), (std::vector<std::string>{"q"}));
  // Empty text offers no saved name, although every name begins with it.
  EXPECT_EQ(suggestions("", saved), (std::vector<std::string>{""}));
  EXPECT_EQ(suggestions("ab", std::nullopt), (std::vector<std::string>{"ab"}));
}

TEST(HLVLoginRoutes, PaneSetUp) {
  struct Case {
    std::optional<std::int64_t> rememberMe;
    std::optional<std::string> last;
    bool cancelled;
    bool expectRemember;
    std::string expectEmail;
  };
  // Remember-me is on for 1 and for an absent value, off for 0 and 2. When it is off, the last
  // name is withheld and the e-mail starts empty.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, true, ""},
      {std::nullopt, "a@x.com", false, true, "a@x.com"},
      {1, "a@x.com", true, true, "a@x.com"},
      {0, "a@x.com", false, false, ""},
      {2, "a@x.com", false, false, ""},
  };
  for (const auto& c : cases) {
    const auto setup = paneSetup(c.rememberMe, c.last, c.cancelled);
    EXPECT_EQ(setup.rememberMe, c.expectRemember);
    EXPECT_EQ(setup.email, c.expectEmail);
    // The cancelled flag must come through unchanged, whatever remember-me says.
    EXPECT_EQ(setup.showAccountCancelled, c.cancelled);
  }
}


TEST(HLVLoginRoutes, ACodeIsThreeToSixAsciiDigits) {
  // Both length limits are tested from each side: 2 and 7 digits fail, 3 and 6 pass. The
  // Arabic-Indic row is six bytes long, so a length check alone would accept it; it has to fail on
  // the characters.
  const std::vector<std::pair<std::string, CodeCheck>> cases = {
      {"", CodeCheck::empty},          {"12", CodeCheck::invalid},
      {"123", CodeCheck::valid},       {"123456", CodeCheck::valid},
      {"1234567", CodeCheck::invalid}, {"12a4", CodeCheck::invalid},
      {"1,234", CodeCheck::invalid},   {"-12", CodeCheck::invalid},
      {"1.5", CodeCheck::invalid},     {" 123", CodeCheck::invalid},
      {"+123", CodeCheck::invalid},    {"\xd9\xa1\xd9\xa2\xd9\xa3", CodeCheck::invalid},  // Arabic-Indic digits
  };
  for (const auto& [code, expected] : cases)
    EXPECT_EQ(checkCode(code), expected) << code;
}

TEST(HLVLoginRoutes, CountdownTextIsMinutesAndSeconds) {
  EXPECT_EQ(countdownText(300).minutes, 5);
  EXPECT_EQ(countdownText(300).seconds, 0);
  // 299 is 4 * 60 + 59, so one second below five minutes the minutes drop and the seconds wrap to
  // 59.
  EXPECT_EQ(countdownText(299).minutes, 4);
  EXPECT_EQ(countdownText(299).seconds, 59);
  EXPECT_EQ(countdownText(0).minutes, 0);
  EXPECT_EQ(countdownText(0).seconds, 0);
}

// The message of an answer can hold plain text or a token record; this builds the text form.
HLVJSONGenericResponse textAnswer(const std::string& text) {
  HLVJSONGenericResponse r;
  r.status = "OK";
  r.code = 200;
  r.message = text;
  return r;
}

// Builds the record form. Passing std::nullopt gives a record that is present but has no token,
// which differs from having no answer at all.
HLVJSONGenericResponse tokenAnswer(std::optional<std::string> token) {
  HLVJSONGenericResponse r;
  r.status = "OK";
  r.code = 200;
  HLVGetSSOTokenResponse record;
  record.email = "a@example.com";
  record.ssoToken = std::move(token);
  r.message = record;
  return r;
}

// A list with one error. With std::nullopt the error exists but has no description, a case apart
// from the empty list and from no list.
HLVErrorList errorsOf(std::optional<std::string> description) {
  HLVStringResponseError e;
  e.description = std::move(description);
  return {e};
}

TEST(HLVLoginRoutes, TokenAnswers) {
  using K = TokenRoute::Kind;
  // keyOrText is compared with the route's key, token or text, depending on kind; for the other
  // kinds it is not looked at.
  struct Case {
    const char* name;
    bool success;
    std::optional<HLVJSONGenericResponse> answer;
    std::optional<HLVErrorList> errors;
    K kind;
    std::string keyOrText;
    std::string log;
  };
  // A token with slashes and other URL characters is accepted as it is, while ".." counts as
  // unusable. A successful call without a usable answer still ends in a text: the error's
  // description if there is one, else the parsing error.
  const std::vector<Case> cases = {
      {"no error list", false, std::nullopt, std::nullopt, K::silent, "", "SSO API Error"},
      {"empty list", false, std::nullopt, HLVErrorList{}, K::silent, "", "SSO API Error"},
      {"no description", false, std::nullopt, errorsOf(std::nullopt), K::silent, "",
       "SSO API Error"},
      {"cancelled", false, std::nullopt, errorsOf("Canceled User"), K::message,
       "ACCOUNT_CANCELLED_MSG", "Canceled User"},
      {"cancelled 2", false, std::nullopt, errorsOf("Cancelled user"), K::message,
       "ACCOUNT_CANCELLED_MSG", "Cancelled user"},
      {"not single sign-on", false, std::nullopt, errorsOf("NON_SSO_USER"), K::message,
       "NON_SSO_USER_LOGIN_ERROR", "NON_SSO_USER"},
      {"invalid user", false, std::nullopt, errorsOf("Invalid username"), K::message,
       "INVALID_USERNAME", "Invalid username"},
      {"other", false, std::nullopt, errorsOf("boom"), K::message, "INVALID_DATA", "boom"},
      {"trusted", true, textAnswer("DISPLAY_TRUSTED_DEVICE_INFO"), std::nullopt, K::trustedInfo,
       "", ""},
      {"sub user", true, textAnswer("2FA Pref Enabled"), std::nullopt, K::subUserNotice, "", ""},
      {"token", true, tokenAnswer("tok/../?x#y"), std::nullopt, K::token, "tok/../?x#y", ""},
      {"no token", true, tokenAnswer(std::nullopt), std::nullopt, K::message, "ERROR_TRYAGAIN",
       "the answer holds no usable token"},
      {"dot dot", true, tokenAnswer(".."), std::nullopt, K::message, "ERROR_TRYAGAIN",
       "the answer holds no usable token"},
      {"other text", true, textAnswer("hello"), std::nullopt, K::text,
       "SSO Response parsing Error", ""},
      {"no answer", true, std::nullopt, std::nullopt, K::text, "SSO Response parsing Error", ""},
      {"no answer, error", true, std::nullopt, errorsOf("Internal Server Error: x"), K::text,
       "Internal Server Error: x", ""},
  };
  for (const auto& c : cases) {
    const auto route = routeTokenAnswer(c.success, c.answer, c.errors);
    EXPECT_EQ(route.kind, c.kind) << c.name;
    if (c.kind == K::message)
      EXPECT_EQ(route.key, c.keyOrText) << c.name;
    if (c.kind == K::token)
      EXPECT_EQ(route.token, c.keyOrText) << c.name;
    if (c.kind == K::text)
      EXPECT_EQ(route.text, c.keyOrText) << c.name;
    // Checked for every kind, so the rows that are not failures also prove that the log text stays
    // empty.
    EXPECT_EQ(route.logText, c.log) << c.name;
  }
}

}  // namespace
}  // namespace viewer::signin
