// The screen view: creation, the picture, and the pointer (buttons, movement, wheel,
// entering and leaving). Drag-and-drop is in HLVVView_dragAndDrop.cpp.
#include "session/engine/input/HLVVView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/UserDefaults.h"
#include "platform/ui/Outlets.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

namespace {

QPointer<HLVVView>& lastView() {
  static QPointer<HLVVView> view;
  return view;
}

using engine::launchState;

HLVConnectionManagerLink* manager() {
  return launchState().connectionManagerRef();
}

bool splitScreenEnabled() {
  const HLVConnectionManagerLink* m = manager();
  return m && m->isSplitScreenEnabled();
}

// The pointer's distance from the enclosing view's right edge and from this view's bottom
// edge under which a wheel event also scrolls the enclosing scroll view.
constexpr double kScrollForwardMargin = 30;

// One notch of a wheel, in Qt's eighths of a degree.
constexpr int kWheelStep = 120;

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared drag state

HLVPointerState& HLVPointerState::shared() {
  static HLVPointerState state;
  return state;
}

void HLVPointerState::reset() {
  std::lock_guard lock(mutex_);
  isDragEventHolding_ = false;
  isMultipleDragEventOff_ = false;
  cursorLastPostion_ = {};
  dragTakenBy_ = nullptr;
  dragTakeoverPressed_ = false;
}

HLVVView* HLVPointerState::dragTakenBy() const {
  return dragTakenBy_.data();
}

bool HLVPointerState::dragTakeoverPressed() const {
  return dragTakenBy_ && dragTakeoverPressed_;
}

void HLVPointerState::setDragTakenBy(HLVVView* view, bool pressed) {
  dragTakenBy_ = view;
  dragTakeoverPressed_ = view && pressed;
}

bool HLVPointerState::isDragEventHolding() const {
  std::lock_guard lock(mutex_);
  return isDragEventHolding_;
}
void HLVPointerState::setIsDragEventHolding(bool v) {
  std::lock_guard lock(mutex_);
  isDragEventHolding_ = v;
}
bool HLVPointerState::isMultipleDragEventOff() const {
  std::lock_guard lock(mutex_);
  return isMultipleDragEventOff_;
}
void HLVPointerState::setIsMultipleDragEventOff(bool v) {
  std::lock_guard lock(mutex_);
  isMultipleDragEventOff_ = v;
}
HLVPoint HLVPointerState::cursorLastPostion() const {
  std::lock_guard lock(mutex_);
  return cursorLastPostion_;
}
void HLVPointerState::setCursorLastPostion(HLVPoint p) {
  std::lock_guard lock(mutex_);
  cursorLastPostion_ = p;
}

// ---------------------------------------------------------------------------------------
// Creation

void HLVVView::installScreenViews() {
  auto& state = launchState();
  if (!state.hlvView()) {
    auto* view = new HLVVView;
    view->setObjectName(QStringLiteral("hlvView"));
    state.setHlvView(view);
  }
  HLVDualWindowVC::setContentViewFactory(
      [](QSize size) -> QWidget* { return new HLVVView(QRect(QPoint(0, 0), size)); });
}

HLVVView::HLVVView(QRect frame, QWidget* parent)
    : QWidget(parent),
      dragQueue_(std::make_unique<platform::dispatch::SerialQueue>("com.halvane.dragAndDrop")) {
  if (frame.isValid())
    setGeometry(frame);
  platform::ui::named(this, "hlvView", QStringLiteral("The remote computer's screen"));
  setFocusPolicy(Qt::StrongFocus);
  // Movement without a button pressed, and entering and leaving, arrive as they happen.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover, false);
  lastView() = this;
  setAcceptDrops(true);
  baseOrigin_ = {0, 0};
  exited_ = false;
  dragged_ = false;
  setScreenNumber(1);
}

HLVVView::~HLVVView() {
  // The drag-and-drop tails hold no pointer to the view; let them finish before the
  // queue goes.
  dragQueue_.reset();
}

HLVVView* HLVVView::hlvvViewObject() {
  return lastView().data();
}

void HLVVView::setScreenNumber(int number) {
  screenNumber_ = number;
  setProperty("screenNumber", number);
}

void HLVVView::displayVideoImage(QImage image) {
  picture_ = std::move(image);
  update();
}

void HLVVView::paintEvent(QPaintEvent*) {
  if (picture_.isNull())
    return;
  QPainter painter(this);
  painter.drawImage(rect(), picture_);
}

// ---------------------------------------------------------------------------------------
// Pointer mapping

HLVPoint HLVVView::hostPointFor(QPointF pos) const {
  const double bw = width();
  const double bh = height();
  if (bw <= 0 || bh <= 0)
    return baseOrigin_;
  const double vx = pos.x();
  const double vy = bh - pos.y();  // from the bottom edge
  const double w = originalSize_.width();
  const double h = originalSize_.height();
  return {w * (vx / bw) + baseOrigin_.x, h - h * (vy / bh) + baseOrigin_.y};
}

void HLVVView::queueMouseDownEventFromEvent(QPointF pos, std::int32_t buttonNumber, bool endsDrag) {
  const double fw = width();
  const double fh = height();
  const double wx = pos.x();
  const double wy = fh - pos.y();
  auto& state = launchState();
  if (!dragged_ && (wx < -1 || wx > fw || wy < -1 || wy > fh)) {
    state.setIsMouseIsInside(false);
    return;
  }
  state.setIsMouseIsInside(true);
  if (exited_ && splitScreenEnabled()) {
    HLVPointerState::shared().setCursorLastPostion({wx, wy});
    // The host holds the button until it hears the release.
    if (!endsDrag)
      return;
  }
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::make_unique<HLVIOEvent>(
      buttonNumber, hostPointFor(pos), HLVConnectedHost::sharedHLVConnectedHost().socketReader()));
}

// ---------------------------------------------------------------------------------------
// Buttons, movement, wheel

void HLVVView::mouseDown(QPointF pos) {
  launchState().setInactivityTimeCounter(0);
  queueMouseDownEventFromEvent(pos, 1);
  // A drag-out offer of the host is over once the user presses here.
  platform::store::UserDefaults::standard().removeObject("DragFilePath");
}

void HLVVView::mouseUp(QPointF pos) {
  auto& shared = HLVPointerState::shared();
  shared.setIsDragEventHolding(false);
  if (exited_ && dragged_)
    intiateDragAndDrop();
  queueMouseDownEventFromEvent(pos, 0, dragged_);
  exited_ = false;
  dragged_ = false;
}

void HLVVView::rightMouseDown(QPointF pos) {
  exited_ = false;
  dragged_ = false;
  queueMouseDownEventFromEvent(pos, 4);
}

void HLVVView::rightMouseUp(QPointF pos) {
  exited_ = false;
  dragged_ = false;
  queueMouseDownEventFromEvent(pos, 0);
}

void HLVVView::otherMouseDown(QPointF pos, int buttonNumber) {
  if (buttonNumber != 2)
    return;
  exited_ = false;
  dragged_ = false;
  queueMouseDownEventFromEvent(pos, 2);
}

void HLVVView::otherMouseUp(QPointF pos, int buttonNumber) {
  if (buttonNumber != 2)
    return;
  exited_ = false;
  dragged_ = false;
  queueMouseDownEventFromEvent(pos, 0);
}

void HLVVView::mouseDragged(QPointF pos) {
  if (exited_) {
    dragged_ = true;
    if (HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion() == 8)
      queueMouseDownEventFromEvent(pos, 1);
  } else {
    dragged_ = false;
    queueMouseDownEventFromEvent(pos, 1);
  }
  HLVPointerState::shared().setIsDragEventHolding(true);
}

void HLVVView::mouseMoved(QPointF pos) {
  // A cursor image that came while the pointer was elsewhere is shown now.
  if (const auto loop = HLVMessageLoop::shared()) {
    if (auto cursor = loop->takePendingCursor())
      setCursor(*cursor);
  }
  launchState().setInactivityTimeCounter(0);
  queueMouseDownEventFromEvent(pos, 0);
}

int HLVVView::scrollWheel(QPointF pos, double deltaY) {
  if (deltaY == 0)
    return 0;  // sideways scrolling has no message
  queueMouseDownEventFromEvent(pos, deltaY > 0 ? 8 : 16);
  return scrollForwards(pos);
}

int HLVVView::scrollForwards(QPointF pos) const {
  int forwards = 0;
  const double vx = pos.x();
  const double vy = height() - pos.y();
  const QWidget* enclosing = parentWidget();
  if (enclosing && vx > enclosing->width() - kScrollForwardMargin)
    ++forwards;
  if (vy < kScrollForwardMargin)
    ++forwards;
  return forwards;
}

void HLVVView::mouseEntered() {
  exited_ = false;
  dragged_ = false;
  auto& shared = HLVPointerState::shared();
  HLVConnectionManagerLink* m = manager();
  if (!m || !m->isSplitScreenEnabled() || !shared.isDragEventHolding() ||
      screenNumber_ == m->currentMonitor())
    return;
  // A drag carried in from another monitor's window goes on here as a new press.
  if (QWidget* w = window())
    w->activateWindow();
  const HLVPoint last = shared.cursorLastPostion();
  takeoverOffset_ = QPointF(last.x > 10 ? 10 : -10, last.y > 10 ? -70 : 70);
  shared.setDragTakenBy(this, false);
  postSyntheticMouseDown();
  shared.setIsMultipleDragEventOff(true);
}

void HLVVView::postSyntheticMouseDown() {
  QPointer<HLVVView> self(this);
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    const auto& shared = HLVPointerState::shared();
    // The drag may have ended, or gone on elsewhere, before the press came.
    if (shared.dragTakenBy() != self.data() || shared.dragTakeoverPressed() ||
        !shared.isDragEventHolding())
      return;
    self->takeOverDrag();
  });
}

void HLVVView::takeOverDrag() {
  // Pressed in this view only; nothing is injected into the display server.
  const QPointF local = mapFromGlobal(QPointF(QCursor::pos()) + takeoverOffset_);
  pointerInside_ = true;
  mouseDown(local);
  HLVPointerState::shared().setDragTakenBy(this, true);
}

HLVVView* HLVVView::dragReceiver() const {
  const auto& shared = HLVPointerState::shared();
  HLVVView* to = shared.dragTakenBy();
  return to != this && shared.dragTakeoverPressed() ? to : nullptr;
}

void HLVVView::mouseExited() {
  exited_ = true;
  dragged_ = false;
  if (splitScreenEnabled())
    HLVPointerState::shared().setIsMultipleDragEventOff(false);
}

// ---------------------------------------------------------------------------------------
// Qt events

namespace {

int buttonNumber(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return 0;
    case Qt::RightButton:
      return 1;
    case Qt::MiddleButton:
      return 2;
    case Qt::BackButton:
      return 3;
    case Qt::ForwardButton:
      return 4;
    default:
      return 5;
  }
}

}  // namespace

void HLVVView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPointF pos = event->position();
  // A press is itself the news of where the pointer is; it does not count as entering.
  pointerInside_ = rect().contains(pos.toPoint());
  switch (event->button()) {
    case Qt::LeftButton:
      mouseDown(pos);
      break;
    case Qt::RightButton:
      rightMouseDown(pos);
      break;
    default:
      otherMouseDown(pos, buttonNumber(event->button()));
      break;
  }
}

void HLVVView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPointF pos = event->position();
  switch (event->button()) {
    case Qt::LeftButton: {
      auto& shared = HLVPointerState::shared();
      HLVVView* to = shared.dragTakenBy();
      if (!to || to == this) {
        shared.setDragTakenBy(nullptr, false);
        mouseUp(pos);
        break;
      }
      // Another monitor's window took the drag over: the release is its to send. One
      // whose press has not gone out yet is called off, and the drag ends here.
      const bool pressedThere = shared.dragTakeoverPressed();
      shared.setDragTakenBy(nullptr, false);
      shared.setIsMultipleDragEventOff(false);
      if (pressedThere) {
        shared.setIsDragEventHolding(false);
        exited_ = false;
        dragged_ = false;
        to->mouseUp(to->mapFromGlobal(event->globalPosition()));
      } else {
        mouseUp(pos);
      }
      break;
    }
    case Qt::RightButton:
      rightMouseUp(pos);
      break;
    default:
      otherMouseUp(pos, buttonNumber(event->button()));
      break;
  }
}

void HLVVView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPointF pos = event->position();
  if (event->buttons() & Qt::LeftButton) {
    HLVVView* view = this;
    QPointF at = pos;
    if (HLVVView* to = dragReceiver()) {
      view = to;
      at = to->mapFromGlobal(event->globalPosition());
    }
    // While a button is held Qt keeps sending this view the movement, also outside it,
    // but not always a leave event: crossing the edge counts as leaving and entering.
    view->pointerCrossed(view->rect().contains(at.toPoint()));
    view->mouseDragged(at);
  } else if (event->buttons() == Qt::NoButton) {
    mouseMoved(pos);
  }
}

void HLVVView::wheelEvent(QWheelEvent* event) {
  event->accept();
  int delta = event->angleDelta().y();
  if (delta == 0)
    delta = event->pixelDelta().y();
  if (delta == 0)
    return;  // sideways scrolling has no message
  // The host scrolls one notch per message. Fine-grained wheels and touchpads report
  // parts of a notch: they add up, and what is left over waits for the next event.
  wheelRemainder_ += delta;
  int forwards = scrollForwards(event->position());
  while (wheelRemainder_ >= kWheelStep || wheelRemainder_ <= -kWheelStep) {
    const int step = wheelRemainder_ > 0 ? kWheelStep : -kWheelStep;
    forwards = scrollWheel(event->position(), step);
    wheelRemainder_ -= step;
  }
  auto* scroll =
      parentWidget() ? qobject_cast<QAbstractScrollArea*>(parentWidget()->parentWidget()) : nullptr;
  if (!scroll || scroll->viewport() != parentWidget())
    return;
  for (int i = 0; i < forwards; ++i) {
    QWheelEvent copy(event->position(), event->globalPosition(), event->pixelDelta(),
                     event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                     event->inverted(), event->source());
    QCoreApplication::sendEvent(scroll->viewport(), &copy);
  }
}

void HLVVView::pointerCrossed(bool inside) {
  // Each crossing counts once, whether Qt reports it or the movement shows it first.
  if (inside == pointerInside_)
    return;
  pointerInside_ = inside;
  if (inside)
    mouseEntered();
  else
    mouseExited();
}

void HLVVView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  pointerCrossed(true);
}

void HLVVView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointerCrossed(false);
}

}  // namespace session
