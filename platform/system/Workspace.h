#pragma once
// Starting and finding programs: the stand-in for the workspace of the desktop.
#include <sys/types.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Starts the program an installation or executable path names (Paths::executableFor)
  // as a new instance with these arguments. stdinData, when given, is written to the
  // child's standard input. Returns the child's pid, or nullopt.
  virtual std::optional<pid_t> launchApplication(
      const std::string& macPath,
      const std::vector<std::string>& args,
      const std::optional<std::string>& stdinData = {}) = 0;
  // Whether a process of the current user runs the executable of that name
  // ("Halvane.app" -> "Halvane"), found through /proc.
  virtual bool isApplicationRunning(const std::string& name) = 0;
  // Opens a URL or file with the desktop's handler (xdg-open).
  virtual bool openURL(const std::string& url) = 0;

  static Workspace& shared();
  static void setShared(std::shared_ptr<Workspace> ws);
};

std::shared_ptr<Workspace> makeLinuxWorkspace();

// For tests: records launches and answers isApplicationRunning from a set.
class RecordingWorkspace : public Workspace {
 public:
  struct Launch {
    std::string macPath;
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
  };
  std::optional<pid_t> launchApplication(const std::string& macPath,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& stdinData = {}) override;
  bool isApplicationRunning(const std::string& name) override;
  bool openURL(const std::string& url) override;

  std::vector<Launch> launches;
  std::vector<std::string> openedURLs;
  std::vector<std::string> running;
};

}  // namespace platform::system
