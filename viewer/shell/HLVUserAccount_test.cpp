/*
 * Checks how the account's rights refresh and the quit change stored preferences, notifications,
 * the log and the window. The direct refresh cases skip the network: complete() feeds a made-up
 * answer to completeRefresh() and returns the callbacks it caused. The last two tests run a local
 * fake back end over the curl client and so cover the request as sent and the host list's
 * automatic sign-in. The quit tests count calls to the terminate handler, which they install again
 * before a further quit is let through.
 */
#include "viewer/shell/HLVUserAccount.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "viewer/core/HLVLocalized.h"
#include "viewer/shell/ShellTestSupport.h"

namespace viewer::test {
namespace {

using Calls = std::vector<std::tuple<bool, bool, bool>>;

class UserAccountTest : public ShellTest {
 protected:
  // Runs the completion on the test's own thread, so the list is full on return. A list rather
  // than one triple also catches a callback that fires twice or not at all.
  Calls complete(bool success,
                 std::optional<HLVResponse> response,
                 std::optional<HLVErrorList> errors = std::nullopt) {
    Calls calls;
    HLVUserAccountProtocol::completeRefresh(
        success, response, errors, [&](bool a, bool b, bool c) { calls.emplace_back(a, b, c); });
    return calls;
  }
  static HLVResponse ok(const nlohmann::json& answer) {
    HLVResponse r;
    r.status = "OK";
    r.message = answer.dump();
    return r;
  }
  std::string log() {
    HLVLogger::shared().flush();
    return halvane::test::readFile(HLVLogger::logFilePath());
  }
};

// One row of the rights table: what is stored beforehand, what the back end answers, and what must
// be stored after. Rows are filled by position, so a new field has to keep this order in each of
// them.
struct RightsCase {
  const char* name;
  std::optional<std::string> storedType;
  nlohmann::json answer;
  // expected
  std::optional<std::string> proxyTopic, firstName, ft;
  // True means the right is switched off, the reverse of the wire: remote_reboot "0" expects
  // reboot true.
  bool reboot, input, blank;
  std::optional<bool> allowMacLogin;
  bool changed;
};

TEST_F(UserAccountTest, AnswersAreStoredRowByRow) {
  // In the first row the stored type is Super Admin and the answer says User, so sys_auth "1" is
  // still stored as true and changed is true. In the second, an empty object clears the topic, the
  // name and the type User, which also counts as a change.
  const std::vector<RightsCase> cases = {
      {"all present, super admin",
       "Super Admin",
       {{"topic", "t1"},
        {"first_name", "Ann"},
        {"file_transfer", "1"},
        {"remote_reboot", "0"},
        {"block_remote_input", "1"},
        {"blank_host_screen", "0"},
        {"sys_auth", "1"},
        {"userType", "User"}},
       "t1",
       "Ann",
       "1",
       true,
       false,
       true,
       true,
       true},
      {"absent texts clear, absent flags store false", "User", nlohmann::json::object(),
       std::nullopt, std::nullopt, std::nullopt, false, false, false, std::nullopt, true},
      {"sys_auth ignored below super admin",
       "Admin Sub User",
       {{"sys_auth", "1"}, {"userType", "Admin Sub User"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       false,
       false,
       std::nullopt,
       false},
      {"sys_auth other than 1 stores false",
       "Super Admin",
       {{"sys_auth", "2"}, {"userType", "Super Admin"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       false,
       false,
       false,
       false},
      {"both types absent: unchanged", std::nullopt, nlohmann::json::object(), std::nullopt,
       std::nullopt, std::nullopt, false, false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the fixture for each row so that nothing stored or posted by one row reaches the
    // next. The framework's own SetUp and TearDown enclose the loop, which keeps the calls paired.
    TearDown();
    SetUp();
    mainView();
    // Old values go in first, so a row that expects no topic or name proves they were cleared and
    // not merely never set.
    prefs().setProxyTopic(std::string("old-topic"));
    prefs().setFirstName(std::string("Old"));
    prefs().setUserType(c.storedType);
    const auto calls = complete(true, ok(c.answer));
    run();
    EXPECT_EQ(calls, (Calls{{true, true, c.changed}}));
    const auto p = prefs().getPreferences();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->proxyTopic, c.proxyTopic);
    EXPECT_EQ(p->firstName, c.firstName);
    EXPECT_EQ(p->isFTAllowed, c.ft);
    EXPECT_EQ(p->isRemoteRebootDisabled.value_or(false), c.reboot);
    EXPECT_EQ(p->isBlockRemoteInputDisabled.value_or(false), c.input);
    EXPECT_EQ(p->isBlankHostScreenDisabled.value_or(false), c.blank);
    EXPECT_EQ(p->AllowMacLogin, c.allowMacLogin);
    const auto type = c.answer.contains("userType")
                          ? std::optional<std::string>(c.answer["userType"].get<std::string>())
                          : std::nullopt;
    EXPECT_EQ(p->UserType, type);
    EXPECT_EQ(posted(), std::vector<std::string>{"ALLOW_MAC_LOGIN"});
  }
}

TEST_F(UserAccountTest, FailuresStoreNothing) {
  mainView();
  prefs().setProxyTopic(std::string("kept"));
  // Carries a topic that would decode, so only the status check keeps it from replacing the stored
  // one.
  HLVResponse refused;
  refused.status = "FAIL";
  refused.message = R"({"topic":"x"})";
  HLVResponse undecodable;
  undecodable.status = "OK";
  undecodable.message = "not json";
  EXPECT_EQ(complete(false, std::nullopt, HLVErrorList{{std::string("Boom")}}),
            (Calls{{false, false, false}}));
  EXPECT_EQ(complete(false, std::nullopt, std::nullopt), (Calls{{false, false, false}}));
  EXPECT_EQ(complete(true, refused), (Calls{{false, false, false}}));
  EXPECT_EQ(complete(true, undecodable), (Calls{{true, false, false}}));
  run();
  EXPECT_EQ(prefs().getPreferences()->proxyTopic, "kept");
  EXPECT_TRUE(posted().empty());
  const auto text = log();
  EXPECT_NE(text.find("fetch user plan type: Boom"), std::string::npos);
  EXPECT_NE(text.find("fetch user plan type: API Error"), std::string::npos);
}

TEST_F(UserAccountTest, ASingleSignOnChangeLogsOutOnceAndStoresNothingMore) {
  prefs().setIsUserLoggedIn(true);
  prefs().setViewerToken(std::string("tok"));
  prefs().setUserType(std::string("User"));
  // Stored false against an answered true is the change that ends the sign-in. The type Sub User
  // in the same answer must then stay unstored, since it is written only after this check.
  HLVUpdateUserSettings stored;
  stored.sso_flag = false;
  prefs().setUserSettings(stored);
  mainView();
  const auto calls =
      complete(true, ok({{"userType", "Sub User"}, {"userPreferences", R"({"sso_flag":true})"}}));
  EXPECT_EQ(calls, (Calls{{false, false, false}}));
  EXPECT_TRUE(prefs().isUserSettingsChanged());
  auto p = prefs().getPreferences();
  EXPECT_EQ(p->userSettings->sso_flag, true);
  EXPECT_EQ(p->UserType, "User");  // not applied
  run();
  // The log-out ran: a message on the sign-in pane.
  EXPECT_EQ(loader().currentVisibleController(), HLVController::login);
  ASSERT_NE(loginPane(), nullptr);
  EXPECT_EQ(loginPane()->errorToDisplay(), localizedString("ADMIN_CHANGES_COMMON_ERROR"));
}

// Only sso_flag is compared. Both sides hold true, so the refresh completes, and the answered
// is_admin true is not stored over the false. The user type was absent and becomes User, hence the
// third true.
TEST_F(UserAccountTest, SettingsThatDifferOnlyInAdminChangeNothing) {
  HLVUpdateUserSettings stored;
  stored.sso_flag = true;
  stored.is_admin = false;
  prefs().setUserSettings(stored);
  mainView();
  const auto calls = complete(
      true,
      ok({{"userType", "User"}, {"userPreferences", R"({"sso_flag":true,"is_admin":true})"}}));
  EXPECT_EQ(calls, (Calls{{true, true, true}}));
  EXPECT_FALSE(prefs().isUserSettingsChanged());
  EXPECT_EQ(prefs().getPreferences()->userSettings, stored);
}

TEST_F(UserAccountTest, QuitWithoutHostServiceEndsAtOnce) {
  mainView();
  HLVUserAccountProtocol account;
  account.quitApplication();
  // The service flag has not been set by this test, and an absent flag counts as disabled. The
  // later part sets it to false outright.
  EXPECT_EQ(terminations_, 1);
  // A second Quit of the same run is ignored.
  account.quitApplication();
  EXPECT_EQ(terminations_, 1);
  // The next run of the program.
  HLVApplicationControl::setTerminateHandler([this] { ++terminations_; });
  prefs().setIsServiceEnabled(false);
  account.quitApplication();
  EXPECT_EQ(terminations_, 2);
}

TEST_F(UserAccountTest, QuitAsAnEnabledHostTakesItOutOfServiceFirst) {
  mainView();
  prefs().setIsServiceEnabled(true);
  prefs().setIsUserConfigured(true);
  prefs().setIsInstanstAccessEnabled(true);
  prefs().setHostDescription(std::string("Ann's Mac"));
  prefs().setHostID(std::string("host-token-4711"));
  // Without a host-list pane the row removal is skipped; everything else runs.
  HLVUserAccountProtocol account;
  account.quitApplication();
  EXPECT_TRUE(prefs().isclickedDisable());
  // The host token is a credential: the log tells only that there was one.
  EXPECT_NE(log().find("quiteHalvane: tempHostId: present"), std::string::npos);
  EXPECT_EQ(log().find("host-token-4711"), std::string::npos);
  // The program ends only once the back end has been told (here the call fails: no back
  // end) and the switch's pause has passed.
  EXPECT_EQ(terminations_, 0);
  // The outcome arrives through the queue and a timed pause, so each round runs the queue, moves
  // the test clock on by 1000 ms and runs it again.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    run();
    clock_->advance(std::chrono::milliseconds(1000));
    run();
    return terminations_ == 1;
  }));
  auto p = prefs().getPreferences();
  EXPECT_EQ(p->ConfiguredState, false);
  EXPECT_EQ(p->IsInstanstAccessEnabled, false);
  EXPECT_EQ(p->isServiceEnabled, false);

  // With the pane, the computer's row goes too: the rest goes back to the directory.
  prefs().setIsServiceEnabled(true);
  loader().setHostlistController();
  ASSERT_TRUE(loader().hostList);
  auto& pane = *loader().hostList;
  const auto host = [](const char* name, const char* id) {
    HLVHost h;
    h.host_name = std::string(name);
    h.machine_id = std::string(id);
    return h;
  };
  pane.list().hooks.groupsProvider = [] { return std::vector<HLVHostGroup>{}; };
  pane.list().hooks.computersProvider = [&] {
    return std::vector<HLVHost>{host("Ann's Mac", "m1"), host("Bob's PC", "m2")};
  };
  std::vector<std::vector<HLVHost>> handedBack;
  pane.rows().hooks.processHostList = [&](std::vector<HLVHost> rest) {
    handedBack.push_back(std::move(rest));
  };
  pane.updateHostList();
  run();
  ASSERT_EQ(pane.filteredAllComputers().size(), 2u);
  // The next run of the program.
  HLVApplicationControl::setTerminateHandler([this] { ++terminations_; });
  account.quitApplication();
  run();
  // Ann's Mac matches the stored host description and is dropped; of the two rows only Bob's PC is
  // handed back, and only once.
  ASSERT_EQ(handedBack.size(), 1u);
  ASSERT_EQ(handedBack[0].size(), 1u);
  EXPECT_EQ(handedBack[0][0].host_name, "Bob's PC");
  ASSERT_TRUE(halvane::test::waitFor([&] {
    run();
    clock_->advance(std::chrono::milliseconds(1000));
    run();
    return terminations_ == 2;
  }));
}

}  // namespace
}  // namespace viewer::test

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"

namespace viewer::test {
namespace {

// The back end's rights answer: topic "t9", user type "User".
nlohmann::json userTypeAnswer() {
  // The body is JSON text whose message is JSON text again, so the rights object is encoded twice.
  // The outer array is the list of answers for one path.
  return nlohmann::json::array(
      {nlohmann::json{{"body", nlohmann::json{{"status", "OK"},
                                              {"code", 200},
                                              {"message", R"({"topic":"t9","userType":"User"})"}}
                                   .dump()}}});
}

TEST_F(UserAccountTest, TheRefreshAsksTheBackEndWithTheStoredTokenAndTopic) {
  ASSERT_TRUE(halvane::test::testCa().ok);
  halvane::test::ScopedEnv ca("HALVANE_CA_FILE", halvane::test::testCa().caFile);
  platform::http::Client::setShared(platform::http::makeCurlClient());
  nlohmann::json s;
  s["/hlvnew/api/userType"] = userTypeAnswer();
  halvane::test::FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  halvane::test::ScopedEnv origin("HALVANE_ORIGIN_JSP", backend.origin());
  mainView();
  prefs().setViewerToken(std::string("tok+en/1="));
  prefs().setProxyTopic(std::string("topic 1"));

  // The callback comes on another thread, so the list is guarded. The wait checks the list itself,
  // so an answer that arrives before the wait begins is not missed.
  std::mutex m;
  std::condition_variable cv;
  Calls calls;
  HLVUserAccountProtocol().refreshUserPlanType([&](bool a, bool b, bool c) {
    std::lock_guard<std::mutex> lock(m);
    calls.emplace_back(a, b, c);
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !calls.empty(); }));
  }
  EXPECT_EQ(calls, (Calls{{true, true, true}}));
  EXPECT_EQ(prefs().getPreferences()->proxyTopic, "t9");
  const auto records = backend.records();
  ASSERT_EQ(records.size(), 1u);
  const auto request = nlohmann::json::parse(records[0]);
  EXPECT_EQ(request["method"], "GET");
  const std::string target = request["target"];
  EXPECT_EQ(target.rfind("/hlvnew/api/userType?", 0), 0u) << target;
  // Characters with a meaning in a query are percent-encoded: tok+en/1= becomes tok%2Ben%2F1%3D,
  // and the space in the topic becomes %20 and not a plus.
  EXPECT_NE(target.find("token=tok%2Ben%2F1%3D"), std::string::npos) << target;
  EXPECT_NE(target.find("proxy_topic=topic%201"), std::string::npos) << target;
  platform::http::Client::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

TEST_F(UserAccountTest, TheHostListsAutoLoginRefreshesThenStartsTheFeed) {
  ASSERT_TRUE(halvane::test::testCa().ok);
  halvane::test::ScopedEnv ca("HALVANE_CA_FILE", halvane::test::testCa().caFile);
  platform::http::Client::setShared(platform::http::makeCurlClient());
  nlohmann::json s;
  s["/cgi-bin/hlv/v2/Authenticate_token.cgi"] =
      nlohmann::json::array({nlohmann::json{{"status", 200}, {"body", "Success"}}});
  s["/hlvnew/api/userType"] = userTypeAnswer();
  halvane::test::FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  halvane::test::ScopedEnv jsp("HALVANE_ORIGIN_JSP", backend.origin());
  halvane::test::ScopedEnv cgi("HALVANE_ORIGIN_CGI", backend.origin());
  prefs().setIsUserLoggedIn(true);
  prefs().setViewerToken(std::string("tok"));
  auto& v = mainView();
  loader().setHostlistController();
  v.accountSignIn().hooks.networkReachable = [] { return true; };
  loader().hostList->autoLogin();
  // The flag is set by work on the main queue, so the test has to run that queue while it waits;
  // the 600 rounds put a limit on it.
  for (int i = 0; i < 600 && !v.isUserDetailsFetched; ++i)
    queue_->runPendingFor(100);
  EXPECT_TRUE(v.isUserDetailsFetched);
  HLVLogger::shared().flush();
  const auto text = log();
  EXPECT_NE(text.find("hostListManager: initiateConnection"), std::string::npos);
  EXPECT_NE(text.find("hostListManager: fetchGroupDetails"), std::string::npos);
  // The token sign-in first, then the rights refresh.
  std::vector<std::string> targets;
  for (const auto& r : backend.records())
    targets.push_back(nlohmann::json::parse(r)["target"]);
  // At least two, because the feed that starts afterwards may send requests of its own.
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/cgi-bin/hlv/v2/Authenticate_token.cgi");
  // Found by its prefix, since the token and topic follow as a query and its place after the
  // sign-in is not fixed.
  const auto refresh = std::find_if(targets.begin(), targets.end(), [](const std::string& t) {
    return t.rfind("/hlvnew/api/userType?", 0) == 0;
  });
  EXPECT_NE(refresh, targets.end());
  platform::http::Client::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test
