#pragma once
// The filled, rounded primary button of the panes (save, OK, send, set, enable...), and the
// instant-access button that fills a tab-like shape over its own drawing.
#include <QColor>
#include <QPainterPath>

#include "viewer/core/controls/HLVButton.h"

namespace viewer {

class HLVRoundedButton : public HLVButton {
  Q_OBJECT
  Q_PROPERTY(QColor customTextColor READ customTextColor WRITE setCustomTextColor)

 public:
  static constexpr int kRedTag = 351;
  static constexpr double kCornerRadius = 4.0;

  explicit HLVRoundedButton(QWidget* parent = nullptr);

  // The title colour the scene sets; unset (an invalid colour) leaves the base's white.
  QColor customTextColor() const { return customTextColor_; }
  void setCustomTextColor(const QColor& color) { customTextColor_ = color; }

  // Backgrounds by tag, read anew (the palette follows the appearance).
  QColor restingColor() const;
  QColor hoverColor() const;
  bool isHovered() const { return hovered_; }

  void awakeFromNib() override;
  // Only the rounded button's own colours change under the pointer; the base's per-tag
  // hover effects do not run for it.
  void mouseEntered() override;
  void mouseExited() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyTitleColor();

  QColor customTextColor_;
  bool hovered_ = false;
};

class HLVInstantAccessCustomButton : public HLVButton {
  Q_OBJECT

 public:
  explicit HLVInstantAccessCustomButton(QWidget* parent = nullptr);
  static QColor fillColor() { return QColor(111, 193, 227); }
  // The filled shape for a bounds rectangle: the leading half, a triangular tab into the
  // other half at mid-height and a one-point strip along the bottom edge of that half.
  static QPainterPath tabPath(const QRectF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace viewer
