#pragma once
// The messages that start a file transfer: a Finder paste of host files and a drag and
// drop between this computer and the host.
#include <cstdint>
#include <string>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

// Answers the host's paste request.
class HLVCopyPasteEventQueue : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kMultipleType = 118;  // 'v', then the count
  static constexpr std::uint8_t kSingleType = 168;
  // initWithState:withReader:withDragCount:andIsMdragCompatible: (the state text is not
  // used).
  HLVCopyPasteEventQueue(const std::string& state,
                         std::shared_ptr<HLVSocketReader> reader,
                         std::int32_t dragCount,
                         bool isMCopyPossible);
  std::int32_t dCount() const { return dCount_; }
  bool isMCopyPossible() const { return isMCopyPossible_; }
  void sendEvent() override;

 private:
  std::int32_t dCount_;
  bool isMCopyPossible_;
};

// Starts a drag and drop with the host.
class HLVDragAndDropEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kMultipleType = 117;  // then the count
  static constexpr std::uint8_t kSingleTypeOS1 = 116;
  static constexpr std::uint8_t kSingleType = 114;
  // initWithState:withReader:withOS:withDragCount:andIsMdragCompatible: (the state text is
  // not used). The OS argument is 1 for a host-to-viewer drag from a Windows-protocol host,
  // 2 otherwise.
  HLVDragAndDropEvent(const std::string& state,
                      std::shared_ptr<HLVSocketReader> reader,
                      std::int32_t oSConnected,
                      std::int32_t dragCount,
                      bool isMDragPossible);
  std::int32_t oSConnected() const { return oSConnected_; }
  std::int32_t dCount() const { return dCount_; }
  bool isMDragPossible() const { return isMDragPossible_; }
  void sendEvent() override;

 private:
  std::int32_t oSConnected_;
  std::int32_t dCount_;
  bool isMDragPossible_;
};

}  // namespace session
