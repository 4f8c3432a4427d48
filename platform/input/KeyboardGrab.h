#pragma once
// Takes the whole keyboard for a session's screen view while its window is the active
// one, so desktop shortcuts reach the host instead of this desktop, and gives it back when
// another window becomes active.
//
// There is no watch over other programs' modifier changes (Wayland forbids it, and on X11
// it would mean watching the whole keyboard): when the window becomes active the owner is
// told once, and reads the current modifiers itself.
//
// On X11 a grab moves the focus events to the grabbing window and back (modes Grab and
// Ungrab) although the input focus stays where it was. Qt reads those as the window being
// activated; with two session windows each taking the grab when it becomes active, they
// would hand the activation back and forth without end. Those events are dropped.
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform::input {

class KeyboardGrab : public QObject, public QAbstractNativeEventFilter {
 public:
  struct Callbacks {
    std::function<void()> activated;    // the window became active; the grab is on
    std::function<void()> deactivated;  // it stopped being active; the grab is off
    // A mouse button was pressed anywhere in the program (the local monitor).
    std::function<void(Qt::KeyboardModifiers)> buttonPressed;
  };

  // The windows whose activity takes the keyboard.
  static bool isSessionWindow(const QWidget* window);
  // A session window is the active window of the program.
  static bool isSessionWindowActive();

  // Installs itself as an application event filter; target is the view that receives the
  // keys. Lives as a child of target.
  KeyboardGrab(QWidget* target, Callbacks callbacks);
  ~KeyboardGrab() override;

  bool grabbed() const { return grabbed_; }

  // An X focus event that only reports a keyboard grab starting or ending.
  static bool isGrabFocusEvent(const QByteArray& eventType, const void* message);
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void take();
  void release();

  QPointer<QWidget> target_;
  Callbacks callbacks_;
  bool grabbed_ = false;
};

}  // namespace platform::input
