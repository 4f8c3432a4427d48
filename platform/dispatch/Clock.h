#pragma once
// Time as the program sees it: wall time, monotonic sleeps and timers. Tests use the
// VirtualClock, so that no test sleeps for real to check a five-second rule.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace platform::dispatch {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;

  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time since an arbitrary start.
  virtual Duration elapsed() const = 0;
  // Blocks the calling thread.
  virtual void sleepFor(Duration d) = 0;
  // Blocks the calling thread for d unless stop is requested first, which ends the wait
  // at once; false when it was stopped. A thread that others join pauses with this.
  virtual bool sleepUnlessStopped(Duration d, const std::stop_token& stop);
  // Calls fn after d (and every d when repeating) on the thread that runs timers:
  // the main queue for the SystemClock, the caller of advance() for the VirtualClock.
  virtual TimerId schedule(Duration d, bool repeating, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;

  static Clock& shared();
  // For threads other than the main one: the clock stays alive while they read it, even
  // when a test swaps the shared clock at that moment.
  static std::shared_ptr<Clock> sharedHandle();
  static void setShared(std::shared_ptr<Clock> clock);
};

std::shared_ptr<Clock> makeSystemClock();

class VirtualClock : public Clock {
 public:
  VirtualClock();  // starts at the current wall time
  explicit VirtualClock(std::chrono::system_clock::time_point start);
  ~VirtualClock() override;
  std::chrono::system_clock::time_point now() const override;
  Duration elapsed() const override;
  // Blocks until advance() has moved time past the deadline. Both count as sleepers.
  void sleepFor(Duration d) override;
  bool sleepUnlessStopped(Duration d, const std::stop_token& stop) override;
  TimerId schedule(Duration d, bool repeating, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Moves time forward, firing due timers in order and waking due sleepers.
  void advance(Duration d);
  // Number of threads currently blocked in sleepFor().
  int sleepers() const;
  // How long until each armed timer fires, soonest first, so that a test can advance time
  // only once the timer another thread arms exists.
  std::vector<Duration> timersDueIn() const;
  // Waits (for real, up to timeoutMs) until at least n threads block in sleepFor(), so that
  // a test can advance time only once another thread has started its sleep.
  bool waitForSleepers(int n, int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
