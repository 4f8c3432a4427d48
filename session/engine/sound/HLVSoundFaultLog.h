#pragma once
// Faults a host drives (malformed or oversized sound packets, packets dropped because the
// player falls behind) can come hundreds of times a second. The first of a run is logged
// as it comes; the rest are counted and summed up in one line at most once a second (a
// timer on the shared clock writes the summary when no later fault does), so a
// misbehaving host cannot flood the log.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace session::sound {

class HLVSoundFaultLog {
 public:
  static constexpr platform::dispatch::Clock::Duration kSummaryInterval{1000};

  explicit HLVSoundFaultLog(std::function<void(const std::string&)> sink);
  ~HLVSoundFaultLog();
  HLVSoundFaultLog(const HLVSoundFaultLog&) = delete;
  HLVSoundFaultLog& operator=(const HLVSoundFaultLog&) = delete;

  // One fault; line is what is logged when it is not counted into a summary.
  void note(const std::string& line);
  // A fault that is only ever counted (one line per drop would be the flood itself).
  void count();
  // Logs what was counted and not yet summed up (a reset of the channel).
  void flush();

  std::uint64_t total() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace session::sound
