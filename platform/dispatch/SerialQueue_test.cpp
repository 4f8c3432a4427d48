#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(SerialQueue, RunsJobsInOrderOnOneWorker) {
  SerialQueue q("com.halvane.test");
  EXPECT_EQ(q.label(), "com.halvane.test");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 500; ++i) {
    q.async([&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
  }
  q.drain();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(order[i], i);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialQueue, SyncWaitsAndIsInlineOnItsOwnWorker) {
  SerialQueue q("sync");
  std::vector<std::string> steps;
  q.async([&] {
    steps.push_back("outer");
    q.sync([&] { steps.push_back("nested"); });  // would deadlock if queued
    q.drain();
    steps.push_back("after");
  });
  q.sync([&] { steps.push_back("caller"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "nested", "after", "caller"}));
}

TEST(SerialQueue, DrainCoversJobsFromManyThreads) {
  SerialQueue q("drain");
  std::atomic<int> count{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        q.async([&] { ++count; });
    });
  }
  for (auto& p : producers)
    p.join();
  q.drain();
  EXPECT_EQ(count, 400);
}

// A queue whose job waits on something that never answers is given up at its end: the
// caller goes on, and the job still finishes when it can.
TEST(SerialQueue, AnEndThatCannotWaitLeavesABusyQueueBehind) {
  auto q = std::make_unique<SerialQueue>("com.halvane.stuck");
  auto gate = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  q->async([opened = gate->get_future().share(), finished] {
    opened.wait();
    finished->set_value();
  });
  EXPECT_FALSE(q->drainFor(std::chrono::milliseconds(1)));
  SerialQueue::finishOrAbandon(std::move(q), std::chrono::milliseconds(1));
  EXPECT_EQ(q, nullptr);
  gate->set_value();
  finished->get_future().wait();

  // A queue that finishes in time is joined as usual, its jobs all run.
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto idle = std::make_unique<SerialQueue>("com.halvane.idle");
  for (int i = 0; i < 10; ++i)
    idle->async([ran] { ++*ran; });
  EXPECT_TRUE(idle->drainFor(std::chrono::minutes(1)));
  SerialQueue::finishOrAbandon(std::move(idle), std::chrono::minutes(1));
  EXPECT_EQ(ran->load(), 10);
}

TEST(SerialQueue, DestructionRunsWhatWasQueued) {
  int ran = 0;
  {
    SerialQueue q("dying");
    for (int i = 0; i < 50; ++i) {
      q.async([&, i] {
        ++ran;
        if (i == 49)
          q.async([&] { ++ran; });  // queued by a job during shutdown
      });
    }
  }
  EXPECT_EQ(ran, 51);
}

}  // namespace
}  // namespace platform::dispatch
