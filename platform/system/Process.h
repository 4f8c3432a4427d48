#pragma once
// Child processes started from an argument vector (posix_spawn; never a shell).
#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::system {

// Declared outside Process so that its member defaults are complete where Process uses
// "= {}" as a default argument (GCC rejects that for a nested class).
struct ProcessOptions {
  std::map<std::string, std::string> extraEnv;  // added to the inherited environment
  std::optional<std::string> stdinData;         // written to the child's stdin, then closed
  bool captureStdout = false;
  // Starts the child in a session of its own, so that it outlives us and is not hit by
  // signals sent to our process group (a launched application rather than a helper).
  bool newSession = false;
};

class Process {
 public:
  using Options = ProcessOptions;
  Process() = default;
  ~Process();  // does not kill; the child is left running unless waited for
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;

  // argv[0] is the executable path (or a name looked up in PATH).
  bool start(const std::vector<std::string>& argv, const Options& options = {});
  pid_t pid() const { return pid_; }
  // Exit status, or nullopt on time-out / not started. A child killed by a signal gives
  // 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
  // Waits until the child exits or stop is requested (nullopt then; the child runs on).
  std::optional<int> wait(std::stop_token stop);
  bool terminate(int signal = 15);
  const std::string& capturedStdout() const { return out_; }
  // The status of a child that was waited for.
  std::optional<int> exitStatus() const { return status_; }

  // Runs to completion and returns the exit status (nullopt when it cannot start).
  static std::optional<int> run(const std::vector<std::string>& argv,
                                const Options& options = {},
                                std::string* stdoutText = nullptr);

 private:
  std::optional<int> waitImpl(std::chrono::milliseconds timeout, int stopFd);
  bool writeStdin();  // false once nothing is left to write
  bool readStdout();  // false at end of file
  bool reap(bool block);
  void closeFds();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int inFd_ = -1;
  int pidFd_ = -1;  // readable once the child has exited
  std::string in_;
  std::size_t inOffset_ = 0;
  std::string out_;
  std::optional<int> status_;
};

}  // namespace platform::system
