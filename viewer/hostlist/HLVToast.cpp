/*
 * Shows a message card over a parent widget and deletes it after five seconds. showToast builds
 * the card, watches the parent's events so that place() can centre it again after a resize, and
 * sets a one-shot timer that passes the deletion to the main queue.
 */
#include "viewer/hostlist/HLVToast.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Outlets.h"

namespace viewer {

HLVToastView::HLVToastView(QWidget* parent) : QWidget(parent) {
  platform::ui::named(this, "HLVToastView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 4, 20, 4);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  // Without text interaction the label lets mouse presses through to mousePressEvent of the card.
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  layout->addWidget(label_);
}

HLVToastView* HLVToastView::showToast(QWidget* view, const std::string& message, bool isError) {
  if (!view)
    return nullptr;
  auto* toast = new HLVToastView(view);
  toast->label_->setText(QString::fromStdString(message));
  toast->setAccessibleDescription(QString::fromStdString(message));
  QPalette palette = toast->label_->palette();
  palette.setColor(QPalette::WindowText, isError ? QColor(Qt::red) : QColor(Qt::black));
  toast->label_->setPalette(palette);
  view->installEventFilter(toast);
  toast->place();
  toast->raise();
  toast->show();
  // The card may be deleted earlier, for instance with its parent; the QPointer is then null and
  // the timer's work does nothing.
  QPointer<HLVToastView> weak(toast);
  platform::dispatch::Clock::shared().schedule(std::chrono::milliseconds(5000), false, [weak] {
    platform::dispatch::MainQueue::shared().async([weak] {
      if (weak)
        delete weak.data();
    });
  });
  return toast;
}

void HLVToastView::place() {
  QWidget* view = parentWidget();
  if (!view)
    return;
  adjustSize();
  // In a 400 by 300 parent, a card of 100 by 24 goes to x 150, y 268.
  move((view->width() - width()) / 2, view->height() - 8 - height());
}

bool HLVToastView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    place();
  return QWidget::eventFilter(watched, event);
}

void HLVToastView::mousePressEvent(QMouseEvent* event) {
  event->accept();  // never reaches the rows beneath
}

void HLVToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(254, 250, 216));
  painter.setPen(QColor(210, 205, 155));
  // A one-pixel outline extends one pixel past the rectangle's right and bottom, hence the smaller
  // rectangle.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace viewer
