#pragma once
// The window of one extra host monitor, shown when every host monitor has a window of its
// own. It has its own display layer, fed by the monitor renderer (vImageRGBCropping), and
// ends the session program when closed, exactly like the main session window.
//
// Main thread, except imageFromSampleBuffer (the thread that decodes: the decoding thread
// while the reader reads ahead of it, else the reader thread).
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

class QScreen;

namespace session {

class HLVContainerWindowLink;

class HLVDualWindowVC : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kIdentifier = "MainDualViewerWindow";
  static constexpr int kMinimumWidth = 820;
  static constexpr int kMinimumHeight = 590;
  // Full screen, with the desktop's panels and the toolbar hidden until used.
  static constexpr int kFullScreenPresentationOptions = 2 | 4 | 1024 | 2048;

  // initTarget:ofSize: with the window's content size.
  explicit HLVDualWindowVC(QSize size);
  ~HLVDualWindowVC() override;

  // Makes the content view (a screen view from the factory, when one is installed) or
  // resizes the one there is.
  void createContentViewForWindowOfSize(QSize size);
  // Puts the display layer's video into the content view.
  void configureViewer();
  // The thread that decodes: a monitor's part of the host desktop, already in RGB.
  void imageFromSampleBuffer(QImage image);
  HLVDisplayLayer& displayLayer() { return displayLayer_; }

  // Places the window on `screen` at the monitor's size, or where it was saved.
  void setWindowOnScreen(QScreen* screen);
  // Takes the window off the screen once; later calls do nothing.
  void removeWindowFromDisplay();
  bool isWindowReleased() const { return isWindowReleased_; }
  void makeWindowAcceptMouseAndCenterOfSize(QSize size, QWidget* view);

  // The window's toolbar: across the top, above the picture, so the window is that much
  // taller than what it shows and the monitor's picture keeps its own size.
  void setToolBar(QWidget* bar);
  QWidget* toolBar() const { return toolBar_.data(); }
  int chromeHeight() const;

  QWidget* contentView() const { return contentView_.data(); }
  void setContentView(QWidget* view);
  HLVWindowContent* windowContent() const { return content_.data(); }
  HLVContainerWindowLink* screenDetails() const { return screenDetails_; }
  void setScreenDetails(HLVContainerWindowLink* details) { screenDetails_ = details; }
  bool isFullScreen() const { return isFullScreen_; }
  void setIsFullScreen(bool v) { isFullScreen_ = v; }
  // The window's last frame, kept as HLVWindowFrame stores frames.
  HLVRect windowRect() const { return windowRect_; }
  void setWindowRect(HLVRect r) { windowRect_ = r; }
  // The monitor this window shows: the content view's "screenNumber" property when it
  // has one, else the container's number.
  int screenNumber() const;

  // The screen view the window uses as its content (the session's screen view class);
  // a plain widget when none is installed.
  static void setContentViewFactory(std::function<QWidget*(QSize)> factory);

  // Window delegate behaviour, callable without the window system.
  void windowWillEnterFullScreen();
  void windowDidEnterFullScreen() { isFullScreen_ = true; }
  void windowDidExitFullScreen() { isFullScreen_ = false; }
  void windowDidBecomeKey();
  // Ends the process; returns only when a test replaced the exit.
  void windowShouldClose();

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void tagFrameTrace();
  void storeFrame();
  void layoutChrome();

  HLVDisplayLayer displayLayer_;
  QPointer<HLVWindowContent> content_;
  QPointer<QWidget> contentView_;
  QPointer<QWidget> toolBar_;
  HLVContainerWindowLink* screenDetails_ = nullptr;
  bool isWindowReleased_ = false;
  bool isFullScreen_ = false;
  QPointer<QScreen> currentScreen_;
  HLVRect windowRect_;
};

}  // namespace session
