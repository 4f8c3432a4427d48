/*
 * Paints a vertical gradient from the bottom edge to the top in paintEvent(), and leaves the area
 * untouched while either colour is invalid.
 */
#include "viewer/core/controls/HLVGradientView.h"

#include <QLinearGradient>
#include <QPainter>

namespace viewer {

HLVGradientView::HLVGradientView(QWidget* parent) : QWidget(parent) {}

void HLVGradientView::paintEvent(QPaintEvent*) {
  if (!topColor_.isValid() || !bottomColor_.isValid())
    return;
  QPainter painter(this);
  QLinearGradient gradient(QPointF(0, height()), QPointF(0, 0));
  gradient.setColorAt(0, topColor_);
  gradient.setColorAt(1, bottomColor_);
  painter.fillRect(rect(), gradient);
}

}  // namespace viewer
