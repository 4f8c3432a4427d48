/*
 * Turns pointer events on the viewport into row calls on a delegate. The handlers share
 * lastTrackedRow_, which is -1 when no row is tracked. Moving, leaving, scrolling and asking for a
 * menu report the old row's exit before replacing it, while a left press replaces it without an
 * exit. The delegate is looked up again for the calls, so tracking goes on when nobody listens.
 */
#include "viewer/core/controls/HLVMouseEventsTableView.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

namespace viewer {

HLVMouseEventsTableView::HLVMouseEventsTableView(QWidget* parent) : QTableView(parent) {
  // Pointer movements arrive without a pressed button too.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
}

void HLVMouseEventsTableView::setDelegate(QObject* delegate) {
  delegate_ = delegate;
}

HLVMouseEventsTableViewDelegate* HLVMouseEventsTableView::mouseDelegate() const {
  // The interface is not a QObject, so this casts across; a missing or unrelated object gives
  // null.
  return dynamic_cast<HLVMouseEventsTableViewDelegate*>(delegate_.data());
}

int HLVMouseEventsTableView::rowUnder(const QPointF& viewportPos) const {
  const QPoint p = viewportPos.toPoint();
  // rowAt() looks at y alone, so a point beyond the sides would still find a row.
  if (!viewport()->rect().contains(p))
    return -1;
  return rowAt(p.y());
}

void HLVMouseEventsTableView::reportExitOfTrackedRow() {
  if (lastTrackedRow_ == -1)
    return;
  if (auto* d = mouseDelegate())
    d->tableViewMouseExitRow(this, lastTrackedRow_);
}

void HLVMouseEventsTableView::pointerLeft() {
  reportExitOfTrackedRow();
  lastTrackedRow_ = -1;
  viewport()->update();
}

bool HLVMouseEventsTableView::viewportEvent(QEvent* event) {
  const bool handled = QTableView::viewportEvent(event);
  if (event->type() == QEvent::Enter) {
    viewport()->update();
    // An entry reported while the pointer is already beyond the sides is a departure.
    const auto* enter = static_cast<QEnterEvent*>(event);
    const qreal x = enter->position().x();
    if (x < 0 || x > viewport()->width())
      pointerLeft();
  } else if (event->type() == QEvent::Leave) {
    pointerLeft();
  }
  return handled;
}

void HLVMouseEventsTableView::mouseMoveEvent(QMouseEvent* event) {
  QTableView::mouseMoveEvent(event);
  const int row = rowUnder(event->position());
  // Covers -1 as well: moving about in empty space reports nothing.
  if (row == lastTrackedRow_)
    return;
  reportExitOfTrackedRow();
  if (row == -1) {
    lastTrackedRow_ = -1;
    return;
  }
  if (auto* d = mouseDelegate())
    d->tableViewMouseEnterRow(this, row);
  // Stored after the call, so a delegate that asks for lastTrackedRow() during an enter still sees
  // the previous value.
  lastTrackedRow_ = row;
}

void HLVMouseEventsTableView::mousePressEvent(QMouseEvent* event) {
  // A secondary click asks for the context menu, which comes as its own event.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
  const int row = rowUnder(event->position());
  if (auto* d = mouseDelegate())
    d->tableViewMouseDown(this, row);
  lastTrackedRow_ = row;
}

void HLVMouseEventsTableView::wheelEvent(QWheelEvent* event) {
  QTableView::wheelEvent(event);
  // Scrolling can move rows under a still pointer, so the row is dropped and the next move reports
  // afresh.
  reportExitOfTrackedRow();
  lastTrackedRow_ = -1;
}

void HLVMouseEventsTableView::keyPressEvent(QKeyEvent* event) {
  event->accept();
}

void HLVMouseEventsTableView::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
}

void HLVMouseEventsTableView::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  const int row = rowUnder(event->pos());
  // Reported even when the row is unchanged: a request on tracked row 4 gives exit 4, enter 4,
  // then the menu call.
  reportExitOfTrackedRow();
  if (row == -1) {
    lastTrackedRow_ = -1;
    return;
  }
  auto* d = mouseDelegate();
  if (d)
    d->tableViewMouseEnterRow(this, row);
  lastTrackedRow_ = row;
  // The call above may have dropped the delegate.
  d = mouseDelegate();
  QMenu* menu = d ? d->tableViewMenuFor(this, row, event) : nullptr;
  if (!menu)
    return;
  QPointer<HLVMouseEventsTableView> self(this);
  // The single-shot connection ends with the first hide, so a menu handed out again does not
  // collect connections.
  connect(
      menu, &QMenu::aboutToHide, this,
      [self] {
        if (self)
          self->didCloseMenu();
      },
      Qt::SingleShotConnection);
  menu->popup(event->globalPos());
}

void HLVMouseEventsTableView::didCloseMenu() {
  reportExitOfTrackedRow();
  lastTrackedRow_ = -1;
}

}  // namespace viewer
