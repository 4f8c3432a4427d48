#include "platform/ui/OutsideText.h"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace platform::ui {

void setPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainText(label, text);
  return label;
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty())
    return {};
  // Tool tips have no plain mode of their own: they render whatever Qt::mightBeRichText
  // accepts. Escaped text in a paragraph is rich text with no markup left in it, so nothing
  // is styled or fetched, and line breaks stay where they were.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  widget->setToolTip(plainToolTip(text));
}

}  // namespace platform::ui
