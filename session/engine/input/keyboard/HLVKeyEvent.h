#pragma once
// The key messages: a character as an X11 keysym, a modifier's keysym, and the few keys
// that travel as a fixed raw message or a single byte. All of them are queued on the
// session's serial send queue, so they reach the host in the order they were typed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

// What the host is, as the key messages need it: its OS code ("1" Windows, "2" Mac), its
// version as one number, and whether this computer's layout counts as English.
struct HLVKeyHostTerms {
  std::string os;
  std::int64_t version = 0;
  bool englishLayout = false;
  // From the launch state and the current layout.
  static HLVKeyHostTerms current();
};

// The keysym of a UTF-16 unit: page 0, the function-key page 0xF7xx, and for a Windows
// host the table of legacy keysyms; anything else is sent as itself.
std::uint32_t keysymForCharacter(std::uint16_t key, bool windowsHost);

// The (keysym, UCS) pairs of the legacy keysym sets, sorted by UCS, each UCS once.
struct HLVKeysymPair {
  std::uint16_t keysym;
  std::uint16_t ucs;
};
extern const HLVKeysymPair kUcsKeysymTable[747];

class HLVKeyEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kType = 4;
  // initWithCharacter:andState:keycode:withReader: (the host terms are read now).
  HLVKeyEvent(std::uint16_t key,
              std::uint8_t pressedState,
              std::uint16_t keycode,
              std::shared_ptr<HLVSocketReader> reader,
              HLVKeyHostTerms terms = HLVKeyHostTerms::current());
  void setMaskKey(std::uint32_t mask) { maskKey_ = mask; }
  std::uint16_t key() const { return key_; }
  std::uint8_t pressedState() const { return pressedState_; }
  std::uint16_t keycode() const { return keycode_; }
  std::uint32_t maskKey() const { return maskKey_; }
  // The 8 bytes after the type byte.
  std::array<std::uint8_t, 8> message() const;
  void sendEvent() override;

  // The current layout is one of the fifteen English layouts.
  static bool checkIfCurrentLayoutBelongsToEnglishCategory();

 private:
  std::uint16_t key_;
  std::uint8_t pressedState_;
  std::uint16_t keycode_;
  std::uint32_t maskKey_ = 0;
  HLVKeyHostTerms terms_;
};

class HLVModifierKeyEvent : public HLVIOEvent {
 public:
  // initWithKeyCode:state:withReader:keyCode:
  HLVModifierKeyEvent(std::uint32_t modifiedKeyCode,
                      std::uint8_t pressedState,
                      std::shared_ptr<HLVSocketReader> reader,
                      std::uint16_t keyCode,
                      HLVKeyHostTerms terms = HLVKeyHostTerms::current());
  std::uint32_t modifiedKeyCode() const { return modifiedKeyCode_; }
  std::uint8_t pressedState() const { return pressedState_; }
  std::array<std::uint8_t, 8> message() const;
  void sendEvent() override;

 private:
  std::uint32_t modifiedKeyCode_;
  std::uint8_t pressedState_;
  std::uint16_t keyCode_;
  HLVKeyHostTerms terms_;
};

// A key press sent as a fixed message: 04 04 01, the local key code low byte first, the
// keysym (keypad operators, Num Lock, Print and Insert for Windows hosts).
class HLVRawKeyEvent : public HLVIOEvent {
 public:
  HLVRawKeyEvent(std::uint32_t keysym,
                 std::uint16_t keyCode,
                 std::shared_ptr<HLVSocketReader> reader);
  void sendEvent() override;

 private:
  std::uint32_t keysym_;
  std::uint16_t keyCode_;
};

// A key combination the host knows as one byte: 0x50 (Control-Option-Delete), 0x51
// (Command-L).
class HLVKeyByteEvent : public HLVIOEvent {
 public:
  static constexpr std::uint8_t kCtrlAltDel = 0x50;
  static constexpr std::uint8_t kLockScreen = 0x51;
  HLVKeyByteEvent(std::uint8_t byte, std::shared_ptr<HLVSocketReader> reader);
  void sendEvent() override;

 private:
  std::uint8_t byte_;
};

}  // namespace session
