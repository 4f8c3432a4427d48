#pragma once
// The workspace's will-sleep and did-wake notifications: observers run just before the
// computer goes to sleep, or once it is awake again. On Linux the system's login manager
// announces both with the signal PrepareForSleep of org.freedesktop.login1.Manager on the
// system bus (true: going to sleep, false: awake again); only a signal from the owner of
// the name "org.freedesktop.login1" counts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::system {

class SleepWatcher {
 public:
  using ObserverId = std::uint64_t;
  virtual ~SleepWatcher() = default;
  // Observers run in the event loop of the thread that added the first one (the main
  // thread). Returns 0 when the announcement cannot be watched.
  virtual ObserverId addWillSleepObserver(std::function<void()> handler) = 0;
  virtual ObserverId addDidWakeObserver(std::function<void()> handler) = 0;
  virtual void removeObserver(ObserverId id) = 0;

  // The process-wide watcher: the login manager's, created on first use; tests may
  // replace it.
  static SleepWatcher& shared();
  static void setShared(std::shared_ptr<SleepWatcher> watcher);
};

// busAddress empty: the system bus. Otherwise that bus (tests run a private one).
std::shared_ptr<SleepWatcher> makeLogindSleepWatcher(const std::string& busAddress = {});

// The observers of both announcements, each called with the announcement it asked for.
class SleepObservers {
 public:
  SleepWatcher::ObserverId add(bool waking, std::function<void()> handler);
  void remove(SleepWatcher::ObserverId id);
  // Calls the observers of one announcement, in the order they were added, on the
  // calling thread and outside the lock (an observer may add or remove observers).
  void post(bool waking);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<SleepWatcher::ObserverId, std::pair<bool, std::function<void()>>> observers_;
  SleepWatcher::ObserverId next_ = 1;
};

// For tests: the test announces the sleep and the wake-up.
class ManualSleepWatcher : public SleepWatcher {
 public:
  ObserverId addWillSleepObserver(std::function<void()> handler) override;
  ObserverId addDidWakeObserver(std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;
  void postWillSleep() { observers_.post(false); }
  void postDidWake() { observers_.post(true); }
  std::size_t observerCount() const { return observers_.size(); }

 private:
  SleepObservers observers_;
};

}  // namespace platform::system
