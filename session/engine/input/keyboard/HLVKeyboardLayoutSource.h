#pragma once
// The keyboard layout the session reads keys with: the X server's keyboard, or none (the
// session then sends character 0 for keys whose text it cannot learn). Main thread only.
#include <memory>

#include "platform/input/KeyboardLayout.h"

namespace session {

platform::input::KeyboardLayout* currentKeyboardLayout();
// Tests: use this layout (nullptr: no X keyboard) until the next call.
void setKeyboardLayoutForTests(std::unique_ptr<platform::input::KeyboardLayout> layout);

}  // namespace session
