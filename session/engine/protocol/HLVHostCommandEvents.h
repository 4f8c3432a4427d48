#pragma once
// The session commands for the host: power options, locking, notes, updates, sound,
// the remote cursor, input blocking and screen blanking.
#include <cstdint>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

// Log off (0), restart (1), shut down (2) or restart in safe mode (3).
class HLVPowerOptionsEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 121;
  // initWithState:withReader:
  HLVPowerOptionsEvent(std::int32_t state, std::shared_ptr<HLVSocketReader> reader);
  std::int32_t powerOptionState() const { return powerOptionState_; }
  void sendEvent() override;

 private:
  std::int32_t powerOptionState_;
};

// Locks the host's screen now.
class HLVViewLockEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 81;
  explicit HLVViewLockEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  void sendEvent() override;
};

// Asks the host to lock its screen when the session ends (lock state not 0) or not.
class HLVViewerLockEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 124;
  explicit HLVViewerLockEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  std::int64_t lockState() const { return lockState_; }
  void setLockState(std::int64_t state) { lockState_ = state; }
  void sendEvent() override;

 private:
  std::int64_t lockState_ = 0;
};

// Opens the note window on the host.
class HLVLeaveNoteEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 113;
  explicit HLVLeaveNoteEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  void sendEvent() override;
};

// Asks the host's service to update itself.
class HLVUpdateEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 125;
  explicit HLVUpdateEvent(std::shared_ptr<HLVSocketReader> reader);  // initWithReader:
  void sendEvent() override;
};

// Turns the host's sound on (mute state 0) or off.
class HLVMuteUnMuteEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 66;
  // initWithState:withReader:
  HLVMuteUnMuteEvent(std::int32_t state, std::shared_ptr<HLVSocketReader> reader);
  std::int32_t muteState() const { return muteState_; }
  void sendEvent() override;

 private:
  std::int32_t muteState_;
};

// Shows (1) or hides (0) the host's own cursor.
class HLVShowRemoteCursor : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 127;
  // initWithState:withReader:
  HLVShowRemoteCursor(std::int32_t state, std::shared_ptr<HLVSocketReader> reader);
  std::uint8_t hostState() const { return hostState_; }
  void sendEvent() override;

 private:
  std::uint8_t hostState_;
};

// Blocks (1) or frees (0) the host's local keyboard and mouse.
class HLVBlockRemoteInput : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 128;
  // initWithState:withReader:
  HLVBlockRemoteInput(std::int32_t state, std::shared_ptr<HLVSocketReader> reader);
  std::uint8_t hostState() const { return hostState_; }
  void sendEvent() override;

 private:
  std::uint8_t hostState_;
};

// Blanks (1) or restores (0) the host's screen.
class HLVBlankHostEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 9;
  // initWithState:withReader:
  HLVBlankHostEvent(std::int32_t state, std::shared_ptr<HLVSocketReader> reader);
  std::int32_t hostState() const { return hostState_; }
  void sendEvent() override;

 private:
  std::int32_t hostState_;
};

}  // namespace session
