#pragma once
// Small operations every module of the main program reaches for: its own name and
// version, JSON text, starting programs (always from an argument vector, never through a
// shell), this machine's identity and OS version. Alerts come with the controls.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system/SystemInfo.h"

namespace viewer {

struct HLVTaskResult {
  bool started = false;
  std::optional<int> status;  // exit status once the program ended
  std::string output, error;  // what it wrote, each capped at kTaskOutputCap bytes
};

class HLVSuiteUtil {
 public:
  static constexpr std::size_t kTaskOutputCap = 1 << 20;

  static std::optional<std::string> appName();
  static std::optional<std::string> appVersion();
  static std::optional<std::string> appReleaseDate();

  // Serialised JSON text; nothing for no object or an object that cannot be written
  // (a text that is not UTF-8).
  static std::optional<std::string> stringFrom(const std::optional<nlohmann::json>& json,
                                               bool prettyPrinted);

  // Starts the program a bundle path names as a new instance; false (and a log line)
  // when it cannot be started. stdinData goes to its standard input.
  static bool system(const std::string& path,
                     const std::vector<std::string>& args,
                     const std::optional<std::string>& stdinData = {});
  static bool isAppRunning(const std::string& name);

  // Runs the program, reads its output and error streams together to their ends (so that
  // neither can fill up and stall it), waits for it and logs both.
  static HLVTaskResult performTask(const std::string& launchPath,
                                   const std::vector<std::string>& arguments);

  // Starts "/usr/bin/<first word>" with the other words as arguments, without waiting.
  static bool executeCommand(const std::string& commandLine);
  // The same with the programs looked for in another folder.
  static bool executeCommandIn(const std::string& folder, const std::string& commandLine);
  // Words at every blank; a backslash before a blank keeps it inside the word; blanks in
  // a row give empty words.
  static std::vector<std::string> splitCommandLine(const std::string& commandLine);

  static std::string validMacAddress(const std::string& address);
  static std::optional<std::string> getMacAddress();
  static std::optional<std::string> getIPAddress();
  static std::optional<std::string> getMacName();
  static std::string getMacOSVersion();
  static std::string getMacOSVersionWithPatchNumber();

  // The readers behind the last four, on given facts.
  static std::optional<std::string> macAddressText(const platform::system::SystemInfo& info);
  static std::optional<std::string> lastIPv4Of(const platform::system::SystemInfo& info,
                                               const std::string& interfaceName);
  static std::optional<std::string> macName(const std::optional<std::string>& prettyName,
                                            const std::string& hostName);
  static std::string osVersionText(const platform::system::OsVersion& v, bool withPatch);
};

}  // namespace viewer
