#pragma once
// The main session window. Its close, move, full-screen, activation and screen changes go
// to the launch state, which acts as the window's delegate.
#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

#include "session/engine/state/HLVViewerAppInitializer.h"  // HLVRect

class QWindow;

namespace session {

// A window frame as the session keeps it (the launch state's windowRect, a monitor window's
// windowRect, saved monitor coordinates): the outer frame, decoration included, with y
// growing upwards from the bottom edge of the main screen. Qt places a window by its client
// area with y growing downwards. Every frame that is stored or applied goes through here,
// so that saving a window and putting it back leaves it where it was.
class HLVWindowFrame {
 public:
  // The stored frame around a client rectangle, and the client rectangle inside a stored
  // frame, for a window with `decoration` on a desktop whose main screen is `mainScreen`
  // (Qt coordinates).
  static HLVRect fromClient(const QRect& client,
                            const QMargins& decoration,
                            const QRect& mainScreen);
  static QRect toClient(const HLVRect& frame, const QMargins& decoration, const QRect& mainScreen);

  // The main screen's rectangle in Qt coordinates; empty when there is no screen.
  static QRect mainScreenFrame();

  // The stored frame of `window` as it is now.
  static HLVRect frameOf(const QWidget& window);
  static HLVRect frameOf(const QWidget& window, const QRect& mainScreen);
  // Places `window` so that its frame is `frame`.
  static void setFrame(QWidget& window, const HLVRect& frame);
  static void setFrame(QWidget& window, const HLVRect& frame, const QRect& mainScreen);

  // The decoration the window system puts around `window`: what it reports for a window
  // on screen, else what it reported last for any window (zero before the first).
  static QMargins decorationOf(const QWidget& window);
  // Tests: a decoration of their own for every window; an empty function restores the
  // window system's.
  static void setDecorationSource(std::function<QMargins(const QWidget&)> source);
};

class HLVSessionWindow : public QWidget {
  Q_OBJECT
 public:
  HLVSessionWindow();
  static constexpr const char* kIdentifier = "MainViewerWindow";

  // What the window shows (the video code's content: screen view, video, scroll view).
  // It fills the window below its bars; the window owns it.
  void setContentWidget(QWidget* content);
  QWidget* contentWidget() const { return content_.data(); }

  // The window's own bars above the content, top down: the menu bar, then the toolbar.
  // The window owns them; a bar replaced is deleted.
  void setMenuBar(QWidget* bar);
  QWidget* menuBar() const { return menuBar_.data(); }
  void setToolBar(QWidget* bar);
  QWidget* toolBar() const { return toolBar_.data(); }
  // The height the visible bars take above the content: the window is that much taller
  // than what it shows.
  int chromeHeight() const;
  // Lays the bars and the content out again (a bar was shown, hidden or changed height).
  void layoutChrome();

  // Window delegate behaviour, callable without the window system. Whenever the window
  // becomes or stops being the active window, the screen view releases the modifier keys
  // the host still holds down; on becoming active the monitor this window shows also
  // becomes the current one.
  void windowDidBecomeKey();
  void windowDidBecomeMain();
  void windowDidResignKey();
  void windowDidResignMain();
  // The window is now on another screen (or its screen changed).
  void windowDidChangeScreenProfile();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updatePendingKeyModifiers();
  // The monitor the screen view shows: its "screenNumber" property, else monitor 1, which
  // the main window always shows when every monitor has a window of its own.
  int viewScreenNumber() const;
  void watchScreen();

  QPointer<QWidget> content_;
  QPointer<QWidget> menuBar_;
  QPointer<QWidget> toolBar_;
  QPointer<QWindow> watchedWindow_;
  QMetaObject::Connection screenConnection_;
};

}  // namespace session
