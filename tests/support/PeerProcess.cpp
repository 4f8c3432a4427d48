/*
 * Starts helper programs for tests and ties their lives to the test program's. Each spawn is
 * handed to one long-lived forking thread and returns once the exec has succeeded or failed.
 * PeerProcess puts the child's standard output on a pipe, waits for a "PORT <n>" line, then lets a
 * thread collect what follows until stop(). On top of that, testCa() makes a set of certificates
 * once per program, and FakeBackend runs a Python peer with one of them and reads back the file of
 * records it was told to write.
 */
#include "tests/support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

extern char** environ;

namespace halvane::test {

namespace {

// The parent-death signal follows the thread that forked the child, not the process: a
// peer started from a test's worker thread would be killed as soon as that thread ends.
// Every child is therefore forked on one thread that lives as long as the program.
class Spawner {
 public:
  static Spawner& shared() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread waits on it to the end
    return *spawner;
  }

  // Blocks the caller until the job has run on the spawner's thread. errno belongs to a thread, so
  // the job has to return its error number in the pair; the caller could not see it otherwise.
  std::pair<pid_t, int> run(std::function<std::pair<pid_t, int>()> job) {
    std::packaged_task<std::pair<pid_t, int>()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<std::pair<pid_t, int>()> task;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          task = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Run with the mutex released, so other threads can queue jobs while a fork waits for its
        // exec.
        task();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<std::pair<pid_t, int>()>> jobs_;
};

// Between fork and exec only async-signal-safe calls: everything is prepared before.
std::pair<pid_t, int> forkAndExec(char* const* args,
                                  char* const* envp,
                                  const std::vector<std::pair<int, int>>& fds) {
  int report[2];  // the child's exec error; closed without a word by a successful exec
  if (pipe2(report, O_CLOEXEC) != 0)
    return {-1, errno};
  // Taken before the fork: if the parent dies before the child arms its signal, the child's
  // getppid() no longer gives this value.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      error = errno;
    } else if (getppid() != parent) {
      _exit(127);  // the parent ended before the signal was armed
    }
    // A signal mask survives exec. Without this reset, a SIGTERM blocked in the test program would
    // stay blocked in the peer, and stop() would have to wait for its SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pairs are applied in order, so a target must not be the source of a later pair: {5,1}
    // then {1,2} would put 5 on both 1 and 2.
    for (const auto& [from, to] : fds) {
      if (error != 0)
        break;
      // dup2 onto itself would leave the close-on-exec flag set.
      const int rc = from == to ? fcntl(to, F_SETFD, 0) : dup2(from, to);
      if (rc < 0)
        error = errno;
    }
    if (error == 0) {
      // No PATH search is made, so args[0] has to be a path. The call returns only when it fails.
      execve(args[0], args, envp);
      error = errno;
    }
    [[maybe_unused]] const ssize_t n = write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
  // Our copy of the write end has to go before the read below, or the read would never see the end
  // of the pipe after a successful exec.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return {-1, forkError};
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole int means the child failed before or in exec; end of file with no bytes means the new
  // program is running. The failed child is reaped here, so the caller gets an error and no
  // process to wait for.
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, error};
  }
  return {pid, 0};
}

}  // namespace

pid_t spawnEndingWithThisProgram(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env,
                                 const std::vector<std::pair<int, int>>& fds) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> argText = argv, envText = env;
  std::vector<char*> args, envp;
  for (auto& s : argText)
    args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : envText)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  // Capturing by reference works because run() returns only after the job is done, while the
  // strings behind these pointers are still alive.
  const auto [pid, error] =
      Spawner::shared().run([&] { return forkAndExec(args.data(), envp.data(), fds); });
  if (pid < 0)
    errno = error;
  return pid;
}

// Failure is told through error_, not by an exception. Once the peer is started, this blocks until
// its first line, its end or the timeout.
PeerProcess::PeerProcess(std::vector<std::string> argv,
                         std::vector<std::pair<std::string, std::string>> env,
                         std::chrono::milliseconds portTimeout) {
  if (argv.empty()) {
    error_ = "no program";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }

  // Inherited entries that env replaces are left out, so no name appears twice: with LANG=C in
  // env, an inherited LANG=en is dropped and LANG=C is added at the end.
  std::set<std::string> overridden;
  for (const auto& [k, v] : env)
    overridden.insert(k);
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!overridden.count(name))
      envText.push_back(entry);
  }
  for (const auto& [k, v] : env)
    envText.push_back(k + "=" + v);
  const pid_t pid = spawnEndingWithThisProgram(argv, envText, {{fds[1], STDOUT_FILENO}});
  const int spawnError = errno;
  // With our write end closed, the peer's exit shows up as end of file on fds[0].
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    error_ = "starting " + argv[0] + ": " + std::strerror(spawnError);
    return;
  }
  pid_ = pid;
  outFd_ = fds[0];

  // One deadline covers the whole wait, so a peer that trickles bytes without a newline cannot
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + portTimeout;
  std::string buffer;
  for (;;) {
    std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      // What came after the first line in the same read is kept: "PORT 5970\nready\n" gives port
      // 5970 and leaves "ready\n" for output().
      pending_ = buffer.substr(nl + 1);
      if (line.rfind("PORT ", 0) == 0)
        port_ = std::atoi(line.c_str() + 5);
      if (port_ <= 0)
        error_ = "unexpected first line: " + line;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no PORT line in time";
      break;
    }
    pollfd p{outFd_, POLLIN, 0};
    int pr = poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR)
      continue;
    if (pr <= 0)
      continue;
    char chunk[4096];
    ssize_t n = read(outFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error_ = "peer ended before printing its port";
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (port_ <= 0) {
    port_ = 0;
    stop();
    return;
  }
  // No lock is needed yet, as the drainer thread starts on the next line.
  output_ = pending_;
  drainer_ = std::thread([this] { drain(); });
}

PeerProcess::~PeerProcess() {
  stop();
}

void PeerProcess::drain() {
  char chunk[4096];
  while (!stopDrain_) {
    pollfd p{outFd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopDrain_ even if some other process still holds the
    // pipe open and silent.
    int pr = poll(&p, 1, 100);
    if (pr <= 0)
      continue;
    ssize_t n = read(outFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string PeerProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// Can be called again, as each part is skipped once done. The peer gets SIGTERM and up to 300
// waits of 10 ms, about 3 seconds, before SIGKILL.
void PeerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Cleanup, not a timing rule under test: give the peer a moment to end by itself.
    for (int i = 0; i < 300 && !reaped; ++i) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      // An error other than EINTR also counts as reaped, since there is then no child left to wait
      // for.
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        reaped = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  stopDrain_ = true;
  // The drainer must be joined before outFd_ is closed, because it polls and reads that
  // descriptor.
  if (drainer_.joinable())
    drainer_.join();
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
}

const TestCa& testCa() {
  // Declared before ca, whose initializer uses its path, and kept until the program ends because
  // the certificate files lie in it.
  static TempDir dir;
  static TestCa ca = [] {
    TestCa c;
    c.dir = dir.path();
    std::string script = sourceDir() + "/tests/peers/make_test_ca.sh";
    // Single quotes let the paths contain spaces, but neither path may contain a single quote.
    std::string command = "/bin/bash '" + script + "' '" + c.dir + "'";
    c.ok = std::system(command.c_str()) == 0;
    auto at = [&](const char* name) { return c.dir + "/" + name; };
    c.caFile = at("ca.pem");
    c.serverCert = at("server.pem");
    c.serverKey = at("server.key");
    c.selfSignedCert = at("selfsigned.pem");
    c.selfSignedKey = at("selfsigned.key");
    c.wrongHostCert = at("wronghost.pem");
    c.wrongHostKey = at("wronghost.key");
    c.expiredCert = at("expired.pem");
    c.expiredKey = at("expired.key");
    return c;
  }();
  return ca;
}

// If the certificates could not be made, no peer is started and peer_ stays empty.
FakeBackend::FakeBackend(const std::string& scriptJson, Cert cert) {
  const TestCa& ca = testCa();
  if (!ca.ok)
    return;
  std::string scriptPath = dir_.path() + "/script.json";
  recordPath_ = dir_.path() + "/requests.jsonl";
  writeFile(scriptPath, scriptJson);
  // Creates the record file empty, so that it exists before the peer has recorded anything.
  writeFile(recordPath_, "");
  std::string certFile = ca.serverCert, keyFile = ca.serverKey;
  switch (cert) {
    case Cert::Trusted:
      break;
    case Cert::SelfSigned:
      certFile = ca.selfSignedCert;
      keyFile = ca.selfSignedKey;
      break;
    case Cert::WrongHost:
      certFile = ca.wrongHostCert;
      keyFile = ca.wrongHostKey;
      break;
    case Cert::Expired:
      certFile = ca.expiredCert;
      keyFile = ca.expiredKey;
      break;
  }
  peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
      kPython, sourceDir() + "/tests/peers/fake_backend.py", "--cert", certFile, "--key", keyFile,
      "--script", scriptPath, "--record", recordPath_});
}

std::string FakeBackend::origin() const {
  return "https://localhost:" + std::to_string(port());
}

std::vector<std::string> FakeBackend::records() const {
  // A line still being written (no newline yet) is left for the next call.
  std::vector<std::string> lines;
  std::string text = readFile(recordPath_);
  std::size_t start = 0;
  // Empty lines are skipped: "a\n\nb\nc" gives "a" and "b", and "c" waits for its newline.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl > start)
      lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

}  // namespace halvane::test
