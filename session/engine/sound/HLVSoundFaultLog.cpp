#include "session/engine/sound/HLVSoundFaultLog.h"

#include <mutex>
#include <utility>

namespace session::sound {

using platform::dispatch::Clock;

struct HLVSoundFaultLog::State : std::enable_shared_from_this<State> {
  std::function<void(const std::string&)> sink;
  mutable std::mutex mutex;
  bool logged = false;
  Clock::Duration lastLogged{0};
  std::uint64_t unlogged = 0;
  std::uint64_t total = 0;
  bool timerPending = false;

  // Under the lock: the summary to write now, if the interval allows one.
  std::string takeSummary(Clock::Duration now) {
    if (unlogged == 0)
      return {};
    std::string out = std::to_string(unlogged) + " more sound packets dropped or malformed";
    unlogged = 0;
    logged = true;
    lastLogged = now;
    return out;
  }

  // Under the lock: a timer writes the summary once the interval is over.
  void armTimer(Clock::Duration now) {
    if (timerPending || unlogged == 0)
      return;
    timerPending = true;
    const Clock::Duration wait = lastLogged + kSummaryInterval - now;
    std::weak_ptr<State> weak = weak_from_this();
    Clock::shared().schedule(wait > Clock::Duration{0} ? wait : Clock::Duration{0}, false, [weak] {
      auto self = weak.lock();
      if (!self)
        return;
      std::string summary;
      {
        std::lock_guard lock(self->mutex);
        self->timerPending = false;
        summary = self->takeSummary(Clock::shared().elapsed());
      }
      if (!summary.empty())
        self->sink(summary);
    });
  }
};

HLVSoundFaultLog::HLVSoundFaultLog(std::function<void(const std::string&)> sink)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

// A pending timer finds the state gone and writes nothing.
HLVSoundFaultLog::~HLVSoundFaultLog() = default;

void HLVSoundFaultLog::note(const std::string& line) {
  std::string summary;
  bool logLine = false;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->total;
    const auto now = Clock::shared().elapsed();
    if (!state_->logged || now - state_->lastLogged >= kSummaryInterval) {
      summary = state_->takeSummary(now);
      state_->logged = true;
      state_->lastLogged = now;
      logLine = true;
    } else {
      ++state_->unlogged;
      state_->armTimer(now);
    }
  }
  // Outside the lock: the sink queues onto a log writer of its own.
  if (!summary.empty())
    state_->sink(summary);
  if (logLine)
    state_->sink(line);
}

void HLVSoundFaultLog::count() {
  std::string summary;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->total;
    ++state_->unlogged;
    const auto now = Clock::shared().elapsed();
    if (!state_->logged || now - state_->lastLogged >= kSummaryInterval)
      summary = state_->takeSummary(now);
    else
      state_->armTimer(now);
  }
  if (!summary.empty())
    state_->sink(summary);
}

void HLVSoundFaultLog::flush() {
  std::string summary;
  {
    std::lock_guard lock(state_->mutex);
    summary = state_->takeSummary(Clock::shared().elapsed());
    // A timer on a clock that has since been replaced never fires; the next fault arms one.
    state_->timerPending = false;
  }
  if (!summary.empty())
    state_->sink(summary);
}

std::uint64_t HLVSoundFaultLog::total() const {
  std::lock_guard lock(state_->mutex);
  return state_->total;
}

}  // namespace session::sound
