// What the back end reads from every call of one-time access, field by field: the connect
// pane's register, details and host-details calls, and the offer's register and account
// calls. Every body is a form that the transport escapes and the back end's form reader
// undoes, so each value arrives as stored, typed or read from the previous answer; the
// client signature arrives as its Base64 text, "+", "/" and "=" included.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Reachability.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/instantaccess/HLVConnectInstantAccessViewController.h"
#include "viewer/instantaccess/HLVInstantAccessViewController.h"
#include "viewer/instantaccess/InstantAccessTestSupport.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::test::instantwire {
namespace {

using halvane::test::FakeBackend;
using nlohmann::json;

constexpr const char* kMachine = kInstantAccessMachine;

const char* kRegister = "/hlvnew/api/ota/v1/register";
const char* kDetails = "/hlvnew/api/ota/v1/details";
const char* kGenerate = "/hlvnew/api/ota/v1/generate";
const char* kInSession = "/cgi-bin/hlv/v1/insession_indicator_new.cgi";

// A nonce whose signature for this machine shows "+" and "/" besides its closing "=".
std::string awkwardNonce() {
  // The signature depends on the nonce, so counting up changes it until both characters appear.
  // They matter because a form reader turns an unescaped + into a blank. With no hit in 1000 tries
  // the result is empty, which the tests assert against before using it.
  for (int i = 0; i < 1000; ++i) {
    const std::string nonce = "n+" + std::to_string(i);
    const std::string s = clientSignature(kMachine, nonce);
    if (s.find('+') != std::string::npos && s.find('/') != std::string::npos)
      return nonce;
  }
  return "";
}

class InstantWireTest : public InstantAccessTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, then the sign-in is stored. A fatal failure in the helper
    // ends SetUp, and gtest then skips the test body.
    InstantAccessTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(storeWireSignIn());
  }
};

TEST_F(InstantWireTest, TheConnectPanesCallsReachTheBackEndAsTypedStoredOrAnswered) {
  const std::string nonce = awkwardNonce();
  ASSERT_FALSE(nonce.empty());
  json script;
  // The client id carries +, a blank and &, each of which would change or split the field if it
  // were sent unescaped. It cannot hold a colon, since that ends the field in the answer.
  script[kRegister] = json::array({okAnswer("OK:client+1 &c:" + nonce)});
  // Description, token and broker are fields 1 to 3; the loopback address as broker keeps a socket
  // attempt on this machine.
  script[kDetails] = json::array({okAnswer("OK:Ann's PC & Co:t k+1/=&:127.0.0.1")});
  script[kInSession] = json::array({{{"body", "OK"}}});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  auto pane = std::make_unique<HLVConnectInstantAccessViewController>();
  queue_->runPending();
  // The blank inside the ID has to reach the back end, so the pane may not strip it.
  pane->accessIdComboBox->setEditText("555 666");
  pane->keyTextField->setText("4821");
  pane->connectAction();
  // The calls build on each other: register gives the client id and nonce, details the token and
  // description, and the third call sends these on.
  settle([&] { return requests(backend).size() == 3; });
  // Computed here from the nonce in the scripted answer, so a match shows that the pane read the
  // nonce unchanged, its + included.
  const std::string signature = clientSignature(kMachine, nonce);
  expectWireTable(requests(backend), {
                                         {kRegister, "id", kMachine},
                                         {kRegister, "os", HLVSuiteUtil::getMacOSVersion()},
                                         {kRegister, "version", "7.6.25"},
                                         {kRegister, "token", kWireToken},
                                         {kRegister, "proxy_topic", kWireTopic},
                                         {kDetails, "client_id", "client+1 &c"},
                                         {kDetails, "client_signature", signature},
                                         {kDetails, "host_client_id", "555 666"},
                                         {kInSession, "token", "t k+1/=&"},
                                         {kInSession, "host_description", "Ann's PC & Co"},
                                         {kInSession, "offline", std::nullopt},
                                         {kInSession, "action", std::nullopt},
                                     });
  // Closing, then the queued work, then the socket work: each step ends while the pane still
  // exists.
  pane->closeAction();
  queue_->runPending();
  pane->drainSocketWork();
  pane.reset();
}

TEST_F(InstantWireTest, TheOffersCallsReachTheBackEndAsStoredOrAnswered) {
  const std::string nonce = awkwardNonce();
  ASSERT_FALSE(nonce.empty());
  json script;
  script[kRegister] = json::array({okAnswer("OK:ID+1 &c:" + nonce)});
  // Two fields are the least that a generate answer needs; broker, ota and password stay absent.
  script[kGenerate] = json::array({okAnswer("OK:Desc:HostId")});
  FakeBackend backend(script.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVInstantAccessViewController container;
  container.show();
  // show() only queues the enable screen through showEvent; currentChildView() is null until the
  // queue has run.
  queue_->runPending();
  auto* enable = dynamic_cast<HLVEnableInstantAccessViewController*>(container.currentChildView());
  ASSERT_NE(enable, nullptr);
  enable->enableNowAction();
  settle([&] { return requests(backend).size() == 2; });
  expectWireTable(requests(backend),
                  {
                      {kRegister, "id", kMachine},
                      {kRegister, "os", HLVSuiteUtil::getMacOSVersion()},
                      {kRegister, "version", "7.6.25"},
                      {kRegister, "token", kWireToken},
                      {kRegister, "proxy_topic", kWireTopic},
                      {kGenerate, "client_id", "ID+1 &c"},
                      {kGenerate, "client_signature", clientSignature(kMachine, nonce)},
                      {kGenerate, "token", kWireToken},
                      {kGenerate, "proxy_topic", kWireTopic},
                      {kGenerate, "mac_id", kMachine},
                  });
  // Both requests having arrived does not mean the last answer was handled. Waiting for the switch
  // lets the callback do its work before the container is destroyed at the end of the test.
  settle([&] {
    return container.currentChild() ==
           HLVInstantAccessViewController::childController::disableInstantAccess;
  });
}

}  // namespace
}  // namespace viewer::test::instantwire
