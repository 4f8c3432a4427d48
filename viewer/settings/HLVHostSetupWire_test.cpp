// What the back end reads from every call of this computer's host set-up, its switch-off
// and the error report, field by field, with stored, typed and answered values full of
// characters that a careless encoder would change. The registration, the host entry calls
// and the alert are form bodies that the transport escapes and the back end's form reader
// undoes: the back end reads each value as stored or typed. The error report escapes its
// own values and joins them with a line break before each "&", which the back end reads
// as the end of the value before it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "viewer/settings/HLVUnattendedLoginViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::test::hostsetupwire {
namespace {

using nlohmann::json;
using platform::store::PropertyList;

constexpr const char* kMachine = "aa:bb cc";

const char* kConfigure = "/hlvnew/api/config/v1/configureClients";
const char* kUpdate = "/cgi-bin/hlv/v1/update_host_info.cgi";
const char* kRemovedAlert = "/hlvnew/api/emailAlerts/computer/removed";
const char* kNotify = "/cgi-bin/Notify_unicode";

class QuietShell : public HLVShellServices {
 public:
  void logoutOfApplication(const std::string&) override {}
};

class HostSetupWireTest : public HostSetupTest, protected WireBackend {
 protected:
  HostSetupWireTest()
      : WireBackend({"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI", "HALVANE_ORIGIN_NEWJSP"},
                    {{"HALVANE_NOTIFY_URL", kNotify}}) {}
  void SetUp() override {
    HostSetupTest::SetUp();
    HLVShellServices::setShared(std::make_shared<QuietShell>());
    HLVHostServiceHooks::shared() = HLVHostServiceHooks{};
    PropertyList root = PropertyList::dict();
    root.set("UserType", std::string("User"));
    root.set("LoggedInState", PropertyList(true));
    root.set("LoggedInUsername", std::string("ann+1@example.com"));
    root.set("viewerToken", std::string(kWireToken));
    root.set("proxyTopic", std::string(kWireTopic));
    root.set("APP_Password", std::string("a+p/w= &1%"));
    root.set("uniqueId", std::string(kMachine));
    root.set("trust_token", std::string("tr+u/st= #"));
    root.set("HalvaneVersion", std::string("7.6.25"));
    writeUserPrefRoot(root);
  }
  void TearDown() override {
    HLVHostServiceHooks::shared() = HLVHostServiceHooks{};
    HLVShellServices::setShared(nullptr);
    stop();
    HostSetupTest::TearDown();
  }
  void runUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(halvane::test::waitFor([&] {
      queue_->runPendingFor(20);
      return done();
    }));
    queue_->runPending();
  }
  // Types the name and a key into the set-up pane and presses Enable now, to the end.
  void enableNow(const std::string& name) {
    HLVUnattendedLoginViewController pane;
    HLVUnattendedLoginViewController::Shell shell;
    shell.loadViewController = [](HLVController) {};
    shell.alwaysOnRemoteAccessButtonTitle = [] { return std::string("Always-On Access"); };
    shell.groups = [] { return std::vector<HLVHostGroup>{}; };
    shell.allComputers = [] { return std::vector<HLVHost>{}; };
    pane.setShell(shell);
    pane.show();
    queue_->runPending();
    pane.computerNameTextField()->setText(QString::fromStdString(name));
    pane.personalKeyTextField()->setText("good-key");
    pane.confirmKeyTextField()->setText("good-key");
    pane.enableNowAction();
    runUntil([&] { return !pane.actionInProgress(); });
    EXPECT_EQ(pane.errorLabel()->text().toStdString(), "");
  }
};

TEST_F(HostSetupWireTest, TheRegistrationAndItsUpdateCarryTheStoredAndTypedValues) {
  start({{kConfigure, {okAnswer(json{{"access_token", "h+t/k= 1"}, {"proxy_topic", "ht"}}.dump())}},
         {kUpdate, {{{"body", "OK"}}}}});
  enableNow(" O'Neil 2-x ");
  expectWireTable(sent(), {
                              {kConfigure, "token", kWireToken},
                              {kConfigure, "topic_id", kWireTopic},
                              {kConfigure, "app_pwd", "a+p/w= &1%"},
                              {kConfigure, "id", kMachine},
                              {kConfigure, "host_description", "O'Neil 2-x"},
                              {kConfigure, "version", "7.6.25"},
                              {kConfigure, "trust_token", "tr+u/st= #"},
                              {kUpdate, "token", "h+t/k= 1"},
                              {kUpdate, "host_description", "O'Neil 2-x"},
                              {kUpdate, "offline", "0"},
                              {kUpdate, "action", std::nullopt},
                          });
}

// This computer already holds a host token for the account: only the host entry is updated,
// with the stored token.
TEST_F(HostSetupWireTest, TheRefreshOfAnEarlierSetUpCarriesTheStoredHostToken) {
  start({{kUpdate, {{{"body", "OK"}}}}});
  PropertyList root = userPrefRoot();
  PropertyList ids = PropertyList::dict();
  ids.set("ann+1@example.com", std::string("h+t/k= old"));
  root.set("loggedInHostIDS", PropertyList(PropertyList::Array{ids}));
  root.set("hostID", std::string("h+t/k= old"));
  root.set("isServiceEnabled", PropertyList(true));
  writeUserPrefRoot(root);
  enableNow("Lab_2 O'Neil 3");
  expectWireTable(sent(), {
                              {kUpdate, "token", "h+t/k= old"},
                              {kUpdate, "host_description", "Lab_2 O'Neil 3"},
                              {kUpdate, "offline", "0"},
                              {kUpdate, "action", std::nullopt},
                          });
  EXPECT_EQ(sent().size(), 1u);
}

// The back end removed this computer: it is told the computer is offline, and the account
// hears of the removal.
TEST_F(HostSetupWireTest, TheSwitchOffAndItsAlertCarryTheStoredValues) {
  start({{kUpdate, {{{"body", "OK"}}}}, {kRemovedAlert, {okAnswer("sent")}}});
  auto& prefs = HLVUserPrefManager::shared();
  ASSERT_TRUE(prefs.setIsUserConfigured(true));
  ASSERT_TRUE(prefs.setHostID(std::string("h+t/k= 1")));
  ASSERT_TRUE(prefs.setHostDescription(std::string("O'Neil 2-x & Co")));
  HLVRemoteAccessConfigProtocol().disableAccess(true);
  runUntil([&] { return sent().size() == 2; });
  expectWireTable(sent(), {
                              {kUpdate, "token", "h+t/k= 1"},
                              {kUpdate, "host_description", "O'Neil 2-x & Co"},
                              {kUpdate, "offline", "1"},
                              {kUpdate, "action", std::nullopt},
                              {kRemovedAlert, "token", kWireToken},
                              {kRemovedAlert, "proxy_topic", kWireTopic},
                              {kRemovedAlert, "viewer_pt", kWireTopic},
                              {kRemovedAlert, "computer_name", "O'Neil 2-x & Co"},
                          });
  // Let the switch's pause pass so that nothing is left on the clock.
  clock_->advance(std::chrono::milliseconds(HLVRemoteAccessConfigProtocol::kSwitchPauseMs));
  queue_->runPending();
}

TEST_F(HostSetupWireTest, TheErrorReportsFieldsReadAsTyped) {
  start({{kNotify, {{{"body", "OK"}}}}});
  HLVSendErrorReportViewController pane;
  pane.setLoadViewController([](HLVController) {});
  pane.show();
  pane.emailTextField()->setText("ann+1@example.com");
  pane.contactNoTextField()->setText("+1 (555) #7");
  pane.messageTextField()->setPlainText("It froze & 50% + ok #1/2");
  pane.sendAction();
  runUntil([&] { return sent().size() == 1 && pane.sendButton()->isEnabled(); });
  const auto reqs = sent();
  expectWireTable(reqs,
                  {
                      {kNotify, "email", "support@halvane.invalid\r\n"},
                      {kNotify, "subject", "Halvane Viewer feedback: It froze & 50% + ok #1/2\r\n"},
                      {kNotify, "user_email", "ann+1@example.com"},
                  });
  // The content is the report with the logs: its typed lines are read as typed.
  const json pairs = wirePairs(reqs[0]);
  ASSERT_TRUE(pairs.is_array());
  std::string content;
  for (const auto& p : pairs)
    if (p[0] == "content")
      content = p[1].get<std::string>();
  EXPECT_NE(content.find("Username: ann+1@example.com\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Phone number: +1 (555) #7\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Technical issue: It froze & 50% + ok #1/2\n"), std::string::npos)
      << content;
}

}  // namespace
}  // namespace viewer::test::hostsetupwire
