/*
 * Checks the toast's colours, position and lifetime. The timing test replaces the shared clock and
 * main queue, so five seconds pass without waiting: advancing the clock fires the timer, and
 * running the queue then deletes the card.
 */
#include "viewer/hostlist/HLVToast.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

namespace viewer {
namespace {

TEST(Toast, TwoToastsStackAndEachGoesFiveSecondsAfterItCame) {
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  // Both replacements must be in place before showToast, which schedules on the shared clock at
  // once.
  platform::dispatch::Clock::setShared(clock);
  platform::dispatch::MainQueue::setShared(queue);
  QWidget view;
  view.resize(400, 300);
  view.show();
  QPointer<HLVToastView> first = HLVToastView::showToast(&view, "Moved", false);
  clock->advance(std::chrono::milliseconds(2000));
  QPointer<HLVToastView> second = HLVToastView::showToast(&view, "Failed", true);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->geometry().bottom(), second->geometry().bottom() + 0);
  EXPECT_EQ(view.children().last(), second.data());
  EXPECT_EQ(second->label()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(first->label()->palette().color(QPalette::WindowText), QColor(Qt::black));
  // QRect::bottom() is the last row inside the card, hence the extra 1: 291.
  EXPECT_EQ(first->geometry().bottom(), 300 - 8 - 1);
  // 2000 + 2999 = 4999 ms, one short of the first card's end; the second, shown at 2000, ends at
  // 7000.
  clock->advance(std::chrono::milliseconds(2999));
  queue->runPending();
  EXPECT_TRUE(first);
  clock->advance(std::chrono::milliseconds(1));
  queue->runPending();
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  clock->advance(std::chrono::milliseconds(2000));
  queue->runPending();
  EXPECT_FALSE(second);
  platform::dispatch::MainQueue::setShared(nullptr);
  platform::dispatch::Clock::setShared(nullptr);
}

TEST(Toast, EmptyMessageIsJustTheCard) {
  QWidget view;
  view.resize(200, 100);
  auto* toast = HLVToastView::showToast(&view, "", false);
  ASSERT_TRUE(toast);
  // An empty label still leaves the layout's margins: 20 + 20 wide and 4 + 4 high.
  EXPECT_GE(toast->width(), 40);
  EXPECT_GE(toast->height(), 8);
  delete toast;
}

}  // namespace
}  // namespace viewer
