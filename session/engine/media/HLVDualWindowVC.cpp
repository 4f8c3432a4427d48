/*
 * Shows one host monitor's picture in a top-level window, with an optional toolbar above it.
 * Pictures enter through imageFromSampleBuffer into the window's display layer, whose surface
 * configureViewer or setContentView joins to the content view. Sizes are given for the picture,
 * and chromeHeight adds the toolbar's share to the window. Move and resize events keep windowRect_
 * current, while state and activation events are turned into delegate-style calls that reach the
 * connection manager. A close request is refused as a Qt close and becomes windowShouldClose,
 * which posts the session's last notifications and exits the process.
 */
#include "session/engine/media/HLVDualWindowVC.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {

// Guards gContentViewFactory, which one static setter writes and the creation of a content view
// reads.
std::mutex gFactoryMutex;
std::function<QWidget*(QSize)> gContentViewFactory;

using engine::launchState;

}  // namespace

void HLVDualWindowVC::setContentViewFactory(std::function<QWidget*(QSize)> factory) {
  std::lock_guard lock(gFactoryMutex);
  gContentViewFactory = std::move(factory);
}

HLVDualWindowVC::HLVDualWindowVC(QSize size) : QWidget(nullptr, Qt::Window) {
  // Closing must not delete the object: its lifetime stays with whoever created it, which may be a
  // stack frame.
  setAttribute(Qt::WA_DeleteOnClose, false);
  content_ = new HLVWindowContent(this);
  createContentViewForWindowOfSize(size);
  currentScreen_ = QGuiApplication::primaryScreen();
  std::printf("Screen size :{%d, %d}\n", size.width(), size.height());
}

HLVDualWindowVC::~HLVDualWindowVC() = default;

void HLVDualWindowVC::createContentViewForWindowOfSize(QSize size) {
  isFullScreen_ = false;
  if (contentView_) {
    contentView_->resize(size);
  } else {
    // The factory is copied under the lock and called after the lock is released, so a factory
    // that itself calls setContentViewFactory does not deadlock.
    std::function<QWidget*(QSize)> factory;
    {
      std::lock_guard lock(gFactoryMutex);
      factory = gContentViewFactory;
    }
    QWidget* view = factory ? factory(size) : nullptr;
    if (!view)
      view = new QWidget;
    // A name the factory gave its view is kept; only an unnamed view gets the default.
    view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("hlvView")
                                                     : view->objectName());
    view->setGeometry(QRect(QPoint(0, 0), size));
    contentView_ = view;
  }
  setObjectName(kIdentifier);
  resize(size + QSize(0, chromeHeight()));
  layoutChrome();
  // The minimum covers the whole window, toolbar included. Qt enlarges a window that is already
  // smaller, so one made for 960 x 540 ends up 960 x 590.
  setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void HLVDualWindowVC::setToolBar(QWidget* bar) {
  // Setting the same bar again has to stop here, because the delete below would destroy it.
  if (toolBar_ == bar)
    return;
  // Measured while the old bar still counts in chromeHeight, so that the picture keeps its size
  // across the swap. A 1000 x 700 window given a 30-high bar becomes 1000 x 730, and goes back to
  // 700 when the bar is set to null.
  const QSize picture = size() - QSize(0, chromeHeight());
  delete toolBar_.data();
  toolBar_ = bar;
  if (bar) {
    bar->setParent(this);
    // setParent leaves a widget hidden, and chromeHeight counts a hidden bar as 0, so the bar must
    // be shown before the resize below.
    bar->show();
  }
  resize(picture + QSize(0, chromeHeight()));
  layoutChrome();
}

int HLVDualWindowVC::chromeHeight() const {
  // isHidden rather than isVisible: a bar that was shown inside a window not yet on screen already
  // takes its space.
  if (!toolBar_ || toolBar_->isHidden())
    return 0;
  // A widget without a layout has a size hint of -1, which becomes 0 here.
  return std::max(0, toolBar_->sizeHint().height());
}

void HLVDualWindowVC::layoutChrome() {
  const int chrome = chromeHeight();
  if (toolBar_ && chrome > 0) {
    toolBar_->setGeometry(0, 0, width(), chrome);
    toolBar_->raise();
  }
  if (content_)
    content_->setGeometry(0, chrome, width(), std::max(0, height() - chrome));
}

void HLVDualWindowVC::configureViewer() {
  std::printf("Initialize Display Layer\n");
  if (contentView_)
    content_->setScreenView(contentView_, displayLayer_.surface());
  tagFrameTrace();
  content_->showFit();
  std::printf("Display Layer Initialized\n");
}

void HLVDualWindowVC::setContentView(QWidget* view) {
  contentView_ = view;
  if (view)
    content_->setScreenView(view, displayLayer_.surface());
  // The new view may carry its own "screenNumber" property, so the surface's tag is set again.
  tagFrameTrace();
}

// Each monitor window's paints carry its monitor number in the frame trace, so that the
// frames each window shows can be counted apart.
void HLVDualWindowVC::tagFrameTrace() {
  if (const auto& surface = displayLayer_.surface())
    surface->setTraceTag(screenNumber());
}

int HLVDualWindowVC::screenNumber() const {
  if (contentView_) {
    const QVariant number = contentView_->property("screenNumber");
    // A property set to 0 is still valid and wins over the container's number; 0 is also the
    // result when neither source exists.
    if (number.isValid())
      return number.toInt();
  }
  return screenDetails_ ? screenDetails_->screenNumber() : 0;
}

void HLVDualWindowVC::imageFromSampleBuffer(QImage image) {
  displayLayer_.imageFromSampleBuffer(std::move(image));
}

void HLVDualWindowVC::setWindowOnScreen(QScreen* screen) {
  currentScreen_ = screen;
  // Without a screen the area is empty and the window is centred about the origin.
  const QRect area = screen ? screen->availableGeometry() : QRect();
  if (screenDetails_) {
    const HLVScreenResols bounds = screenDetails_->boundInfo();
    // Host pixels taken as points, the toolbar above them; the window keeps at least its
    // minimum size.
    const int chrome = chromeHeight();
    // The 64-bit bounds are clamped before they are narrowed to int, and the height leaves room
    // for the toolbar so that the sum stays within Qt's limit. A 1280 x 1024 monitor with a
    // 30-high bar gives 1280 x 1054.
    resize(QSize(static_cast<int>(std::clamp<std::int64_t>(bounds.width, 0, QWIDGETSIZE_MAX)),
                 static_cast<int>(
                     std::clamp<std::int64_t>(bounds.height, 0, QWIDGETSIZE_MAX - chrome)) +
                     chrome));
  }
  // Centred on its screen.
  move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  const int number = screenNumber();
  auto& features = HLVFeatureServices::shared();
  if (features.shouldReadSavedCoordinatesForMonitor(number)) {
    const HLVRect saved = features.getRectForMonitor(number);
    // The window may be destroyed before the queued block runs; the QPointer is then null and the
    // block does nothing.
    QPointer<HLVDualWindowVC> self(this);
    platform::dispatch::MainQueue::shared().async([self, saved] {
      if (!self)
        return;
      HLVWindowFrame::setFrame(*self, saved);
      self->update();
      self->storeFrame();
    });
  }
  show();
  raise();
  activateWindow();
}

void HLVDualWindowVC::removeWindowFromDisplay() {
  if (isWindowReleased_)
    return;
  // hide() leaves the window state alone, so a minimized window would still be minimized when
  // shown again.
  if (isMinimized())
    showNormal();
  hide();
  isWindowReleased_ = true;
}

void HLVDualWindowVC::makeWindowAcceptMouseAndCenterOfSize(QSize size, QWidget* view) {
  // The size is an upper limit: a larger window shrinks to it, a smaller one stays as it is.
  setMaximumSize(size);
  if (view) {
    view->setMouseTracking(true);
    view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    view->setFocus();
  }
  activateWindow();
  raise();
  update();
}

void HLVDualWindowVC::storeFrame() {
  windowRect_ = HLVWindowFrame::frameOf(*this);
}

void HLVDualWindowVC::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  storeFrame();
}

void HLVDualWindowVC::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No Qt layout manages the toolbar and the content, so they are placed by hand after a resize.
  layoutChrome();
  if (contentView_)
    contentView_->update();
  storeFrame();
}

void HLVDualWindowVC::windowWillEnterFullScreen() {
  isFullScreen_ = true;
  auto dict = platform::store::PropertyList::dict();
  // The receiver looks the value up by this exact spelling, so the key must not be changed on one
  // side alone.
  dict.set("isFullScreeen", platform::store::PropertyList::integer(1));
  const HLVScreenResols bounds = screenDetails_ ? screenDetails_->boundInfo() : HLVScreenResols{};
  dict.set("monitorwidth", platform::store::PropertyList::integer(bounds.width));
  dict.set("monitorheight", platform::store::PropertyList::integer(bounds.height));
  std::printf("windowWillExitFullScreen is %s\n", dict.debugDescription().c_str());
  // The request is captured by value and the manager is looked up when the block runs, since it
  // may be gone by then.
  platform::dispatch::MainQueue::shared().async([dict] {
    if (auto* manager = HLVViewerConnectionManager::SharedController())
      manager->setDisplaySize(dict);
  });
}

void HLVDualWindowVC::windowDidBecomeKey() {
  auto* manager = HLVViewerConnectionManager::SharedController();
  if (!manager || !manager->isSplitScreenEnabled())
    return;
  const int number = screenNumber();
  if (manager->currentMonitor() != number) {
    std::printf("current monitor %d, window %d\n", manager->currentMonitor(), number);
    manager->setCurrentMonitor(number);
  }
}

void HLVDualWindowVC::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // This event also reports minimizing and maximizing, so only a change of the full-screen bit
    // between the old and new state counts.
    const bool was = change->oldState() & Qt::WindowFullScreen;
    const bool now = windowState() & Qt::WindowFullScreen;
    if (!was && now) {
      // Qt reports the change once it has happened, so both the "will" and the "did" step run
      // here, in that order.
      windowWillEnterFullScreen();
      windowDidEnterFullScreen();
    } else if (was && !now) {
      windowDidExitFullScreen();
    }
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // The event comes on losing activation too; the isActiveWindow test lets only a gain through.
    windowDidBecomeKey();
  }
}

bool HLVDualWindowVC::event(QEvent* event) {
  if (event->type() == QEvent::ScreenChangeInternal) {
    storeFrame();
    if (QScreen* s = screen()) {
      const QRect g = s->geometry();
      HLVLogger::instance().logString("on new screen{{" + std::to_string(g.x()) + ", " +
                                      std::to_string(g.y()) + "}, {" + std::to_string(g.width()) +
                                      ", " + std::to_string(g.height()) + "}},");
    }
  }
  // The event is only observed above. It must still reach the base class, which dispatches the
  // move, resize, change and close handlers.
  return QWidget::event(event);
}

void HLVDualWindowVC::closeEvent(QCloseEvent* event) {
  // The close path ends the process; should it return (tests), the window stays.
  event->ignore();
  windowShouldClose();
}

void HLVDualWindowVC::windowShouldClose() {
  // The frame is refreshed before the coordinates are saved.
  storeFrame();
  auto& features = HLVFeatureServices::shared();
  features.saveWindowCoordinates();
  auto& state = launchState();
  HLVAppDelegateLink* delegate = state.viewerAppDelegate();
  if (delegate && delegate->startRecording())
    features.stopRecording();
  features.ClearCustomDataFromPasteBoard();
  if (delegate)
    delegate->sendMsgToHost();
  auto& center = platform::notify::DistributedCenter::shared();
  if (state.ftConnection()) {
    std::printf("closing FT\n");
    center.post(names::kViewerCloseAfterReconnection);
  }
  postStopProgress(state.sessionReportName(), "4", state.isInstantAccess() ? "1" : "2");
  center.post(names::kSoundPlayerQuit);
  if (state.isInstantAccess())
    center.post(names::kInstantAccessOnce);
  // This normally does not return, so anything that must happen at the end of a session belongs
  // above it.
  exitProcess(0);
}

}  // namespace session
