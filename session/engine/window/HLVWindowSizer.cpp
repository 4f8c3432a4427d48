/*
 * Works out how large the window showing the host's screen should be, and applies it to the main
 * session window or, in split-screen mode, to the current monitor's window. A command first builds
 * a request dictionary with the remote size and records the chosen display, then hands the sizing
 * to the main queue. The sizing step writes the current full-screen state into the request, picks
 * a target, computes a frame and changes the widgets. The calculations use bottom-up HLVRect
 * values and Qt's top-down rectangles are converted at the edges, so the two kinds must not be
 * mixed.
 */
#include "session/engine/window/HLVWindowSizer.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {

using platform::store::PropertyList;

constexpr int kSplitAllMonitors = 9999;

using engine::launchState;

// The width and height come back as 64-bit integers and callers narrow them to int or float. The
// full-screen flag is read the same way, with nonzero meaning true.
std::int64_t field(const PropertyList& request, const char* key) {
  return request.get(key).integerValue();
}

// Gives text such as {{80, 120}, {1280, 720}}, origin first and then size. The buffer has room for
// four %g numbers, and snprintf would cut longer text rather than overrun it.
std::string describe(const HLVRect& r) {
  char text[128];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
  return text;
}

// Default for the mainScreen hook. It asks Qt afresh on each call, so a changed resolution or
// panel is seen by the next sizing. Without a screen the result is empty, and callers must handle
// that.
std::optional<HLVWindowSizer::Screen> primaryScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen)
    return std::nullopt;
  return HLVWindowSizer::Screen{screen->geometry(), screen->availableGeometry()};
}

// Limits the value before the cast, because converting a double outside int's range is undefined.
// The fraction is dropped, not rounded: 809.9 becomes 809.
int toInt(double v) {
  return static_cast<int>(std::clamp(v, -1e6, 1e6));
}

// The sizing sets a window's frame directly, which a minimum size for the user's own
// resizing does not hold back: let the minimum give way to a smaller requested size.
void relaxMinimum(QWidget* window, QSize size) {
  // boundedTo takes the smaller value for each side separately: a minimum of 400 x 300 and a
  // request for 320 x 350 leave a minimum of 320 x 300. Nothing here raises the minimum again
  // afterwards.
  const QSize minimum = window->minimumSize();
  if (size.width() < minimum.width() || size.height() < minimum.height())
    window->setMinimumSize(minimum.boundedTo(size));
}

// The minimum has to give way first, since Qt holds a resize to the widget's minimum size. This
// form leaves the position alone; the other one also places the client area.
void resizeWindow(QWidget* window, QSize size) {
  relaxMinimum(window, size);
  window->resize(size);
}

void resizeWindow(QWidget* window, const QRect& client) {
  relaxMinimum(window, client.size());
  window->setGeometry(client);
}

// A session window's menu bar and toolbar, and a monitor window's toolbar, sit above what it
// shows: the window is that much taller than the picture.
int chromeOf(QWidget* window) {
  if (const auto* session = qobject_cast<HLVSessionWindow*>(window))
    return session->chromeHeight();
  if (const auto* monitor = qobject_cast<HLVDualWindowVC*>(window))
    return monitor->chromeHeight();
  // A window of another type, or a null pointer, has no bars to add.
  return 0;
}

}  // namespace

// A window to size: the main session window or a monitor window of split-screen mode.
struct HLVWindowSizer::Target {
  // The three widget pointers are not owned. The view may be null and is checked before use, while
  // the window and its content must be set. The shared pointer keeps the monitor's link alive
  // while its window is being sized.
  QWidget* window;
  HLVWindowContent* content;
  QWidget* view;
  std::shared_ptr<HLVContainerWindowLink> container;  // split-screen mode only
};

HLVWindowSizer::HLVWindowSizer(HLVViewerConnectionManager& manager,
                               HLVWindowContent& mainContent,
                               Hooks hooks)
    : manager_(manager), mainContent_(mainContent), hooks_(std::move(hooks)) {
  // Empty hooks get defaults here so that later code can call each one without a check; calling an
  // empty std::function would throw.
  if (!hooks_.mainScreen)
    hooks_.mainScreen = primaryScreen;
  if (!hooks_.setOriginalSize)
    hooks_.setOriginalSize = [](QWidget*, QSize) {};
  if (!hooks_.toolBarSoundButtonStatus)
    hooks_.toolBarSoundButtonStatus = [] { return false; };
  if (!hooks_.isSecondoryMonitor)
    hooks_.isSecondoryMonitor = [] { return false; };
}

void HLVWindowSizer::logViewer(const std::string& what) const {
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") : " + what);
}

// With no margins only the direction of y changes. For a 1440 x 900 screen at the origin, the
// visible area with top 23 and height 877 becomes y = 900 - (23 + 877) = 0 in bottom-up terms.
QRect HLVWindowSizer::toQt(const HLVRect& frame, const Screen& screen) {
  return HLVWindowFrame::toClient(frame, QMargins(), screen.frame);
}

HLVRect HLVWindowSizer::fromQt(const QRect& frame, const Screen& screen) {
  return HLVWindowFrame::fromClient(frame, QMargins(), screen.frame);
}

HLVRect HLVWindowSizer::getViewerSize(const PropertyList& request,
                                      const std::optional<Screen>& screen,
                                      double chrome) {
  // The key is spelled with three e's wherever it is read or written here; a corrected spelling in
  // one place alone would lose the flag.
  const bool fullScreen = field(request, "isFullScreeen") != 0;
  // Full screen measures against the whole screen, a normal window only against the part that
  // panels leave free. Without a screen the rectangle is zero, which brings the scale down to 0
  // for a real remote size.
  const HLVRect s =
      screen ? fromQt(fullScreen ? screen->frame : screen->visibleFrame, *screen) : HLVRect{};
  const auto w = static_cast<float>(field(request, "monitorwidth"));
  const auto h = static_cast<float>(field(request, "monitorheight"));
  const auto sw = static_cast<float>(s.width);
  const auto sh = static_cast<float>(s.height);
  // This height does not scale: it is taken off the screen before the ratio is worked out and
  // added back to the result. Callers that want the picture's height must subtract it again.
  const float allowance = (fullScreen ? 0.0f : static_cast<float>(kTitleBarAllowance)) +
                          static_cast<float>(std::clamp(chrome, 0.0, 1e4));
  // Never enlarged; a remote size of zero (or a screen smaller than the title bar) gives
  // no usable scale, and the window keeps the size of its parts that do not scale.
  float scale = 1.0f;
  // The smaller ratio wins so that the whole picture fits with its shape kept. For 2560 x 1440 in
  // full screen on 1440 x 900, without chrome, the ratios are 0.5625 and 0.625, giving 1440 x 810.
  // Testing for zero first avoids the division.
  if (w > 0 && h > 0)
    scale = std::clamp(std::min(sw / w, (sh - allowance) / h), 0.0f, 1.0f);
  const float width = w * scale;
  const float height = h * scale + allowance;
  HLVRect r;
  r.width = width;
  r.height = height;
  r.x = std::floor((s.width - width) * 0.5 + s.x);
  // Since y counts upwards, two thirds of the free height end up below the window and one third
  // above. With 900 - 720 = 180 free, y is 120.
  r.y = std::floor((s.height - height) * 2 / 3 + s.y);
  std::printf("Scaled Size : %s : %d\n", describe(r).c_str(), fullScreen ? 1 : 0);
  return r;
}

HLVRect HLVWindowSizer::getViewerSize(const PropertyList& request) const {
  return getViewerSize(request, hooks_.mainScreen());
}

HLVWindowSizer::FullScreenOriginal HLVWindowSizer::fullScreenOriginalLayout(
    QSize remote,
    const std::optional<Screen>& screen) {
  // Builds a full-screen request of its own, so the layout does not depend on the session's
  // current state.
  auto request = PropertyList::dict();
  request.set("monitorwidth", PropertyList::integer(remote.width()));
  request.set("monitorheight", PropertyList::integer(remote.height()));
  request.set("isFullScreeen", PropertyList::integer(1));
  const HLVRect r = getViewerSize(request, screen);
  const HLVRect s = screen ? fromQt(screen->frame, *screen) : HLVRect{};
  // Both comparisons are strict, so a remote screen of exactly the screen's size goes on to the
  // scrolling layout. A picture that had to be scaled down meets the screen on at least one side
  // and goes on as well.
  if (s.height > r.height && s.width > r.width)
    return {r, r};
  const auto w = static_cast<float>(remote.width());
  const auto h = static_cast<float>(remote.height());
  const auto sw = static_cast<float>(s.width);
  const auto sh = static_cast<float>(s.height);
  const float x0 = std::max(0.0f, (sw - w) / 2);
  const float y0 = std::max(0.0f, (sh - h) / 2);
  // Starts as the whole screen and shrinks along the one side where the remote screen is smaller.
  // For 2560 x 720 on 1440 x 900, y0 is 90 and the height becomes 720, while the view keeps its
  // 2560 x 720 and scrolls across.
  HLVRect window{s.x + x0, s.y + y0, sw, sh};
  if (sw > w)
    window.width = w;
  else if (sh > h)
    window.height = h;
  return {window, HLVRect{x0, y0, w, h}};
}

std::shared_ptr<HLVContainerWindowLink> HLVWindowSizer::getCurrentContainerWindow() const {
  auto container =
      HLVFeatureServices::shared().containerWindowForMonitor(manager_.currentMonitor());
  if (container)
    std::printf("Current window name: %s\n", container->deviceName().c_str());
  return container;
}

// Reads the flag from where displayRequest() writes it: the current monitor's container in
// split-screen mode, or the manager when there is no container.
bool HLVWindowSizer::isOrignalSizeDisplaySet() const {
  if (manager_.isSplitScreenEnabled()) {
    if (const auto container = getCurrentContainerWindow())
      return container->isOriginalDisplay();
  }
  return manager_.isOriginalDisplay();
}

// Empty unless the current monitor has a container, a window and content in it. Callers then size
// the main window instead, even with split screen enabled.
std::optional<HLVWindowSizer::Target> HLVWindowSizer::splitTarget() const {
  if (!manager_.isSplitScreenEnabled())
    return std::nullopt;
  auto container = getCurrentContainerWindow();
  HLVDualWindowVC* window = container ? container->windowUI() : nullptr;
  if (!window || !window->windowContent())
    return std::nullopt;
  return Target{window, window->windowContent(), window->contentView(), container};
}

// The window may be null here, and the apply methods use it unchecked, so callers test hlvWindow()
// first.
HLVWindowSizer::Target HLVWindowSizer::mainTarget() const {
  return Target{launchState().hlvWindow(), &mainContent_, mainContent_.screenView(), nullptr};
}

QRect HLVWindowSizer::mainScreenFrame() const {
  const auto screen = hooks_.mainScreen();
  return screen ? screen->frame : QRect();
}

void HLVWindowSizer::storeMainWindowFrame() {
  if (HLVSessionWindow* window = launchState().hlvWindow())
    launchState().setWindowRect(HLVWindowFrame::frameOf(*window, mainScreenFrame()));
}

void HLVWindowSizer::applyScaled(const Target& target,
                                 const PropertyList& request,
                                 bool mainWindow) {
  const auto screen = hooks_.mainScreen();
  const bool fullScreen = field(request, "isFullScreeen") != 0;
  const QSize remote(static_cast<int>(field(request, "monitorwidth")),
                     static_cast<int>(field(request, "monitorheight")));
  // Painting stays off while content, size and position change, so that no half-finished state is
  // drawn. Each path through the method must reach the call that turns it on again.
  target.window->setUpdatesEnabled(false);
  hooks_.setOriginalSize(target.view, remote);
  const int chrome = chromeOf(target.window);
  const HLVRect frame = getViewerSize(request, screen, chrome);
  // Takes off what getViewerSize() added, leaving the picture alone. In full screen with 60 pixels
  // of chrome, 2560 x 1440 on 1440 x 900 gives a frame 870 high and a picture of 1440 x 810.
  const QSize content(toInt(frame.width),
                      toInt(frame.height - (fullScreen ? 0 : kTitleBarAllowance) - chrome));
  if (fullScreen) {
    // The window covers the screen; the picture keeps its shape in the middle.
    target.content->showFit(content);
  } else {
    target.content->showFit();
    // The frame's top-left corner goes where it was worked out; the client area takes the
    // picture's size whatever the real decoration is.
    QRect client(target.window->geometry().topLeft(), content + QSize(0, chrome));
    // Only the corner of the converted rectangle is used. With a 30-pixel title bar and a 4-pixel
    // left border, a frame whose outer corner is at 96, 100 puts the client area at 100, 130.
    // Without a screen the window stays where it is.
    if (screen) {
      client.moveTopLeft(HLVWindowFrame::toClient(
                             frame, HLVWindowFrame::decorationOf(*target.window), screen->frame)
                             .topLeft());
    }
    resizeWindow(target.window, client);
  }
  if (mainWindow)
    setTitles();
  if (target.view) {
    target.view->setMouseTracking(true);
    target.view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    target.view->setFocus();
  }
  target.window->setUpdatesEnabled(true);
  target.window->show();
  target.window->raise();
  target.window->activateWindow();
  target.window->update();
}

void HLVWindowSizer::setDisplaySize(PropertyList request) {
  std::printf("dictofsize is in setDisplaySize %s\n", request.debugDescription().c_str());
  // Overwrites any full-screen value from the caller, so the session's state at the moment of
  // sizing decides. The request is a copy, and the caller's own is not changed.
  request.set("isFullScreeen", PropertyList::integer(launchState().isFullScreen() ? 1 : 0));
  if (const auto split = splitTarget()) {
    applyScaled(*split, request, false);
    storeMainWindowFrame();
    return;
  }
  if (!launchState().hlvWindow())
    return;
  applyScaled(mainTarget(), request, true);

  // Must come before showUpdatePrompts(), which clears this flag again for one of its cases; the
  // other way round that result would be lost.
  manager_.setIsUpdateNeeded(true);
  auto& features = HLVFeatureServices::shared();
  features.changeSoundButtonImage(hooks_.toolBarSoundButtonStatus());
  if (HLVVideoDecoder::frameDecoder() == 0 && !manager_.isSoundCompatible())
    features.removeLastVisibleToolbarItem();
  showUpdatePrompts();
}

void HLVWindowSizer::applyOriginal(const Target& target, const PropertyList& request) {
  const auto screen = hooks_.mainScreen();
  const bool fullScreen = field(request, "isFullScreeen") != 0;
  const int w = static_cast<int>(field(request, "monitorwidth"));
  const int h = static_cast<int>(field(request, "monitorheight"));
  target.window->setUpdatesEnabled(false);
  hooks_.setOriginalSize(target.view, QSize(w, h));
  const HLVRect scaled = getViewerSize(request, screen);
  if (!fullScreen) {
    const QRect visible = screen ? screen->visibleFrame : QRect();
    // A remote screen exactly as wide or as high as the visible area does not count as too large.
    const bool narrow = visible.width() < w;
    const bool low = visible.height() < h;
    const int width = narrow ? visible.width() : w - kOriginalWidthInset;
    const int height = low ? visible.height() : toInt(scaled.height);
    target.content->showOriginal(QSize(w, h), narrow, low);
    // The bars come on top of the picture's height, as far as the visible screen allows.
    const int allowance = toInt(kTitleBarAllowance);
    int clientHeight = std::max(0, height - allowance);
    if (!low) {
      // The inner max keeps the limit from falling below the height already chosen. With a height
      // of 720, 60 pixels of bars and 760 available, the result is 760 rather than 780.
      clientHeight = std::min(clientHeight + chromeOf(target.window),
                              std::max(clientHeight, visible.height() - allowance));
    }
    resizeWindow(target.window, QSize(width, clientHeight));
    // Read after the resize, because centring needs the new outer size. move() places a top-level
    // window by its frame, so the decoration is counted on both sides.
    const QRect frame = target.window->frameGeometry();
    target.window->move(visible.center() - QPoint(frame.width() / 2, frame.height() / 2));
  } else {
    // The window covers the screen: the scroll view takes the part of it the layout gives
    // the window, with the host's screen at its own size inside.
    const Screen s = screen.value_or(Screen{});
    const FullScreenOriginal layout = fullScreenOriginalLayout(QSize(w, h), screen);
    // Turns the bottom-up frame into a position inside the window, which starts at the screen's
    // corner. For 1280 x 720 on 1440 x 900, y = 120 becomes a top of 900 - 120 - 720 = 60.
    const QRect viewport = toQt(layout.windowFrame, s).translated(-s.frame.topLeft());
    target.content->showOriginal(QSize(w, h), true, true, viewport);
  }
  if (target.view) {
    target.view->setMouseTracking(true);
    target.view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    target.view->setFocus();
  }
  target.window->setUpdatesEnabled(true);
  target.window->show();
  target.window->raise();
  target.window->activateWindow();
  target.window->update();
}

void HLVWindowSizer::setOriginalWindowSize(PropertyList request) {
  request.set("isFullScreeen", PropertyList::integer(launchState().isFullScreen() ? 1 : 0));
  if (const auto split = splitTarget()) {
    applyOriginal(*split, request);
    storeMainWindowFrame();
    return;
  }
  if (!launchState().hlvWindow())
    return;
  // Only the window is sized on this path: titles, sound button and update prompts are handled by
  // setDisplaySize().
  applyOriginal(mainTarget(), request);
}

// The size request of the scale-to-fit and unscaled commands: the current monitor window's
// bounds in the all-monitors mode, else the remote size the main window shows. Marks which
// of the two displays is now chosen.
PropertyList HLVWindowSizer::displayRequest(bool original) {
  auto request = PropertyList::dict();
  auto& state = launchState();
  const auto container =
      manager_.isSplitScreenEnabled() ? getCurrentContainerWindow() : nullptr;
  if (container) {
    container->setIsOriginalDisplay(original);
    request.set("monitorwidth", PropertyList::integer(container->boundInfo().width));
    request.set("monitorheight", PropertyList::integer(container->boundInfo().height));
  } else {
    manager_.setIsOriginalDisplay(original);
    // Chooses which pair of stored sizes is sent. A size not yet known is sent as 0, for which
    // getViewerSize() keeps its scale at 1 instead of dividing.
    const bool second = hooks_.isSecondoryMonitor();
    request.set("monitorwidth",
                PropertyList::integer(
                    (second ? state.originalWidth() : state.scaleFitWidth()).value_or(0)));
    request.set("monitorheight",
                PropertyList::integer(
                    (second ? state.originalHeight() : state.scaleFitHeight()).value_or(0)));
  }
  return request;
}

void HLVWindowSizer::scaleToFit() {
  const auto request = displayRequest(false);
  // Widgets may be touched only on the GUI thread, so the sizing runs on the main queue. The
  // request is captured by value but the sizer by pointer, so the sizer must outlive the queued
  // call.
  platform::dispatch::MainQueue::shared().sync([this, request] { setDisplaySize(request); });
}

void HLVWindowSizer::originalSize() {
  auto request = displayRequest(true);
  request.set("isOrignalScale", PropertyList(true));
  platform::dispatch::MainQueue::shared().sync([this, request] { setOriginalWindowSize(request); });
}

void HLVWindowSizer::setTitles() {
  auto& state = launchState();
  auto& features = HLVFeatureServices::shared();
  // Instant access shows the logged-in name in all three places and skips the host and monitor
  // titles below.
  if (state.isInstantAccess()) {
    const std::string name = manager_.loggedInUseName();
    if (HLVSessionWindow* window = state.hlvWindow())
      window->setWindowTitle(QString::fromStdString(name));
    features.setWindowLabel(name);
    features.setTitleString(name);
    return;
  }
  const std::string host = state.connectedHostName();
  HLVAppDelegateLink* delegate = state.viewerAppDelegate();
  // The monitor number is added only for the all-monitors choice. The title is then "host -
  // Monitor 1", with " - " and the device name after it when monitor 1 has a container with a
  // name.
  if (delegate && delegate->splitScreenSelected() == kSplitAllMonitors) {
    const auto first = features.containerWindowForMonitor(1);
    const std::string device = first ? first->deviceName() : std::string();
    features.setTitleString(device.empty() ? host + " - Monitor 1"
                                           : host + " - Monitor 1 - " + device);
  } else {
    features.setTitleString(host);
  }
}

void HLVWindowSizer::showUpdatePrompts() {
  // Codes 1 to 3 are not reset here, so a later sizing can prompt again; other values are set back
  // to 0. Only code 1 withdraws the update-needed flag that setDisplaySize() has just set, and
  // code 3 posts a notification instead of opening the popover.
  switch (manager_.updateRequired()) {
    case 3:
      logViewer("Update based on minor Version");
      platform::notify::DistributedCenter::shared().post("localUpgrade");
      break;
    case 1:
      manager_.setIsUpdateNeeded(false);
      logViewer("Update Required for Remote Computer");
      HLVFeatureServices::shared().showUpdatePopover(1);
      break;
    case 2:
      logViewer("Update Required for Remote Computer");
      HLVFeatureServices::shared().showUpdatePopover(2);
      break;
    default:
      manager_.setUpdateRequired(0);
      break;
  }
}

}  // namespace session
