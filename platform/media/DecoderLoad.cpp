#include "platform/media/DecoderLoad.h"

#include <algorithm>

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

bool readAheadOfDecoder(bool ahead) {
  const sched_param priority{};
  return sched_setscheduler(0, ahead ? SCHED_BATCH : SCHED_OTHER, &priority) == 0;
}

DecoderLoad& DecoderLoad::process() {
  static DecoderLoad load;
  return load;
}

}  // namespace platform::media
