#pragma once
// A one-shot completion signal: the connecting thread signals it once, the waiting thread
// waits for it with a limit measured on the shared clock (a virtual clock in tests).
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Clock.h"

namespace session {

class HLVWaitCondition {
 public:
  void signal();
  bool isSignalled() const;
  // True when signalled before `limit` had passed on platform::dispatch::Clock::shared().
  bool waitFor(platform::dispatch::Clock::Duration limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace session
