#include "viewer/core/controls/HLVViewExtensions.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/MainQueue.h"

namespace viewer {

namespace {

// Keeps a view at its receiver's rectangle inset by the paddings, as four edge constraints
// would. Lives as a child of the view, so it goes with it.
class EdgePin : public QObject {
 public:
  static constexpr const char* kName = "halvaneEdgePin";

  EdgePin(QWidget* receiver, QWidget* view, double horizontal, double vertical)
      : QObject(view),
        receiver_(receiver),
        view_(view),
        horizontal_(horizontal),
        vertical_(vertical) {
    setObjectName(QLatin1String(kName));
    receiver->installEventFilter(this);
    apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == receiver_ && event->type() == QEvent::Resize)
      apply();
    return false;
  }

 private:
  void apply() {
    if (!receiver_ || !view_ || view_->parentWidget() != receiver_)
      return;
    const int h = static_cast<int>(std::lround(horizontal_));
    const int v = static_cast<int>(std::lround(vertical_));
    const QSize size = receiver_->size();
    view_->setGeometry(h, v, std::max(0, size.width() - 2 * h), std::max(0, size.height() - 2 * v));
  }

  QPointer<QWidget> receiver_;
  QPointer<QWidget> view_;
  double horizontal_, vertical_;
};

}  // namespace

void addSubView(QWidget* receiver,
                QWidget* view,
                double horizontalPadding,
                double verticalPadding) {
  QPointer<QWidget> r(receiver), v(view);
  platform::dispatch::MainQueue::shared().async([r, v, horizontalPadding, verticalPadding] {
    if (!r || !v)
      return;
    // A view pinned before keeps only its newest pin.
    for (QObject* old :
         v->findChildren<QObject*>(QLatin1String(EdgePin::kName), Qt::FindDirectChildrenOnly))
      delete old;
    v->setParent(r);
    new EdgePin(r, v, horizontalPadding, verticalPadding);
    v->show();
  });
}

void addChildVC(QWidget* controller, QWidget* viewcontroller, QWidget* containerView) {
  QPointer<QWidget> c(controller), child(viewcontroller), container(containerView);
  platform::dispatch::MainQueue::shared().async([c, child, container] {
    if (!c || !child)
      return;
    // The child belongs to the controller until the container takes its view.
    child->setParent(c);
    addSubView(container, child, 0, 0);
  });
}

}  // namespace viewer
