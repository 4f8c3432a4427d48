#pragma once
// Signalling a process that another program named by its id (a file others can write, a
// message): the signal reaches it only while it runs the program we expect, as our user.
// The process is pinned by a pidfd before it is examined and signalled through that
// pidfd, so a process that took over the id after the examined one ended is never hit.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::system {

// A process pinned by a pidfd (Linux 5.3 and later). Move-only; closes the fd.
class PidFd {
 public:
  // Pins the process that has this id now; invalid when there is none (or pidfds are not
  // available).
  static PidFd open(pid_t pid);
  PidFd() = default;
  ~PidFd();
  PidFd(PidFd&& other) noexcept;
  PidFd& operator=(PidFd&& other) noexcept;
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }
  // Sends the signal to the pinned process only. False when it has ended (whatever runs
  // under its id now) or the signal is refused.
  bool sendSignal(int signal) const;

 private:
  int fd_ = -1;
  pid_t pid_ = 0;
};

enum class SignalOutcome {
  Signalled,      // the process ran the expected program as our user and got the signal
  NotAProcessId,  // 1 or less (init, a process group, every process), or beyond pid_t
  NoSuchProcess,  // no process has this id, or it ended before the signal reached it
  OtherProgram,   // a process of another program or another user
  Failed,         // pidfds are not available, or the signal was refused
};
const char* signalOutcomeName(SignalOutcome outcome);

// Sends signal to process pid when it runs the program at executablePath (compared as
// full resolved paths, symbolic links followed) under our user id.
SignalOutcome signalIfRunning(std::int64_t pid, const std::string& executablePath, int signal);

}  // namespace platform::system
