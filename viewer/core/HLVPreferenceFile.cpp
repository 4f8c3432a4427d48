/*
 * Sends the preference stores' log lines to a test's sink when one is set, otherwise to the
 * program's log.
 */
#include "viewer/core/HLVPreferenceFile.h"

#include <mutex>

#include "viewer/core/HLVLogger.h"

namespace viewer {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}
}  // namespace

void prefLog(std::string_view message) {
  {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
      // Runs with the mutex held, so a sink must not call prefLog itself.
      sink()(message);
      return;
    }
  }
  print(message);
}

void setPrefLogSinkForTests(std::function<void(std::string_view)> sink_) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(sink_);
}

}  // namespace viewer
