#include "session/engine/state/HLVSessionWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QWindowStateChangeEvent>

#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

namespace {
HLVRect frameOf(const QWidget& w) {
  const QRect r = w.frameGeometry();
  return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}
}  // namespace

HLVSessionWindow::HLVSessionWindow() {
  setObjectName(kIdentifier);
  setWindowTitle(QStringLiteral("HalvaneView"));
  setGeometry(200, 200, 1280, 720);
}

void HLVSessionWindow::setContentWidget(QWidget* content) {
  if (content_ == content) return;
  delete content_.data();
  content_ = content;
  if (!content) return;
  content->setParent(this);
  content->setGeometry(rect());
  content->show();
}

void HLVSessionWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (content_) content_->setGeometry(rect());
}

void HLVSessionWindow::closeEvent(QCloseEvent* event) {
  // The close path ends the process; if it returns (tests), the window stays as it is.
  event->ignore();
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().windowShouldClose();
}

void HLVSessionWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().windowDidMove(frameOf(*this));
}

void HLVSessionWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  auto* change = static_cast<QWindowStateChangeEvent*>(event);
  const bool was = change->oldState() & Qt::WindowFullScreen;
  const bool now = windowState() & Qt::WindowFullScreen;
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  if (!was && now) {
    state.windowWillEnterFullScreen();
    state.windowDidEnterFullScreen();
  } else if (was && !now) {
    state.windowDidExitFullScreen();
  }
}

}  // namespace session
