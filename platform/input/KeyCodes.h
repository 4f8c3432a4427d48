#pragma once
// The keyboard's keys as the host expects them: Linux evdev codes turned into the
// virtual key codes of the system the host protocol was made for.
#include <cstdint>
#include <optional>

namespace platform::input {

// The virtual key code of an evdev key, or nothing for a key the table does not know (such
// a key sends nothing: code 0 is the A key).
std::optional<std::uint16_t> macKeyCode(std::uint32_t evdevCode);

// The same from an X key code (QKeyEvent::nativeScanCode, which is evdev + 8).
inline std::optional<std::uint16_t> macKeyCodeForX(std::uint32_t xKeyCode) {
  if (xKeyCode < 8)
    return std::nullopt;
  return macKeyCode(xKeyCode - 8);
}

}  // namespace platform::input
