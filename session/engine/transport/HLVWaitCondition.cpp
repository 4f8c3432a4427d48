/*
 * Keeps a flag under a mutex and lets a waiter sleep until it is set or the shared clock passes
 * the limit.
 */
#include "session/engine/transport/HLVWaitCondition.h"

namespace session {
namespace {
constexpr std::chrono::milliseconds kSlice{10};
}  // namespace

void HLVWaitCondition::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

bool HLVWaitCondition::isSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool HLVWaitCondition::waitFor(platform::dispatch::Clock::Duration limit) {
  auto& clock = platform::dispatch::Clock::shared();
  const auto start = clock.elapsed();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (signalled_)
      return true;
    if (clock.elapsed() - start >= limit)
      return false;
    // Sleeps at most 10 ms of real time, because advancing a virtual clock does not notify cv_;
    // the loop then checks the limit again.
    cv_.wait_for(lock, kSlice, [this] { return signalled_; });
  }
}

}  // namespace session
