#pragma once
// Ctrl+Alt+Del (or Force Quit on other hosts): the one-byte message 80. It goes through the
// send queue like every other command so that it never lands inside a queued message nor
// holds the main thread on a stalled link.
#include <cstdint>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

class HLVCtrlAltDelEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 80;
  explicit HLVCtrlAltDelEvent(std::shared_ptr<HLVSocketReader> reader)
      : HLVIOEvent(std::move(reader)) {}
  void sendEvent() override {
    static constexpr std::uint8_t kMessage = kType;
    writeMessage([](HLVSocketReader& w) { w.writeExact(&kMessage, 1, true); });
  }
};

}  // namespace session
