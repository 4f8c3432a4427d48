// The connect pane and the offer's screens in-process, against the fake back end: every
// way an attempt can end, the session program's reports, Close, and the offer's switch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QRadioButton>
#include <QTest>

#include <fstream>
#include <tuple>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/system/Reachability.h"
#include "platform/system/Settings.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/instantaccess/HLVConnectInstantAccessViewController.h"
#include "viewer/instantaccess/HLVInstantAccessViewController.h"
#include "viewer/instantaccess/InstantAccessTestSupport.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer::test {
namespace {

using halvane::test::FakeBackend;
using nlohmann::json;
using platform::store::PropertyList;

// The body is JSON text inside the script's JSON: envelope("OK:client:nonce") answers with a
// message whose colon-separated fields the flow has to take apart.
json envelope(const std::string& message) {
  return {{"body", json({{"status", "OK"}, {"code", 200}, {"message", message}}).dump()}};
}

// An envelope whose message is not UTF-8, as the back end's bytes.
std::string notUtf8Envelope() {
  // 0xC3 opens a two-byte UTF-8 sequence, and the letter e after it cannot continue one. The
  // literal is split there because e is also a hexadecimal digit and would otherwise be read as
  // part of the escape.
  const QByteArray body(
      "{\"status\":\"OK\",\"code\":200,\"message\":\"OK:cli\xC3"
      "ent:nonce\"}");
  // Sent as Base64 because the script is written out with dump(), which throws on a string that is
  // not valid UTF-8.
  return body.toBase64().toStdString();
}

// Drives a real pane through its outlets and actions. Main-thread work waits in queue_ until a
// test or settle runs it, so a test decides what happens between two steps of an attempt.
class InstantPaneTest : public InstantAccessTest {
 protected:
  void SetUp() override {
    InstantAccessTest::SetUp();
    auto& pm = HLVUserPrefManager::shared();
    pm.setViewerToken(std::string("tok"));
    pm.setProxyTopic(std::string("topic"));
  }
  void TearDown() override {
    // The pane goes before the base fixture is taken down, because it works with the queue and the
    // centre of that fixture. Left to the destructor it would live on past TearDown, since gtest
    // destroys the fixture object only afterwards.
    pane_.reset();
    InstantAccessTest::TearDown();
  }

  HLVConnectInstantAccessViewController& pane() {
    // Built on first use, so a test can set its back end, environment and preferences beforehand.
    // The queue is run once so that work queued during construction does not mix with the test's
    // own steps.
    if (!pane_) {
      pane_ = std::make_unique<HLVConnectInstantAccessViewController>();
      queue_->runPending();
    }
    return *pane_;
  }
  // Puts the text in directly, without key strokes, so an ID such as "555 666" gets in exactly as
  // given; the test of the typing limits sends key clicks instead.
  void type(const std::string& id, const std::string& key) {
    pane().accessIdComboBox->setEditText(QString::fromStdString(id));
    pane().keyTextField->setText(QString::fromStdString(key));
  }
  std::string message() { return pane().errorLabel->text().toStdString(); }
  // The state and the controls agree on it.
  bool busy() {
    // Each call also checks the controls against the phase. The controls follow through the main
    // queue, so run the queue before calling this, or the checks fail although the state is right.
    const bool state = pane().isConnectionInProgress();
    EXPECT_EQ(pane().connectButton->isEnabled(), !state);
    EXPECT_EQ(pane().keyTextField->isEnabled(), !state);
    // isVisibleTo asks whether the stack would show if the pane did; isVisible would be false
    // throughout, because these tests never show the pane.
    EXPECT_EQ(pane().connectingStackView->isVisibleTo(&pane()), state);
    return state;
  }
  // Runs the main queue until the attempt is idle again with a message (or launched).
  void settle(const std::function<bool()>& done) {
    InstantAccessTest::settle(done, [&] { return message(); });
  }
  std::vector<platform::notify::Notification> named(const std::string& name) {
    std::vector<platform::notify::Notification> out;
    for (const auto& n : center_->posted())
      if (n.name == name)
        out.push_back(n);
    return out;
  }

  std::unique_ptr<HLVConnectInstantAccessViewController> pane_;
};

// Each row breaks one step of the flow and leaves the others good. The rows share one pane, so a
// row also shows that the failure before it left the pane fit for another Connect.
TEST_F(InstantPaneTest, EveryFailureOfTheFlowEndsIdleWithItsMessage) {
  // Two texts cover the failures here. An unusable register answer, a details answer without a
  // message and a dropped session check give the internet text; a refused details call, empty
  // details fields and a refused session check blame the ID or key.
  const std::string internet = "INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE";
  const std::string invalid = "INSTANT_ACCESS_INVALID_ACCESS_ID_OR_KEY";
  const json registered = json::array({envelope("OK:client:nonce")});
  const json detailed = json::array({envelope("OK:desc:token")});
  struct Row {
    const char* what;
    json registerAnswers, detailsAnswers, checkAnswers;
    std::string expected;
  };
  // "OK:client" splits into two fields and so has no nonce; ":" splits into empty fields. Status
  // 500 is judged by the step it hits: on register it gives the internet text, on details the text
  // about the ID or key.
  const Row rows[] = {
      {"register refused", json::array({{{"status", 500}, {"body", "x"}}}), detailed,
       json::array({{{"body", "OK"}}}), internet},
      {"register without fields", json::array({envelope("OK:client")}), detailed,
       json::array({{{"body", "OK"}}}), internet},
      {"register without message", json::array({{{"body", R"({"status":"OK","code":200})"}}}),
       detailed, json::array({{{"body", "OK"}}}), internet},
      {"register not UTF-8", json::array({{{"body_b64", notUtf8Envelope()}}}), detailed,
       json::array({{{"body", "OK"}}}), internet},
      {"details refused", registered, json::array({{{"status", 500}, {"body", "x"}}}),
       json::array({{{"body", "OK"}}}), invalid},
      {"details without message", registered,
       json::array({{{"body", R"({"status":"OK","code":200})"}}}), json::array({{{"body", "OK"}}}),
       internet},
      {"details colon alone", registered, json::array({envelope(":")}),
       json::array({{{"body", "OK"}}}), invalid},
      {"session check refused", registered, detailed,
       json::array({{{"body", "Error: no such session"}}}), invalid},
      {"session check unreachable", registered, detailed, json::array({{{"drop", true}}}),
       internet},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    json script;
    script["/hlvnew/api/ota/v1/register"] = row.registerAnswers;
    script["/hlvnew/api/ota/v1/details"] = row.detailsAnswers;
    script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = row.checkAnswers;
    FakeBackend backend(script.dump());
    ASSERT_TRUE(backend.started()) << backend.error();
    useBackend(backend);
    type("555666777", "4821");
    pane().connectAction();
    queue_->runPending();
    EXPECT_TRUE(busy());
    settle([&] { return !busy() && !message().empty(); });
    EXPECT_EQ(message(), localizedString(row.expected));
    EXPECT_TRUE(pane().connectButton->isEnabled());
    EXPECT_TRUE(workspace_->launches.empty());
  }
}

TEST_F(InstantPaneTest, TheFlowSendsWhatWasTypedAtConnectAndLaunchesThePartner) {
  // The broker is never reached here (nothing listens); the details and the launch are
  // checked through the first steps, then Close ends the attempt.
  json script;
  // The spaces around client-1 must be gone when the ID is sent on, and the nonce holds +, / and
  // =, which have to survive form encoding. The space inside "tok 1" checks the same for the
  // token.
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK: client-1 :n+/=")});
  script["/hlvnew/api/ota/v1/details"] = json::array({envelope("OK:desc:tok 1:127.0.0.1")});
  script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  type("555 666", "4821");
  pane().connectAction();
  // The field changes while the calls run: the attempt keeps what was typed.
  pane().accessIdComboBox->setEditText("999999999");
  // The three requests are register, details and the session check, in that order, so sent[1] and
  // sent[2] below are the last two.
  settle([&] { return requests(backend).size() == 3; });
  const auto sent = requests(backend);
  // The form is compared as ordered pairs of name and value. The signature is computed again from
  // the nonce, and the partner ID must be "555 666" with its inner space, though the field already
  // reads 999999999.
  EXPECT_EQ(parseForm(sent[1]["body"].get<std::string>()),
            json::parse(R"([["client_id","client-1"],["client_signature",")" +
                        clientSignature("aa:bb", "n+/=") + R"("],["host_client_id","555 666"]])"));
  EXPECT_EQ(parseForm(sent[2]["body"].get<std::string>()),
            json::parse(R"([["token","tok 1"],["host_description","desc"]])"));
  settle([&] { return pane().webSocketHandler() != nullptr; });
  pane().closeAction();
  queue_->runPending();
  const auto aborted = named("HalvaneConnectionAborted");
  ASSERT_EQ(aborted.size(), 1u);
  // The announcement names the partner as typed at Connect; taken from the field it would be
  // 999999999.
  EXPECT_EQ(*aborted[0].userInfo.find("hostName")->asString(), "555 666");
  EXPECT_TRUE(pane().keyTextField->text().isEmpty());
  EXPECT_FALSE(busy());
  // The socket is let go as part of the socket work, so the handler is checked only after that
  // work has drained.
  pane().drainSocketWork();
  EXPECT_EQ(pane().webSocketHandler(), nullptr);
}

TEST_F(InstantPaneTest, TheBrokersGiveUpEndsOnlyItsOwnAttempt) {
  // Nothing listens on port 1 of this machine, so the connects are refused and the attempt stays
  // in its retries until they run out.
  halvane::test::ScopedEnv broker("HALVANE_BROKER1", "127.0.0.1:1");
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:client:nonce")});
  script["/hlvnew/api/ota/v1/details"] = json::array({envelope("OK:desc:token")});
  script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  type("555666777", "4821");
  pane().connectAction();
  settle([&] { return pane().webSocketHandler() != nullptr; });
  // 120 refused connects, each followed by a one-second pause on the virtual clock.
  settle([&] {
    // The predicate itself moves the time on: each check gives one retry pause its second and then
    // runs what that put on the queue, so two minutes of retries pass without being waited for.
    clock_->advance(std::chrono::milliseconds(1000));
    queue_->runPending();
    return !busy();
  });
  EXPECT_EQ(message(), "Could not connect, try again.");
  EXPECT_EQ(named("SSL_CERITIFCATE_ERROR").size(), 1u);
  // The announcement alone, from some other program, ends nothing.
  type("555666777", "4821");
  pane().connectAction();
  queue_->runPending();
  center_->post("SSL_CERITIFCATE_ERROR");
  queue_->runPending();
  EXPECT_TRUE(busy());
  pane().closeAction();
  queue_->runPending();
}

// The partner's record arrives and its launch is queued behind a Close already waiting on
// the main queue (the user pressed it while the list was on its way): nothing starts, for
// either kind of connection. Without the Close the same attempt starts its program, so the
// rows without it show that the launch was really on its way.
TEST_F(InstantPaneTest, CloseStopsALaunchAlreadyScheduled) {
  halvane::test::TempDir dir;
  const std::string bin = dir.path() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  // These scripts exit with 0 at once, so a launch can succeed without opening anything. Mode 0700
  // gives them the execute permission that a freshly written file lacks.
  for (const char* program : {"HalvaneView", "Morvenal"}) {
    halvane::test::writeFile(bin + "/" + program, "#!/bin/sh\nexit 0\n");
    ::chmod((bin + "/" + program).c_str(), 0700);
  }
  const json partner = {{"host_name", "555666777"}, {"machine_id", "M-1"},
                        {"host_status", "1"},       {"host_os", "2"},
                        {"version", "7.6.25"},      {"host_ip", "127.0.0.1"},
                        {"username", "owner"}};
  const json brokerScript = {
      {"connections",
       json::array({{{"steps", json::array({{{"send",
                                              {{"type", "host_details"},
                                               {"host_details", json::array({partner})}}}}})}}})}};
  halvane::test::writeFile(dir.path() + "/broker.json", brokerScript.dump());
  const std::string brokerLog = dir.path() + "/broker.jsonl";
  // The broker speaks TLS with a certificate of the test authority; HALVANE_CA_FILE, set below,
  // names that authority's file for the client.
  const auto& ca = halvane::test::testCa();
  halvane::test::PeerProcess broker(
      {halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/broker.py", "--cert",
       ca.serverCert, "--key", ca.serverKey, "--script", dir.path() + "/broker.json", "--log",
       brokerLog, "--authorization", platform::Settings::brokerAuthorization()});
  ASSERT_GT(broker.port(), 0) << broker.error();
  halvane::test::ScopedEnv brokerHost("HALVANE_BROKER1",
                                      "localhost:" + std::to_string(broker.port()));
  halvane::test::ScopedEnv caFile("HALVANE_CA_FILE", ca.caFile);
  halvane::test::ScopedEnv binDir("HALVANE_BIN_DIR", bin);
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:client:nonce")});
  script["/hlvnew/api/ota/v1/details"] = json::array({envelope("OK:desc:token")});
  script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  // How many host lists the broker has sent so far.
  const auto listsSent = [&] {
    std::size_t n = 0;
    std::ifstream in(brokerLog);
    for (std::string line; std::getline(in, line);)
      n += json::parse(line, nullptr, false).value("event", "") == "sent" ? 1 : 0;
    return n;
  };

  struct Row {
    const char* what;
    int column;  // 0 remote control, 1 file transfer
    bool close;
    const char* program;
    bool busyAfterLaunch;  // remote control waits for the session program's report
  };
  const Row rows[] = {
      {"remote control, Close queued", 0, true, HLVRemoteAccess::kSessionProgramPath, true},
      {"remote control", 0, false, HLVRemoteAccess::kSessionProgramPath, true},
      {"file transfer, Close queued", 1, true, HLVRemoteAccess::kFileTransferHelperPath, false},
      {"file transfer", 1, false, HLVRemoteAccess::kFileTransferHelperPath, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    workspace_->launches.clear();
    center_->clear();
    const std::size_t sent = listsSent();
    type("555666777", "4821");
    pane().connectionTypeMatrix->button(row.column)->setChecked(true);
    pane().connectAction();
    settle([&] { return pane().webSocketHandler() != nullptr; });
    // The list is on the main queue now, nothing else is.
    ASSERT_TRUE(halvane::test::waitFor([&] { return listsSent() > sent; }));
    // waitFor only polls and does not run the main queue, as settle does. The partner's list
    // therefore stays queued here, and Close can still be put behind it.
    ASSERT_TRUE(halvane::test::waitFor([&] { return queue_->pending() > 0; }));
    // The queue now holds the list and then Close. Running the list adds the launch at the end, so
    // what remains is Close, launch: Close ends the attempt first, and the launch finds it over.
    if (row.close)
      queue_->async([this] { pane().closeAction(); });
    queue_->runPending();
    if (row.close) {
      EXPECT_FALSE(busy());
      EXPECT_TRUE(workspace_->launches.empty());
      EXPECT_EQ(named("HalvaneConnectionAborted").size(), 1u);
      pane().drainSocketWork();
      EXPECT_EQ(pane().webSocketHandler(), nullptr);
    } else {
      ASSERT_EQ(workspace_->launches.size(), 1u);
      EXPECT_EQ(workspace_->launches[0].macPath, row.program);
      // Remote control stays busy in the launched phase until the session program reports; a file
      // transfer has no such report to wait for and is idle at once.
      EXPECT_EQ(busy(), row.busyAfterLaunch);
      EXPECT_TRUE(named("HalvaneConnectionAborted").empty());
      // The launch ended the attempt: its broker socket is gone.
      pane().drainSocketWork();
      EXPECT_EQ(pane().webSocketHandler(), nullptr);
      // A Close after the launch ends the attempt (and tells the session program).
      pane().closeAction();
      queue_->runPending();
      EXPECT_FALSE(busy());
      // After a file transfer the pane is idle already, yet Close must still post the
      // announcement, so the count is 1 for both kinds of connection.
      EXPECT_EQ(named("HalvaneConnectionAborted").size(), 1u);
      EXPECT_EQ(workspace_->launches.size(), 1u);
    }
  }

  // A program that cannot start ends the attempt with the internet text.
  for (int column : {0, 1}) {
    SCOPED_TRACE(column);
    // Overrides the folder set above for one turn of the loop and puts it back at the turn's end.
    // The folder is never created, so the launch fails although the partner's record arrived.
    halvane::test::ScopedEnv missing("HALVANE_BIN_DIR", dir.path() + "/missing");
    workspace_->launches.clear();
    center_->clear();
    pane().errorLabel->clear();
    type("555666777", "4821");
    pane().connectionTypeMatrix->button(column)->setChecked(true);
    pane().connectAction();
    settle([&] { return !busy() && !message().empty(); });
    EXPECT_EQ(message(),
              localizedString("INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"));
    EXPECT_TRUE(workspace_->launches.empty());
    pane().drainSocketWork();
    EXPECT_EQ(pane().webSocketHandler(), nullptr);
    EXPECT_TRUE(pane().connectButton->isEnabled());
  }

  // A session launched, then the broker is gone for good: two minutes of refused connects
  // on the virtual clock end nothing, because nothing of the attempt connects any more.
  workspace_->launches.clear();
  center_->clear();
  const std::size_t sent = listsSent();
  type("555666777", "4821");
  pane().connectionTypeMatrix->button(0)->setChecked(true);
  pane().connectAction();
  settle([&] { return pane().webSocketHandler() != nullptr; });
  ASSERT_TRUE(halvane::test::waitFor([&] { return listsSent() > sent; }));
  settle([&] { return workspace_->launches.size() == 1; });
  broker.stop();
  pane().drainSocketWork();
  EXPECT_EQ(pane().webSocketHandler(), nullptr);
  // 130 seconds is more than the 120 one-second retries after which a connecting attempt gives up,
  // so a socket still retrying would have announced its failure by the end.
  for (int second = 0; second < 130; ++second) {
    clock_->advance(std::chrono::milliseconds(1000));
    queue_->runPending();
  }
  pane().drainSocketWork();
  queue_->runPending();
  EXPECT_TRUE(named("HalvaneConnectionAborted").empty());
  EXPECT_TRUE(named("SSL_CERITIFCATE_ERROR").empty());
  EXPECT_EQ(message(), "");
  EXPECT_EQ(pane().webSocketHandler(), nullptr);
  // The spinner waits for the session program's report, which ends the wait.
  EXPECT_TRUE(busy());
  EXPECT_EQ(pane().phase(), HLVConnectInstantAccessViewController::Phase::launched);
  // sessionType "1" with id "1" reports that the computer could not be reached. On a launched pane
  // it sets the message and also turns the phase back to idle.
  PropertyList info = PropertyList::dict();
  info.set("sessionType", PropertyList(std::string("1")));
  info.set("id", PropertyList(std::string("1")));
  center_->post("stopProgressForInstantAccess", {}, info);
  queue_->runPending();
  EXPECT_FALSE(busy());
  EXPECT_EQ(message(), localizedString("UNABLE_TO_CONNECT_TO_COMPUTER"));
}

// A second Connect or Return while an attempt runs changes nothing.
TEST_F(InstantPaneTest, ABusyPaneIgnoresConnectAndReturn) {
  // With the broker refusing and the virtual clock standing still, the attempt can neither succeed
  // nor use up its retries, so it stays busy for as long as the test needs.
  halvane::test::ScopedEnv broker("HALVANE_BROKER1", "127.0.0.1:1");
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:client:nonce")});
  script["/hlvnew/api/ota/v1/details"] = json::array({envelope("OK:desc:token")});
  script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  type("555666777", "4821");
  pane().connectAction();
  queue_->runPending();
  ASSERT_TRUE(busy());
  // Return in the ID field and Connect while the attempt runs: the key stays, the pane
  // stays busy, no second attempt is sent.
  pane().returnInAccessId();
  pane().connectAction();
  queue_->runPending();
  EXPECT_TRUE(busy());
  // On an idle pane Return in the ID field empties the key field; the kept "4821" shows that the
  // busy pane did nothing.
  EXPECT_EQ(pane().keyTextField->text(), "4821");
  EXPECT_EQ(message(), "");
  settle([&] { return pane().webSocketHandler() != nullptr; });
  // One attempt sends three requests, so a higher number would mean that the second Connect got
  // through.
  EXPECT_EQ(requests(backend).size(), 3u);
  pane().closeAction();
  queue_->runPending();
  EXPECT_FALSE(busy());
}

// The session program's reports on an idle pane: the message, or the fields emptied.
TEST_F(InstantPaneTest, TheSessionProgramsReportsOnAnIdlePane) {
  struct Row {
    std::optional<std::string> sessionType;
    std::optional<std::string> id;
    bool taken;
    std::string expected;  // message key; empty: the fields are reset
  };
  // A report is taken only with sessionType "1"; with "2" or none, fields and message stay as they
  // are. Once taken, id "1" or "2" picks a message, while id "0" or no id empties the fields.
  const Row rows[] = {
      {std::string("2"), std::string("1"), false, ""},
      {std::nullopt, std::string("1"), false, ""},
      {std::string("1"), std::nullopt, true, ""},
      {std::string("1"), std::string("1"), true, "UNABLE_TO_CONNECT_TO_COMPUTER"},
      {std::string("1"), std::string("2"), true, "INSTANT_ACCESS_INVALID_KEY"},
      {std::string("1"), std::string("0"), true, ""},
  };
  for (const auto& row : rows) {
    type("555666777", "4821");
    pane().errorLabel->clear();
    queue_->runPending();
    PropertyList info = PropertyList::dict();
    if (row.sessionType)
      info.set("sessionType", PropertyList(*row.sessionType));
    if (row.id)
      info.set("id", PropertyList(*row.id));
    center_->post("stopProgressForInstantAccess", {}, info);
    queue_->runPending();
    EXPECT_FALSE(busy());
    EXPECT_EQ(message(), row.expected.empty() ? "" : localizedString(row.expected));
    // The key is emptied in just one case, a report that is taken but has no message: the row with
    // "1" and "0" empties it, the row with "1" and "1" keeps "4821".
    EXPECT_EQ(pane().keyTextField->text().isEmpty(), row.taken && row.expected.empty());
  }
  center_->post("closedSessionInstant");
  queue_->runPending();
  EXPECT_EQ(message(), localizedString("PARTNER_CLOSED_THE_SESSION"));
  center_->post("CloseInstantConnection");
  queue_->runPending();
  EXPECT_EQ(message(), localizedString("THE_REMOTE_COMPUTER_IS_OFFLINE"));
}

// A report of the session program while an attempt connects cannot be this attempt's (its
// session program is not started yet): it changes the message line only, and the attempt
// keeps its busy state, its fields and its Close. Close then ends it and Connect works again.
TEST_F(InstantPaneTest, ReportsDuringAnAttemptChangeOnlyTheMessage) {
  halvane::test::ScopedEnv broker("HALVANE_BROKER1", "127.0.0.1:1");
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:client:nonce")});
  script["/hlvnew/api/ota/v1/details"] = json::array({envelope("OK:desc:token")});
  script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  const auto report = [](const char* id) {
    PropertyList info = PropertyList::dict();
    info.set("sessionType", PropertyList(std::string("1")));
    if (id)
      info.set("id", PropertyList(std::string(id)));
    return info;
  };
  struct Row {
    const char* name;
    PropertyList info;
    std::string expected;  // message key; empty: the message line stays empty
  };
  // On an idle pane a report without an id empties the fields; in the last row here the same
  // report must leave the key in place, because the attempt is still connecting.
  const Row rows[] = {
      {"closedSessionInstant", PropertyList(), "PARTNER_CLOSED_THE_SESSION"},
      {"CloseInstantConnection", PropertyList(), "THE_REMOTE_COMPUTER_IS_OFFLINE"},
      {"stopProgressForInstantAccess", report("1"), "UNABLE_TO_CONNECT_TO_COMPUTER"},
      {"stopProgressForInstantAccess", report("2"), "INSTANT_ACCESS_INVALID_KEY"},
      {"stopProgressForInstantAccess", report("4"), ""},
      {"stopProgressForInstantAccess", report(nullptr), ""},
  };
  // The back end keeps one request list for all rows, so the expected number grows by three with
  // each attempt: 3 after the first row, 18 after the sixth.
  std::size_t sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + (row.expected.empty() ? std::string() : " " + row.expected));
    type("555666777", "4821");
    pane().connectAction();
    queue_->runPending();
    ASSERT_TRUE(busy());
    // The first two rows carry a default PropertyList, which is no dictionary, so they are posted
    // by name alone.
    if (row.info.isDict())
      center_->post(row.name, {}, row.info);
    else
      center_->post(row.name);
    queue_->runPending();
    EXPECT_TRUE(busy());
    EXPECT_TRUE(pane().closeButton->isVisibleTo(&pane()));
    EXPECT_EQ(message(), row.expected.empty() ? "" : localizedString(row.expected));
    EXPECT_EQ(pane().keyTextField->text(), "4821");
    // The attempt still runs: its calls go on to its broker socket.
    settle([&] { return pane().webSocketHandler() != nullptr; });
    sent += 3;
    EXPECT_EQ(requests(backend).size(), sent);
    EXPECT_EQ(pane().phase(), HLVConnectInstantAccessViewController::Phase::connecting);
    // Clicks the button itself, so its connection to the close action is covered as well.
    pane().closeButton->click();
    queue_->runPending();
    EXPECT_FALSE(busy());
    pane().drainSocketWork();
    EXPECT_EQ(pane().webSocketHandler(), nullptr);
  }
  // Return in the key field starts a new attempt after the last Close.
  type("555666777", "4821");
  pane().returnInKey();
  queue_->runPending();
  EXPECT_TRUE(busy());
  settle([&] { return requests(backend).size() == sent + 3; });
  pane().closeAction();
  queue_->runPending();
}

TEST_F(InstantPaneTest, ReturnAndTheSubUsersRight) {
  type("555666777", "4821");
  pane().returnInAccessId();
  queue_->runPending();
  // Return in the ID field moves on to the emptied key field.
  EXPECT_EQ(message(), localizedString("INSTANT_ACCESS_ENTER_VALID_KEY"));
  // A stored description equal to the typed ID marks the partner as the user's own computer.
  // Connect is then refused, and unlike Return in the ID field this keeps the key.
  HLVUserPrefManager::shared().setHostDescriptionInstant(std::string("555666777"));
  type("555666777", "4821");
  pane().returnInKey();
  queue_->runPending();
  EXPECT_EQ(message(), localizedString("YOU_CANNOT_ACCESS_YOUR_OWN_MACHINE"));
  EXPECT_EQ(pane().keyTextField->text(), "4821");

  auto& pm = HLVUserPrefManager::shared();
  pm.setUserType(std::string("Sub User"));
  pm.setIsFTAllowed(std::string("0"));
  // File transfer is selected first, so that losing the right has to do two things: disable the
  // button and move the choice back to remote control.
  pane().connectionTypeMatrix->button(1)->setChecked(true);
  pane().computerSettingsUpdate();
  queue_->runPending();
  EXPECT_FALSE(pane().connectionTypeMatrix->button(1)->isEnabled());
  EXPECT_TRUE(pane().connectionTypeMatrix->button(0)->isChecked());
  pm.setIsFTAllowed(std::string("1"));
  // The right comes back by notification this time, not by a direct call, so the pane's own
  // observer is covered too.
  platform::notify::LocalCenter::shared().post("computerSettings");
  queue_->runPending();
  queue_->runPending();
  EXPECT_TRUE(pane().connectionTypeMatrix->button(1)->isEnabled());
}

TEST_F(InstantPaneTest, TheFieldsRefuseTypingPastTheirLimits) {
  QLineEdit* id = pane().accessIdComboBox->lineEdit();
  QTest::keyClicks(id, "123456789012");
  EXPECT_EQ(id->text(), "123456789012");
  EXPECT_EQ(message(), "");
  // The 13th character never reaches the field; the message says why.
  QTest::keyClicks(id, "3");
  EXPECT_EQ(id->text(), "123456789012");
  EXPECT_EQ(message(), localizedString("PARTNER_ID_IS_TOO_LONG"));
  QTest::keyClick(id, Qt::Key_Backspace);
  EXPECT_EQ(id->text(), "12345678901");

  // The key: any characters, at most 15 of them.
  pane().errorLabel->clear();
  QLineEdit* key = pane().keyTextField;
  QTest::keyClicks(key, "48&2@1 k");
  EXPECT_EQ(key->text(), "48&2@1 k");
  EXPECT_EQ(message(), "");
  key->clear();
  // Sixteen characters are sent; the field keeps the first 15, up to e, and the refused f sets the
  // message.
  QTest::keyClicks(key, "1234567890abcdef");
  EXPECT_EQ(key->text(), "1234567890abcde");
  EXPECT_EQ(message(), localizedString("INSTANT_ACCESS_INVALID_KEY"));
  // A refusal is only a message: no attempt starts or ends by it.
  EXPECT_FALSE(busy());
  EXPECT_TRUE(pane().connectButton->isEnabled());
}

TEST_F(InstantPaneTest, TheConnectionTypeCellsKeepTheirTitleColoursWhenDisabled) {
  for (const char* name : {"remoteControlCell", "fileTransferCell"}) {
    // The cells are found by object name, so renaming one in the pane breaks this test. Their
    // style is checked first because it does the drawing that is tested below.
    auto* cell = pane().findChild<QRadioButton*>(name);
    ASSERT_NE(cell, nullptr) << name;
    EXPECT_NE(qobject_cast<HLVButtonCell*>(cell->style()), nullptr) << name;
  }
  // Drawn disabled, the title keeps the colour it has when enabled.
  auto* cell = pane().findChild<QRadioButton*>("fileTransferCell");
  // Enabled text is made pure blue and disabled text pure red, so the colour in the picture tells
  // which palette group the title was drawn with.
  QPalette palette = cell->palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 0, 255));
  palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(0, 0, 255));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 0, 0));
  cell->setPalette(palette);
  cell->setEnabled(false);
  // The pane is never shown, so the cell may not have been laid out yet; sizeHint makes room for
  // the title before grab() renders it off screen.
  cell->resize(cell->sizeHint());
  const QImage image = cell->grab().toImage();
  bool blue = false, red = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The margins let slightly blended pixels count: (30, 30, 255) is blue, while (128, 128,
      // 255), half mixed with white, is not.
      blue = blue || (c.blue() > 200 && c.red() < 60 && c.green() < 60);
      red = red || (c.red() > 200 && c.blue() < 60 && c.green() < 60);
    }
  // Both checks are needed: without this one, a title that was not drawn at all would pass.
  EXPECT_TRUE(blue);
  EXPECT_FALSE(red);
}

// ---------------------------------------------------------------- the offer

class OfferTest : public InstantPaneTest {};

TEST_F(OfferTest, EnableNowStoresTheOfferAndTellsTheSuite) {
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:ID-1:nonce")});
  script["/hlvnew/api/ota/v1/generate"] = json::array({envelope("OK:Desc:HostId")});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVInstantAccessViewController container;
  container.show();
  queue_->runPending();
  auto* enable = dynamic_cast<HLVEnableInstantAccessViewController*>(container.currentChildView());
  ASSERT_NE(enable, nullptr);
  enable->enableNowAction();
  // The container's choice and its visible child are waited for separately, because the child view
  // follows the choice through the main queue.
  settle([&] {
    return container.currentChild() ==
           HLVInstantAccessViewController::childController::disableInstantAccess;
  });
  settle([&] {
    return dynamic_cast<HLVDisableOneTimeAccessViewController*>(container.currentChildView()) !=
           nullptr;
  });
  auto& pm = HLVUserPrefManager::shared();
  EXPECT_TRUE(pm.isInstanstAccessEnabled());
  EXPECT_EQ(pm.instantConnectionBroker(), HLVConstants::broker1());
  EXPECT_EQ(pm.InstantOTA(), std::nullopt);
  // A key that was never stored becomes "0", which fails the range check below instead of stopping
  // the test with an exception. A good key has four digits, 1000 to 9999.
  const int key = std::stoi(pm.instantHostKey().value_or("0"));
  EXPECT_GE(key, 1000);
  EXPECT_LE(key, 9999);
  // The host service was off: it is switched on.
  const auto enable_posts = named("EnableAction");
  EXPECT_EQ(enable_posts.size(), 1u);
  EXPECT_TRUE(named("ENABELE_BOTH_HOST").empty());
  EXPECT_TRUE(pm.isEnabledThroughtInstantAccess());
  auto* shown = dynamic_cast<HLVDisableOneTimeAccessViewController*>(container.currentChildView());
  EXPECT_EQ(shown->accessIDLabel->text(), "ID-1");
  EXPECT_EQ(shown->keyLabel->accessibleDescription().toInt(), key);

  // Disable Now asks; "No" leaves everything.
  alerts_->queueResponse(1001);
  shown->disableNowAction();
  queue_->runPending();
  EXPECT_TRUE(pm.isInstanstAccessEnabled());
  // 1000 is the confirming answer. It has to be queued before the action, since the alert takes
  // its answer when it is shown.
  alerts_->queueResponse(1000);
  shown->disableNowAction();
  queue_->runPending();
  EXPECT_FALSE(pm.isInstanstAccessEnabled());
  // The withdrawn key stays behind as an empty string, not as an absent value, so code that tests
  // only for presence would still find one.
  EXPECT_EQ(pm.instantHostKey(), "");
  EXPECT_EQ(alerts_->records().back().alert.informativeText,
            localizedString("DISABLE_ONETIME_ACCESS_WARNING"));
}

TEST_F(OfferTest, TheDisableScreenShowsEachValueInATabFrame) {
  auto& pm = HLVUserPrefManager::shared();
  // The values are stored before the screen is built, and the labels are checked before show(), so
  // the constructor must have filled them.
  pm.setInstantUserName(std::string("123456789"));
  pm.setInstantHostKey(std::string("4821"));
  HLVDisableOneTimeAccessViewController screen;
  screen.resize(400, 300);
  for (auto [frameName, value, text] :
       {std::tuple{"accessIDFrame", screen.accessIDLabel, "123456789"},
        std::tuple{"keyFrame", screen.keyLabel, "4821"}}) {
    auto* frame = screen.findChild<HLVInstantAccessCustomButton*>(frameName);
    ASSERT_NE(frame, nullptr) << frameName;
    EXPECT_EQ(value->parentWidget(), frame) << frameName;
    EXPECT_EQ(value->text(), text);
    EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
  }
  screen.show();
  auto* frame = screen.findChild<HLVInstantAccessCustomButton*>("accessIDFrame");
  // The tab's fill lies over the frame's leading half.
  EXPECT_EQ(frame->grab().toImage().pixelColor(2, 2), HLVInstantAccessCustomButton::fillColor());
}

TEST_F(OfferTest, AFailedEnableShowsTheAlertOnce) {
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:ID-1")});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVInstantAccessViewController container;
  container.show();
  queue_->runPending();
  auto* enable = dynamic_cast<HLVEnableInstantAccessViewController*>(container.currentChildView());
  ASSERT_NE(enable, nullptr);
  enable->enableNowAction();
  queue_->runPending();
  // The button is disabled while the calls run, so a second press cannot start a second offer; the
  // failure has to enable it again.
  EXPECT_FALSE(enable->enableNowButton->isEnabled());
  settle([&] { return alerts_->count() == 1; });
  EXPECT_EQ(alerts_->records()[0].alert.messageText, "Something went wrong");
  EXPECT_TRUE(enable->enableNowButton->isEnabled());
  EXPECT_FALSE(HLVUserPrefManager::shared().isInstanstAccessEnabled());
}

// Without the system's random numbers there is no offer and no attempt: a fixed provisional
// ID or key would be guessable.
TEST_F(OfferTest, AFailingRandomSourceFailsTheOfferAndTheAttempt) {
  // The destructor puts the real source back even when an ASSERT leaves the test early, so later
  // tests are not left without random numbers.
  struct Restore {
    ~Restore() { instant::setRandomSourceForTests(nullptr); }
  } restore;
  instant::setRandomSourceForTests([]() -> std::optional<std::uint32_t> { return std::nullopt; });
  EXPECT_EQ(instant::oneTimeKey(), std::nullopt);
  json script;
  script["/hlvnew/api/ota/v1/register"] = json::array({envelope("OK:ID-1:nonce")});
  script["/hlvnew/api/ota/v1/generate"] = json::array({envelope("OK:Desc:HostId")});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  auto& pm = HLVUserPrefManager::shared();
  // A stored provisional ID is used as it is; the key still needs the source.
  pm.setSessionId(std::string("123456789"));
  HLVInstantAccessViewController container;
  container.show();
  queue_->runPending();
  auto* enable = dynamic_cast<HLVEnableInstantAccessViewController*>(container.currentChildView());
  ASSERT_NE(enable, nullptr);
  enable->enableNowAction();
  settle([&] { return alerts_->count() == 1; });
  EXPECT_FALSE(pm.isInstanstAccessEnabled());
  EXPECT_TRUE(named("EnableAction").empty());
  // Without a stored ID nothing is sent at all.
  pm.setSessionId(std::nullopt);
  // The count is taken here because the first try, with its stored ID, may already have sent
  // requests; the second try and the connect pane must add none.
  const auto sent = requests(backend).size();
  enable->enableNowAction();
  settle([&] { return alerts_->count() == 2; });
  EXPECT_EQ(requests(backend).size(), sent);
  // The connect pane's attempt ends before anything is sent.
  type("555666777", "4821");
  pane().connectAction();
  settle([&] { return !busy() && !message().empty(); });
  EXPECT_EQ(message(),
            localizedString("INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"));
  EXPECT_EQ(requests(backend).size(), sent);
}

TEST_F(OfferTest, RapidSwitchesLeaveOneChildTheLastAskedFor) {
  HLVInstantAccessViewController container;
  // All four calls are made before the main queue runs, so their switches pile up; afterwards the
  // last one must have won, and no earlier screen may be left in contentView.
  container.showEnableInstantAccess();
  container.showEnableInstantAccess();
  container.showDisableInstantAccess();
  container.showEnableInstantAccess();
  queue_->runPending();
  EXPECT_EQ(
      container.contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
      1u);
  EXPECT_NE(dynamic_cast<HLVEnableInstantAccessViewController*>(container.currentChildView()),
            nullptr);
}

TEST_F(OfferTest, StartOrStopFollowsItsTable) {
  struct Row {
    bool online;
    bool service;
    bool instant;
    bool enableThroughInst;
    bool closes;  // the offer withdrawn (DisableAction)
    bool flags;   // enableThroughInst set by the call
  };
  // Online, the offer is kept only with the service on and instant access off, the first row,
  // which also sets the flag; the three other combinations withdraw it and leave the flag clear.
  const Row rows[] = {
      {true, true, false, false, false, true},
      {true, true, true, false, true, false},
      {true, false, true, false, true, false},
      {true, false, false, false, true, false},
      // Offline: withdrawn all the same, and the always-on host token stays.
      {false, false, true, true, true, true},
  };
  for (const auto& row : rows) {
    center_->clear();
    platform::system::Reachability::setFactory([online = row.online](const std::string& a) {
      return std::make_shared<platform::system::ScriptedReachability>(
          a, online ? platform::system::Reachability::kReachable
                    : platform::system::Reachability::Flags{});
    });
    // Reset after the new factory is in place, so that the next manager is built on this row's
    // reachability and not on that of the row before.
    HLVNetworkManager::resetForTests();
    auto& pm = HLVUserPrefManager::shared();
    pm.setIsServiceEnabled(row.service);
    pm.setIsInstanstAccessEnabled(row.instant);
    pm.setEnableThroughInst(row.enableThroughInst);
    pm.setHostID(std::string("always-on"));
    HLVInstantAccessProtocol().startOrStopInstantConnection(false);
    queue_->runPending();
    EXPECT_EQ(!named("DisableAction").empty(), row.closes) << row.service << row.instant;
    EXPECT_EQ(pm.enableThroughInst(), row.flags) << row.service << row.instant;
    EXPECT_EQ(pm.hostID(), "always-on");
  }
}

}  // namespace
}  // namespace viewer::test
