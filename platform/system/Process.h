#pragma once
// Child processes started from an argument vector (posix_spawn; never a shell).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::system {

class Process {
 public:
  struct Options {
    std::map<std::string, std::string> extraEnv;  // added to the inherited environment
    std::optional<std::string> stdinData;          // written to the child's stdin, then closed
    bool captureStdout = false;
  };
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
  bool terminate(int signal = 15);
  const std::string& capturedStdout() const { return out_; }

  // Runs to completion and returns the exit status (nullopt when it cannot start).
  static std::optional<int> run(const std::vector<std::string>& argv, const Options& options = {},
                                std::string* stdoutText = nullptr);

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string out_;
};

}  // namespace platform::system
