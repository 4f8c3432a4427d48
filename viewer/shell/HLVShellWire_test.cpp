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

constexpr const char* kToken = "t+k/n= &x";
constexpr const char* kTopic = "pt+1 #a@b.c";

const char* kAutoLogin = "/cgi-bin/hlv/v2/Authenticate_token.cgi";
const char* kRights = "/hlvnew/api/userType";
const char* kRenamed = "/hlvnew/api/emailAlerts/computer/renamed";
const char* kRestarted = "/hlvnew/api/emailAlerts/computer/restarted";
const char* kRemoved = "/hlvnew/api/emailAlerts/computer/removed";

json ok(const std::string& message) {
  return {{"body", json{{"status", "OK"}, {"code", 200}, {"message", message}}.dump()}};
}

class ShellWireTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(halvane::test::testCa().ok);
    platform::http::Client::setShared(platform::http::makeCurlClient());
    ASSERT_TRUE(prefs().setHalvaneVersion(std::string("7.6.25")));
    ASSERT_TRUE(prefs().setIsUserLoggedIn(true));
    ASSERT_TRUE(prefs().setViewerToken(std::string(kToken)));
    ASSERT_TRUE(prefs().setProxyTopic(std::string(kTopic)));
  }
  void TearDown() override {
    ShellTest::TearDown();
    platform::http::Client::setShared(nullptr);
    env_.clear();
    backend_.reset();
  }
  void start(const json& script) {
    backend_ = std::make_unique<halvane::test::FakeBackend>(script.dump());
    ASSERT_TRUE(backend_->started()) << backend_->error();
    for (const char* name : {"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI", "HALVANE_ORIGIN_NEWJSP"})
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, backend_->origin()));
  }
  std::vector<json> sent() const {
    std::vector<json> out;
    for (const auto& line : backend_->records())
      out.push_back(json::parse(line));
    return out;
  }
  std::size_t sentTo(const char* path) const {
    std::size_t n = 0;
    for (const auto& r : sent())
      n += wirePath(r) == path;
    return n;
  }

  halvane::test::ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  std::unique_ptr<halvane::test::FakeBackend> backend_;
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> env_;
};

TEST_F(ShellWireTest, TheTokenSignInAndTheRightsRefreshCarryTheStoredValues) {
  start({{kAutoLogin, {{{"body", "Success"}}}},
         {kRights, {ok(R"({"topic":"t9","userType":"User"})")}}});
  auto& v = mainView();
  loader().setHostlistController();
  v.accountSignIn().hooks.networkReachable = [] { return true; };
  loader().hostList->autoLogin();
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(20);
    return static_cast<bool>(v.isUserDetailsFetched);
  }));
  expectWireTable(sent(), {
                              {kAutoLogin, "token", kToken},
                              {kRights, "token", kToken},
                              {kRights, "proxy_topic", kTopic},
                          });
}

// The host-side programs ask for the account's alerts; the values they send arrive as sent,
// and the token and topic as stored.
TEST_F(ShellWireTest, RelayedAlertsCarryTheNotificationsAndTheStoredValues) {
  start({{kRenamed, {ok("sent")}}, {kRestarted, {ok("sent")}}, {kRemoved, {ok("sent")}}});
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
                              {kRenamed, "token", kToken},
                              {kRenamed, "proxy_topic", kTopic},
                              {kRenamed, "computer_name", "Ann's PC + 1"},
                              {kRenamed, "new_computer_name", "New & Co #2"},
                              {kRenamed, "viewer_pt", "vp+1 /=&"},
                              {kRestarted, "token", kToken},
                              {kRestarted, "proxy_topic", kTopic},
                              {kRestarted, "computer_name", "50% off?"},
                              {kRestarted, "new_computer_name", std::nullopt},
                              {kRestarted, "viewer_pt", "vp 2"},
                              {kRemoved, "token", kToken},
                              {kRemoved, "proxy_topic", kTopic},
                              {kRemoved, "computer_name", "Gone = yes"},
                              {kRemoved, "viewer_pt", "vp#3"},
                          });
}

}  // namespace
}  // namespace viewer::test::shellwire
