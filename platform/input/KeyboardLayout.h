#pragma once
// What a key press means under the user's keyboard layout, in the forms the host protocol
// expects: characters as UTF-16 units, the platform's function-key characters for
// special keys (arrows 0xF700..0xF703, F-keys from 0xF704, Insert..Page Down
// 0xF727..0xF72D, Backspace 127, keypad Enter 3, Shift+Tab 25), dead keys composed
// through the locale's compose table, and the layout's identifier.
//
// Backed by xkbcommon: the X server's keymap (rebuilt when it changes, e.g. by
// setxkbmap), or a keymap compiled from names (xkbcommon's defaults where there is no X
// keymap, tests, the US-layout text).
#include <cstdint>
#include <memory>
#include <string>

struct xkb_compose_state;
typedef struct xcb_connection_t xcb_connection_t;

namespace platform::input {

// Modifier flags of a local key event.
enum ModifierFlag : std::uint32_t {
  kCapsLockMask = 0x10000,
  kShiftMask = 0x20000,
  kControlMask = 0x40000,
  kOptionMask = 0x80000,
  kCommandMask = 0x100000,
  kNumericPadMask = 0x200000,
  kFunctionMask = 0x400000,
};

// One key as the X server reports it: its key code (evdev + 8) and the X modifier state
// (QKeyEvent::nativeScanCode and nativeModifiers; the group is in bits 13-14).
struct KeyPress {
  std::uint32_t keycode = 0;
  std::uint32_t state = 0;
};

// X modifier state bits.
enum XState : std::uint32_t {
  kXShift = 1,
  kXLock = 2,
  kXControl = 4,
  kXMod1 = 8,    // Alt
  kXMod2 = 16,   // Num Lock
  kXMod4 = 64,   // Super
  kXMod5 = 128,  // AltGr (level 3)
};

// A dead key waiting for its second key, kept by the caller from one press to the next.
class DeadKeyState {
 public:
  DeadKeyState();
  ~DeadKeyState();
  DeadKeyState(const DeadKeyState&) = delete;
  DeadKeyState& operator=(const DeadKeyState&) = delete;
  void reset();
  bool pending() const;

 private:
  friend class KeyboardLayout;
  xkb_compose_state* compose_ = nullptr;
};

class KeyboardLayout {
 public:
  // The X server's keyboard; nullptr when there is no X keyboard (Wayland, offscreen).
  static std::unique_ptr<KeyboardLayout> fromX11(xcb_connection_t* connection);
  // A keymap compiled from its layout and variant names ("us", "de", "fr", "us" + "intl").
  // nullptr when xkbcommon does not know them.
  static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout,
                                                   const std::string& variant = "");
  // The keymap xkbcommon builds from its defaults (XKB_DEFAULT_LAYOUT and _VARIANT, else
  // the US layout): the keyboard when the display offers none of its own, so that keys are
  // read the same way everywhere. nullptr only without xkbcommon's data.
  static std::unique_ptr<KeyboardLayout> fromDefaults();
  // The US layout, compiled once (the text of Control and Command shortcuts).
  static KeyboardLayout& us();

  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The key's characters with every modifier of its state applied.
  std::u16string characters(const KeyPress& key);
  // The key's characters with only Shift applied (Control, Alt, AltGr and Caps Lock
  // ignored).
  std::u16string charactersIgnoringModifiers(const KeyPress& key);
  // The key's characters through the dead-key state: empty while a dead key waits, the
  // composed character when the key completes it, the key's own characters otherwise.
  std::u16string translate(const KeyPress& key, DeadKeyState& deadKeys);
  // The first unit of the key's text on the US layout with only Shift applied.
  std::u16string usLayoutText(const KeyPress& key);

  // 1 when Caps Lock is on, 0 when off, -1 when it cannot be read (no X keyboard).
  int capsLockState();
  // The current layout's input-source identifier: one of the fifteen English identifiers
  // for a layout the table knows, else "xkb:<layout>(<variant>)". Empty when unknown.
  std::string inputSourceId();
  // The layout and variant names in use for the current group.
  std::string layoutName();

  // The keyboard type: HALVANE_KEYBOARD_TYPE when set to a number, else 0.
  static int keyboardType();
  // The identifier the table gives a layout and variant ("" when it is not English).
  static std::string englishIdentifier(const std::string& layout, const std::string& variant);

 private:
  struct Impl;
  explicit KeyboardLayout(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::input
