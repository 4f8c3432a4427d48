/*
 * Turns a connect or file-transfer request into a started process. Both routes end in
 * startProgram, which tests the resolved executable and then hands the installation path,
 * arguments and standard input to the shared Workspace. A connect request first becomes one line
 * of JSON, while a file transfer first has to pass a check for a running helper and a check of its
 * secrets. Nothing is kept between calls here: preferences, the workspace and alerts are reached
 * through their shared instances.
 */
#include "viewer/hostlist/HLVLaunch.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer {

std::optional<int> HLVRemoteAccess::startProgram(const std::string& macPath,
                                                 const std::vector<std::string>& args,
                                                 const std::string& standardInput) {
  const std::string exe = platform::Paths::executableFor(macPath);
  if (exe.empty() || ::access(exe.c_str(), X_OK) != 0) {
    const int err = errno;
    HLVLogger::log("Cannot start \"" + (exe.empty() ? macPath : exe) + "\": " + std::strerror(err) +
                   " (errno " + std::to_string(err) + ")");
    return std::nullopt;
  }
  // Cleared so that a failure of the launch does not log a value left by an earlier call; a launch
  // that fails without setting errno is logged as errno 0.
  errno = 0;
  const auto pid =
      platform::system::Workspace::shared().launchApplication(macPath, args, standardInput);
  if (!pid) {
    // Copied before the message is built, since the calls that build it may change errno.
    const int err = errno;
    HLVLogger::log("Cannot start \"" + exe + "\": " + std::strerror(err) + " (errno " +
                   std::to_string(err) + ")");
    return std::nullopt;
  }
  return static_cast<int>(*pid);
}

bool HLVRemoteAccess::connectToHost(const HLVRemoteAccessRequest& request) {
  return connectToHost(request, HLVUserPrefManager::shared().getPreferences());
}

bool HLVRemoteAccess::connectToHost(const HLVRemoteAccessRequest& request,
                                    const std::optional<UserPreferences>& preferences) {
  // The whole input is written out before any start, so a value that is not UTF-8 ends the request
  // with no process to clean up.
  const auto text = launchStandardInputText(viewerAccessObject(request, preferences));
  if (!text) {
    HLVLogger::log("connectToHost: the session parameters cannot be written; nothing started");
    return false;
  }
  // True means that the process was spawned, not that its session connected. The JSON travels as
  // standard input, which keeps the password and token out of the argument vector.
  return startProgram(kSessionProgramPath, {"-"}, *text).has_value();
}

std::string HLVRemoteAccess::alreadyRunningText(const std::optional<std::string>& ftHostDesc) {
  // A description that is present but empty still takes the prefix and suffix form; only an absent
  // one gives the plain sentence.
  if (ftHostDesc)
    return localizedString("FT_ALREADY_ACTIVE_PREFIX") + *ftHostDesc +
           localizedString("FT_ALREADY_ACTIVE_SUFFIX");
  return localizedString("FT_ALREADY_ACTIVE");
}

HLVRemoteAccess::FileTransferOutcome HLVRemoteAccess::fileTransfer(
    const std::optional<std::string>& hostName,
    const std::vector<HLVHelperArgument>& arguments,
    const std::function<void(bool)>& callback) {
  (void)hostName;  // the running check and the start do not depend on it
  // This comes before the check of the secrets, so a running helper gives alreadyRunning even for
  // arguments that would otherwise be refused.
  if (platform::system::Workspace::shared().isApplicationRunning(kFileTransferHelperName)) {
    const auto preferences = HLVUserPrefManager::shared().getPreferences();
    platform::ui::Alert alert;
    alert.messageText = localizedString("HALVANE");
    alert.informativeText =
        alreadyRunningText(preferences ? preferences->FTHostDesc : std::nullopt);
    alert.buttons = {localizedString("OK_BUTTON_TITLE")};
    alert.style = 0;
    platform::ui::Alerts::shared().runModal(alert);
    if (callback)
      callback(false);
    return FileTransferOutcome::alreadyRunning;
  }
  // Has to come before helperCommand, which joins the secrets with line ends and does not look
  // inside them: "k\ney" would become two lines and push the next secret out of place.
  if (!helperSecretsFitOnLines(arguments)) {
    HLVLogger::log("fileTransfer: a key, password or token holds a line break; nothing started");
    if (callback)
      callback(false);
    return FileTransferOutcome::failed;
  }
  const HLVHelperCommand command = helperCommand(arguments);
  const bool started =
      startProgram(kFileTransferHelperPath, command.args, command.standardInput).has_value();
  // An empty std::function throws when called, hence the test before each use.
  if (callback)
    callback(started);
  return started ? FileTransferOutcome::started : FileTransferOutcome::failed;
}

}  // namespace viewer
