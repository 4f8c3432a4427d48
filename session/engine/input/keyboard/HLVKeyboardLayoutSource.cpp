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
  }
  return s.layout.get();
}

void setKeyboardLayoutForTests(std::unique_ptr<platform::input::KeyboardLayout> layout) {
  Source& s = source();
  s.chosen = true;
  s.layout = std::move(layout);
}

}  // namespace session
