#include "viewer/core/controls/HLVTextField.h"

#include <QHelpEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QToolTip>

namespace viewer {

HLVTextField::HLVTextField(QWidget* parent) : QLineEdit(parent) {
  applyTextColor();
}

void HLVTextField::setCustomTextColor(const QColor& color) {
  customTextColor_ = color;
  applyTextColor();
}

void HLVTextField::applyTextColor() {
  QPalette p = palette();
  if (p.color(QPalette::Text) == customTextColor_)
    return;
  p.setColor(QPalette::Text, customTextColor_);
  setPalette(p);
}

void HLVTextField::awakeFromNib() {
  applyTextColor();
  allowsExpansionToolTips_ = true;
}

void HLVTextField::paintEvent(QPaintEvent* event) {
  // A palette change from outside (appearance switch) must not take the colour away.
  applyTextColor();
  QLineEdit::paintEvent(event);
}

bool HLVTextField::isTextTruncated() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QString shown = displayText();
  // The line edit keeps a small margin on each side of the text.
  return fontMetrics().horizontalAdvance(shown) + 4 > room.width();
}

QString HLVTextField::expansionToolTipText() const {
  if (!allowsExpansionToolTips_ || echoMode() != QLineEdit::Normal || !isTextTruncated())
    return {};
  // Escaped, so a name that looks like markup is shown as written.
  return Qt::convertFromPlainText(text(), Qt::WhiteSpaceNormal);
}

bool HLVTextField::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && allowsExpansionToolTips_ && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = expansionToolTipText();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this, rect());
    return true;
  }
  return QLineEdit::event(event);
}

}  // namespace viewer
