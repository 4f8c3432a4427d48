/*
 * Checks that views reach their container only when the main queue runs, at the right rectangle,
 * and that they follow its size afterwards. Each test turns the queue by hand, and the count that
 * runPending() returns shows how many steps a call took.
 */
#include "viewer/core/controls/HLVViewExtensions.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/MainQueue.h"

namespace viewer {
namespace {

class HLVViewExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dispatch::MainQueue::setShared(queue);
    receiver.resize(300, 200);
    // Qt sends a visible widget its resize event at once but holds back that of a hidden one, and
    // the tests read geometry right after resizing.
    receiver.show();
  }
  void TearDown() override { platform::dispatch::MainQueue::setShared(nullptr); }
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  QWidget receiver;
};

TEST_F(HLVViewExtensionsTest, SubviewIsPinnedInsideThePaddingsOneTurnLater) {
  struct Case {
    double horizontal, vertical;
    QRect expected;
  };
  // The size is 300 x 200 less twice each padding: 10 and 4 leave 280 x 192, and -5 gives a width
  // of 310. 200 and 150 would give -100 x -100, which is clamped to 0 x 0.
  const std::vector<Case> cases = {
      {0, 0, QRect(0, 0, 300, 200)},     {10, 0, QRect(10, 0, 280, 200)},
      {10, 4, QRect(10, 4, 280, 192)},   {-5, 0, QRect(-5, 0, 310, 200)},
      {200, 150, QRect(200, 150, 0, 0)},  // paddings beyond the size leave an empty view
  };
  for (const auto& c : cases) {
    auto* view = new QWidget;
    addSubView(&receiver, view, c.horizontal, c.vertical);
    EXPECT_EQ(view->parentWidget(), nullptr) << "nothing happens before the queue runs";
    EXPECT_EQ(queue->runPending(), 1);
    EXPECT_EQ(view->parentWidget(), &receiver);
    EXPECT_EQ(view->geometry(), c.expected) << c.horizontal << "," << c.vertical;
    // The pin is a child of the view and goes with it, so the next case starts with no old filter
    // on the receiver.
    delete view;
  }
}

TEST_F(HLVViewExtensionsTest, PinnedViewFollowsItsReceiver) {
  QWidget view;
  addSubView(&receiver, &view, 10, 5);
  queue->runPending();
  receiver.resize(500, 100);
  EXPECT_EQ(view.geometry(), QRect(10, 5, 480, 90));
  // Pinned again: only the newest paddings hold.
  addSubView(&receiver, &view, 0, 0);
  // Were the first pin still there, both would set the geometry on the resize below and the result
  // would depend on their order.
  queue->runPending();
  receiver.resize(400, 100);
  EXPECT_EQ(view.geometry(), QRect(0, 0, 400, 100));
  view.setParent(nullptr);
}

TEST_F(HLVViewExtensionsTest, HiddenReceiverResizedBeforeItShowsIsFollowed) {
  QWidget hidden;
  hidden.resize(100, 100);
  auto* view = new QWidget;
  addSubView(&hidden, view, 2, 3);
  queue->runPending();
  // No resize event goes out yet; show() delivers it, and the pin then works out 50 - 4 = 46 by 40
  // - 6 = 34.
  hidden.resize(50, 40);
  hidden.show();
  EXPECT_EQ(view->geometry(), QRect(2, 3, 46, 34));
}

TEST_F(HLVViewExtensionsTest, ChildControllerIsInItsContainerTwoTurnsLater) {
  QWidget controller;
  auto* container = new QWidget(&controller);
  container->resize(120, 80);
  auto* child = new QWidget;
  std::thread worker([&] { addChildVC(&controller, child, container); });
  worker.join();
  EXPECT_EQ(child->parentWidget(), nullptr);
  // Only one step is waiting so far. A block queued while runPending() is working is run and
  // counted in the same call, hence 2 below.
  EXPECT_EQ(queue->pending(), 1);
  EXPECT_EQ(queue->runPending(), 2);  // the child step queues the pinning step
  EXPECT_EQ(child->parentWidget(), container);
  EXPECT_EQ(child->geometry(), QRect(0, 0, 120, 80));
}

TEST_F(HLVViewExtensionsTest, ViewsGoneBeforeTheQueueRunsAreLeftAlone) {
  auto* view = new QWidget;
  auto receiver2 = std::make_unique<QWidget>();
  addSubView(receiver2.get(), view, 0, 0);
  receiver2.reset();
  // The block still runs and counts, but finds its pointer to the receiver null and returns before
  // touching the view.
  EXPECT_EQ(queue->runPending(), 1);
  EXPECT_EQ(view->parentWidget(), nullptr);
  delete view;

  auto controller = std::make_unique<QWidget>();
  QWidget orphan;
  addChildVC(controller.get(), &orphan, &receiver);
  controller.reset();
  // One step, not two: with the controller gone the first block returns before it can queue the
  // pinning, although the container is still alive.
  EXPECT_EQ(queue->runPending(), 1);
  EXPECT_EQ(orphan.parentWidget(), nullptr);
}

}  // namespace
}  // namespace viewer
