#include "viewer/signin/HLVLoginRoutes.h"

#include <gtest/gtest.h>

namespace viewer::signin {
namespace {

using S = LoginStatus;
using T = MessageTarget;

struct FailureCase {
  S status;
  std::optional<std::string> error;
  std::string key;
  std::optional<std::string> serverText;
  T target;
};

TEST(HLVLoginRoutes, FailureMessageAndTarget) {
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
  const std::vector<std::pair<K, A>> cases = {
      {K::twoFASMSEnabled, A::showTwoStepWindow},
      {K::twoFAEmailEnabled, A::showTwoStepWindow},
      {K::twoFAPrefEnabled, A::showSubUserNotice},
      {K::displayTrustedDeviceInfo, A::showTrustedDeviceInfo},
      {K::resentSMSPasscode, A::resendConfirmation},
      {K::resentEmailPasscode, A::resendConfirmation},
      {K::ok, A::finishLogin},
  };
  for (const auto& [kind, action] : cases)
    EXPECT_EQ(routeSuccess(kind), action) << static_cast<int>(kind);
}

TEST(HLVLoginRoutes, SavedKeysAreForgottenOnlyForAnotherAccountsFinalAnswer) {
  using K = LoginSuccess;
  const std::optional<std::string> none;
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "a@x.com", "b@x.com"));
  EXPECT_FALSE(shouldForgetSavedKeys(K::ok, "a@x.com", "a@x.com"));
  EXPECT_FALSE(shouldForgetSavedKeys(K::ok, none, none));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, none, "b@x.com"));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "a@x.com", none));
  EXPECT_TRUE(shouldForgetSavedKeys(K::ok, "A@x.com", "a@x.com"));  // exact comparison
  for (auto kind : {K::twoFASMSEnabled, K::twoFAEmailEnabled, K::twoFAPrefEnabled,
                    K::displayTrustedDeviceInfo, K::resentSMSPasscode, K::resentEmailPasscode})
    EXPECT_FALSE(shouldForgetSavedKeys(kind, "a@x.com", "b@x.com"));
}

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
  const std::vector<std::string> saved = {"abc", "Abd", "abc", "xyz", "  ABE@x.com "};
  EXPECT_EQ(suggestions("AB", std::vector<std::string>{"abc", "Abd", "abc"}),
            (std::vector<std::string>{"AB", "abc", "Abd"}));
  EXPECT_EQ(suggestions(" ab ", saved),
            (std::vector<std::string>{" ab ", "abc", "Abd", "  ABE@x.com "}));
  EXPECT_EQ(suggestions("q", saved), (std::vector<std::string>{"q"}));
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
    EXPECT_EQ(setup.showAccountCancelled, c.cancelled);
  }
}

}  // namespace
}  // namespace viewer::signin
