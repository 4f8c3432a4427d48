#pragma once
// A text field that keeps its own text colour and, when its text does not fit, shows the
// whole text as a tool tip under the pointer.
#include <QColor>
#include <QLineEdit>

#include "platform/ui/Storyboards.h"

namespace viewer {

class HLVTextField : public QLineEdit, public platform::ui::NibAwakable {
  Q_OBJECT

 public:
  explicit HLVTextField(QWidget* parent = nullptr);

  QColor customTextColor() const { return customTextColor_; }
  // Takes effect at once.
  void setCustomTextColor(const QColor& color);

  bool allowsExpansionToolTips() const { return allowsExpansionToolTips_; }
  void setAllowsExpansionToolTips(bool allows) { allowsExpansionToolTips_ = allows; }
  // Whether the text is wider than the room the field gives it.
  bool isTextTruncated() const;
  // What the pointer's tool tip shows now (rich text with the field's text escaped); empty
  // when the text fits, is hidden, or expansion tool tips are off.
  QString expansionToolTipText() const;

  void awakeFromNib() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyTextColor();

  QColor customTextColor_ = Qt::black;
  bool allowsExpansionToolTips_ = false;
};

}  // namespace viewer
