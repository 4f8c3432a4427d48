#pragma once
// Feature areas that answer their own share of the engine's requests. HLVSessionCommands,
// the one object the engine talks to, hands these calls to the part that owns them; each
// area's folder defines its part and its maker. A default part does nothing, as the engine's
// defaults do.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"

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
};

// Defined by each area (clipboard/HLVClipboardPart.cpp, copypaste/HLVFilesPart.cpp).
std::unique_ptr<HLVClipboardPart> makeClipboardPart(HLVSessionCommands& commands);
std::unique_ptr<HLVFilesPart> makeFilesPart(HLVSessionCommands& commands);

}  // namespace session
