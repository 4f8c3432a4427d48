/*
 * Tests the helper's four services from the outside. Report tests set the host preferences, send
 * to a fake back end and then check three places: the recorded request, the viewer log and the
 * stored report, whose presence decides whether a later session sends anything. Notice tests
 * install a recording presenter and a hand-run main queue, so that the order of calls and the
 * moment of display can be checked. The quality table and the MAC address tests need neither and
 * run without those fixtures.
 */
#include "session/engine/util/HLVHelper.h"

#include <openssl/evp.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/dispatch/MainQueue.h"
#include "platform/system/Settings.h"
#include "session/engine/util/HLVWebCalls_fixture.h"

namespace session {
namespace {

using halvane::test::FakeBackend;
using halvane::test::ScopedEnv;
using nlohmann::json;
using HelperTest = testing_support::WebCallsTest;

// Base64 by OpenSSL, independent of the code under test.
std::string basicAuthorization() {
  std::string login =
      platform::Settings::errorReportUser() + ":" + platform::Settings::errorReportPassword();
  // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock adds
  // a closing zero byte. A login of 10 bytes needs 4 * 4 + 1 = 17.
  std::string out(4 * ((login.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(login.data()),
                          static_cast<int>(login.size()));
  // The returned count leaves out the zero byte, so this cuts it off again.
  out.resize(static_cast<std::size_t>(n));
  return "Authorization: Basic " + out;
}

// The complete header list in the order it is sent. The login comes last, and both report forms,
// first try and resend, must carry it.
std::vector<std::string> reportHeaders(const FakeBackend& backend, std::size_t bodyLength) {
  return {"Host: localhost:" + std::to_string(backend.port()),
          "Accept: */*",
          "User-Agent: Halvane Mac:7.6.25",
          "Content-length: " + std::to_string(bodyLength),
          "Content-Type: application/x-www-form-urlencoded",
          basicAuthorization()};
}

// The helper's fixed description as it looks after encoding: the blanks become %20 and the full
// stops stay. A change to that text must be made here too, spelling included.
constexpr const char* kKeptDescription =
    "Reconnection.%20This%20means%20network%20issue%20occured%20at%20the%20last%20session.%20so"
    "%20DB%20updating%20here";

class ReportTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    // The values hold characters that would break a form if sent raw: a blank and "&" here, "/",
    // "?" and "&" in the token. The colons in the id and the broker address must come through
    // unescaped.
    prefs().setLoggedInUserName("jo doe&co");
    prefs().setUniqueID("0a:1b:2c:3d:4e:5f");
    prefs().setViewerToken("tok/en?1&secret");
    prefs().setConnectionBroker("broker.example:443");
    prefs().setProxyTopic("topic 1");
  }

  std::string keptReport() {
    // The standard store is reset before reading, so the tests look at what a later session would
    // find.
    platform::store::UserDefaults::resetStandard();
    return platform::store::UserDefaults::standard().stringForKey("ERROR_UPDATE_TO_DB");
  }
};

TEST_F(ReportTest, SignedInReportCarriesAllFieldsEncodedWithTheLogin) {
  prefs().setUserLoggedIn(true);
  FakeBackend backend(R"({"/hlvnew/api/captureAppErrors": [{"body": "{\"status\": \"ok\"}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);

  // Unescaped, the "&x=1" in the code would arrive as a field of its own; escaped, it stays inside
  // error_code.
  HLVHelper::updateErrorCode("9&x=1", "Reconnection for unknown reason", "relay.example/ws?x=1");

  auto records = requests(backend);
  ASSERT_EQ(records.size(), 1u);
  // Eleven fields: the seven shared ones, then token, broker, proxy and topic. The empty access_id
  // is expected as well.
  const std::string body =
      "username=jo%20doe%26co&access_id=&machine_id=0a:1b:2c:3d:4e:5f&machine_type=mac"
      "&ip_address=192.168.7.20&error_code=9%26x%3D1"
      "&error_desc=Reconnection%20for%20unknown%20reason"
      "&token=tok%2Fen%3F1%26secret&broker_addr=broker.example:443"
      "&proxy_addr=relay.example%2Fws%3Fx%3D1&proxy_topic=topic%201";
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["target"], "/hlvnew/api/captureAppErrors");
  EXPECT_EQ(records[0]["body"], body);
  EXPECT_EQ(records[0]["headers"].get<std::vector<std::string>>(),
            reportHeaders(backend, body.size()));

  // The report's outcome is a line of the viewer log, not of the log shared with the
  // main program.
  std::string log = viewerLog();
  // The answer was scripted with a blank after the colon; the log shows it without, since the
  // helper writes the parsed JSON back.
  EXPECT_NE(log.find("Update Error code to DB : {\"status\":\"ok\"}"), std::string::npos) << log;
  EXPECT_EQ(sharedLog().find("Update Error code to DB"), std::string::npos);
  // "secret" is the tail of the token set in SetUp, so this shows that no token text reaches the
  // log.
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find(platform::Settings::errorReportPassword()), std::string::npos);
  EXPECT_EQ(keptReport(), "");
}

TEST_F(ReportTest, SignedOutReportUsesThePrivatePathAndSevenFields) {
  prefs().setUserLoggedIn(false);
  system_->interfaces.clear();  // no local address: the stand-in one is sent
  // An answer that is not JSON still counts as delivered: it is logged as "(null)" and nothing is
  // kept.
  FakeBackend backend(R"({"/hlvnew/api/private/captureAppErrors": [{"body": "not json"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);

  // The third argument has to vanish, because the signed-out form has no proxy field.
  HLVHelper::updateErrorCode("4", "Pairing issue", "ignored");

  auto records = requests(backend);
  ASSERT_EQ(records.size(), 1u);
  const std::string body =
      "username=jo%20doe%26co&access_id=&machine_id=0a:1b:2c:3d:4e:5f&machine_type=mac"
      "&ip_address=192.168.1.1&error_code=4&error_desc=Pairing%20issue";
  EXPECT_EQ(records[0]["target"], "/hlvnew/api/private/captureAppErrors");
  EXPECT_EQ(records[0]["body"], body);
  EXPECT_EQ(records[0]["headers"].get<std::vector<std::string>>(),
            reportHeaders(backend, body.size()));
  EXPECT_NE(viewerLog().find("Update Error code to DB : (null)"), std::string::npos);
  EXPECT_EQ(sharedLog().find("Update Error code to DB"), std::string::npos);
  EXPECT_EQ(keptReport(), "");
}

TEST_F(ReportTest, NotifyUrlSettingReplacesTheWholeAddressOfBothForms) {
  FakeBackend backend(R"({"/custom/report": [{"body": "{}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  // The setting is read at each call through errorReportUrl, so it must be in place before the
  // first report and last until the second.
  ScopedEnv notify("HALVANE_NOTIFY_URL", backend.origin() + "/custom/report");
  prefs().setUserLoggedIn(true);
  HLVHelper::updateErrorCode("9", "d", "p");
  prefs().setUserLoggedIn(false);
  HLVHelper::updateErrorCode("4", "d", "p");
  auto records = requests(backend);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["target"], "/custom/report");
  EXPECT_EQ(records[1]["target"], "/custom/report");
  // With the address the same for both, the form still follows the sign-in state: only the first
  // body holds a token.
  EXPECT_NE(records[0]["body"].get<std::string>().find("&token="), std::string::npos);
  EXPECT_EQ(records[1]["body"].get<std::string>().find("&token="), std::string::npos);
}

TEST_F(ReportTest, UndeliveredReportIsKeptWithoutTokenAndResentNextSession) {
  prefs().setUserLoggedIn(true);
  // The signed-in path drops the first report. The private path drops the first resend and answers
  // the second, which gives the three requests counted below.
  FakeBackend backend(R"({"/hlvnew/api/captureAppErrors": [{"drop": true}],
      "/hlvnew/api/private/captureAppErrors": [{"drop": true}, {"body": "{\"done\": 1}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);

  HLVHelper::updateErrorCode("9", "Reconnection for unknown reason", "relay.example");
  const std::string keptBody =
      "username=jo%20doe%26co&access_id=&machine_id=0a:1b:2c:3d:4e:5f&machine_type=mac"
      "&ip_address=192.168.7.20&error_code=9&error_desc=" +
      std::string(kKeptDescription);
  const std::string keptUrl = backend.origin() + "/hlvnew/api/private/captureAppErrors?" + keptBody;
  // Although the failed report went to the signed-in path, the kept one names the private path,
  // has the fixed description and ends after the seventh field.
  EXPECT_EQ(keptReport(), keptUrl);
  EXPECT_EQ(keptReport().find("tok"), std::string::npos);

  // The next session: first the back end is still unreachable, then it answers.
  HLVHelper::updateLastReconnectionError();
  EXPECT_EQ(keptReport(), keptUrl);
  // This time an answer arrives and the key is removed.
  HLVHelper::updateLastReconnectionError();
  EXPECT_EQ(keptReport(), "");
  // Nothing left to send.
  HLVHelper::updateLastReconnectionError();

  auto records = requests(backend);
  // One first try and two resends; the last call found no key and added nothing.
  ASSERT_EQ(records.size(), 3u);
  // Starts at 1 because record 0 is the signed-in report, with its other path and longer body.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(records[i]["target"], "/hlvnew/api/private/captureAppErrors");
    EXPECT_EQ(records[i]["body"], keptBody);
    EXPECT_EQ(records[i]["headers"].get<std::vector<std::string>>(),
              reportHeaders(backend, keptBody.size()));
  }
  EXPECT_NE(viewerLog().find("Update Error code to DB : {\"done\":1}"), std::string::npos);
  EXPECT_EQ(sharedLog().find("Update Error code to DB"), std::string::npos);
}

TEST_F(ReportTest, KeptReportForAnotherAddressIsDroppedUnsent) {
  FakeBackend backend(R"({})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);
  // The stored address has the right origin but another path, so it shows that a matching host
  // alone is not enough for a report to be sent.
  platform::store::UserDefaults::standard().setObject(
      "ERROR_UPDATE_TO_DB",
      platform::store::PropertyList(backend.origin() + "/elsewhere?username=x&error_code=9"));
  platform::store::UserDefaults::standard().synchronize();

  HLVHelper::updateLastReconnectionError();
  // The report must be dropped before a connection is made, not after an answer.
  EXPECT_TRUE(backend.records().empty());
  EXPECT_EQ(keptReport(), "");
  EXPECT_NE(viewerLog().find("Dropped a kept error report for another address"), std::string::npos);
}

TEST_F(ReportTest, UntrustedServerGetsNothingAndTheReportIsKept) {
  prefs().setUserLoggedIn(true);
  // The answer is scripted but must never be reached: the certificate is self-signed, so the
  // connection ends before the form is sent.
  FakeBackend impostor(R"({"/hlvnew/api/captureAppErrors": [{"body": "{}"}]})",
                       FakeBackend::Cert::SelfSigned);
  ASSERT_TRUE(impostor.started()) << impostor.error();
  useOrigin(impostor);

  HLVHelper::updateErrorCode("9", "Reconnection for unknown reason", "relay.example");

  // An attempt may be recorded, but then as a TLS error and without a body.
  for (const auto& record : requests(impostor)) {
    EXPECT_TRUE(record.contains("tls_error")) << record.dump();
    EXPECT_FALSE(record.contains("body")) << record.dump();
  }
  // rfind with position 0 tests the beginning only: the failed handshake counts as no answer, so
  // the short form was stored for this origin.
  EXPECT_EQ(keptReport().rfind(impostor.origin() + "/hlvnew/api/private/captureAppErrors?", 0), 0u);

  // The kept report is not handed to the impostor either.
  HLVHelper::updateLastReconnectionError();
  for (const auto& record : requests(impostor))
    EXPECT_FALSE(record.contains("body"));
  // A refused connection must not use up the kept report.
  EXPECT_NE(keptReport(), "");
}

// The rows sit on both sides of each limit, so moving a limit or turning "<" into "<=" makes one
// of them fail. Near 120000 neighbouring floats lie 1/128 apart, so 119999.99f is still a value
// below the limit. Infinity takes the last level, while NaN has its own answer, 3.
TEST(HLVHelperQualityTest, Table) {
  struct Case {
    float rate;
    int level;
  } cases[] = {
      {-1.0f, 0},
      {0.0f, 0},
      {8999.99f, 0},
      {9000.0f, 1},
      {14999.0f, 1},
      {15000.0f, 2},
      {29999.0f, 2},
      {30000.0f, 3},
      {59999.0f, 3},
      {60000.0f, 4},
      {79999.0f, 4},
      {80000.0f, 5},
      {119999.99f, 5},
      {120000.0f, 6},
      {1e9f, 6},
      {std::numeric_limits<float>::infinity(), 6},
      {std::numeric_limits<float>::quiet_NaN(), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HLVHelper::getQualityOnDataRate(c.rate), c.level) << c.rate;
  }
}

TEST(HLVHelperUniqueIdTest, FormatsThePrimaryMacAddress) {
  auto info = std::make_shared<platform::system::FixedSystemInfo>();
  platform::system::SystemInfo::setShared(info);
  // 0x00 and 0x09 need a leading zero, and 0xFF, 0xAB and 0xCD must come out in lower case.
  info->mac = std::array<std::uint8_t, 6>{0x00, 0x1A, 0xFF, 0x09, 0xAB, 0xCD};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(HLVHelper::fetchUniqueId(), "00:1a:ff:09:ab:cd");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "This system's built-in MAC address is 00:1a:ff:09:ab:cd.\n");

  std::uint8_t shortBuffer[5] = {};
  // An address is available at this point, so the 5 can only come from the length check: five
  // bytes are one too few.
  EXPECT_EQ(HLVHelper::GetMACAddress(shortBuffer, sizeof shortBuffer), 5);

  // Now the address is missing and the buffer is large enough, which reaches the other way to
  // fail. The id becomes zeros, and only the line with the return code is printed.
  info->mac.reset();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(HLVHelper::fetchUniqueId(), "00:00:00:00:00:00");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetMACAddress returned 0x00000005\n");
  // The system information is shared by the whole process, so the fixed one must not stay behind
  // for later tests.
  platform::system::SystemInfo::setShared(nullptr);
}

// Writes each call down as one line of text, so a test can compare a whole sequence at once. An
// alert is noted before the throw, so a failing one is on record too.
class RecordingPresenter : public HLVNoticePresenter {
 public:
  void runAlert(const std::string& title, const std::string& message) override {
    calls.push_back("alert " + title + " | " + message);
    if (throwOnAlert)
      throw std::runtime_error("boom");
  }
  void removeDeliveredBanner() override { calls.push_back("remove"); }
  void deliverBanner(const std::string& title, const std::string& text) override {
    calls.push_back("deliver " + title + " | " + text);
  }
  std::vector<std::string> calls;
  bool throwOnAlert = false;
};

// Puts a recording presenter behind the helper and replaces the main queue by one that runs its
// jobs only when told to. That makes the time between asking for an alert and showing it visible
// to the test.
class NoticeTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    // The banner flag lives as long as the process; left over from another test it would add a
    // "remove" before the first banner.
    HLVHelper::resetForTests();
    HLVHelper::setNoticePresenter(presenter_);
    platform::dispatch::MainQueue::setShared(mainQueue_);
  }
  void TearDown() override {
    // The helper must let go of the presenter and the queue before the base class clears up, so
    // that the next test starts with the defaults.
    HLVHelper::setNoticePresenter(nullptr);
    HLVHelper::resetForTests();
    platform::dispatch::MainQueue::setShared(nullptr);
    HelperTest::TearDown();
  }
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
};

TEST_F(NoticeTest, BannerReusesOneNotificationAndKeepsTextForUnknownTypes) {
  // With notifications off the helper returns before it touches the presenter or the banner flag.
  // That is why the first banner after switching them on is delivered without a "remove".
  prefs().setUserLevelNotificationIsActive(false);
  HLVHelper::showClipboardtransferNotificationBannerForType(0);
  EXPECT_TRUE(presenter_->calls.empty());

  prefs().setUserLevelNotificationIsActive(true);
  HLVHelper::showClipboardtransferNotificationBannerForType(0);
  HLVHelper::showClipboardtransferNotificationBannerForType(3);
  // 7 is outside 0 to 3, so the banner is delivered again with the text of type 3; it is neither
  // skipped nor empty.
  HLVHelper::showClipboardtransferNotificationBannerForType(7);
  HLVHelper::showClipboardtransferNotificationBannerForType(1);
  HLVHelper::showClipboardtransferNotificationBannerForType(2);
  // Five banners give five deliveries and four withdrawals, each withdrawal directly before the
  // next delivery.
  std::vector<std::string> expected = {
      "deliver Halvane | Clipboard Transfer Complete",
      "remove",
      "deliver Halvane | Something Went Wrong, Please retry coping",
      "remove",
      "deliver Halvane | Something Went Wrong, Please retry coping",
      "remove",
      "deliver Halvane | Clipboard Transfer Failed, Please retry.",
      "remove",
      "deliver Halvane | Copy Limit Exceeded, Clipboard Transfer Failed",
  };
  EXPECT_EQ(presenter_->calls, expected);
}

TEST_F(NoticeTest, AlertIsLoggedAndShownLaterOnTheMainThread) {
  HLVHelper::showAlert("Connection", "Host is not reachable");
  EXPECT_TRUE(presenter_->calls.empty());  // the caller does not wait
  // The message is in the log although the queue has not run yet, so logging happens in the
  // caller.
  EXPECT_NE(viewerLog().find(" : Host is not reachable "), std::string::npos);
  EXPECT_EQ(mainQueue_->runPending(), 1);
  EXPECT_EQ(presenter_->calls,
            std::vector<std::string>{"alert Connection | Host is not reachable"});

  presenter_->throwOnAlert = true;
  HLVHelper::showAlert("T", "M");
  // runPending returns normally with 1, so the exception from runAlert stayed inside the queued
  // job.
  EXPECT_EQ(mainQueue_->runPending(), 1);
  // The text given to the exception follows the "exception:" prefix, as written by the handler for
  // std::exception.
  EXPECT_NE(viewerLog().find(" : exception:boom "), std::string::npos);
}

}  // namespace
}  // namespace session
