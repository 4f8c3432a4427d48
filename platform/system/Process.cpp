/*
 * Starts a child with posix_spawn, feeds its stdin, collects its stdout and reports its exit
 * status. start() opens the pipes, keeps the parent's ends non-blocking and writes what fits;
 * waitImpl() then polls the pipes, the pid descriptor and an optional stop descriptor in one loop,
 * so neither side can stall on a full pipe. reap() is the one place that settles the status, and
 * from then on the pid is no longer used. A descriptor of -1 means closed throughout.
 */
#include "platform/system/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

extern char** environ;

namespace platform::system {

namespace {

// Resetting to -1 makes a second call harmless, which the cleanup paths rely on.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Gives -1 when the system call is not defined or is refused; waitImpl() then looks for the exit
// at short intervals instead.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Owns the spawn attribute objects for the length of one start().
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole
// program. The signal is held back in this thread for the write and, when the write made
// it pending, taken off again, so that only EPIPE remains.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSet, oldMask, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE that was pending before the write belongs to someone else and must stay pending.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  // The signal calls below may overwrite errno, while the caller needs the write's own error to
  // tell a full pipe from a closed one.
  const int savedErrno = errno;
  if (n < 0 && savedErrno == EPIPE && !wasPending) {
    // The zero time-out makes this a mere pick-up: it never waits for a signal to come.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // Must follow the pick-up, because unblocking with our SIGPIPE still pending would deliver it.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = savedErrno;
  return n;
}

}  // namespace

Process::~Process() {
  closeFds();
}

// The source is left with -1 everywhere, so its destructor closes nothing that now belongs here. A
// moved-from optional keeps its engaged state, hence the exchange with nullopt for the status.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      inFd_(std::exchange(other.inFd_, -1)),
      pidFd_(std::exchange(other.pidFd_, -1)),
      in_(std::move(other.in_)),
      inOffset_(std::exchange(other.inOffset_, 0)),
      out_(std::move(other.out_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Our own descriptors would leak if they were overwritten while open.
    closeFds();
    pid_ = std::exchange(other.pid_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
    inFd_ = std::exchange(other.inFd_, -1);
    pidFd_ = std::exchange(other.pidFd_, -1);
    in_ = std::move(other.in_);
    inOffset_ = std::exchange(other.inOffset_, 0);
    out_ = std::move(other.out_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

void Process::closeFds() {
  closeFd(inFd_);
  closeFd(outFd_);
  closeFd(pidFd_);
}

bool Process::start(const std::vector<std::string>& argv, const Options& options) {
  // pid_ stays set after the child has exited, so an object that has started a child refuses
  // another. After a failed start it is still -1 and start() may be tried again.
  if (pid_ >= 0 || argv.empty() || argv[0].empty())
    return false;

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1]})
      closeFd(*fd);
  };
  // O_CLOEXEC keeps the pipe ends out of programs that other threads start meanwhile. The child
  // still gets its streams, because the copies made by dup2 on 0 and 1 do not carry the flag.
  if (options.stdinData && ::pipe2(inPipe, O_CLOEXEC) != 0)
    return false;
  if (options.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    closePipes();
    return false;
  }

  SpawnSetup setup;
  if (options.stdinData)
    posix_spawn_file_actions_adddup2(&setup.actions, inPipe[0], 0);
  if (options.captureStdout)
    posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1);
  // Nothing of ours but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Blocked and ignored signals survive exec, so without these flags the child would inherit ours,
  // for example an ignored SIGTERM.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession)
    flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers lead into argv, which outlives the call. The spawn interface wants char* but does
  // not write to the strings.
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (!options.extraEnv.empty()) {
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      const std::string key = entry.substr(0, entry.find('='));
      // An inherited entry whose key is also in extraEnv is left out, so PATH appears once, with
      // the new value, and not twice.
      if (options.extraEnv.count(key) == 0)
        envStore.push_back(entry);
    }
    for (const auto& [key, value] : options.extraEnv)
      envStore.push_back(key + "=" + value);
    // Pointers are taken only after envStore is complete: a push_back that grows the vector moves
    // the strings and would leave earlier pointers dangling.
    for (std::string& e : envStore)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), envArg);
  // The child has its own copies. If we kept the write end of the output pipe, reading would never
  // reach end of file; if we kept the read end of the input pipe, a child that closed its input
  // would go unnoticed.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  if (rc != 0) {
    closePipes();
    return false;
  }

  pid_ = pid;
  out_.clear();
  status_.reset();
  pidFd_ = openPidFd(pid);
  // Ownership passes from the local array to the member.
  outFd_ = std::exchange(outPipe[0], -1);
  if (outFd_ >= 0)
    setNonBlocking(outFd_);
  inFd_ = std::exchange(inPipe[1], -1);
  if (inFd_ >= 0) {
    // A blocking write of a large input could hang for good when the child is itself stuck writing
    // output that nobody reads yet. The flag affects our end alone.
    setNonBlocking(inFd_);
    in_ = *options.stdinData;
    inOffset_ = 0;
    // Small inputs go in at once; the rest is written while waiting.
    writeStdin();
  }
  return true;
}

// Stops at a full pipe and returns true, to be called again when poll() reports room. Closing the
// descriptor at the end is what gives the child its end of file; with empty input that happens at
// once.
bool Process::writeStdin() {
  while (inFd_ >= 0 && inOffset_ < in_.size()) {
    const ssize_t n = writeWithoutSigpipe(inFd_, in_.data() + inOffset_, in_.size() - inOffset_);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
      break;  // the child closed its input: the rest is dropped
    }
    inOffset_ += static_cast<std::size_t>(n);
  }
  closeFd(inFd_);
  in_.clear();
  inOffset_ = 0;
  return false;
}

// Reads until the pipe is empty (true, still open) or has ended or failed (false, closed).
bool Process::readStdout() {
  char buf[16384];
  while (outFd_ >= 0) {
    const ssize_t n = ::read(outFd_, buf, sizeof buf);
    if (n > 0) {
      out_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    break;
  }
  closeFd(outFd_);
  return false;
}

bool Process::reap(bool block) {
  // After a successful waitpid() the system may give the pid to another process, so it must not be
  // waited for again.
  if (status_)
    return true;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0)
    return false;
  if (r < 0) {
    // Someone else reaped it (SIGCHLD ignored by the program): gone, status unknown.
    status_ = -1;
  } else if (WIFEXITED(st)) {
    status_ = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    // Follows the shell's convention: a child ended by signal 9 gives 137.
    status_ = 128 + WTERMSIG(st);
  } else {
    return false;
  }
  // Output written just before the exit may still be in the pipe and would be lost if the
  // descriptors were closed first.
  readStdout();
  closeFds();
  return true;
}

std::optional<int> Process::waitImpl(std::chrono::milliseconds timeout, int stopFd) {
  if (pid_ < 0)
    return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Adding a very long timeout to the start time would overflow the clock's range, so such a value
  // counts as no limit.
  const bool waitsForever = timeout == std::chrono::milliseconds::max() ||
                       timeout > std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::time_point::max() - start);
  const auto deadline = waitsForever ? Clock::time_point::max() : start + timeout;

  while (!status_) {
    // Looking before the time check lets a timeout of 0 still report a child that has already
    // exited.
    if (reap(false))
      break;
    pollfd fds[4];
    nfds_t count = 0;
    int pidIndex = -1, inIndex = -1, outIndex = -1, stopIndex = -1;
    if (pidFd_ >= 0) {
      pidIndex = static_cast<int>(count);
      fds[count++] = {pidFd_, POLLIN, 0};
    }
    if (inFd_ >= 0) {
      inIndex = static_cast<int>(count);
      fds[count++] = {inFd_, POLLOUT, 0};
    }
    if (outFd_ >= 0) {
      outIndex = static_cast<int>(count);
      fds[count++] = {outFd_, POLLIN, 0};
    }
    if (stopFd >= 0) {
      stopIndex = static_cast<int>(count);
      fds[count++] = {stopFd, POLLIN, 0};
    }
    int ms = -1;
    if (!waitsForever) {
      // Rounds up: with 0.4 ms left, cutting down would give 0 and end the wait too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      // poll() takes an int, so longer waits are split into pieces of at most 2^30 ms and the loop
      // works out the rest anew.
      ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // Without a pid descriptor the exit is noticed by looking again now and then.
    if (pidFd_ < 0 && (ms < 0 || ms > 10))
      ms = 10;
    const int ready = ::poll(fds, count, ms);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    // Any event counts, errors and hang-ups included. The handlers then meet the failure or end of
    // file and close the descriptor; left open, it would make poll() return at once again and
    // again.
    if (inIndex >= 0 && fds[inIndex].revents)
      writeStdin();
    if (outIndex >= 0 && fds[outIndex].revents)
      readStdout();
    if (pidIndex >= 0 && fds[pidIndex].revents) {
      // The blocking form returns promptly, as the pid descriptor becomes readable only when the
      // child has exited.
      if (reap(true))
        break;
    }
    // Tested last, so an exit seen in the same round wins over the stop request.
    if (stopIndex >= 0 && fds[stopIndex].revents)
      return std::nullopt;
  }
  return status_;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  return waitImpl(timeout, -1);
}

std::optional<int> Process::wait(std::stop_token stop) {
  if (pid_ < 0)
    return std::nullopt;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  std::optional<int> result;
  {
    // A stop requested earlier runs the callback right here, and the descriptor stays readable
    // until poll() looks at it. The inner block ends the callback's life before the descriptor is
    // closed; its destructor waits for a call still running in another thread, which could
    // otherwise write to a closed or reused descriptor.
    std::stop_callback wake(stop, [fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    result = waitImpl(std::chrono::milliseconds::max(), fd);
  }
  ::close(fd);
  return result;
}

bool Process::terminate(int signal) {
  // Once the status is known the pid may belong to another process, so no signal is sent.
  if (pid_ < 0 || status_)
    return false;
  return ::kill(pid_, signal) == 0;
}

std::optional<int> Process::run(const std::vector<std::string>& argv,
                                const Options& options,
                                std::string* stdoutText) {
  // Copied so that asking for the text switches capturing on without touching the caller's
  // options. When the start fails, stdoutText keeps its old content.
  Options opts = options;
  if (stdoutText)
    opts.captureStdout = true;
  Process p;
  if (!p.start(argv, opts))
    return std::nullopt;
  std::optional<int> status = p.wait();
  if (stdoutText)
    *stdoutText = p.capturedStdout();
  return status;
}

}  // namespace platform::system
