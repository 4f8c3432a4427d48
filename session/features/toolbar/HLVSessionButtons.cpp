#include "session/features/toolbar/HLVSessionButtons.h"

#include "session/features/toolbar/HLVSessionImages.h"

namespace session {

HLVCustomWHToolBarButton::HLVCustomWHToolBarButton(int tag, QWidget* parent)
    : QToolButton(parent), tag_(tag) {
  setProperty("tag", tag);
  setCheckable(true);
  setButtonImage(*this, imageFor(tag, false, true, {}));
}

std::string HLVCustomWHToolBarButton::imageFor(int tag,
                                               bool on,
                                               bool enabled,
                                               const std::string& current) {
  struct Pair {
    const char* selected;
    const char* plain;
  };
  Pair pair;
  switch (tag) {
    case 0:
      pair = {"cursor-selected", "cursor"};
      break;
    case 1:
      pair = {"pen-selected", "pen"};
      break;
    case 2:
      pair = {"eraser-selected", "eraser"};
      break;
    case 3:
    case 4:
      pair = {"dropdown-selected", "dropdow-arrow"};
      break;
    default:
      return current;
  }
  return on && enabled ? pair.selected : pair.plain;
}

void HLVCustomWHToolBarButton::paintEvent(QPaintEvent* event) {
  const std::string wanted = imageFor(tag_, isChecked(), isEnabled(), buttonImage(*this));
  if (wanted != buttonImage(*this))
    setButtonImage(*this, wanted);
  QToolButton::paintEvent(event);
}

}  // namespace session
