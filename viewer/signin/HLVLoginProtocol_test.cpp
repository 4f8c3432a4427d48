/*
 * Checks the sign-in logic on envelopes built in memory, with no back end. The classify tests turn
 * a success flag and an envelope into an outcome, and the request tests look at the fields built
 * for each step. The completion tests hand an envelope to complete and then compare what the
 * screen heard with what reached the files and the secret store. Where a test expects a given id
 * or encrypted text, it stores the machine address first, because the requests read it from the
 * preferences.
 */
#include "viewer/signin/HLVLoginProtocol.h"

#include <gtest/gtest.h>

#include "viewer/core/HLVEncrypt.h"
#include "viewer/signin/SignInTestSupport.h"

namespace viewer::test {
namespace {

using signin::Outcome;

// errorsOf({}) gives a list that is present but empty, which is a different case from an envelope
// without a list.
HLVErrorList errorsOf(std::vector<std::string> texts) {
  HLVErrorList out;
  for (auto& t : texts)
    out.push_back({std::move(t)});
  return out;
}

// The code is fixed at 200, so the cases differ by status text, message and errors. nullopt leaves
// a field out, while "" sends it empty; both occur in the table.
HLVResponse envelope(std::optional<std::string> status,
                     std::optional<std::string> message,
                     std::optional<HLVErrorList> errors = std::nullopt) {
  HLVResponse r;
  r.status = std::move(status);
  r.code = 200;
  r.message = std::move(message);
  r.errors = std::move(errors);
  return r;
}

// One row of the table. The kind decides which columns are compared: a failed row uses status and
// error, the others use responseType and twoFARecord. The remaining columns are placeholders.
struct ClassifyCase {
  const char* name;
  // The verdict on the call as a whole, which can disagree with the status text: one row has true
  // with UNAUTHORIZED, another false with OK, and both must fail.
  bool success;
  // Without a value the row stands for a call that brought no answer at all.
  std::optional<HLVResponse> response;
  Outcome::Kind kind;
  LoginSuccess responseType;
  LoginStatus status;
  std::optional<std::string> error;
  bool twoFARecord;
};

TEST(LoginClassify, StatusAndTextGiveTheOutcome) {
  using K = Outcome::Kind;
  using S = LoginSuccess;
  using F = LoginStatus;
  // Texts are matched exactly, so "ok" fails where "OK" succeeds. A JSON object with a known desc
  // is a two-step answer and another object is a completed sign-in, while arrays, JSON strings and
  // plain text fail. Of several errors the first is reported: "Invalid username", not "later". An
  // empty status still passes on its error text, whereas the unrecognised "Forbidden" gives none.
  const std::vector<ClassifyCase> cases = {
      {"resend notice", true, envelope("OK", "Resent the email passcode"), K::succeeded,
       S::resentEmailPasscode, F::unknown, std::nullopt, false},
      {"sms resend", true, envelope("OK", "Resent the sms passcode"), K::succeeded,
       S::resentSMSPasscode, F::unknown, std::nullopt, false},
      {"bare OK", true, envelope("OK", "OK"), K::succeeded, S::ok, F::unknown, std::nullopt, false},
      {"trusted device", true, envelope("OK", "DISPLAY_TRUSTED_DEVICE_INFO"), K::succeeded,
       S::displayTrustedDeviceInfo, F::unknown, std::nullopt, false},
      {"two-step record", true,
       envelope("OK", R"({"desc":"2FA SMS Enabled","maskPhoneNum":"***12"})"), K::succeeded,
       S::twoFASMSEnabled, F::unknown, std::nullopt, true},
      {"two-step e-mail", true, envelope("OK", R"({"desc":"2FA EMAIL Enabled"})"), K::succeeded,
       S::twoFAEmailEnabled, F::unknown, std::nullopt, true},
      {"preference step", true, envelope("OK", R"({"desc":"2FA Pref Enabled"})"), K::succeeded,
       S::twoFAPrefEnabled, F::unknown, std::nullopt, true},
      {"sign-in answer", true, envelope("OK", R"({"access_token":"t","userType":"User"})"),
       K::completed, S::ok, F::unknown, std::nullopt, true},
      {"object with another desc", true, envelope("OK", R"({"desc":"something"})"), K::completed,
       S::ok, F::unknown, std::nullopt, true},
      {"text case differs", true, envelope("OK", "ok"), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"plain text", true, envelope("OK", "welcome back"), K::failed, S::ok, F::unknown,
       std::nullopt, false},
      {"JSON array", true, envelope("OK", "[1,2]"), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"JSON text", true, envelope("OK", "\"OK\""), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"empty message", true, envelope("OK", ""), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"no message", true, envelope("OK", std::nullopt), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"forbidden", false, envelope("FORBIDDEN", "", errorsOf({"Invalid username", "later"})),
       K::failed, S::ok, F::forbitten, "Invalid username", false},
      {"unauthorized with code 200", true,
       envelope("UNAUTHORIZED", "x", errorsOf({"session expired"})), K::failed, S::ok,
       F::unAuthorized, "session expired", false},
      {"bad request, no errors", false, envelope("BAD_REQUEST", ""), K::failed, S::ok,
       F::badRequest, std::nullopt, false},
      {"server error, empty errors", false, envelope("INTERNAL_SERVER_ERROR", "", errorsOf({})),
       K::failed, S::ok, F::internalServerError, std::nullopt, false},
      {"OK but refused code", false, envelope("OK", "{}", errorsOf({"no"})), K::failed, S::ok,
       F::ok, "no", false},
      {"empty status", false, envelope("", "", errorsOf({"why"})), K::failed, S::ok, F::unknown,
       "why", false},
      {"status of another case", false, envelope("Forbidden", "", errorsOf({"Invalid username"})),
       K::failed, S::ok, F::unknown, std::nullopt, false},
      {"no status", true, envelope(std::nullopt, "OK"), K::failed, S::ok, F::unknown, std::nullopt,
       false},
      {"no answer", false, std::nullopt, K::failed, S::ok, F::unknown, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = signin::classify(c.success, c.response);
    EXPECT_EQ(o.kind, c.kind);
    // A failure must carry no sign-in answer, even if the message was an object such as "{}" in
    // the row with the refused code.
    if (c.kind == K::failed) {
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.error, c.error);
      EXPECT_FALSE(o.loginResponse);
    } else {
      EXPECT_EQ(o.responseType, c.responseType);
      // Also true for a completed sign-in, since the same object is decoded as a two-step record
      // as well. The presence of that record alone therefore does not mean that a code is wanted.
      EXPECT_EQ(o.twoFAResponse.has_value(), c.twoFARecord);
      EXPECT_EQ(o.loginResponse.has_value(), c.kind == K::completed);
    }
  }
}

// The fields beside desc must survive too: the app password from this record is what the second
// single sign-on step sends back.
TEST(LoginClassify, TwoStepRecordIsHandedOnWhole) {
  const auto o = signin::classify(
      true,
      envelope("OK", R"({"desc":"2FA EMAIL Enabled","maskEmail":"d***@x","app_password":"ap"})"));
  ASSERT_TRUE(o.twoFAResponse);
  EXPECT_EQ(o.twoFAResponse->maskEmail, "d***@x");
  EXPECT_EQ(o.twoFAResponse->app_password, "ap");
}

class LoginRequests : public SignInTest {};

// The number expected on the wire for a step, and which of the three optional fields must be
// present with it.
struct StepCase {
  Verify2FAType step;
  std::int64_t raw;
  bool passcode, twoFALoginType, resendType;
};

// A resend, for example, goes out as 2 with both types but without the passcode, and a plain login
// as 0 with none of the three.
TEST_F(LoginRequests, StepDecidesTheTwoStepFields) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("0a:1b:2c:3d:4e:5f")));
  const std::vector<StepCase> cases = {
      {Verify2FAType::login, 0, false, false, false},
      {Verify2FAType::verify2fa, 1, true, true, false},
      {Verify2FAType::resendOTP, 2, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // Each optional argument is supplied for every step, so a field that is missing from the
    // result was left out because of the step.
    const auto r = signin::makeLoginRequest("a@b.co", "pw", "123456", c.step, std::string("SMS"),
                                            std::string("EMAIL"));
    EXPECT_EQ(r.verify_2fa, c.raw);
    EXPECT_EQ(r.passcode.has_value(), c.passcode);
    EXPECT_EQ(r.twoFALoginType.has_value(), c.twoFALoginType);
    EXPECT_EQ(r.resendType.has_value(), c.resendType);
    EXPECT_EQ(r.os, "2");
    EXPECT_EQ(r.id, "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(r.device_name, "Demo Mac");
    EXPECT_TRUE(r.username && r.password);

    // The single sign-on builder has to follow the same table. Its app password does not depend on
    // the step and is kept in all three.
    const auto s = signin::makeSSOLoginRequest("a@b.co", std::string("app"), "123456", c.step,
                                               std::string("SMS"), std::string("EMAIL"));
    EXPECT_EQ(s.verify_2fa, c.raw);
    EXPECT_EQ(s.passcode.has_value(), c.passcode);
    EXPECT_EQ(s.twoFALoginType.has_value(), c.twoFALoginType);
    EXPECT_EQ(s.resendType.has_value(), c.resendType);
    EXPECT_EQ(s.app_password, "app");
  }
}

TEST_F(LoginRequests, NameIsTrimmedPasswordIsNotAndTheVectorIsTheStoredAddress) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("0a:1b:2c:3d:4e:5f")));
  // The name is surrounded by blanks, a tab and a newline, the password by blanks alone. Only the
  // name may lose them.
  const auto c = signin::getEncryptedValues("  a@b.co\t\n", std::string(" pw "));
  EXPECT_EQ(c.username, HLVEncrypt::encrypt("a@b.co", "0a:1b:2c:3d:4e:5f"));
  EXPECT_EQ(c.password, HLVEncrypt::encrypt(" pw ", "0a:1b:2c:3d:4e:5f"));
  // Shows that the blanks really change the encrypted text; without this the check above could not
  // tell a trimmed password from an untrimmed one.
  EXPECT_NE(c.password, HLVEncrypt::encrypt("pw", "0a:1b:2c:3d:4e:5f"));
}

// This test stores no address. The id must then be absent, not empty, and the name is encrypted
// with sixteen "0" characters as the vector.
TEST_F(LoginRequests, WithoutStoredAddressNoIdAndAZeroVector) {
  const auto r = signin::makeLoginRequest("a@b.co", "pw", std::nullopt, Verify2FAType::login,
                                          std::nullopt, std::nullopt);
  EXPECT_FALSE(r.id);
  EXPECT_EQ(r.username, HLVEncrypt::encrypt("a@b.co", "0000000000000000"));
}

// The last argument is the single sign-on token, which both entry points need. Without it each
// reports a failure with unknown status and no text before it returns, so no waitFor is needed.
TEST_F(LoginRequests, SingleSignOnWithoutTokenFailsAtOnce) {
  auto screen = std::make_shared<RecordingScreen>();
  screen->ssoLogin("a@b.co", std::nullopt, std::nullopt, Verify2FAType::login, std::nullopt,
                   std::nullopt, std::nullopt);
  screen->ssoLogin2fa("a@b.co", std::string("app"), std::string("1"), Verify2FAType::verify2fa,
                      std::string("SMS"), std::nullopt, std::nullopt);
  const auto calls = screen->calls();  // synchronous: nothing went out
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_FALSE(call.succeeded);
    EXPECT_EQ(call.status, LoginStatus::unknown);
    EXPECT_FALSE(call.error);
  }
}

class LoginCompletion : public SignInTest {};

TEST_F(LoginCompletion, ATwoStepAnswerStoresNothing) {
  auto screen = std::make_shared<RecordingScreen>();
  // A copy of the file's text from before the call; comparing it afterwards catches a change to
  // any key.
  const auto before = halvane::test::readFile(userFile());
  signin::complete(screen, "a@b.co", std::string("pw"), true,
                   envelope("OK", R"({"desc":"2FA SMS Enabled"})"));
  ASSERT_EQ(screen->calls().size(), 1u);
  EXPECT_EQ(screen->calls()[0].responseType, LoginSuccess::twoFASMSEnabled);
  EXPECT_EQ(halvane::test::readFile(userFile()), before);
  // The viewer file is not there before a sign-in stores something, so its mere existence would
  // show a write.
  EXPECT_FALSE(std::filesystem::exists(viewerFile()));
  EXPECT_FALSE(accountSecrets_->peek("a@b.co"));
}

TEST_F(LoginCompletion, ACompletedSignInIsStoredBeforeTheScreenHears) {
  // Notes which token is stored at the moment the screen is told. A check after complete has
  // returned could not tell the two orders apart.
  struct CheckingScreen : RecordingScreen {
    std::optional<std::string> tokenSeen;
    void didLoginSucceed(LoginSuccess t, const std::optional<HLV2FAResponse>& r) override {
      // Read before the call is passed on to the base class. If the screen were told first, this
      // would be empty and not "tok".
      tokenSeen = HLVUserPrefManager::shared().viewerToken();
      RecordingScreen::didLoginSucceed(t, r);
    }
  };
  auto screen = std::make_shared<CheckingScreen>();
  // The name is stored trimmed, and the password is kept under the trimmed name with its own
  // blanks intact.
  signin::complete(screen, " a@b.co ", std::string(" pw "), true,
                   envelope("OK", R"({"access_token":"tok"})"));
  ASSERT_EQ(screen->calls().size(), 1u);
  EXPECT_TRUE(screen->calls()[0].succeeded);
  EXPECT_EQ(screen->calls()[0].responseType, LoginSuccess::ok);
  EXPECT_EQ(screen->tokenSeen, "tok");
  EXPECT_EQ(text(userFile(), "LoggedInUsername"), "a@b.co");
  EXPECT_EQ(accountSecrets_->peek("a@b.co"), " pw ");
}

// A success whose message is neither a two-step text nor a sign-in answer must not mark
// the user signed in with the tokens of an earlier sign-in.
TEST_F(LoginCompletion, AnUndecodableSuccessIsAFailureAndStoresNothing) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("earlier-token")));
  ASSERT_TRUE(HLVUserPrefManager::shared().setLoggedInUserName(std::string("old@b.co")));
  // Taken after the earlier token and name are stored, so the comparison proves that both are
  // still there unchanged.
  const auto before = halvane::test::readFile(userFile());
  auto screen = std::make_shared<RecordingScreen>();
  signin::complete(screen, "a@b.co", std::string("pw"), true,
                   envelope("OK", "secret-bearing text"));
  ASSERT_EQ(screen->calls().size(), 1u);
  EXPECT_FALSE(screen->calls()[0].succeeded);
  EXPECT_EQ(screen->calls()[0].status, LoginStatus::unknown);
  EXPECT_FALSE(screen->calls()[0].error);
  EXPECT_EQ(halvane::test::readFile(userFile()), before);
  EXPECT_FALSE(std::filesystem::exists(viewerFile()));
  const auto log = logText();
  EXPECT_NE(log.find("Login response decode error: "), std::string::npos);
  // The log gives the size of the message in place of its text: "secret-bearing text" has 19
  // characters. The last check makes sure that the text itself is not written anywhere in the log.
  EXPECT_NE(log.find("Login reponse which could not be decoded: 19 bytes"), std::string::npos);
  EXPECT_NE(log.find("Login response: OK 200"), std::string::npos);
  EXPECT_EQ(log.find("secret-bearing"), std::string::npos);
}

TEST_F(LoginCompletion, AFailureStoresNothing) {
  auto screen = std::make_shared<RecordingScreen>();
  const auto before = halvane::test::readFile(userFile());
  // The message would decode as a sign-in answer with a token. The refusal must win, so that the
  // token is not stored.
  signin::complete(
      screen, "a@b.co", std::string("pw"), false,
      envelope("FORBIDDEN", R"({"access_token":"t"})", errorsOf({"Invalid username"})));
  ASSERT_EQ(screen->calls().size(), 1u);
  EXPECT_EQ(screen->calls()[0].status, LoginStatus::forbitten);
  EXPECT_EQ(screen->calls()[0].error, "Invalid username");
  EXPECT_EQ(halvane::test::readFile(userFile()), before);
}

// A sign-in needs its screen: with the screen gone, complete must leave out the storing as well as
// the notice.
TEST_F(LoginCompletion, AScreenGoneBeforeTheAnswerHearsNothingAndNothingIsStored) {
  // Only a weak reference leaves the block below, so the screen is destroyed at its end and the
  // pointer has expired when complete gets it.
  std::weak_ptr<HLVLoginProtocol> gone;
  {
    auto screen = std::make_shared<RecordingScreen>();
    gone = screen;
  }
  // The same kind of answer is stored when a screen is alive, so the expired pointer is the one
  // reason for nothing being stored here.
  signin::complete(gone, "a@b.co", std::string("pw"), true,
                   envelope("OK", R"({"access_token":"tok"})"));
  EXPECT_FALSE(HLVUserPrefManager::shared().viewerToken());
  EXPECT_FALSE(std::filesystem::exists(viewerFile()));
  EXPECT_FALSE(accountSecrets_->peek("a@b.co"));
}

}  // namespace
}  // namespace viewer::test
