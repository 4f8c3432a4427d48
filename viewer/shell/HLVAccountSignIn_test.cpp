/*
 * Drives the sign-in duties through counting hooks and a manually run main queue, so each test
 * decides when queued work happens. The base fixture supplies the shell whose logouts are counted
 * and, for the token sign-in, the route to a fake back end. Nothing queued takes effect until a
 * test runs the queue, so expectations follow a runPending() wherever the duty queues work.
 */
#include "viewer/shell/HLVAccountSignIn.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer {
namespace {

// The duties with every hook counted; the back end's origins point at a fake one when a test
// gives it.
class AccountSignInTest : public test::BackendTest {
 protected:
  void SetUp() override {
    test::BackendTest::SetUp();
    // Installed before any duty runs, since the code under test looks up the shared main queue at
    // the moment it queues a block.
    platform::dispatch::MainQueue::setShared(queue_);
    prefs_.viewerToken = "secret-token";
    auto& h = signIn_.hooks;
    // Hands out a copy of prefs_ at each call, so a test changes the stored record just by
    // assigning to prefs_ between calls.
    h.preferences = [this] { return std::optional<UserPreferences>(prefs_); };
    h.writePreferences = [this](const UserPreferences& p) { written_.push_back(p); };
    h.networkReachable = [this] { return reachable_; };
    h.startLoadingIndicator = [this] { ++loadings_; };
    h.setUserDetailsFetched = [this](bool f) { fetched_ = f; };
    h.updateViewsForLogin = [this] { ++loginLooks_; };
    // Finishes at once, inside the call. The duty still queues its follow-up, so fetched_ changes
    // only when the queue runs again.
    h.refreshUserPlanType = [this](std::function<void()> done) {
      ++refreshes_;
      done();
    };
    h.fetchGroupDetails = [this] { ++groupFetches_; };
    h.initiateConnection = [this] { ++connections_; };
    h.closeConnectedSocket = [this] { ++closes_; };
  }
  void TearDown() override {
    // Blocks still queued refer to the fixture's counters, so they are run while those exist and
    // before the shared queue is taken away.
    queue_->runPending();
    platform::dispatch::MainQueue::setShared(nullptr);
    test::BackendTest::TearDown();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  HLVAccountSignIn signIn_;
  UserPreferences prefs_;
  std::vector<UserPreferences> written_;
  bool reachable_ = true;
  // fetched_ has three states: -1 for a hook that was not called, 0 for false and 1 for true.
  int fetched_ = -1, loadings_ = 0, loginLooks_ = 0, refreshes_ = 0, groupFetches_ = 0,
      connections_ = 0, closes_ = 0;
};

TEST_F(AccountSignInTest, AutoLoginWithoutTokenSignsOut) {
  // An absent token and an empty one must act alike: two passes give two logouts and two loading
  // starts.
  for (std::optional<std::string> token :
       {std::optional<std::string>{}, std::optional<std::string>("")}) {
    prefs_.viewerToken = token;
    signIn_.autoLogin();
    queue_->runPending();
  }
  EXPECT_EQ(shell_->logouts(), 2u);
  EXPECT_EQ(loadings_, 2);
  EXPECT_TRUE(HLVUserPrefManager::shared().isUserSettingsChanged());
  // The manager is shared by the whole process, so the flag is put back for the tests that follow.
  HLVUserPrefManager::shared().setIsUserSettingsChanged(false);
}

TEST_F(AccountSignInTest, AutoLoginWithoutNetworkWaits) {
  reachable_ = false;
  signIn_.autoLogin();
  queue_->runPending();
  EXPECT_EQ(fetched_, 0);
  EXPECT_EQ(loginLooks_, 1);
  EXPECT_EQ(shell_->logouts(), 0u);
  // The host list keeps its loading state until the network is back.
  EXPECT_EQ(loadings_, 1);
  EXPECT_EQ(connections_, 0);
}

// The token sign-in against the fake back end.
TEST_F(AccountSignInTest, OnlyA2xxAnswerWithoutErrorSignsIn) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool signsIn;
  };
  const std::vector<Case> cases = {
      {"success text", 200, "Success", true},
      {"error text", 200, "Error: No such token", false},
      {"a server error page", 500, "<html>Internal Server Error</html>", false},
      {"a proxy's 404 page", 404, "<html>not here</html>", false},
  };
  for (const auto& c : cases) {
    nlohmann::json script;
    script["/cgi-bin/hlv/v2/Authenticate_token.cgi"] =
        nlohmann::json::array({{{"status", c.status}, {"body", c.body}}});
    halvane::test::FakeBackend backend(script.dump());
    ASSERT_TRUE(backend.started()) << backend.error();
    useBackend(backend);
    // The shell's logout count runs on across the cases, so each case compares against its own
    // starting value, while the other counters are reset.
    const auto logoutsBefore = shell_->logouts();
    connections_ = groupFetches_ = refreshes_ = 0;
    fetched_ = -1;
    written_.clear();
    {
      HLVAccountSignIn signIn;
      signIn.hooks = signIn_.hooks;
      signIn.autoLogin();
      // The answer comes on the web client's queue and hops to the main queue.
      for (int i = 0; i < 600 && connections_ == 0 && shell_->logouts() == logoutsBefore; ++i)
        queue_->runPendingFor(100);
      // Connecting is the last step of the signed-in block, so the loop can end with the rights
      // refresh's follow-up still queued. This run lets it set fetched_ to 1.
      queue_->runPending();
      EXPECT_EQ(connections_ == 1, c.signsIn) << c.name;
      EXPECT_EQ(groupFetches_ == 1, c.signsIn) << c.name;
      EXPECT_EQ(shell_->logouts() - logoutsBefore, c.signsIn ? 0u : 1u) << c.name;
      if (c.signsIn) {
        ASSERT_EQ(written_.size(), 1u) << c.name;
        EXPECT_EQ(written_[0].LoggedInState, true) << c.name;
        // The rights refresh ends with the account's details in.
        EXPECT_EQ(refreshes_, 1) << c.name;
        EXPECT_EQ(fetched_, 1) << c.name;
      }
    }
    const auto requests = this->requests(backend);
    // One request per case shows that a refused token is not sent a second time.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body"], "token=secret-token");
    queue_->runPending();
  }
}

TEST_F(AccountSignInTest, PasswordChangedSignsOutAndSaysWhy) {
  signIn_.passwordChangedError();
  EXPECT_EQ(shell_->logouts(), 1u);
  EXPECT_TRUE(HLVUserPrefManager::shared().isPasswordChanged());
  HLVUserPrefManager::shared().setIsPasswordChanged(false);
}

TEST_F(AccountSignInTest, WakeRenewsTheConnectionOnlyOnlineAndNotOnAConfiguredHost) {
  struct Case {
    bool reachable, configured;
    int closes;
  };
  // Online and unconfigured gives one close; offline, or online but configured, gives none.
  for (const Case c : {Case{true, false, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
    closes_ = 0;
    reachable_ = c.reachable;
    prefs_.ConfiguredState = c.configured;
    signIn_.receiveWakeNote();
    EXPECT_EQ(closes_, c.closes) << c.reachable << c.configured;
  }
}

}  // namespace
}  // namespace viewer
