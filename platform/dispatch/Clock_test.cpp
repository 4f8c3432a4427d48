/*
 * Checks the order and exact times of timers and sleeps on a virtual clock, whose callbacks run
 * inside advance() on the calling thread. The system clock's timer thread only posts callbacks to
 * the main queue, so its test has to run a Qt event loop. The last test swaps the clock in the
 * process-wide slot and leaves that slot empty.
 */
#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, TimeMovesOnlyWhenAdvanced) {
  const std::chrono::system_clock::time_point start{1700000000s};
  VirtualClock clock(start);
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.elapsed(), 0ms);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now(), start + 1500ms);
  EXPECT_EQ(clock.elapsed(), 1500ms);
}

TEST(VirtualClock, OneShotRepeatingAndCancel) {
  VirtualClock clock;
  std::vector<std::pair<std::string, long>> fired;
  // Each callback keeps its own copy of name but reads the clock when it fires, so the recorded
  // time is the timer's deadline and not the target of advance().
  const auto record = [&](std::string name) {
    return [&, name] { fired.push_back({name, long(clock.elapsed().count())}); };
  };
  clock.schedule(250ms, false, record("once"));
  clock.schedule(100ms, true, record("tick"));
  const auto cancelled = clock.schedule(200ms, false, record("cancelled"));
  clock.cancel(cancelled);

  clock.advance(99ms);
  EXPECT_TRUE(fired.empty());
  // Time stops at 350 ms, so the tick due at 400 ms stays armed.
  clock.advance(251ms);
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, long>>{
                       {"tick", 100}, {"tick", 200}, {"once", 250}, {"tick", 300}}));
  clock.advance(1000ms);
  // Moving from 350 to 1350 ms adds the ticks at 400, 500 and so on up to 1300, ten in all.
  EXPECT_EQ(fired.size(), 4u + 10u);
  EXPECT_EQ(fired.back(), (std::pair<std::string, long>{"tick", 1300}));
}

TEST(VirtualClock, CallbacksMayCancelAndSchedule) {
  VirtualClock clock;
  int ticks = 0;
  Clock::TimerId tick = 0;
  bool chained = false;
  // The timer is already armed again for 40 ms when the third tick cancels it, so the cancel has
  // to remove that next firing.
  tick = clock.schedule(10ms, true, [&] {
    if (++ticks == 3)
      clock.cancel(tick);
  });
  clock.schedule(15ms, false, [&] { clock.schedule(5ms, false, [&] { chained = true; }); });
  clock.advance(100ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(chained);  // due at 20ms, inside the same advance
}

TEST(VirtualClock, EqualDeadlinesFireInScheduleOrder) {
  VirtualClock clock;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i)
    clock.schedule(50ms, false, [&, i] { order.push_back(i); });
  // All five deadlines tie at 50 ms, so only the arming order decides.
  clock.advance(50ms);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VirtualClock, SleepWakesOnlyWhenTimeReachesTheDeadline) {
  VirtualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleepFor(5000ms);
    woke = true;
  });
  // If time moved before the sleeper fixed its deadline, that deadline would be 9999 ms instead of
  // 5000 and join() would never return.
  ASSERT_TRUE(clock.waitForSleepers(1, 60000));
  clock.advance(4999ms);
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.sleepers(), 0);
  clock.sleepFor(0ms);  // returns at once
}

TEST(SystemClock, TimersFireOnTheMainQueueAndCancelHolds) {
  MainQueue::setShared(nullptr);  // the Qt main queue
  auto clock = makeSystemClock();
  QEventLoop loop;
  std::vector<int> fired;
  bool onMain = false;
  // The timer thread may post this firing before the cancel; the id is looked up again on the main
  // thread, where it is no longer found.
  const auto cancelled = clock->schedule(0ms, false, [&] { fired.push_back(-1); });
  clock->cancel(cancelled);
  int ticks = 0;
  Clock::TimerId repeating = 0;
  repeating = clock->schedule(1ms, true, [&] {
    onMain = MainQueue::shared().isMainThread();
    fired.push_back(++ticks);
    if (ticks == 3) {
      clock->cancel(repeating);
      loop.quit();
    }
  });
  // If ticks never arrive, the loop still ends and the expectations fail instead of the test
  // hanging.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a guard, not a timing rule
  loop.exec();
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(onMain);
}

// A log writer thread stamps lines with the shared clock while a test swaps it: the clock it
// holds must outlive the swap (the sanitizer reports a use after free otherwise).
TEST(SharedClock, AHandleOutlivesASwap) {
  auto first = std::make_shared<VirtualClock>();
  // The hour sets this clock apart from the second one, which starts at the current wall time.
  first->advance(1h);
  Clock::setShared(first);
  const auto stamped = first->now();
  auto held = Clock::sharedHandle();
  // After this reset and the swap below, held is the only owner of the first clock.
  first.reset();
  Clock::setShared(std::make_shared<VirtualClock>());
  EXPECT_EQ(held->now(), stamped);
  EXPECT_NE(Clock::shared().now(), stamped);
  Clock::setShared(nullptr);
}

}  // namespace
}  // namespace platform::dispatch

