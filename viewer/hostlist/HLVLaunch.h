#pragma once
// Starting the two programs a connect or file-transfer request leads to: the session
// program, which gets its parameters as one JSON object on standard input, and the
// file-transfer helper, which gets its argument list with every secret moved to standard
// input. Both are started from an argument vector, never through a shell.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/core/UserPreferences.h"

namespace viewer {

// What a caller wants started: every field optional.
struct HLVRemoteAccessRequest {
  std::optional<std::string> ownerTopicId;
  std::optional<std::string> machineId;
  std::optional<bool> isNewUser;
  std::optional<std::string> personalKey;
  std::optional<std::string> proxyTopic;
  std::optional<std::string> connectionBroker;
  std::optional<std::string> hostIp;
  std::optional<std::string> hostOs;
  std::optional<std::string> version;
  std::optional<std::string> osVersion;
  std::optional<std::string> sessionType;
  std::optional<std::string> viewerToken;
  std::optional<std::string> hostName;
  std::optional<std::string> userName;
  std::optional<std::string> password;
  std::optional<std::vector<std::string>> proxies;
  std::optional<std::string> hostWithproxy;
  std::optional<std::string> hostPublicIp;
  std::optional<std::string> hostOsname;
  std::optional<std::string> hostOspass;

  bool operator==(const HLVRemoteAccessRequest&) const = default;
};

// Each of the characters !*'();:@&+=$,/?%#[] space and backslash becomes "%" and two
// upper-case hex digits; every other byte stays.
std::string reservedCharacterEncoded(std::string_view text);

// Leading and trailing white space and line breaks removed (ASCII and Unicode spaces).
std::string trimmedWhitespace(std::string_view text);

// The fallback address of the hole-punching server (a build setting).
std::string fallbackHolePunchingAddress();

// The session parameters as a JSON object: absent values are left out, never null;
// "new_user", "toolbar_state" and "holepunching_ip" are always there.
nlohmann::json viewerAccessObject(const HLVRemoteAccessRequest& request,
                                  const std::optional<UserPreferences>& preferences);

// The object written out (pretty-printed) and reserved-character encoded as a whole, the
// form an outside launcher passes as the session program's first argument. Nothing when
// the object cannot be written (a text that is not UTF-8).
std::optional<std::string> launchArgumentText(const nlohmann::json& object);
// The object on one line with its line end, the form our own start writes to the session
// program's standard input (its argument is then "-"). Nothing when it cannot be written.
std::optional<std::string> launchStandardInputText(const nlohmann::json& object);

// One argument of the file-transfer helper: absent, a plain value, or a secret that goes
// on its standard input with "-" in its place.
struct HLVHelperArgument {
  std::optional<std::string> value;
  bool secret = false;
};

// The helper's argument vector and standard input: an absent value is the empty text; a
// present secret is "-" here and one line of standard input, in argument order.
struct HLVHelperCommand {
  std::vector<std::string> args;
  std::string standardInput;
};
HLVHelperCommand helperCommand(const std::vector<HLVHelperArgument>& arguments);
// Whether every present secret fits on its one line of standard input: a line break in one
// would hand the helper a different value in the next place.
bool helperSecretsFitOnLines(const std::vector<HLVHelperArgument>& arguments);

class HLVRemoteAccess {
 public:
  static constexpr const char* kSessionProgramPath =
      "/Library/Application Support/HLVViewForMac/HalvaneView.app";
  static constexpr const char* kFileTransferHelperPath =
      "/Library/Application Support/HLVViewForMac/Morvenal.app";
  static constexpr const char* kFileTransferHelperName = "Morvenal";

  // Builds the parameters and starts a new session program. False when nothing was
  // started: the object cannot be written, the program is missing or cannot be spawned.
  // The log names the executable and the error, never a parameter.
  static bool connectToHost(const HLVRemoteAccessRequest& request);
  // Same, with the preferences the caller read (off the GUI thread: reading them asks the
  // Secret Service).
  static bool connectToHost(const HLVRemoteAccessRequest& request,
                            const std::optional<UserPreferences>& preferences);

  enum class FileTransferOutcome { started, alreadyRunning, failed };
  // Starts the helper unless one runs (then a warning alert, run modally). callback, when
  // given, is called once before returning: true only when the helper was started.
  static FileTransferOutcome fileTransfer(const std::optional<std::string>& hostName,
                                          const std::vector<HLVHelperArgument>& arguments,
                                          const std::function<void(bool)>& callback);

  // The informative text of the helper-running alert.
  static std::string alreadyRunningText(const std::optional<std::string>& ftHostDesc);

  // Starts a program from its installation path with argv and standard input; logs the
  // executable and errno on failure. The pid, or nothing.
  static std::optional<int> startProgram(const std::string& macPath,
                                         const std::vector<std::string>& args,
                                         const std::string& standardInput);
};

}  // namespace viewer
