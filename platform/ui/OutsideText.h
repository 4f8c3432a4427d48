#pragma once
// Text that comes from outside (a host, the broker, the back end, another program) is shown as
// written. A QLabel in its default Qt::AutoText mode and every tool tip render anything that
// looks like markup: "<b>" restyles, "<img src=…>" makes the GUI thread read a local file (a
// named pipe freezes it). These helpers are the one way such text reaches a widget.
#include <QString>

class QLabel;
class QWidget;

namespace platform::ui {

// Shows text in label as plain text, whatever it contains.
void setPlainText(QLabel* label, const QString& text);

// A new label showing text as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A tool tip string that shows text as written: markup characters escaped, line breaks kept.
// For item models and actions, which take the tool tip as a string.
QString plainToolTip(const QString& text);

// Sets widget's tool tip to text as written.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace platform::ui
