/*
 * Writes the short messages that start a paste or a drag. Both events keep their constructor
 * values and, in sendEvent, pass them to writeCountOrByte inside writeMessage; a flag fixed at
 * construction chooses between a type with a count and a lone byte.
 */
#include "session/engine/protocol/HLVFileTransferEvents.h"

namespace session {
namespace {

// Either the type and the count's low 8 bits as a typed write, or one byte alone.
void writeCountOrByte(HLVSocketReader& w,
                      bool multiple,
                      std::uint8_t multipleType,
                      std::int32_t count,
                      std::uint8_t single) {
  if (multiple) {
    // One byte carries the count, so 5 goes out as 5, but 256 as 0 and 300 as 44.
    const auto low = static_cast<std::uint8_t>(count & 0xFF);
    w.writeExact(&low, &multipleType, 1, false);
  } else {
    // The count is not sent in this form; the byte itself is the whole message.
    w.writeExact(&single, 1, false);
  }
}

}  // namespace

HLVCopyPasteEventQueue::HLVCopyPasteEventQueue(const std::string& /*state*/,
                                               std::shared_ptr<HLVSocketReader> reader,
                                               std::int32_t dragCount,
                                               bool isMCopyPossible)
    : HLVIOEvent(std::move(reader)), dCount_(dragCount), isMCopyPossible_(isMCopyPossible) {}

void HLVCopyPasteEventQueue::sendEvent() {
  writeMessage([&](HLVSocketReader& w) {
    writeCountOrByte(w, isMCopyPossible_, kMultipleType, dCount_, kSingleType);
  });
}

HLVDragAndDropEvent::HLVDragAndDropEvent(const std::string& /*state*/,
                                         std::shared_ptr<HLVSocketReader> reader,
                                         std::int32_t oSConnected,
                                         std::int32_t dragCount,
                                         bool isMDragPossible)
    : HLVIOEvent(std::move(reader)),
      oSConnected_(oSConnected),
      dCount_(dragCount),
      isMDragPossible_(isMDragPossible) {}

void HLVDragAndDropEvent::sendEvent() {
  // This choice matters only when isMDragPossible_ is false: an OS value of 1 gives 116, any other
  // 114.
  const std::uint8_t single = oSConnected_ == 1 ? kSingleTypeOS1 : kSingleType;
  writeMessage([&](HLVSocketReader& w) {
    writeCountOrByte(w, isMDragPossible_, kMultipleType, dCount_, single);
  });
}

}  // namespace session
