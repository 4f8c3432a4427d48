#pragma once
// A control a person operates carries its outlet name twice: as its object name, for the
// code and the unit tests that look it up, and as its accessible name, the one name that
// screen readers and the end-to-end tests see over the accessibility bus. The description
// says in words what the control is for.
#include <QString>

class QWidget;

namespace platform::ui {

// Gives widget the outlet name as object and accessible name and, unless description is
// empty, description as its accessible description.
void nameOutlet(QWidget* widget, const QString& outlet, const QString& description = {});

// The same, handing the widget back so that it can be named where it is made.
template <class W>
W* named(W* widget, const QString& outlet, const QString& description = {}) {
  nameOutlet(widget, outlet, description);
  return widget;
}

}  // namespace platform::ui
