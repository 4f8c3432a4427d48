/*
 * Checks the background view and the image view by their properties and by the pixels they paint.
 * The pictures come from grab(), which renders a widget without a window on screen and is itself a
 * paint, so the border tests use it as the moment when new values take hold. The image view gets
 * hand-made enter and leave events, and a filter on its parent counts what gets through.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPixmap>

#include "viewer/core/controls/HLVBGView.h"
#include "viewer/core/controls/HLVImageView.h"

namespace viewer {
namespace {

// Children are rendered too, so sampling a parent shows what a child lets through. x and y are
// image pixels, which match widget coordinates at a device pixel ratio of 1.
QColor sample(QWidget& w, int x, int y) {
  return w.grab().toImage().pixelColor(x, y);
}

TEST(HLVBGViewTest, MadeInCodeShowsNothingUntilItsPropertiesAreSet) {
  QWidget parent;
  parent.resize(60, 60);
  // A colour the view would not paint by itself makes see-through visible. The view covers (10,
  // 10) to (49, 39), so the samples below hit its centre and its top left corner, where a border
  // would show.
  QPalette magenta = parent.palette();
  magenta.setColor(QPalette::Window, QColor(255, 0, 255));
  parent.setPalette(magenta);
  parent.setAutoFillBackground(true);
  auto* view = new HLVBGView(&parent);
  view->setGeometry(10, 10, 40, 30);
  EXPECT_EQ(view->bgColor(), QColor(Qt::transparent));
  EXPECT_EQ(view->viewBorderWidth(), 0.0);
  EXPECT_EQ(view->viewBorderColor(), QColor(Qt::transparent));
  // What is behind shows through, the view's own edge included.
  EXPECT_EQ(sample(parent, 30, 25), QColor(255, 0, 255));
  EXPECT_EQ(sample(parent, 10, 10), QColor(255, 0, 255));
}

TEST(HLVBGViewTest, BackgroundShowsAtOnceAndTheBorderAtTheNextPaint) {
  HLVBGView view;
  view.resize(40, 30);
  view.setBgColor(QColor(10, 200, 30));
  EXPECT_EQ(view.shownBackground(), QColor(10, 200, 30)) << "without waiting for a paint";

  view.setViewBorderWidth(3);
  view.setViewBorderColor(QColor(200, 0, 0));
  EXPECT_EQ(view.shownBorderWidth(), 0.0) << "border values wait for the next paint";
  EXPECT_EQ(view.shownBorderColor(), QColor(Qt::transparent));

  const QImage image = view.grab().toImage();
  EXPECT_EQ(view.shownBorderWidth(), 3.0);
  // A width of 3 covers columns 0 to 2, so (2, 15) is the last border pixel and (3, 15) the first
  // of the background; (39, 29) is the far corner of the 40 x 30 view.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(200, 0, 0));
  EXPECT_EQ(image.pixelColor(2, 15), QColor(200, 0, 0));
  EXPECT_EQ(image.pixelColor(39, 29), QColor(200, 0, 0));
  EXPECT_EQ(image.pixelColor(3, 15), QColor(10, 200, 30)) << "the border lies inside the bounds";
  EXPECT_EQ(image.pixelColor(20, 15), QColor(10, 200, 30));
}

TEST(HLVBGViewTest, LayoutsSetTheValuesByKey) {
  HLVBGView view;
  view.resize(10, 10);
  // setProperty() returns true only for a property declared in the class; a misspelt key would
  // become a dynamic property and return false.
  EXPECT_TRUE(view.setProperty("bgColor", QColor(1, 2, 3)));
  EXPECT_TRUE(view.setProperty("viewBorderWidth", 20.0));
  EXPECT_TRUE(view.setProperty("viewBorderColor", QColor(4, 5, 6)));
  // A border wider than half the view fills it, and nothing breaks.
  EXPECT_EQ(sample(view, 5, 5), QColor(4, 5, 6));
}

// Counts the enter and leave events that reach a view.
class EnterCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      ++count;
    }
    // False lets the event go on to the watched object, so counting changes nothing.
    return false;
  }
};

TEST(HLVImageViewTest, SwallowsEnterAndLeaveWithoutAnyChange) {
  QWidget parent;
  parent.resize(60, 60);
  EnterCounter parentEvents;
  parent.installEventFilter(&parentEvents);
  auto* image = new HLVImageView(&parent);
  QPixmap pixmap(20, 20);
  pixmap.fill(QColor(90, 80, 70));
  image->setPixmap(pixmap);
  image->setGeometry(10, 10, 20, 20);
  image->awakeFromNib();
  const QImage before = image->grab().toImage();

  QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
  // sendEvent() delivers before it returns, so the accepted flag can be read straight away.
  QApplication::sendEvent(image, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(image, &leave);
  EXPECT_TRUE(leave.isAccepted());

  EXPECT_EQ(parentEvents.count, 0);
  EXPECT_EQ(image->grab().toImage(), before);
}

}  // namespace
}  // namespace viewer
