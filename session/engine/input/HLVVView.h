#pragma once
// The view that shows the host's screen in a session window (the main window has one,
// every extra-monitor window its own). It turns the local mouse buttons, pointer movement
// and wheel into pointer messages in host pixels, and runs file drag-and-drop both ways:
// files dropped on it go to the host, and a drag started on the host that ends outside
// the view brings the host's files here through the file-transfer helper.
//
// Positions: Qt hands a widget its events in its own coordinates with y growing
// downwards; the mapping to host pixels works, as the host's protocol was written for,
// with y growing upwards from the view's bottom edge and turns it over at the end.
//
// Everything here runs on the main thread except the two drag-and-drop tails, which run
// on a serial queue of the view's own. A benchmark or a test drives the view in-process
// by posting ordinary Qt mouse and wheel events to it (hlvvViewObject()).
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/engine/protocol/HLVIOEvent.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVVView;

// Drag state shared by every screen view of the session (a drag may run from one
// monitor's window into another's).
class HLVPointerState {
 public:
  static HLVPointerState& shared();
  void reset();

  // A left-button drag is under way.
  bool isDragEventHolding() const;
  void setIsDragEventHolding(bool v);
  // Set once the drag was carried into another monitor's window; a release then sends
  // nothing.
  bool isMultipleDragEventOff() const;
  void setIsMultipleDragEventOff(bool v);
  // Where the pointer left a view during a split-screen drag (that view's coordinates,
  // y up).
  HLVPoint cursorLastPostion() const;
  void setCursorLastPostion(HLVPoint p);

  // The view that took a drag over from the view that got the press, once its own press
  // has gone to the host (pressed) or while that press is on its way. The window system
  // keeps sending the drag to the first view; it passes the rest of the drag on, so the
  // view that pressed on the host also releases there. Main thread.
  HLVVView* dragTakenBy() const;
  bool dragTakeoverPressed() const;
  void setDragTakenBy(HLVVView* view, bool pressed);

 private:
  mutable std::mutex mutex_;
  bool isDragEventHolding_ = false;
  bool isMultipleDragEventOff_ = false;
  HLVPoint cursorLastPostion_;
  QPointer<HLVVView> dragTakenBy_;
  bool dragTakeoverPressed_ = false;
};

class HLVVView : public QWidget {
 public:
  // What the view asks of the application delegate. Unset entries answer as a session
  // without restrictions would: file transfer allowed, the counter kept by the view.
  struct Environment {
    std::function<bool()> appLauncherFTDisabled;
    std::function<void()> updateDragCounter;
    std::function<std::int32_t()> dragCounter;
    // Makes a key message (character, state 1 pressed / 0 released, local key code); the
    // drag-out of a major-7 host presses and releases Escape with it.
    std::function<std::unique_ptr<HLVIOEvent>(std::uint16_t character,
                                              std::uint8_t state,
                                              std::uint16_t keyCode,
                                              std::shared_ptr<HLVSocketReader> reader)>
        makeKeyEvent;
  };
  static void setEnvironment(Environment env);

  // The session's screen views become HLVVViews: the main window's (unless one is set
  // already) and each extra-monitor window's. Main thread, before the session's video is
  // installed.
  static void installScreenViews();

  // initWithFrame:
  explicit HLVVView(QRect frame = {}, QWidget* parent = nullptr);
  ~HLVVView() override;
  // The view made last, while it exists.
  static HLVVView* hlvvViewObject();

  // Keeps the picture, replacing the one before, and repaints. The video surface usually
  // covers the view; this picture shows where it does not.
  void displayVideoImage(QImage image);
  const QImage& picture() const { return picture_; }

  // The host-desktop position of the monitor this view shows; added to every pointer
  // position.
  HLVPoint baseOrigin() const { return baseOrigin_; }
  void setBaseOrigin(HLVPoint origin) { baseOrigin_ = origin; }
  // The size in host pixels of the area this view shows.
  QSizeF originalSize() const { return originalSize_; }
  void setOriginalSize(QSizeF size) { originalSize_ = size; }
  // The host monitor this view shows (1 for the main window); also the widget property
  // "screenNumber" the window code reads.
  int screenNumber() const { return screenNumber_; }
  void setScreenNumber(int number);

  bool exited() const { return exited_; }
  bool dragged() const { return dragged_; }

  // ---- Pointer (positions in the view's own Qt coordinates) ----
  void mouseDown(QPointF pos);
  void mouseUp(QPointF pos);
  void rightMouseDown(QPointF pos);
  void rightMouseUp(QPointF pos);
  // Only button number 2 (the middle button) sends anything.
  void otherMouseDown(QPointF pos, int buttonNumber);
  void otherMouseUp(QPointF pos, int buttonNumber);
  void mouseDragged(QPointF pos);
  void mouseMoved(QPointF pos);
  // Returns how many times the wheel event should be passed on to the enclosing scroll
  // view (0 to 2); wheelEvent does that.
  int scrollWheel(QPointF pos, double deltaY);
  void mouseEntered();
  void mouseExited();
  // Maps pos to host pixels and queues one pointer message with this button mask. A
  // release that ends this view's drag (endsDrag) goes out wherever the pointer is.
  void queueMouseDownEventFromEvent(QPointF pos, std::int32_t buttonNumber, bool endsDrag = false);
  // The host pixel a point of this view stands for.
  HLVPoint hostPointFor(QPointF pos) const;

  // ---- Files dropped on the view ----
  void draggingEntered();
  void draggingExited();
  void concludeDragOperation(QPointF dropPoint, std::vector<std::string> paths);

  // ---- Drag out of the view ----
  void intiateDragAndDrop();
  // Where the drag file goes for this session.
  static std::string dragFilePath();

  // ---- Tests ----
  bool CheckForDragAndDroprunning() const;
  static bool isMultipleDragDropSupported();
  static bool CheckIfGivenAppIsRunning(const std::string& appName);
  // Waits until the drag-and-drop work queued so far has run.
  void waitForDragAndDropWork();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool dragAndDropRestricted(const char* webLauncherLine) const;
  void updateDragCounter();
  std::int32_t dragCounter() const;
  // How many times a wheel event at pos is passed on to the enclosing scroll view.
  int scrollForwards(QPointF pos) const;
  void postSyntheticMouseDown();
  // The press of a drag carried in from another monitor's window.
  void takeOverDrag();
  // The rest of a drag this view got the press of, when another view took it over.
  HLVVView* dragReceiver() const;
  void pointerCrossed(bool inside);

  HLVPoint baseOrigin_;
  QSizeF originalSize_;
  int screenNumber_ = 1;
  QImage picture_;
  bool exited_ = false;
  bool dragged_ = false;
  bool pointerInside_ = false;
  int wheelRemainder_ = 0;  // the part of a wheel notch not yet sent
  QPointF takeoverOffset_;  // from the pointer to where a carried-in drag presses
  std::unique_ptr<platform::dispatch::SerialQueue> dragQueue_;
};

}  // namespace session
