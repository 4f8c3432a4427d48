#pragma once
// Feature areas that answer their own share of the engine's requests. HLVSessionCommands,
// the one object the engine talks to, hands these calls to the part that owns them; each
// area's folder defines its part and its maker. A default part does nothing, as the engine's
// defaults do.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "session/engine/state/HLVFeatureServices.h"

namespace session {

class HLVSessionCommands;

// The clipboard exchange (clipboard/).
class HLVClipboardPart {
 public:
  virtual ~HLVClipboardPart() = default;
  virtual void launchPasteBoardCountWatch(const std::stop_token& /*stop*/) {}
  virtual bool updatePasteboardWithData(const std::vector<std::uint8_t>& /*data*/,
                                        std::uint32_t /*typeCode*/) {
    return false;
  }
  virtual void ClearCustomDataFromPasteBoard();
};

// Files copied and pasted across, the file-transfer helpers and printing (copypaste/,
// filetransfer/, printing/).
class HLVFilesPart {
 public:
  virtual ~HLVFilesPart() = default;
  virtual void StartDragAndDropFromViewerToHost(const platform::notify::Notification&) {}
  virtual void StartDragAndDropFromHostToViewer(const platform::notify::Notification&) {}
  virtual void initiateMultipleDragAndDropFromViewerToHost(const platform::notify::Notification&) {}
  virtual void initiateMultipleDragAndDropFromHostToViewer(const platform::notify::Notification&) {}
  virtual void StartPasteFromHostToViewer(const platform::notify::Notification&) {}
  virtual void initiateMultiplePasteFromHostToViewer(const platform::notify::Notification&) {}
  virtual void printTheRemoteDoc(const platform::notify::Notification&) {}
  virtual void rootUserCallback(bool /*isRootUser*/) {}
  virtual bool IsCopiedFileInsertedViaTV(const std::string& /*paths*/) const { return false; }
  virtual void clearGeneralPasteboard() {}
  virtual void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& /*paths*/) {}
  virtual void InsertCustomDataIntoPasteboard() {}
  virtual void launchFileTransferCopyPaste() {}
  virtual void LaunchFileTransferApp() {}
  // The local files the clipboard exchange last offered the host (newline-separated): the
  // ones a later host paste (message 168) sends.
  virtual void setFilesToBeTransferred(const std::string& /*paths*/) {}
  // The session will end: the placeholder of a standing host-file offer is taken away.
  // Any thread; returns by the deadline.
  virtual void sessionWillEnd(std::chrono::steady_clock::time_point /*deadline*/) {}
};

// Chat, the whiteboard and the session information windows (chat/, whiteboard/, windows/).
class HLVCollaborationPart {
 public:
  virtual ~HLVCollaborationPart() = default;
  virtual bool chatWindowExists() const { return false; }
  virtual void showChatWindow() {}
  virtual void createChatWindow(const std::string& /*hostName*/,
                                const std::string& /*viewerName*/) {}
  virtual void dismissChatWindow() {}
  // Reader thread: the host asked to open the chat; the texts it sends after that show
  // once the opening has run on the main thread.
  virtual void hostAsksToOpenChat() {}
  virtual std::optional<bool> isTypingLabelHidden() const { return std::nullopt; }
  virtual void setTypingLabelHidden(bool /*hidden*/) {}
  virtual void setTypingLabelText(const std::string& /*text*/) {}
  virtual void showConnectionInfoWindow() {}
  virtual void openHealthCheckWindow(const HLVRect& /*frame*/, const std::string& /*title*/) {}
  virtual void dismissHealthCheckWindow() {}
  virtual void openWhiteboard() {}
  virtual void closeWhiteboard() {}
};

// Movies and snapshots of the session windows, and the snapshots' upload (recording/).
class HLVRecordingPart {
 public:
  virtual ~HLVRecordingPart() = default;
  virtual void startRecording() {}
  virtual void stopRecording() {}
  virtual void TakeScreenShot() {}
  virtual void fetchBucketIdAndAWSId() {}
  virtual void uploadScreenShotToAWSS3() {}
  virtual void clearScreenViewForNewConnection(bool /*reconnection*/, bool /*recording*/) {}
  // The session will end: running movies are finished, snapshots on their way written.
  // Any thread; returns by the deadline.
  virtual void sessionWillEnd(std::chrono::steady_clock::time_point /*deadline*/) {}
};

// Defined by each area (clipboard/HLVClipboardPart.cpp, copypaste/HLVFilesPart.cpp,
// chat/HLVCollaborationPart.cpp, recording/HLVRecordingPart.cpp).
std::unique_ptr<HLVClipboardPart> makeClipboardPart(HLVSessionCommands& commands);
std::unique_ptr<HLVFilesPart> makeFilesPart(HLVSessionCommands& commands);
std::unique_ptr<HLVCollaborationPart> makeCollaborationPart(HLVSessionCommands& commands);
std::unique_ptr<HLVRecordingPart> makeRecordingPart(HLVSessionCommands& commands);

}  // namespace session
