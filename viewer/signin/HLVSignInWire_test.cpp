// What the back end reads from every sign-in call, field by field: the password sign-in
// with its two-step steps, the single sign-on's token request, its sign-in and its
// two-step step. The credentials leave encrypted, as Base64 texts whose "+", "/" and "="
// must reach the back end unchanged; the device name, the code, the channels and the app
// password are read as the program holds them. Form bodies and the token request's query
// are escaped by the transport and read back by the back end's form reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/system/Workspace.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVEncrypt.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/signin/HLVLoginViewController.h"
#include "viewer/signin/HLVSSOLoginViewController.h"
#include "viewer/signin/SignInTestSupport.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::test::signinwire {
namespace {

using nlohmann::json;

// These texts hold characters that mean something in a form body or a query: "&" ends a field, "="
// splits name from value, "+" reads as a blank, "%" starts an escape and "#" ends the query. Sent
// unescaped, "Ann's Mac & Co #2" would be cut off at the "&".
constexpr const char* kUser = "ann+o.b_1@example.com";
constexpr const char* kPassword = " p&w+d=1 %";
constexpr const char* kDevice = "Ann's Mac & Co #2";

const char* kValidate = "/hlvnew/api/login/v3/validateLogin";
const char* kSSOToken = "/hlvnew/api/sso/token";
// The token is the last part of the path here, so it has to be the same "ssotok1" that the tests
// pass in or answer with.
const char* kSSOSignIn = "/hlvnew/api/sso/token/ssotok1";
const char* kTwoFA = "/hlvnew/api/login/v1/twofa";

// The message travels as JSON text inside the answer, hence the dump before it is wrapped.
json envelope(const json& message) {
  return okAnswer(message.dump());
}

// A hardware address whose encrypted user name and password hold "+", "/" and "=".
std::string awkwardMachine() {
  // The address goes into the encryption, so changing its last byte, from 00 to ff, changes both
  // encrypted texts. The first address whose two texts together hold all three characters is
  // taken; each character may come from either text.
  for (int i = 0; i < 256; ++i) {
    // An address takes 17 characters and the closing zero, which fits.
    char candidate[32];
    std::snprintf(candidate, sizeof candidate, "0a:1b:2c:3d:4e:%02x", i);
    const std::string both = HLVEncrypt::encrypt(kUser, candidate).value_or("") +
                             HLVEncrypt::encrypt(kPassword, candidate).value_or("");
    if (both.find('+') != std::string::npos && both.find('/') != std::string::npos &&
        both.find('=') != std::string::npos)
      return candidate;
  }
  // Nothing suitable found; SetUp stops the test on the empty text.
  return "";
}

// Joins the stored preferences of the sign-in tests with a back end that answers by path and keeps
// what it was sent. A test calls start() with its answers, runs the requests, and compares sent()
// with a table of path, field and expected value.
class SignInWireTest : public SignInTest, protected WireBackend {
 protected:
  SignInWireTest()
      : WireBackend({"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_SSO", "HALVANE_ORIGIN_NEWJSP"}) {}
  void SetUp() override {
    SignInTest::SetUp();
    ASSERT_TRUE(HLVUserPrefManager::shared().setHalvaneVersion(std::string("7.6.25")));
    HLVLoginProtocol::setDeviceNameSource([] { return std::optional<std::string>(kDevice); });
    machine_ = awkwardMachine();
    ASSERT_FALSE(machine_.empty());
    // The program reads this id both as the "id" field and for the encryption, so encrypted()
    // gives the expected texts only while machine_ and the stored id are the same.
    ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(machine_));
  }
  void TearDown() override {
    // The back end stops before the preferences it was used with are taken down.
    stop();
    SignInTest::TearDown();
  }
  std::string encrypted(const char* text) const {
    // Relies on encrypt giving the same text for the same input and address. The fallback is a
    // text that no request would carry, so a failed encryption shows as a mismatch instead of two
    // empty values that agree.
    return HLVEncrypt::encrypt(text, machine_).value_or("<none>");
  }

  std::string machine_;
};

TEST_F(SignInWireTest, ThePasswordSignInAndItsTwoStepStepsReadAsHeld) {
  start({{kValidate, {envelope({{"desc", "2FA SMS Enabled"}, {"maskPhoneNum", "**12"}})}}});
  auto screen = std::make_shared<RecordingScreen>();
  screen->login(kUser, kPassword, std::nullopt, Verify2FAType::login, std::nullopt, std::nullopt);
  // Waiting after each call, with a count that goes up by one, keeps the requests in the order
  // that the step numbers of the table depend on.
  ASSERT_TRUE(screen->waitFor(1));
  screen->login(kUser, kPassword, std::string("12 3+4"), Verify2FAType::verify2fa,
                std::string("sms"), std::nullopt);
  ASSERT_TRUE(screen->waitFor(2));
  screen->login(kUser, kPassword, std::nullopt, Verify2FAType::resendOTP, std::string("sms"),
                std::string("email"));
  ASSERT_TRUE(screen->waitFor(3));
  const std::string user = encrypted(kUser);
  const std::string password = encrypted(kPassword);
  std::vector<WireRow> table;
  // The loop index does two jobs: it picks the request and is the expected verify_2fa, 0 for the
  // sign-in, 1 for the check of a code and 2 for a resend. Three steps with six common fields make
  // 18 rows.
  for (std::size_t step = 0; step < 3; ++step) {
    for (const auto& [field, value] :
         std::vector<std::pair<const char*, std::string>>{{"username", user},
                                                          {"password", password},
                                                          {"verify_2fa", std::to_string(step)},
                                                          {"id", machine_},
                                                          {"os", "2"},
                                                          {"device_name", kDevice}})
      table.push_back({kValidate, field, value, step});
  }
  // A row with nothing as its value expects the request to carry no value for that field. The
  // plain sign-in has no code and no channel yet.
  table.push_back({kValidate, "passcode", std::nullopt, 0});
  table.push_back({kValidate, "2falogintype", std::nullopt, 0});
  table.push_back({kValidate, "resendType", std::nullopt, 0});
  // The code holds both a blank and a "+". If the "+" went out unescaped, the form reader would
  // give back "12 3 4".
  table.push_back({kValidate, "passcode", "12 3+4", 1});
  table.push_back({kValidate, "2falogintype", "sms", 1});
  table.push_back({kValidate, "resendType", std::nullopt, 1});
  // A resend carries no code but two channels: the one in use, sms, and the one now asked for,
  // email.
  table.push_back({kValidate, "passcode", std::nullopt, 2});
  table.push_back({kValidate, "2falogintype", "sms", 2});
  table.push_back({kValidate, "resendType", "email", 2});
  expectWireTable(sent(), table);
}

TEST_F(SignInWireTest, TheSingleSignOnAndItsTwoStepStepReadAsHeld) {
  // The two steps go to different paths: the sign-in to the one ending in the token, the code to
  // the two-step call. Each path gets one request, so the rows below need no step number.
  start({{kSSOSignIn, {envelope({{"desc", "2FA EMAIL Enabled"}, {"app_password", "x"}})}},
         {kTwoFA, {envelope({{"access_token", "tok"}, {"userType", "User"}})}}});
  auto screen = std::make_shared<RecordingScreen>();
  screen->ssoLogin(kUser, std::nullopt, std::nullopt, Verify2FAType::login, std::nullopt,
                   std::nullopt, std::string("ssotok1"));
  ASSERT_TRUE(screen->waitFor(1));
  // The app password given here differs from the "x" in the first answer, so the table shows that
  // the argument is what gets sent, with its "+", "/", "=", blank and "&" intact.
  screen->ssoLogin2fa(kUser, std::string("a+p/w= &1"), std::string("654321"),
                      Verify2FAType::verify2fa, std::string("email"), std::nullopt,
                      std::string("ssotok1"));
  ASSERT_TRUE(screen->waitFor(2));
  const std::string user = encrypted(kUser);
  expectWireTable(sent(), {
                              {kSSOSignIn, "username", user},
                              {kSSOSignIn, "password", std::nullopt},
                              {kSSOSignIn, "verify_2fa", "0"},
                              {kSSOSignIn, "id", machine_},
                              {kSSOSignIn, "os", "2"},
                              {kSSOSignIn, "device_name", kDevice},
                              {kSSOSignIn, "app_password", std::nullopt},
                              {kTwoFA, "username", user},
                              {kTwoFA, "password", std::nullopt},
                              {kTwoFA, "verify_2fa", "1"},
                              {kTwoFA, "passcode", "654321"},
                              {kTwoFA, "id", machine_},
                              {kTwoFA, "os", "2"},
                              {kTwoFA, "device_name", kDevice},
                              {kTwoFA, "2falogintype", "email"},
                              {kTwoFA, "app_password", "a+p/w= &1"},
                          });
}

// The single sign-on pane asks for a token with the typed address, encrypted.
TEST_F(SignInWireTest, TheTokenRequestOfTheSingleSignOnPaneReadsAsHeld) {
  // The manual queue runs its blocks when the test pumps it, so the pane's work happens on this
  // thread and at known points. The shared services are replaced before the pane is built, and put
  // back in reverse order at the end.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto center = std::make_shared<platform::notify::InProcessDistributedCenter>();
  auto workspace = std::make_shared<platform::system::RecordingWorkspace>();
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::MainQueue::setShared(queue);
  platform::notify::DistributedCenter::setShared(center);
  platform::system::Workspace::setShared(workspace);
  platform::dispatch::Clock::setShared(clock);
  platform::store::UserDefaults::resetStandard();
  platform::system::Reachability::setFactory([](const std::string& address) {
    return std::make_shared<platform::system::ScriptedReachability>(
        address, platform::system::Reachability::kReachable);
  });
  // The reset follows the change of factory, here and in the clean-up, so that a manager from
  // before the change is not carried over.
  HLVNetworkManager::resetForTests();
  // The scene has to be registered before it can be made by name below.
  HLVLoginViewController::registerScenes();
  // The token's answer; the sign-in with it is refused, which ends the attempt.
  start({{kSSOToken,
          {{{"body", json{{"status", "OK"},
                          {"code", 200},
                          {"errors", json::array()},
                          {"message", {{"email", kUser}, {"userId", "7"}, {"ssoToken", "ssotok1"}}}}
                         .dump()}}}}});
  // The stored login type decides which pane the container opens with; the cast below depends on
  // getting the single sign-on pane.
  HLVUserPrefManager::shared().setLoginType(std::string("SSO"));
  {
    auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
    // The container lives until the end of this block, so it is destroyed while the replaced
    // services are still in place.
    std::unique_ptr<HLVLoginViewController> container(
        dynamic_cast<HLVLoginViewController*>(widget.release()));
    ASSERT_TRUE(container);
    container->show();
    queue->runPending();
    auto* pane = dynamic_cast<HLVSSOLoginViewController*>(container->currentChildPane());
    ASSERT_NE(pane, nullptr);
    // The blank typed in front must be gone before the address is encrypted: the table expects the
    // encryption of the address alone.
    pane->emailComboBox->setEditText(QString(" ") + kUser);
    pane->loginButtonAction();
    // Two requests are awaited, the token's and the sign-in that follows it. Waiting for the
    // loading state to end as well keeps the pane alive until the refusal has been handled. The
    // queue has to be pumped inside the condition, or no answer would reach the pane.
    ASSERT_TRUE(halvane::test::waitFor([&] {
      queue->runPendingFor(20);
      return sent().size() >= 2 && !pane->isLoading();
    }));
    expectWireTable(sent(), {
                                {kSSOToken, "email", encrypted(kUser)},
                                {kSSOToken, "id", machine_},
                                {kSSOToken, "os", "2"},
                                {kSSOToken, "device_name", kDevice},
                            });
    EXPECT_EQ(sent()[0]["method"], "GET");
  }
  // Blocks still queued run first, then the widgets marked for later deletion go, both before the
  // shared services are withdrawn.
  queue->runPending();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  HLVHostListManager::resetSharedForTests();
  platform::store::UserDefaults::resetStandard();
  platform::system::Reachability::setFactory(nullptr);
  HLVNetworkManager::resetForTests();
  platform::dispatch::Clock::setShared(nullptr);
  platform::system::Workspace::setShared(nullptr);
  platform::notify::DistributedCenter::setShared(nullptr);
  platform::dispatch::MainQueue::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test::signinwire
