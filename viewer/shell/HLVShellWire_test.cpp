// What the back end reads from the calls the shell's wiring makes for the host list, field
// by field: the sign-in with the stored token, the rights refresh that follows it, and the
// e-mail alerts relayed for the host-side programs. Every value arrives as stored or as
// the relayed notification carried it, whatever characters it holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "viewer/shell/ShellTestSupport.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::test::shellwire {
namespace {

using nlohmann::json;
using platform::store::PropertyList;

const char* kAutoLogin = "/cgi-bin/hlv/v2/Authenticate_token.cgi";
const char* kRights = "/hlvnew/api/userType";
const char* kRenamed = "/hlvnew/api/emailAlerts/computer/renamed";
const char* kRestarted = "/hlvnew/api/emailAlerts/computer/restarted";
const char* kRemoved = "/hlvnew/api/emailAlerts/computer/removed";

class ShellWireTest : public ShellTest, protected WireBackend {
 protected:
  ShellWireTest()
      : WireBackend({"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI", "HALVANE_ORIGIN_NEWJSP"}) {}
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(storeWireSignIn());
    ASSERT_TRUE(prefs().setIsUserLoggedIn(true));
  }
  void TearDown() override {
    ShellTest::TearDown();
    stop();
  }
};

TEST_F(ShellWireTest, TheTokenSignInAndTheRightsRefreshCarryTheStoredValues) {
  start({{kAutoLogin, {{{"body", "Success"}}}},
         {kRights, {okAnswer(R"({"topic":"t9","userType":"User"})")}}});
  auto& v = mainView();
  loader().setHostlistController();
  v.accountSignIn().hooks.networkReachable = [] { return true; };
  loader().hostList->autoLogin();
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(20);
    return static_cast<bool>(v.isUserDetailsFetched);
  }));
  expectWireTable(sent(), {
                              {kAutoLogin, "token", kWireToken},
                              {kRights, "token", kWireToken},
                              {kRights, "proxy_topic", kWireTopic},
                          });
}

// The host-side programs ask for the account's alerts; the values they send arrive as sent,
// and the token and topic as stored.
TEST_F(ShellWireTest, RelayedAlertsCarryTheNotificationsAndTheStoredValues) {
  start({{kRenamed, {okAnswer("sent")}},
         {kRestarted, {okAnswer("sent")}},
         {kRemoved, {okAnswer("sent")}}});
  mainView();
  loader().setHostlistController();
  // The list listens once it has loaded.
  loader().hostList->viewDidLoad();
  queue_->runPending();
  const auto post = [&](const char* op, std::vector<std::pair<const char*, const char*>> fields) {
    PropertyList info = PropertyList::dict();
    info.set("OP", std::string(op));
    for (const auto& [k, v] : fields)
      info.set(k, std::string(v));
    center_->post("EMAIL_ALERT", "", info);
  };
  post(
      "RENAME",
      {{"host_name", "New & Co #2"}, {"host_old_name", "Ann's PC + 1"}, {"viewer_pt", "vp+1 /=&"}});
  post("RESTART", {{"host_name", "50% off?"}, {"viewer_pt", "vp 2"}});
  post("DELETE", {{"host_name", "Gone = yes"}, {"viewer_pt", "vp#3"}});
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(20);
    return sentTo(kRenamed) == 1 && sentTo(kRestarted) == 1 && sentTo(kRemoved) == 1;
  }));
  expectWireTable(sent(), {
                              {kRenamed, "token", kWireToken},
                              {kRenamed, "proxy_topic", kWireTopic},
                              {kRenamed, "computer_name", "Ann's PC + 1"},
                              {kRenamed, "new_computer_name", "New & Co #2"},
                              {kRenamed, "viewer_pt", "vp+1 /=&"},
                              {kRestarted, "token", kWireToken},
                              {kRestarted, "proxy_topic", kWireTopic},
                              {kRestarted, "computer_name", "50% off?"},
                              {kRestarted, "new_computer_name", std::nullopt},
                              {kRestarted, "viewer_pt", "vp 2"},
                              {kRemoved, "token", kWireToken},
                              {kRemoved, "proxy_topic", kWireTopic},
                              {kRemoved, "computer_name", "Gone = yes"},
                              {kRemoved, "viewer_pt", "vp#3"},
                          });
}

}  // namespace
}  // namespace viewer::test::shellwire
