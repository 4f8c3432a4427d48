#include "platform/media/DecoderLoad.h"

#include <algorithm>
#include <optional>

#include <sched.h>

namespace platform::media {

void DecoderLoad::decoded(Duration start, Duration end) {
  const int64_t began = start.count();
  const int64_t ended = end.count();
  if (ended < began) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (lastEnd_ >= 0 && ended > lastEnd_) {
    // From the end of the decode before: the time the thread had for this picture, reading
    // its bytes (or waiting for them) included.
    const double share = std::clamp(static_cast<double>(ended - std::max(began, lastEnd_)) /
                                        static_cast<double>(ended - lastEnd_),
                                    0.0, 1.0);
    // Half the weight on the newest: one quick picture does not flip it.
    average_ = average_ == 0 ? share : (average_ + share) / 2;
    published_.store(average_, std::memory_order_relaxed);
  }
  lastEnd_ = ended;
}

double DecoderLoad::busy() const {
  return published_.load(std::memory_order_relaxed);
}

namespace {

// The calling thread's policy before it went ahead; unset while it is not ahead.
struct SavedPolicy {
  int policy = SCHED_OTHER;
  sched_param param{};
};
thread_local std::optional<SavedPolicy> tSaved;

}  // namespace

bool readAheadOfDecoder(bool ahead) {
  if (ahead) {
    if (tSaved) {
      return true;
    }
    SavedPolicy saved;
    saved.policy = sched_getscheduler(0);
    if (saved.policy < 0 || sched_getparam(0, &saved.param) != 0) {
      return false;
    }
    if ((saved.policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
      return true;  // left as it was set: nothing to restore
    }
    const sched_param batch{};
    if (sched_setscheduler(0, SCHED_BATCH | SCHED_RESET_ON_FORK, &batch) != 0) {
      return false;
    }
    tSaved = saved;
    return true;
  }
  if (!tSaved) {
    return true;
  }
  const SavedPolicy saved = *tSaved;
  tSaved.reset();
  return sched_setscheduler(0, saved.policy, &saved.param) == 0;
}

DecoderLoad& DecoderLoad::process() {
  static DecoderLoad load;
  return load;
}

}  // namespace platform::media
