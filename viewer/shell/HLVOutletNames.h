#pragma once
// A control's outlet name as its object and accessible name, and words for people, so that
// screen readers and the end-to-end tests find it.
#include <QWidget>

namespace viewer {

template <class W>
W* named(W* widget, const char* name, const char* description) {
  widget->setObjectName(name);
  widget->setAccessibleName(name);
  widget->setAccessibleDescription(description);
  return widget;
}

}  // namespace viewer
