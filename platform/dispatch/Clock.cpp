#include "platform/dispatch/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainQueue.h"

namespace platform::dispatch {

namespace {

using Steady = std::chrono::steady_clock;

// A repeating timer with no period would fire forever within one instant.
constexpr Clock::Duration kMinPeriod{1};

// Never destroyed: a log writer or another worker that stamps a line while the program's
// statics are torn down at exit must still find the clock.
std::mutex& clockMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Clock>& clockSlot() {
  static auto* c = new std::shared_ptr<Clock>;
  return *c;
}

// Wall-clock timers: one timer thread waits for the next deadline and hands the callback
// to the main queue, so callbacks run where NSTimer's would.
class SystemClock : public Clock {
 public:
  SystemClock() : state_(std::make_shared<State>()), start_(Steady::now()) {}

  ~SystemClock() override {
    {
      std::lock_guard lock(state_->m);
      state_->stopping = true;
      state_->cv.notify_all();
    }
    if (thread_.joinable())
      thread_.join();
  }

  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }

  Duration elapsed() const override {
    return std::chrono::duration_cast<Duration>(Steady::now() - start_);
  }

  void sleepFor(Duration d) override {
    if (d.count() > 0)
      std::this_thread::sleep_for(d);
  }

  bool sleepUnlessStopped(Duration d, const std::stop_token& stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }

  TimerId schedule(Duration d, bool repeating, std::function<void()> fn) override {
    std::lock_guard lock(state_->m);
    const TimerId id = ++state_->nextId;
    Timer t;
    t.deadline = Steady::now() + std::max(d, Duration(0));
    t.period = std::max(d, kMinPeriod);
    t.repeating = repeating;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    state_->timers.emplace(id, std::move(t));
    if (!thread_.joinable())
      thread_ = std::thread([state = state_] { run(state); });
    state_->cv.notify_all();
    return id;
  }

  void cancel(TimerId id) override {
    std::lock_guard lock(state_->m);
    state_->timers.erase(id);
    state_->cv.notify_all();
  }

 private:
  struct Timer {
    Steady::time_point deadline;
    Duration period{0};
    bool repeating = false;
    bool posted = false;  // handed to the main queue and not yet run
    std::shared_ptr<std::function<void()>> fn;
  };
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::map<TimerId, Timer> timers;
    TimerId nextId = 0;
    bool stopping = false;
  };

  static void run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->m);
    while (!state->stopping) {
      auto next = state->timers.end();
      for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
        // A one-shot timer handed over is done here; a repeating one already waits for
        // its next firing.
        if (it->second.posted && !it->second.repeating)
          continue;
        if (next == state->timers.end() || it->second.deadline < next->second.deadline)
          next = it;
      }
      if (next == state->timers.end()) {
        state->cv.wait(lock);
        continue;
      }
      // A copy: the timer may be cancelled (and its node freed) while we wait.
      const Steady::time_point deadline = next->second.deadline;
      const auto now = Steady::now();
      if (now < deadline) {
        state->cv.wait_until(lock, deadline);
        continue;
      }
      Timer& t = next->second;
      // The next deadline is set here rather than when the main thread runs the callback:
      // the timer thread then sleeps straight through to it instead of being woken by
      // every firing.
      // Missed firings are skipped whole, so the timer keeps the phase it was scheduled at.
      if (t.repeating) {
        t.deadline += t.period;
        if (t.deadline <= now)
          t.deadline += t.period * ((now - t.deadline) / t.period + 1);
      }
      // Like a run-loop timer, a repeating timer that falls behind is not queued twice:
      // it is skipped while its previous firing still waits for the main thread.
      if (t.posted)
        continue;
      t.posted = true;
      const TimerId id = next->first;
      std::weak_ptr<State> weak = state;
      MainQueue::shared().async([weak, id] { fire(weak, id); });
    }
  }

  static void fire(const std::weak_ptr<State>& weak, TimerId id) {
    auto state = weak.lock();
    if (!state)
      return;
    std::shared_ptr<std::function<void()>> fn;
    {
      std::lock_guard lock(state->m);
      auto it = state->timers.find(id);
      if (it == state->timers.end())
        return;  // cancelled after it was handed over
      fn = it->second.fn;
      if (it->second.repeating)
        it->second.posted = false;
      else
        state->timers.erase(it);
    }
    (*fn)();
  }

  std::shared_ptr<State> state_;
  Steady::time_point start_;
  std::thread thread_;
};

}  // namespace

bool Clock::sleepUnlessStopped(Duration d, const std::stop_token& stop) {
  // Clocks made for one test only: the stop is seen once the pause is over.
  if (stop.stop_requested())
    return false;
  sleepFor(d);
  return !stop.stop_requested();
}

Clock& Clock::shared() {
  return *sharedHandle();
}

std::shared_ptr<Clock> Clock::sharedHandle() {
  std::lock_guard lock(clockMutex());
  auto& slot = clockSlot();
  if (!slot)
    slot = makeSystemClock();
  return slot;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clockMutex());
  clockSlot() = std::move(clock);
}

std::shared_ptr<Clock> makeSystemClock() {
  return std::make_shared<SystemClock>();
}

// ---- VirtualClock -----------------------------------------------------------------------

struct VirtualClock::Impl {
  struct Timer {
    Duration deadline{0};
    Duration period{0};
    bool repeating = false;
    std::uint64_t order = 0;  // equal deadlines fire in the order they were (re)armed
    std::shared_ptr<std::function<void()>> fn;
  };

  explicit Impl(std::chrono::system_clock::time_point s) : start(s) {}

  std::chrono::system_clock::time_point start;
  mutable std::mutex m;
  mutable std::condition_variable cv;
  Duration now{0};
  std::map<TimerId, Timer> timers;
  TimerId nextId = 0;
  std::uint64_t nextOrder = 0;
  int sleepers = 0;
};

VirtualClock::VirtualClock()
    : VirtualClock(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now())) {}

VirtualClock::VirtualClock(std::chrono::system_clock::time_point start)
    : impl_(std::make_unique<Impl>(start)) {}

VirtualClock::~VirtualClock() = default;

std::chrono::system_clock::time_point VirtualClock::now() const {
  std::lock_guard lock(impl_->m);
  return impl_->start + impl_->now;
}

Clock::Duration VirtualClock::elapsed() const {
  std::lock_guard lock(impl_->m);
  return impl_->now;
}

void VirtualClock::sleepFor(Duration d) {
  std::unique_lock lock(impl_->m);
  if (d.count() <= 0)
    return;
  const Duration deadline = impl_->now + d;
  ++impl_->sleepers;
  impl_->cv.notify_all();
  impl_->cv.wait(lock, [&] { return impl_->now >= deadline; });
  --impl_->sleepers;
}

bool VirtualClock::sleepUnlessStopped(Duration d, const std::stop_token& stop) {
  if (d.count() <= 0)
    return !stop.stop_requested();
  // Made before the lock is taken: a stop requested meanwhile runs it on this thread.
  std::stop_callback wake(stop, [this] {
    std::lock_guard wakeLock(impl_->m);
    impl_->cv.notify_all();
  });
  std::unique_lock lock(impl_->m);
  if (stop.stop_requested())
    return false;
  const Duration deadline = impl_->now + d;
  ++impl_->sleepers;
  impl_->cv.notify_all();
  impl_->cv.wait(lock, [&] { return impl_->now >= deadline || stop.stop_requested(); });
  --impl_->sleepers;
  return !stop.stop_requested();
}

Clock::TimerId VirtualClock::schedule(Duration d, bool repeating, std::function<void()> fn) {
  std::lock_guard lock(impl_->m);
  const TimerId id = ++impl_->nextId;
  Impl::Timer t;
  t.deadline = impl_->now + std::max(d, Duration(0));
  t.period = std::max(d, kMinPeriod);
  t.repeating = repeating;
  t.order = impl_->nextOrder++;
  t.fn = std::make_shared<std::function<void()>>(std::move(fn));
  impl_->timers.emplace(id, std::move(t));
  return id;
}

void VirtualClock::cancel(TimerId id) {
  std::lock_guard lock(impl_->m);
  impl_->timers.erase(id);
}

void VirtualClock::advance(Duration d) {
  std::unique_lock lock(impl_->m);
  const Duration target = impl_->now + std::max(d, Duration(0));
  for (;;) {
    auto due = impl_->timers.end();
    for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it) {
      const auto& t = it->second;
      if (t.deadline > target)
        continue;
      if (due == impl_->timers.end() || t.deadline < due->second.deadline ||
          (t.deadline == due->second.deadline && t.order < due->second.order)) {
        due = it;
      }
    }
    if (due == impl_->timers.end())
      break;
    impl_->now = std::max(impl_->now, due->second.deadline);
    impl_->cv.notify_all();
    auto fn = due->second.fn;
    if (due->second.repeating) {
      due->second.deadline += due->second.period;
      due->second.order = impl_->nextOrder++;
    } else {
      impl_->timers.erase(due);
    }
    // Callbacks may schedule, cancel or read the time: run them unlocked.
    lock.unlock();
    (*fn)();
    lock.lock();
  }
  impl_->now = target;
  impl_->cv.notify_all();
}

int VirtualClock::sleepers() const {
  std::lock_guard lock(impl_->m);
  return impl_->sleepers;
}

std::vector<Clock::Duration> VirtualClock::timersDueIn() const {
  std::lock_guard lock(impl_->m);
  std::vector<Duration> due;
  for (const auto& [id, t] : impl_->timers)
    due.push_back(t.deadline - impl_->now);
  std::sort(due.begin(), due.end());
  return due;
}

bool VirtualClock::waitForSleepers(int n, int timeoutMs) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return impl_->sleepers >= n; });
}

}  // namespace platform::dispatch
