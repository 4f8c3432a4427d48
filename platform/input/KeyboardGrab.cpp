#include "platform/input/KeyboardGrab.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>

namespace platform::input {

bool KeyboardGrab::isSessionWindow(const QWidget* window) {
  if (!window)
    return false;
  const QString name = window->objectName();
  return name == QLatin1String("MainViewerWindow") || name == QLatin1String("MainDualViewerWindow");
}

bool KeyboardGrab::isSessionWindowActive() {
  return isSessionWindow(QApplication::activeWindow());
}

KeyboardGrab::KeyboardGrab(QWidget* target, Callbacks callbacks)
    : QObject(target), target_(target), callbacks_(std::move(callbacks)) {
  if (qApp)
    qApp->installEventFilter(this);
  if (target_ && target_->window() && target_->window()->isActiveWindow() &&
      isSessionWindow(target_->window())) {
    take();
  }
}

KeyboardGrab::~KeyboardGrab() {
  if (qApp)
    qApp->removeEventFilter(this);
  if (grabbed_ && target_)
    target_->releaseKeyboard();
}

void KeyboardGrab::take() {
  if (grabbed_ || !target_)
    return;
  target_->grabKeyboard();
  grabbed_ = true;
  if (callbacks_.activated)
    callbacks_.activated();
}

void KeyboardGrab::release() {
  if (!grabbed_)
    return;
  if (target_)
    target_->releaseKeyboard();
  grabbed_ = false;
  if (callbacks_.deactivated)
    callbacks_.deactivated();
}

bool KeyboardGrab::eventFilter(QObject* watched, QEvent* event) {
  if (!target_)
    return false;
  switch (event->type()) {
    case QEvent::WindowActivate:
      if (watched == target_->window() && isSessionWindow(target_->window()))
        take();
      break;
    case QEvent::WindowDeactivate:
      if (watched == target_->window())
        release();
      break;
    case QEvent::MouseButtonPress:
      // The press passes the window first, then each widget it propagates to: act once.
      if (callbacks_.buttonPressed && watched->isWindowType()) {
        callbacks_.buttonPressed(static_cast<QMouseEvent*>(event)->modifiers());
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace platform::input
