/*
 * Converts window rectangles between Qt's client coordinates and the stored outer frames, and
 * builds the main session window on top of that. The window stacks its bars above the content and
 * lays them out again when it is resized or a bar is set. Qt events arrive in the event overrides,
 * which turn them into calls on the shared launch state; moves and screen changes carry the stored
 * frame along. A close request is handed over the same way instead of being accepted. The
 * decoration source and the last measured decoration are shared between windows under one mutex.
 */
#include "session/engine/state/HLVSessionWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

namespace {

std::mutex gDecorationMutex;
std::function<QMargins(const QWidget&)> gDecorationSource;
QMargins gLastDecoration;

// Clamping before rounding keeps a wild stored coordinate inside the range of int: 2e9 becomes
// 1000000, while 99.5 simply rounds to 100.
int toInt(double v) {
  return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

using engine::launchState;

}  // namespace

// y of a stored frame counts upwards from the main screen's bottom edge; Qt's counts
// downwards from the desktop's top.
HLVRect HLVWindowFrame::fromClient(const QRect& client,
                                   const QMargins& decoration,
                                   const QRect& mainScreen) {
  // With a 1920x1080 main screen at 0,0, a 1280x720 client area at 200,200 and a 30 pixel title
  // bar, the outer rectangle starts at y 170 and is 750 high, so the stored y is 1080 - (170 +
  // 750) = 160.
  const QRect outer = client.marginsAdded(decoration);
  const double bottom = double(mainScreen.y()) + mainScreen.height();
  return {double(outer.x()), bottom - (double(outer.y()) + outer.height()), double(outer.width()),
          double(outer.height())};
}

QRect HLVWindowFrame::toClient(const HLVRect& frame,
                               const QMargins& decoration,
                               const QRect& mainScreen) {
  // The same flip backwards: stored y 160 and height 750 give an outer y of 1080 - 910 = 170, and
  // removing the 30 pixel title bar leads back to client y 200.
  const double bottom = double(mainScreen.y()) + mainScreen.height();
  const QRect outer(toInt(frame.x), toInt(bottom - (frame.y + frame.height)), toInt(frame.width),
                    toInt(frame.height));
  const QRect client = outer.marginsRemoved(decoration);
  // A frame smaller than its decoration would leave a negative size; it becomes zero here and the
  // corner is kept.
  return QRect(client.topLeft(), client.size().expandedTo(QSize(0, 0)));
}

QRect HLVWindowFrame::mainScreenFrame() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

void HLVWindowFrame::setDecorationSource(std::function<QMargins(const QWidget&)> source) {
  std::lock_guard lock(gDecorationMutex);
  gDecorationSource = std::move(source);
}

QMargins HLVWindowFrame::decorationOf(const QWidget& window) {
  // The lock stays held while the source runs, so a source must not call decorationOf or
  // setDecorationSource itself: it would wait for its own thread.
  std::lock_guard lock(gDecorationMutex);
  if (gDecorationSource)
    return gDecorationSource(window);
  // Qt knows the decoration only once the window system has framed the window; until
  // then the frame equals the client area.
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  if (window.isVisible() && frame != client) {
    gLastDecoration = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                               frame.right() - client.right(), frame.bottom() - client.bottom());
  }
  return gLastDecoration;
}

HLVRect HLVWindowFrame::frameOf(const QWidget& window) {
  return frameOf(window, mainScreenFrame());
}

HLVRect HLVWindowFrame::frameOf(const QWidget& window, const QRect& mainScreen) {
  return fromClient(window.geometry(), decorationOf(window), mainScreen);
}

void HLVWindowFrame::setFrame(QWidget& window, const HLVRect& frame) {
  setFrame(window, frame, mainScreenFrame());
}

void HLVWindowFrame::setFrame(QWidget& window, const HLVRect& frame, const QRect& mainScreen) {
  window.setGeometry(toClient(frame, decorationOf(window), mainScreen));
}

HLVSessionWindow::HLVSessionWindow() {
  setObjectName(kIdentifier);
  setWindowTitle(QStringLiteral("HalvaneView"));
  setGeometry(200, 200, 1280, 720);
}

void HLVSessionWindow::setContentWidget(QWidget* content) {
  // Without this check, setting the current content again would delete the widget and then go on
  // using it.
  if (content_ == content)
    return;
  delete content_.data();
  content_ = content;
  if (!content)
    return;
  content->setParent(this);
  content->show();
  layoutChrome();
}

namespace {
void replaceBar(QPointer<QWidget>& slot, QWidget* bar, QWidget* window) {
  if (slot == bar)
    return;
  delete slot.data();
  slot = bar;
  if (bar) {
    // Qt hides a widget when its parent is set, so show has to come after setParent.
    bar->setParent(window);
    bar->show();
  }
}

int barHeight(const QWidget* bar) {
  // isHidden is false for a shown bar whose window is not on screen yet, so its height already
  // counts; isVisible would give 0 there.
  if (!bar || bar->isHidden())
    return 0;
  return std::max(0, bar->sizeHint().height());
}
}  // namespace

void HLVSessionWindow::setMenuBar(QWidget* bar) {
  replaceBar(menuBar_, bar, this);
  layoutChrome();
}

void HLVSessionWindow::setToolBar(QWidget* bar) {
  replaceBar(toolBar_, bar, this);
  layoutChrome();
}

int HLVSessionWindow::chromeHeight() const {
  return barHeight(menuBar_) + barHeight(toolBar_);
}

void HLVSessionWindow::layoutChrome() {
  // A 24 pixel menu bar and a 40 pixel toolbar in a window 720 high put the content at y 64 with
  // height 656. If the bars need more than the window has, the content gets height 0.
  int top = 0;
  for (QWidget* bar : {menuBar_.data(), toolBar_.data()}) {
    const int height = barHeight(bar);
    if (height > 0) {
      bar->setGeometry(0, top, width(), height);
      top += height;
    }
  }
  if (content_)
    content_->setGeometry(0, top, width(), std::max(0, height() - top));
}

void HLVSessionWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChrome();
}

void HLVSessionWindow::closeEvent(QCloseEvent* event) {
  // The close path ends the process; if it returns (tests), the window stays as it is.
  event->ignore();
  launchState().windowShouldClose();
}

void HLVSessionWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  launchState().windowDidMove(HLVWindowFrame::frameOf(*this));
}

void HLVSessionWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchScreen();
}

// The window's native window exists once it is shown, and may be made anew later.
void HLVSessionWindow::watchScreen() {
  QWindow* handle = windowHandle();
  // The QPointer turns null when the old native window is destroyed, so a new one at the same
  // address is still seen as new.
  if (!handle || handle == watchedWindow_)
    return;
  disconnect(screenConnection_);
  watchedWindow_ = handle;
  screenConnection_ =
      connect(handle, &QWindow::screenChanged, this, [this] { windowDidChangeScreenProfile(); });
}

void HLVSessionWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    if (isActiveWindow()) {
      windowDidBecomeKey();
      windowDidBecomeMain();
    } else {
      windowDidResignKey();
      windowDidResignMain();
    }
    return;
  }
  if (event->type() != QEvent::WindowStateChange)
    return;
  auto* change = static_cast<QWindowStateChangeEvent*>(event);
  // Only a flip of the full-screen bit matters; maximizing or minimizing alone leaves both values
  // equal.
  const bool was = change->oldState() & Qt::WindowFullScreen;
  const bool now = windowState() & Qt::WindowFullScreen;
  auto& state = launchState();
  if (!was && now) {
    // Qt reports the change once, so both steps run back to back here, in the order the launch
    // state's names suggest.
    state.windowWillEnterFullScreen();
    state.windowDidEnterFullScreen();
  } else if (was && !now) {
    state.windowDidExitFullScreen();
  }
}

void HLVSessionWindow::updatePendingKeyModifiers() {
  // The screen view offers it as an invokable method; a plain view has nothing to release.
  QWidget* view = launchState().hlvView();
  if (view && view->metaObject()->indexOfMethod("updatePendingKeyModifiers()") >= 0)
    QMetaObject::invokeMethod(view, "updatePendingKeyModifiers", Qt::DirectConnection);
}

int HLVSessionWindow::viewScreenNumber() const {
  if (QWidget* view = launchState().hlvView()) {
    const QVariant number = view->property("screenNumber");
    if (number.isValid())
      return number.toInt();
  }
  return 1;
}

void HLVSessionWindow::windowDidBecomeKey() {
  updatePendingKeyModifiers();
  launchState().windowDidBecomeKey(viewScreenNumber());
}

void HLVSessionWindow::windowDidBecomeMain() {
  updatePendingKeyModifiers();
}

void HLVSessionWindow::windowDidResignKey() {
  updatePendingKeyModifiers();
}

void HLVSessionWindow::windowDidResignMain() {
  updatePendingKeyModifiers();
}

void HLVSessionWindow::windowDidChangeScreenProfile() {
  launchState().windowDidChangeScreenProfile(HLVWindowFrame::frameOf(*this));
}

}  // namespace session
