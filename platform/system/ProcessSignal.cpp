/*
 * Sends a signal to a process given by number, after checking its executable and its owner through
 * /proc. signalIfRunning turns away unusable numbers, opens a pidfd, examines /proc and then
 * signals through that same pidfd; this order ties the examined process to the signalled one.
 * PidFd owns the descriptor, and errno carries the reason of a failed system call back to
 * signalIfRunning.
 */
#include "platform/system/ProcessSignal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace platform::system {

PidFd PidFd::open(pid_t pid) {
  PidFd out;
  if (pid <= 0)
    return out;
#ifdef SYS_pidfd_open
  // No glibc wrapper on older systems: the system call itself.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  // On failure errno stays as the system call left it, and signalIfRunning reads it to tell ESRCH
  // from the rest. Nothing on that path may overwrite it.
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    out.fd_ = static_cast<int>(fd);
    out.pid_ = pid;
  }
#else
  errno = ENOSYS;
#endif
  return out;
}

PidFd::~PidFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

// The source is left with fd_ at -1, so its destructor closes nothing and the descriptor has one
// owner.
PidFd::PidFd(PidFd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, 0)) {}

PidFd& PidFd::operator=(PidFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and go on holding its number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

bool PidFd::sendSignal(int signal) const {
  if (fd_ < 0)
    return false;
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
#else
  (void)signal;
  errno = ENOSYS;
  return false;
#endif
}

const char* signalOutcomeName(SignalOutcome outcome) {
  switch (outcome) {
    case SignalOutcome::Signalled:
      return "signalled";
    case SignalOutcome::NotAProcessId:
      return "not a process id";
    case SignalOutcome::NoSuchProcess:
      return "no such process";
    case SignalOutcome::OtherProgram:
      return "another program";
    case SignalOutcome::Failed:
      return "failed";
  }
  return "unknown";
}

SignalOutcome signalIfRunning(std::int64_t id, const std::string& executablePath, int signal) {
  // Tested before the cast, which could turn a large id into another process's: with a 32-bit
  // pid_t, 4294967338 would become 42.
  if (id <= 1 || id > std::numeric_limits<pid_t>::max())
    return SignalOutcome::NotAProcessId;
  const auto pid = static_cast<pid_t>(id);

  // Pinned first: whatever is examined below, the signal can only reach this process.
  const PidFd pinned = PidFd::open(pid);
  if (!pinned.valid())
    return errno == ESRCH ? SignalOutcome::NoSuchProcess : SignalOutcome::Failed;

  std::error_code error;
  const std::filesystem::path expected = std::filesystem::canonical(executablePath, error);
  if (error || expected.empty())
    return SignalOutcome::OtherProgram;  // the program is not there: nothing runs it
  const std::string proc = "/proc/" + std::to_string(pid);
  // The kernel's own resolved path; a program deleted since it started does not match.
  const std::filesystem::path running = std::filesystem::read_symlink(proc + "/exe", error);
  if (error)
    return error == std::errc::no_such_file_or_directory ? SignalOutcome::NoSuchProcess
                                                         : SignalOutcome::OtherProgram;
  struct stat info {};
  if (::stat(proc.c_str(), &info) != 0)
    return SignalOutcome::NoSuchProcess;
  if (info.st_uid != ::getuid() || running != expected)
    return SignalOutcome::OtherProgram;

  if (pinned.sendSignal(signal))
    return SignalOutcome::Signalled;
  // The process may have ended during the checks above; ESRCH then counts as no process, not as a
  // failure.
  return errno == ESRCH ? SignalOutcome::NoSuchProcess : SignalOutcome::Failed;
}

}  // namespace platform::system
