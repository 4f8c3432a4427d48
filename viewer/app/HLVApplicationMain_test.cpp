/*
 * Runs runApplication on the test program's own QApplication, once with a delegate that records
 * what it sees and once with none. The recorded events show the order: launch from inside the main
 * loop, then termination after it. Both tests clear the storyboards' log sink at the end, since
 * runApplication sets it even without a delegate.
 */
#include "viewer/app/HLVApplicationMain.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Storyboards.h"
#include "tests/support/TestSupport.h"

namespace viewer {
namespace {

class RecordingDelegate : public HLVApplicationDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* events) : events_(events) {}
  void applicationDidFinishLaunching() override {
    events_->push_back(platform::dispatch::MainQueue::shared().isMainThread()
                           ? "launched on main"
                           : "launched elsewhere");
    events_->push_back("name " + QApplication::applicationName().toStdString());
    // The storyboards are there before any pane asks for them.
    events_->push_back(platform::ui::Storyboards::shared().storyboard("HLVLogin") ? "storyboards"
                                                                                  : "none");
    // Ends app.exec(), without which runApplication would never get to applicationWillTerminate.
    QApplication::quit();
  }
  void applicationWillTerminate() override { events_->push_back("terminating"); }

 private:
  // Not owned: the test's vector must outlive the delegate, which runApplication takes over and
  // destroys.
  std::vector<std::string>* events_;
};

TEST(HLVApplicationMainTest, DelegateLaunchesOnTheMainLoopAndTerminatesAfterIt) {
  halvane::test::ScopedRoot root;
  std::vector<std::string> events;
  // Qt allows one application object per process, so the test borrows the existing one instead of
  // calling HLVApplicationMain, which makes its own.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(runApplication(*app, std::make_unique<RecordingDelegate>(&events)), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"launched on main", "name HalvaneViewer",
                                              "storyboards", "terminating"}));
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  platform::ui::Storyboards::setLogSink(nullptr);
}

TEST(HLVApplicationMainTest, WithoutADelegateItEndsAtOnce) {
  halvane::test::ScopedRoot root;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  EXPECT_EQ(runApplication(*app, nullptr), 0);
  EXPECT_EQ(makeApplicationDelegate(), nullptr);
  platform::ui::Storyboards::setLogSink(nullptr);
}

}  // namespace
}  // namespace viewer
