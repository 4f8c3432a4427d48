#pragma once
// Fits the session window to the remote screen: scale to fit (the remote screen shrunk to
// the local screen, never enlarged) or unscaled (the remote screen at its own size in
// a scroll view). In split-screen mode the window of the remote monitor being shown is
// sized instead of the main window. The first sizing of a connection also sets the titles
// and shows the outdated-version prompt.
//
// Window rectangles are worked out as stored frames are kept (outer frame, y growing
// upwards from the main screen's bottom edge) and turned into Qt rectangles only through
// HLVWindowFrame. Main thread.
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "platform/store/PropertyList.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

class QWidget;

namespace session {

class HLVContainerWindowLink;
class HLVViewerConnectionManager;
class HLVWindowContent;

class HLVWindowSizer {
 public:
  // Room for the title bar when the window is not full screen.
  static constexpr double kTitleBarAllowance = 38;
  // Unscaled, a remote screen narrower than the visible screen gets a window this
  // much narrower than itself.
  static constexpr int kOriginalWidthInset = 10;

  // The main screen in Qt coordinates: its whole frame and the part windows may use.
  struct Screen {
    QRect frame;
    QRect visibleFrame;
  };

  struct Hooks {
    // Default: the primary screen; nullopt when there is none.
    std::function<std::optional<Screen>()> mainScreen;
    // Tells a screen view the remote size it shows.
    std::function<void(QWidget* view, QSize remote)> setOriginalSize;
    std::function<bool()> toolBarSoundButtonStatus;
    std::function<bool()> isSecondoryMonitor;
  };

  HLVWindowSizer(HLVViewerConnectionManager& manager,
                 HLVWindowContent& mainContent,
                 Hooks hooks = {});

  // The scaled window frame (bottom-up) for a size request on `screen`, for a window whose
  // own bars (menu bar, toolbar) take `chrome` pixels above what it shows.
  static HLVRect getViewerSize(const platform::store::PropertyList& request,
                               const std::optional<Screen>& screen,
                               double chrome = 0);
  HLVRect getViewerSize(const platform::store::PropertyList& request) const;
  // A bottom-up frame as a Qt rectangle, and back, relative to the main screen.
  static QRect toQt(const HLVRect& frame, const Screen& screen);
  static HLVRect fromQt(const QRect& frame, const Screen& screen);

  // Unscaled in full screen, for a remote screen of `remote` on `screen` (both
  // rectangles bottom-up). A remote screen that fits gets its scaled rectangle (scale 1:
  // its own size) as both; otherwise the window spans the screen in each direction the
  // remote screen is larger, and the remote screen's own width or height in the other,
  // centred there; the view keeps the remote size and scrolls.
  struct FullScreenOriginal {
    HLVRect windowFrame;
    HLVRect viewFrame;
  };
  static FullScreenOriginal fullScreenOriginalLayout(QSize remote,
                                                     const std::optional<Screen>& screen);

  void setDisplaySize(platform::store::PropertyList request);
  void setOriginalWindowSize(platform::store::PropertyList request);
  bool isOrignalSizeDisplaySet() const;
  // The session menu's commands: they build the request and wait for the sizing.
  void scaleToFit();
  void originalSize();
  std::shared_ptr<HLVContainerWindowLink> getCurrentContainerWindow() const;

 private:
  platform::store::PropertyList displayRequest(bool original);
  struct Target;
  std::optional<Target> splitTarget() const;
  Target mainTarget() const;
  void applyScaled(const Target& target,
                   const platform::store::PropertyList& request,
                   bool mainWindow);
  void applyOriginal(const Target& target, const platform::store::PropertyList& request);
  void setTitles();
  void showUpdatePrompts();
  void storeMainWindowFrame();
  QRect mainScreenFrame() const;
  void logViewer(const std::string& what) const;

  HLVViewerConnectionManager& manager_;
  HLVWindowContent& mainContent_;
  Hooks hooks_;
};

}  // namespace session
