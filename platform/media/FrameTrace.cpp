#include "platform/media/FrameTrace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform::media::frame_trace::detail {

namespace {

// Opened once, before main; never closed, so that late events from other threads during
// exit still find it (each line is flushed as written).
std::FILE* openTrace() {
  const char* path = std::getenv("HALVANE_FRAME_TRACE");
  if (!path || !*path)
    return nullptr;
  std::FILE* file = std::fopen(path, "w");
  if (file)
    std::setvbuf(file, nullptr, _IOLBF, 4096);
  return file;
}

std::FILE* const gFile = openTrace();
std::mutex gFrameTraceMutex;
std::atomic<uint64_t> gNextSequence{0};
thread_local uint64_t tCurrent = 0;

}  // namespace

const bool gEnabled = gFile != nullptr;

void recordValue(const char* event, uint64_t sequence, int64_t value, int tag) {
  std::lock_guard lock(gFrameTraceMutex);
  if (tag == 0) {
    std::fprintf(gFile, "%s %llu %lld\n", event, static_cast<unsigned long long>(sequence),
                 static_cast<long long>(value));
  } else {
    std::fprintf(gFile, "%s %llu %lld %d\n", event, static_cast<unsigned long long>(sequence),
                 static_cast<long long>(value), tag);
  }
}

void record(const char* event, uint64_t sequence, int tag) {
  recordValue(event, sequence,
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count(),
              tag);
}

uint64_t received() {
  tCurrent = ++gNextSequence;
  record("recv", tCurrent);
  return tCurrent;
}

uint64_t current() {
  return tCurrent;
}

}  // namespace platform::media::frame_trace::detail
