/*
 * Paints a filled rectangle with an optional border inside it. The setters store wanted values,
 * and paintEvent() copies them into the layer values that it draws from and that the shown getters
 * report. A new background asks for a repaint at once, while a new border width or colour waits
 * for the next one.
 */
#include "viewer/core/controls/HLVBGView.h"

#include <QPainter>
#include <QPainterPath>

namespace viewer {

HLVBGView::HLVBGView(QWidget* parent) : QWidget(parent) {}

void HLVBGView::setBgColor(const QColor& color) {
  bgColor_ = color;
  // Copied here as well as in paintEvent(), so shownBackground() is right before the paint has
  // run.
  layerBackground_ = color;
  update();
}

void HLVBGView::setViewBorderWidth(double width) {
  viewBorderWidth_ = width;
}

void HLVBGView::setViewBorderColor(const QColor& color) {
  viewBorderColor_ = color;
}

void HLVBGView::awakeFromNib() {}

void HLVBGView::paintEvent(QPaintEvent* /*event*/) {
  layerBackground_ = bgColor_;
  layerBorderWidth_ = viewBorderWidth_;
  layerBorderColor_ = viewBorderColor_;

  QPainter painter(this);
  const QRectF bounds = rect();
  painter.fillRect(bounds, layerBackground_);
  // The border lies inside the bounds, over the background.
  const double width = std::min({layerBorderWidth_, bounds.width() / 2, bounds.height() / 2});
  // The width was cut to half the shorter side: 10 on a view 12 wide gives 6, which fills it. A
  // zero or negative width, or a fully transparent colour, draws no border.
  if (width > 0 && layerBorderColor_.alpha() > 0) {
    QPainterPath ring;
    // With this rule the inner rectangle, enclosed twice, stays unfilled and only the ring between
    // the two is painted.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRect(bounds);
    ring.addRect(bounds.adjusted(width, width, -width, -width));
    painter.fillPath(ring, layerBorderColor_);
  }
}

}  // namespace viewer
