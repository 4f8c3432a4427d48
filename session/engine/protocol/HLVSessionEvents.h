#pragma once
// The messages of the running session: the session-alive beat, the video-frame
// acknowledgement and the quality level.
#include <cstdint>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

// Sent every 5 seconds while the inactivity time-out is on.
class HLVSessionAliveEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 60;
  explicit HLVSessionAliveEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  void sendEvent() override;
};

// Acknowledges a received video frame.
class HLVFrameRcvAckEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 68;
  // initWithreaderNwriter:
  explicit HLVFrameRcvAckEvent(std::shared_ptr<HLVSocketReader> reader);
  void sendEvent() override;
};

// Asks the host for quality level 0 (fastest) to 6 (best).
class HLVChangeQualityEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 30;
  explicit HLVChangeQualityEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  std::int32_t changeState() const { return changeState_; }
  void setChangeState(std::int32_t state) { changeState_ = state; }
  void sendEvent() override;

 private:
  std::int32_t changeState_ = 0;
};

}  // namespace session
