#pragma once
// Running the uninstaller's commands: each from an argument vector, waited for.
#include <optional>
#include <string>
#include <vector>

namespace uninstaller {

class HLVSuiteUtil {
 public:
  // Runs argv[0] (looked up in PATH) with the rest as its arguments and waits for it. The
  // exit status, or nothing when it could not start.
  static std::optional<int> executeLoadCommand(const std::vector<std::string>& argv);

  // The tool's real path when it may be run as root: a regular executable file that, like
  // the folder holding it, belongs to root and can be written by nobody else. Otherwise
  // nothing, with the reason in `why`. Anyone who could change either could make root run
  // code of their choice.
  static std::optional<std::string> trustedTool(const std::string& path, std::string* why);
};

}  // namespace uninstaller
