/*
 * Keeps one signal byte from construction until sendEvent writes it out through writeMessage.
 */
#include "session/engine/input/HLVDragAndDropByteEvent.h"

namespace session {

HLVDragAndDropByteEvent::HLVDragAndDropByteEvent(std::uint8_t signal,
                                                 std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), signal_(signal) {}

void HLVDragAndDropByteEvent::sendEvent() {
  const std::uint8_t byte = signal_;
  // The lambda refers to the local byte, so it must run before sendEvent returns.
  writeMessage([&](HLVSocketReader& w) { w.writeExact(&byte, 1, false); });
}

}  // namespace session
