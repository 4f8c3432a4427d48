/*
 * Runs both alert calls against a scripted alert service and a main queue turned by hand, so no
 * real dialog opens and the test decides when an answer arrives. The fixture installs the two
 * fakes as the shared instances; a test then makes its call, runs the queue and reads what was
 * recorded.
 */
#include "viewer/core/controls/HLVSuiteAlerts.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Alerts.h"

namespace viewer {
namespace {

class HLVSuiteAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dispatch::MainQueue::setShared(queue);
    platform::ui::Alerts::setShared(alerts);
  }
  // The fakes are taken out of the shared slots so that a later test cannot meet them.
  void TearDown() override {
    platform::ui::Alerts::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
  }
  // GoogleTest builds a new fixture object for each test, so records and queued answers do not
  // carry over.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();
};

TEST_F(HLVSuiteAlertsTest, PlainAlertHasTheDefaultStyleAndButton) {
  HLVSuiteAlerts::showAlert("Network down", "Try again later.");
  const auto records = alerts->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, platform::ui::ScriptedAlerts::Kind::modal);
  EXPECT_EQ(records[0].alert.messageText, "Network down");
  EXPECT_EQ(records[0].alert.informativeText, "Try again later.");
  EXPECT_TRUE(records[0].alert.buttons.empty());
  EXPECT_EQ(records[0].alert.style, 0);
  queue->runPending();  // no handler to call
}

TEST_F(HLVSuiteAlertsTest, SheetAsksOnItsWindowAndAnswersOnTheMainThread) {
  QWidget window;
  // Scripted before the call: 1001 is 1000 plus index 1, the "No" button.
  alerts->queueResponse(1001);
  std::vector<std::pair<int, bool>> answers;
  std::thread worker([&] {
    HLVSuiteAlerts::showAlertAsSheet(&window, "Delete group?", "", 2, {"Yes", "No"}, [&](int r) {
      answers.emplace_back(r, platform::dispatch::MainQueue::shared().isMainThread());
    });
  });
  // After the join the call has surely returned, so an empty list shows that it did not wait for
  // the answer.
  worker.join();
  EXPECT_TRUE(answers.empty());
  // The queue runs on the test's own thread, which counts as the main one; an answer given
  // straight from the worker would record false.
  queue->runPending();
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1001, true}}));
  const auto records = alerts->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, platform::ui::ScriptedAlerts::Kind::sheet);
  EXPECT_EQ(records[0].window.data(), &window);
  EXPECT_EQ(records[0].alert.style, 2);
  EXPECT_EQ(records[0].alert.buttons, (std::vector<std::string>{"Yes", "No"}));
}

}  // namespace
}  // namespace viewer
