/*
 * Writes the small fixed messages of a running session: each sendEvent() hands its bytes to
 * writeMessage(), whose callback gets the reader to write to.
 */
#include "session/engine/protocol/HLVSessionEvents.h"

namespace session {

HLVSessionAliveEvent::HLVSessionAliveEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVSessionAliveEvent::sendEvent() {
  static constexpr std::uint8_t kMessage[2] = {kType, 0x72};
  // The type byte goes out first as its own write, then both bytes of the message: 3C, then 3C 72.
  writeMessage([](HLVSocketReader& w) { w.writeExact(kMessage, &kMessage[0], 2, false); });
}

HLVFrameRcvAckEvent::HLVFrameRcvAckEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVFrameRcvAckEvent::sendEvent() {
  static constexpr std::uint8_t kMessage = kType;
  writeMessage([](HLVSocketReader& w) { w.writeExact(&kMessage, 1, false); });
}

HLVChangeQualityEvent::HLVChangeQualityEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVChangeQualityEvent::sendEvent() {
  static constexpr std::uint8_t kTypeByte = kType;
  // Out-of-range levels become 0: 6 sends '6', while 9 and -1 send '0'.
  const int level = changeState_ >= 0 && changeState_ <= 6 ? changeState_ : 0;
  const auto digit = static_cast<std::uint8_t>('0' + level);
  writeMessage([&](HLVSocketReader& w) { w.writeExact(&digit, &kTypeByte, 1, false); });
}

}  // namespace session
