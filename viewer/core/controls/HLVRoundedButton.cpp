/*
 * Gives the rounded button its colours by tag and pointer state, and draws the instant-access
 * button's tab shape. Entering and leaving set a hover flag and the layer colour; each paint sets
 * radius, background and title colour again from that flag and the palette before the base class
 * draws.
 */
#include "viewer/core/controls/HLVRoundedButton.h"

#include <QPainter>
#include <QPainterPath>

#include "viewer/core/controls/HLVColors.h"

namespace viewer {

// ---- HLVRoundedButton

HLVRoundedButton::HLVRoundedButton(QWidget* parent) : HLVButton(parent) {}

QColor HLVRoundedButton::restingColor() const {
  return tag() == kRedTag ? QColor(214, 43, 49) : HLVColors::suiteButtonColor();
}

QColor HLVRoundedButton::hoverColor() const {
  return tag() == kRedTag ? QColor(220, 50, 56) : HLVColors::suiteButtonHovercolor();
}

void HLVRoundedButton::applyTitleColor() {
  setTitleColor(customTextColor_.isValid() ? std::optional<QColor>(customTextColor_)
                                           : std::nullopt);
}

void HLVRoundedButton::awakeFromNib() {
  HLVButton::awakeFromNib();
  setLayerCornerRadius(kCornerRadius);
  setLayerBackgroundColor(restingColor());
  applyTitleColor();
}

void HLVRoundedButton::mouseEntered() {
  if (!isEnabled()) {
    return;
  }
  hovered_ = true;
  setLayerBackgroundColor(hoverColor());
}

// Unlike entry, this does not check isEnabled(): a button disabled under the pointer would
// otherwise keep its hover colour.
void HLVRoundedButton::mouseExited() {
  hovered_ = false;
  setLayerBackgroundColor(restingColor());
}

void HLVRoundedButton::paintEvent(QPaintEvent* event) {
  // A press or any other repaint keeps the hover colour while the pointer is over the
  // button; the colours are read anew so that an appearance switch shows at once.
  setLayerCornerRadius(kCornerRadius);
  setLayerBackgroundColor(hovered_ ? hoverColor() : restingColor());
  applyTitleColor();
  HLVButton::paintEvent(event);
}

// ---- HLVInstantAccessCustomButton

HLVInstantAccessCustomButton::HLVInstantAccessCustomButton(QWidget* parent) : HLVButton(parent) {}

// k is both the tab's depth and half its height. For 100 by 50 at the origin, k = 8.5: the tip is
// at (58.5, 25), the tab spans y = 16.5 to 33.5, and the strip y = 49 to 50.
QPainterPath HLVInstantAccessCustomButton::tabPath(const QRectF& bounds) {
  const double x = bounds.x();
  const double y = bounds.y();
  const double w = bounds.width();
  const double h = bounds.height();
  const double k = 0.17 * (y + h);
  QPainterPath path;
  path.moveTo(x, y);
  path.lineTo(w / 2, y);
  path.lineTo(x + w / 2, y + h / 2 - k);
  path.lineTo(x + w / 2 + k, y + h / 2);
  path.lineTo(x + w / 2, y + h / 2 + k);
  path.lineTo(x + w / 2, y + h - 1);
  path.lineTo(x + w, y + h - 1);
  path.lineTo(x + w, y + h);
  path.lineTo(x, y + h);
  path.closeSubpath();
  return path;
}

void HLVInstantAccessCustomButton::paintEvent(QPaintEvent* event) {
  // The base draws first, so the shape covers whatever lies beneath it.
  HLVButton::paintEvent(event);
  QPainter painter(this);
  painter.fillPath(tabPath(QRectF(rect())), fillColor());
}

}  // namespace viewer
