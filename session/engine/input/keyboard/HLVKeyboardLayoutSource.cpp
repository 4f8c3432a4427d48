#include "session/engine/input/keyboard/HLVKeyboardLayoutSource.h"

#include <QGuiApplication>

namespace session {

namespace {

struct Source {
  bool chosen = false;
  std::unique_ptr<platform::input::KeyboardLayout> layout;
};

Source& source() {
  static Source s;
  return s;
}

}  // namespace

platform::input::KeyboardLayout* currentKeyboardLayout() {
  Source& s = source();
  if (!s.chosen) {
    s.chosen = true;
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
      s.layout = platform::input::KeyboardLayout::fromX11(x11->connection());
    }
    // Without an X keymap (Wayland, or an X server without one) keys still need their
    // characters: a keymap of xkbcommon's defaults reads them the same way.
    if (!s.layout)
      s.layout = platform::input::KeyboardLayout::fromDefaults();
  }
  return s.layout.get();
}

void setKeyboardLayoutForTests(std::unique_ptr<platform::input::KeyboardLayout> layout) {
  Source& s = source();
  s.chosen = layout != nullptr;
  s.layout = std::move(layout);
}

}  // namespace session
