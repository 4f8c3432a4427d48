#pragma once
// Asks the host to start its sound server.
#include <cstdint>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

class HLVSoundStartEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 62;
  explicit HLVSoundStartEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  // The type byte alone first; the rest only when it went out.
  void sendEvent() override;
};

}  // namespace session
