#pragma once
// Starts the file-transfer helpers for the session: the toolbar's file-transfer action and
// the six transfer requests that the screen view's drag-and-drop and the copy-paste of
// files post as local notifications.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/notify/LocalCenter.h"
#include "session/features/filetransfer/HLVHelperLaunch.h"

namespace session {
class HLVSocketReader;
}

namespace session::filetransfer {

// What the helpers' side reads and calls of the session; the maker fills it from the
// application delegate and the launch state, tests with their own.
struct SessionLink {
  std::function<LaunchInputs()> inputs;
  std::function<void()> updateDragCounter;
  std::function<std::int32_t()> dragCounter;
  std::function<bool()> appLauncherFTDisabled;
  // The session's link: a paste's message to the host goes on it once the helper started.
  std::function<std::shared_ptr<HLVSocketReader>()> reader;
  // Writes 0E 01: a file transfer starts.
  std::function<void()> sendFileTransferMessageToHost;
  // Session programs running ("HalvaneView").
  std::function<unsigned(const std::string&)> countRunning;
};

class HLVHelperLauncher {
 public:
  explicit HLVHelperLauncher(SessionLink link);
  ~HLVHelperLauncher();

  // The file-transfer action (main thread). The message to the host goes out 2 s after a
  // started helper, on the clock's timer; the main thread never waits.
  void LaunchFileTransferApp();

  // The six requests (any thread). A paste's request (its "CopyPaste" entry 1, and every
  // paste from the host) tells the host that the paste started only once its helper runs;
  // a helper that could not start tells the user instead, with the failure banner.
  void StartDragAndDropFromHostToViewer(const platform::notify::Notification& n);
  void StartDragAndDropFromViewerToHost(const platform::notify::Notification& n);
  void StartPasteFromHostToViewer(const platform::notify::Notification& n);
  void initiateMultipleDragAndDropFromHostToViewer(const platform::notify::Notification& n);
  void initiateMultipleDragAndDropFromViewerToHost(const platform::notify::Notification& n);
  void initiateMultiplePasteFromHostToViewer(const platform::notify::Notification& n);

  // Whether a helper (".app" name) of this user runs.
  static bool CheckIfGivenAppIsRunning(const std::string& appName);
  // A sub-user without the file-transfer right, or a web launch whose launcher bars file
  // transfer: the log line is written and true returned.
  bool transferRefused(const char* refusedText, const char* webRefusedText) const;
  // The "already active" alert of the first helper.
  static void showHelperBusyAlert(const std::string& hostDescription);

  const SessionLink& link() const { return link_; }

 private:
  std::optional<pid_t> start(Launch launch, const LaunchRequest& request);
  // true when the helper started.
  bool requestLaunch(Launch launch, const LaunchRequest& request);
  // After a paste's request: the host hears of a started one, the user of a failed one.
  void pasteRequested(bool started, bool multiple);

  SessionLink link_;
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

// Joins an array of texts with "\n" (a text is taken as it is; anything else gives "").
std::string joinedPaths(const platform::store::PropertyList& value, std::size_t maxLength = 0);

}  // namespace session::filetransfer
