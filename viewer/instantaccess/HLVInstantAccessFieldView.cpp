/*
 * Paints the frame as one filled outline: framePath builds it from the bounds alone, and
 * paintEvent flips the painter so that the outline's first edge lands at the bottom.
 */
#include "viewer/instantaccess/HLVInstantAccessFieldView.h"

#include <QPainter>

#include "viewer/core/controls/HLVColors.h"

namespace viewer {

HLVInstantAccessFieldView::HLVInstantAccessFieldView(QWidget* parent) : QWidget(parent) {}

QPainterPath HLVInstantAccessFieldView::framePath(const QRectF& b) {
  const qreal x = b.x(), y = b.y(), w = b.width(), h = b.height();
  // k is both the arrow's depth and half its base: bounds 0, 0, 200, 40 give 6.8, so the tip lies
  // at x 106.8, y 20.
  const qreal k = 0.17 * (y + h);
  QPainterPath path;
  path.moveTo(x, y);
  path.lineTo(x + w, y);
  path.lineTo(x + w, y + 1);
  path.lineTo(x + w / 2, y + 1);
  path.lineTo(x + w / 2, y + h / 2 - k);
  path.lineTo(x + w / 2 + k, y + h / 2);
  path.lineTo(x + w / 2, y + h / 2 + k);
  path.lineTo(x + w / 2, y + h);
  path.lineTo(x, y + h);
  return path;
}

void HLVInstantAccessFieldView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The one place where the upward-growing shape meets Qt's downward coordinates.
  painter.translate(0, height());
  painter.scale(1, -1);
  painter.fillPath(framePath(QRectF(0, 0, width(), height())), HLVColors::suiteButtonColor());
}

}  // namespace viewer
