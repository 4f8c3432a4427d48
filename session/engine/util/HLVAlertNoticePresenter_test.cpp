/*
 * Drives the desktop presenter through HLVHelper's public calls, with a scripted alert service and
 * a hand-run main queue in place of the real ones. An alert must travel from the caller through
 * the queue to the alert service, while banners must reach the viewer log and leave the alert
 * service untouched. The fixture swaps process-wide objects, so each test has to put them back.
 */
#include "session/engine/util/HLVAlertNoticePresenter.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Alerts.h"
#include "session/engine/util/HLVWebCalls_fixture.h"

namespace session {
namespace {

using platform::ui::ScriptedAlerts;
using testing_support::WebCallsTest;

class AlertPresenterTest : public WebCallsTest {
 protected:
  void SetUp() override {
    WebCallsTest::SetUp();
    HLVHelper::resetForTests();
    platform::dispatch::MainQueue::setShared(mainQueue_);
    platform::ui::Alerts::setShared(alerts_);
    // Installed after the base set-up and the reset, so the test starts with no banner remembered
    // from an earlier one.
    HLVHelper::setNoticePresenter(std::make_shared<HLVAlertNoticePresenter>());
  }
  void TearDown() override {
    // Undone before the base class tears down, so no later test meets this fixture's presenter,
    // alerts or queue.
    HLVHelper::setNoticePresenter(nullptr);
    platform::ui::Alerts::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    HLVHelper::resetForTests();
    WebCallsTest::TearDown();
  }
  std::shared_ptr<ScriptedAlerts> alerts_ = std::make_shared<ScriptedAlerts>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
};

TEST_F(AlertPresenterTest, AlertWaitsForItsOneButtonOnTheMainThread) {
  HLVHelper::showAlert("Connection", "Host is not reachable");
  EXPECT_EQ(alerts_->count(), 0u) << "shown from the main queue, not by the caller";
  // One queued job means showAlert posted the alert once; running it here makes this thread play
  // the main thread.
  EXPECT_EQ(mainQueue_->runPending(), 1);
  const auto records = alerts_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, ScriptedAlerts::Kind::runModal);
  EXPECT_EQ(records[0].alert.messageText, "Connection");
  EXPECT_EQ(records[0].alert.informativeText, "Host is not reachable");
  EXPECT_EQ(records[0].alert.buttons, std::vector<std::string>{"OK"});
  EXPECT_NE(viewerLog().find(" : Host is not reachable "), std::string::npos);
}

TEST_F(AlertPresenterTest, BannersStayInTheLogAndRaiseNoAlert) {
  prefs().setUserLevelNotificationIsActive(true);
  // Types 0 and 2 pick the first and third text of the table in HLVHelper.
  HLVHelper::showClipboardtransferNotificationBannerForType(0);
  HLVHelper::showClipboardtransferNotificationBannerForType(2);
  // Runs whatever was queued, so an alert posted by mistake would show up in the count below.
  mainQueue_->runPending();
  EXPECT_EQ(alerts_->count(), 0u);
  const std::string log = viewerLog();
  EXPECT_NE(log.find(" : Halvane : Clipboard Transfer Complete "), std::string::npos);
  EXPECT_NE(log.find(" : Halvane : Copy Limit Exceeded, Clipboard Transfer Failed "),
            std::string::npos);
}

}  // namespace
}  // namespace session
