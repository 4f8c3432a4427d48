/*
 * Checks the main-thread queues from both sides: the test's thread plays main, and a std::thread
 * plays the foreign caller. With the manual queue, main must pump the jobs itself. With the Qt
 * queue, an event loop does it, so those tests need a live QCoreApplication. Wherever a worker
 * blocks in sync(), main has to run or drop its job before join(), or both threads wait forever.
 */
#include "platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(ManualMainQueue, RunsQueuedWorkInOrderOnlyWhenAsked) {
  ManualMainQueue q;
  std::vector<int> order;
  q.async([&] {
    order.push_back(1);
    q.async([&] { order.push_back(3); });  // queued while running: runs in the same call
  });
  q.async([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(q.runPending(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(q.runPending(), 0);
}

TEST(ManualMainQueue, SyncIsInlineOnMainAndWaitsElsewhere) {
  ManualMainQueue q;
  EXPECT_TRUE(q.isMainThread());
  bool inlineRan = false;
  q.sync([&] { inlineRan = true; });
  EXPECT_TRUE(inlineRan);

  std::atomic<bool> returned{false};
  bool ranOnMain = false;
  std::thread worker([&] {
    EXPECT_FALSE(q.isMainThread());
    q.sync([&] { ranOnMain = q.isMainThread(); });
    returned = true;
  });
  // A timed-out wait returns 0, so the loop goes on until the worker's one job has run; joining
  // sooner would deadlock.
  int ran = 0;
  while (ran == 0)
    ran = q.runPendingFor(60000);
  worker.join();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(returned);
}

TEST(ManualMainQueue, DyingQueueReleasesWaiters) {
  auto q = std::make_unique<ManualMainQueue>();
  std::atomic<bool> released{false};
  // The worker gets the raw pointer because main resets q while sync() is still blocked.
  std::thread worker([&, raw = q.get()] {
    raw->sync([] { ADD_FAILURE() << "dropped work must not run"; });
    released = true;
  });
  // The job must be queued before the reset, or the worker could call sync() on a destroyed queue.
  while (q->pending() == 0)
    std::this_thread::yield();
  q.reset();
  worker.join();
  EXPECT_TRUE(released);
}

TEST(QtMainQueue, AsyncAndSyncFromAnotherThreadRunOnTheAppThread) {
  auto q = makeQtMainQueue();
  ASSERT_TRUE(q->isMainThread());
  bool inlineRan = false;
  q->sync([&] { inlineRan = true; });
  EXPECT_TRUE(inlineRan);

  QEventLoop loop;
  std::vector<std::string> seen;
  std::thread worker([&] {
    // sync() returns before async() is called, which fixes the order of seen; the second job ends
    // the loop.
    q->sync([&] { seen.push_back(q->isMainThread() ? "sync-main" : "sync-other"); });
    q->async([&] {
      seen.push_back(q->isMainThread() ? "async-main" : "async-other");
      loop.quit();
    });
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a guard, not a timing rule
  loop.exec();
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"sync-main", "async-main"}));
}

TEST(QtMainQueue, AsyncIsNeverInline) {
  auto q = makeQtMainQueue();
  bool ran = false;
  q->async([&] { ran = true; });
  EXPECT_FALSE(ran);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
}

TEST(MainQueue, SharedCanBeReplaced) {
  auto manual = std::make_shared<ManualMainQueue>();
  MainQueue::setShared(manual);
  EXPECT_EQ(&MainQueue::shared(), manual.get());
  MainQueue::setShared(nullptr);
  // manual still holds the old queue, so its address can't be reused by the new one.
  EXPECT_NE(&MainQueue::shared(), manual.get());
  EXPECT_TRUE(MainQueue::shared().isMainThread());
}

}  // namespace
}  // namespace platform::dispatch
