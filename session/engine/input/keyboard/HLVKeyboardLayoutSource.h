#pragma once
// The keyboard layout the session reads keys with: the X server's keyboard, else a keymap
// of xkbcommon's defaults; none only when neither can be made. Main thread only.
#include <memory>

#include "platform/input/KeyboardLayout.h"

namespace session {

platform::input::KeyboardLayout* currentKeyboardLayout();
// Tests: use this layout until the next call; nullptr chooses afresh as the program does.
void setKeyboardLayoutForTests(std::unique_ptr<platform::input::KeyboardLayout> layout);

}  // namespace session
