#pragma once
// The one-byte drag signals a host that takes several files at once expects: a local drag
// entered or left the screen view, or a drag started on the host ended outside it. They
// go through the send queue like every other message, so that they never land between
// the bytes of a queued message nor wait on a stalled link on the main thread.
#include <cstdint>
#include <memory>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

class HLVDragAndDropByteEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kDragEntered = 0xC0;
  static constexpr std::uint8_t kDragExited = 0xC1;
  static constexpr std::uint8_t kDragReleasedOutside = 0xCA;

  HLVDragAndDropByteEvent(std::uint8_t signal, std::shared_ptr<HLVSocketReader> reader);
  std::uint8_t signal() const { return signal_; }
  // The write's result is not looked at: a broken link shows up in the message loop.
  void sendEvent() override;

 private:
  std::uint8_t signal_;
};

}  // namespace session
