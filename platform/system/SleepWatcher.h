#pragma once
// The workspace's will-sleep notification: observers run just before the computer goes
// to sleep. On Linux the system's login manager announces it with the signal
// PrepareForSleep(true) of org.freedesktop.login1.Manager on the system bus; only a
// signal from the owner of the name "org.freedesktop.login1" counts.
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
  virtual void removeObserver(ObserverId id) = 0;

  // The process-wide watcher: the login manager's, created on first use; tests may
  // replace it.
  static SleepWatcher& shared();
  static void setShared(std::shared_ptr<SleepWatcher> watcher);
};

// busAddress empty: the system bus. Otherwise that bus (tests run a private one).
std::shared_ptr<SleepWatcher> makeLogindSleepWatcher(const std::string& busAddress = {});

// For tests: the test announces the sleep.
class ManualSleepWatcher : public SleepWatcher {
 public:
  ObserverId addWillSleepObserver(std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;
  // Calls every observer, in the order they were added, on the calling thread.
  void postWillSleep();
  std::size_t observerCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId next_ = 1;
};

}  // namespace platform::system
