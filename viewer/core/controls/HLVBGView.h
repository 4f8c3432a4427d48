#pragma once
// A plain view painted in one background colour with an optional border. The background
// shows as soon as it is set; the border values are taken at the next paint, so a layout
// can set width and colour in any order without an intermediate look.
#include <QColor>
#include <QWidget>

#include "platform/ui/Storyboards.h"

namespace viewer {

class HLVBGView : public QWidget, public platform::ui::NibAwakable {
  Q_OBJECT
  Q_PROPERTY(QColor bgColor READ bgColor WRITE setBgColor)
  Q_PROPERTY(double viewBorderWidth READ viewBorderWidth WRITE setViewBorderWidth)
  Q_PROPERTY(QColor viewBorderColor READ viewBorderColor WRITE setViewBorderColor)

 public:
  explicit HLVBGView(QWidget* parent = nullptr);

  QColor bgColor() const { return bgColor_; }
  void setBgColor(const QColor& color);
  double viewBorderWidth() const { return viewBorderWidth_; }
  void setViewBorderWidth(double width);
  QColor viewBorderColor() const { return viewBorderColor_; }
  void setViewBorderColor(const QColor& color);

  // Called by the building code once the properties of the layout are set.
  void awakeFromNib() override;

  // What is on screen: the background and border as of the latest paint (the background
  // also as of its latest setting).
  QColor shownBackground() const { return layerBackground_; }
  double shownBorderWidth() const { return layerBorderWidth_; }
  QColor shownBorderColor() const { return layerBorderColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor bgColor_ = Qt::transparent;
  double viewBorderWidth_ = 0.0;
  QColor viewBorderColor_ = Qt::transparent;
  QColor layerBackground_ = Qt::transparent;
  double layerBorderWidth_ = 0.0;
  QColor layerBorderColor_ = Qt::transparent;
};

}  // namespace viewer
