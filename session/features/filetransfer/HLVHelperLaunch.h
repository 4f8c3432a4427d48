#pragma once
// The file-transfer helpers' command lines. Files never travel over the session link: the
// session program starts one of two helpers, which open their own link to the host. The
// first (Morvenal) serves the file-transfer window, single-file drags and single-helper
// pastes; the second (Pendraxil) several files at once for hosts that can take them.
//
// Secrets (the account password, the host key, the viewer token and the web launcher's
// fixed words) never stand on a command line, where every local user can read them: "-"
// takes their place and the values follow on the helper's standard input, one line each,
// in the order of their places.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session::filetransfer {

enum class Launch {
  FileTransferAction,  // toolbar button or menu item, first helper, 18 arguments
  DragHostToViewer,    // "StartDragAndDropHtoV", first helper
  DragViewerToHost,    // "StartDragAndDropVtoH", first helper
  PasteHostToViewer,   // "PasteFromHostToViewer", first helper
  MultiDragHostToViewer,  // "MultpleDragNDropHostToViewer", second helper
  MultiDragViewerToHost,  // "MultpleDragNDropViewerTohost", second helper
  MultiPasteHostToViewer,  // "MultpleCopyFromHostToViewer", second helper
};

// What a launch reads of the session.
struct LaunchInputs {
  std::string userName, password, hostKey, hostName, bestProxy, defaultProxy, proxyTopic,
      viewerToken, connectionBroker, ownerTopicId, hostMachineId, osOfHost, versionOfHost,
      sessionType, ipAddress;
  std::int64_t port = -1;
  std::int32_t connectionType = 0;
  std::int32_t dragCounter = 0;
  bool isOrdane = false;
  bool fromWeb = false;
};

// What a request carries (the notification's user information).
struct LaunchRequest {
  std::string fileList;  // the request's file list, already joined/encoded as the table says
  std::string argument16;  // "7", "6" or the encoded paste location
  int copyPaste = 0;       // the "CopyPaste" entry as a number
};

struct HelperCommand {
  std::string program;            // installation path ("…/Morvenal.app")
  std::vector<std::string> args;  // "-" where a secret goes
  std::string stdinData;          // the secrets, one line each
};

// The fixed words of a web-launched session (argument 1, argument 2), build settings.
std::pair<std::string, std::string> webWords(Launch launch);
bool isSecondHelper(Launch launch);
std::string helperName(Launch launch);  // "Morvenal.app" or "Pendraxil.app"
std::string helperPath(Launch launch, const LaunchInputs& in);

// The full argument list with the secrets in their places, as the helper sees it once
// each "-" is replaced by its standard-input line.
std::vector<std::string> plainArguments(Launch launch, const LaunchInputs& in,
                                        const LaunchRequest& request);
// The same with the secrets moved to standard input; nullopt when a secret holds a line
// break (it would shift every later line).
std::optional<HelperCommand> helperCommand(Launch launch, const LaunchInputs& in,
                                           const LaunchRequest& request);

// Text encodings of the argument tables.
// Every byte but A-Z a-z 0-9 and "-._~" escaped as %XX (the blank and "!*'();@&+=$,/?%#[]"
// included).
std::string urlEncoded(const std::string& text);
// Only what URL text never allows is escaped (blank, controls, non-ASCII, "\"#%<>[\\]^`{|}");
// the apostrophe and the other URL characters stay.
std::string percentEscaped(const std::string& text);

// Whether an executable may be started: a regular file with an execute bit that neither
// its group nor others may write.
bool isSafeExecutable(const std::string& path);

// Processes of this user whose executable (or, for scripts, command name) is `name`
// ("HalvaneView"), found in /proc.
unsigned countRunning(const std::string& name);

}  // namespace session::filetransfer
