#pragma once
// The frame behind the one-time ID and key fields: the left half filled in the suite's
// blue, ending in an arrow that points into the right half, over a 1-point line along the
// bottom edge. Drawing only.
#include <QPainterPath>
#include <QWidget>

namespace viewer {

class HLVInstantAccessFieldView : public QWidget {
 public:
  explicit HLVInstantAccessFieldView(QWidget* parent = nullptr);
  // The outline for bounds given with y growing upwards, as the shape is defined.
  static QPainterPath framePath(const QRectF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace viewer
