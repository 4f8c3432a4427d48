/*
 * Grabs the keyboard for a view while its session window is active. Two application-wide filters
 * drive it: the Qt one turns window activation and deactivation into take() and release() and
 * reports mouse presses, and the native one drops the X focus events that a grab itself causes.
 * grabbed_ makes repeated calls harmless, so the callbacks run only when the state changes.
 */
#include "platform/input/KeyboardGrab.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>

#include <xcb/xcb.h>

namespace platform::input {

bool KeyboardGrab::isSessionWindow(const QWidget* window) {
  if (!window)
    return false;
  const QString name = window->objectName();
  // Windows are recognised by object name, so these strings must match the names the windows are
  // given.
  return name == QLatin1String("MainViewerWindow") || name == QLatin1String("MainDualViewerWindow");
}

bool KeyboardGrab::isSessionWindowActive() {
  return isSessionWindow(QApplication::activeWindow());
}

KeyboardGrab::KeyboardGrab(QWidget* target, Callbacks callbacks)
    : QObject(target), target_(target), callbacks_(std::move(callbacks)) {
  if (qApp) {
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
  }
  // The window may already be active, in which case no WindowActivate event would come to start
  // the grab.
  if (target_ && target_->window() && target_->window()->isActiveWindow() &&
      isSessionWindow(target_->window())) {
    take();
  }
}

KeyboardGrab::~KeyboardGrab() {
  if (qApp) {
    qApp->removeEventFilter(this);
    qApp->removeNativeEventFilter(this);
  }
  // Releases the keyboard directly and not through release(), so no deactivated callback runs
  // during destruction.
  if (grabbed_ && target_)
    target_->releaseKeyboard();
}

void KeyboardGrab::take() {
  if (grabbed_ || !target_)
    return;
  target_->grabKeyboard();
  // Set before the callback, so that code called from it already sees the grab as on; release()
  // keeps the same order.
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

bool KeyboardGrab::isGrabFocusEvent(const QByteArray& eventType, const void* message) {
  if (!message || eventType != "xcb_generic_event_t")
    return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client through SendEvent. Masking it leaves the
  // plain type: 0x89 becomes 9, XCB_FOCUS_IN.
  const int type = event->response_type & ~0x80;
  if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
    return false;
  // Focus in and out share one layout. Changes made while a grab is on (WhileGrabbed) are
  // real ones and pass.
  const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
  return focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB;
}

// Returning true makes Qt discard the event.
bool KeyboardGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  return isGrabFocusEvent(eventType, message);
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
      // The window's name isn't checked here, so a grab once taken is always given back.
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
  // Events are only observed; returning false lets them reach their receivers.
  return false;
}

}  // namespace platform::input
