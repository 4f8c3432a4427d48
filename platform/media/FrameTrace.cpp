#include "platform/media/FrameTrace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace platform::media::frame_trace::detail {

namespace {

// Opened once, before main; never closed, so that late events from other threads during
// exit still find it. Each line is one append of its own: the reading thread and the GUI
// thread never wait for each other to trace a frame (a shared lock had one of them woken
// by the other, now and then, in the middle of the path being measured), and the reader of
// the file sees every line as soon as it is written.
int openTrace() {
  const char* path = std::getenv("HALVANE_FRAME_TRACE");
  if (!path || !*path)
    return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

const int gFile = openTrace();
std::atomic<uint64_t> gNextSequence{0};
thread_local uint64_t tCurrent = 0;

}  // namespace

const bool gEnabled = gFile >= 0;

void recordValue(const char* event, uint64_t sequence, int64_t value, int tag) {
  char line[128];
  const int length =
      tag == 0 ? std::snprintf(line, sizeof line, "%s %llu %lld\n", event,
                               static_cast<unsigned long long>(sequence),
                               static_cast<long long>(value))
               : std::snprintf(line, sizeof line, "%s %llu %lld %d\n", event,
                               static_cast<unsigned long long>(sequence),
                               static_cast<long long>(value), tag);
  if (length > 0 && static_cast<size_t>(length) < sizeof line) {
    // A diagnostic: a line the disk refuses is lost, nothing more.
    [[maybe_unused]] const ssize_t written = ::write(gFile, line, static_cast<size_t>(length));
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

void adopt(uint64_t sequence) {
  tCurrent = sequence;
}

uint64_t current() {
  return tCurrent;
}

}  // namespace platform::media::frame_trace::detail
