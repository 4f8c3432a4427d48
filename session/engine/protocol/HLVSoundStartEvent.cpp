/*
 * Sends the sound start request as four separate writes inside one writeMessage() callback, giving
 * 3E, 3E, 3E 00 and 00 on the link.
 */
#include "session/engine/protocol/HLVSoundStartEvent.h"

#include "session/engine/protocol/HLVWireFormat.h"

namespace session {

HLVSoundStartEvent::HLVSoundStartEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVSoundStartEvent::sendEvent() {
  static constexpr std::uint8_t kTypeByte = kType;
  static constexpr std::uint8_t kBody[2] = {kType, 0};
  static constexpr std::uint8_t kFiller = 0;  // no meaning of its own
  writeMessage([](HLVSocketReader& w) {
    // Leaving the callback here keeps the other three writes from following a failed first byte;
    // their own results are not checked.
    if (!wire::written(w.writeExact(&kTypeByte, 1, false)))
      return;
    w.writeExact(&kTypeByte, 1, false);
    w.writeExact(kBody, 2, false);
    w.writeExact(&kFiller, 1, false);
  });
}

}  // namespace session
