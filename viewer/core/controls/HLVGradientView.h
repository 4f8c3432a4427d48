#pragma once
// A view filled with a two-colour linear gradient: topColor at the bottom edge, bottomColor
// at the top edge (the names follow the upward-growing coordinates the colours were chosen
// in). Assigning a colour takes effect at the next paint.
#include <QColor>
#include <QWidget>

namespace viewer {

class HLVGradientView : public QWidget {
  Q_OBJECT

 public:
  explicit HLVGradientView(QWidget* parent = nullptr);

  QColor topColor() const { return topColor_; }
  void setTopColor(const QColor& color) { topColor_ = color; }
  QColor bottomColor() const { return bottomColor_; }
  void setBottomColor(const QColor& color) { bottomColor_ = color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor topColor_ = Qt::transparent;
  QColor bottomColor_ = Qt::transparent;
};

}  // namespace viewer
