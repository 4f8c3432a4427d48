/*
 * Builds the objects that show the remote screen and connects them through callbacks. install
 * creates the window content, then the timers, the decoder and the sizer, and last hands the
 * sizing callbacks to the connection manager. The decoder reaches the timers through weak
 * references, while the session threads share ownership of them. The manager's callbacks hold a
 * bare pointer to the sizer, so the destructor has to withdraw them.
 */
#include "session/engine/window/HLVSessionVideo.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/window/HLVSessionTimers.h"
#include "session/engine/window/HLVWindowSizer.h"

namespace session {

HLVSessionVideo::HLVSessionVideo(HLVViewerConnectionManager& manager) : manager_(manager) {}

// The order matters: the decoder's callbacks need the timers, and the sizer keeps working on the
// content made first.
std::unique_ptr<HLVSessionVideo> HLVSessionVideo::install(HLVViewerConnectionManager& manager,
                                                          Hooks hooks) {
  std::unique_ptr<HLVSessionVideo> video(new HLVSessionVideo(manager));
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  HLVDisplayLayer& layer = HLVDisplayLayer::mainLayer();

  auto* content = new HLVWindowContent;
  QWidget* view = state.hlvView();
  if (!view) {
    view = new QWidget;
    view->setObjectName(QStringLiteral("hlvView"));
    state.setHlvView(view);
  }
  content->setScreenView(view, layer.surface());
  content->showFit();
  // Without a window the content is still built. content_ is a guarded pointer that turns null
  // when the widget is destroyed, so content() can return null.
  if (HLVSessionWindow* window = state.hlvWindow())
    window->setContentWidget(content);
  video->content_ = content;

  // enqueueEvent and computerName stay empty, so the timers use the shared send queue and this
  // computer's name.
  HLVSessionTimers::Hooks timerHooks;
  timerHooks.getSavedViewerPreference = hooks.getSavedViewerPreference;
  timerHooks.appLauncherBlankHostScreenDisabled = hooks.appLauncherBlankHostScreenDisabled;
  timerHooks.appLauncherBlockRemoteInputDisabled = hooks.appLauncherBlockRemoteInputDisabled;
  timerHooks.setMenuItemOn = hooks.setMenuItemOn;
  video->timers_ = std::make_shared<HLVSessionTimers>(manager, timerHooks);

  HLVVideoDecoder::Environment env;
  // The message loop may hold the decoder longer than this object lives. With weak references the
  // decoder does not prolong the timers' life, and a call after their end does nothing.
  std::weak_ptr<HLVSessionTimers> weakTimers = video->timers_;
  env.changeQualityForViewer = [weakTimers](int level) {
    if (auto timers = weakTimers.lock())
      timers->changeQualityForViewer(level);
  };
  env.updateViewerPreference = [weakTimers] {
    if (auto timers = weakTimers.lock())
      timers->updateViewerPreference();
  };
  env.playAudioForVideoPTS = hooks.playAudioForVideoPTS;
  video->decoder_ = std::make_shared<HLVVideoDecoder>(manager, layer, std::move(env));

  HLVWindowSizer::Hooks sizerHooks;
  sizerHooks.setOriginalSize = hooks.setScreenViewOriginalSize;
  sizerHooks.toolBarSoundButtonStatus = hooks.toolBarSoundButtonStatus;
  sizerHooks.isSecondoryMonitor = [&manager] { return manager.isSecondoryMonitor(); };
  video->sizer_ = std::make_unique<HLVWindowSizer>(manager, *content, sizerHooks);
  // A bare pointer, valid while this object owns the sizer; the destructor clears the hooks that
  // capture it.
  HLVWindowSizer* sizer = video->sizer_.get();
  HLVViewerConnectionManager::WindowSizingHooks sizing;
  sizing.setDisplaySize = [sizer](const platform::store::PropertyList& r) {
    sizer->setDisplaySize(r);
  };
  sizing.setOriginalWindowSize = [sizer](const platform::store::PropertyList& r) {
    sizer->setOriginalWindowSize(r);
  };
  sizing.isOrignalSizeDisplaySet = [sizer] { return sizer->isOrignalSizeDisplaySet(); };
  manager.setWindowSizingHooks(std::move(sizing));

  if (const char* dump = std::getenv("HALVANE_WINDOW_DUMP"); dump && *dump)
    video->startWindowDump(dump);
  return video;
}

// Runs before the members are destroyed, so the hooks go while the sizer still exists. Only the
// address of manager_ is compared until it is known to be the shared manager.
HLVSessionVideo::~HLVSessionVideo() {
  // The sizing hooks point at this object; the manager may already be gone.
  if (HLVViewerConnectionManager::SharedController() == &manager_)
    manager_.setWindowSizingHooks({});
  // Null when no dump was started, and deleting null does nothing. The timer has no parent that
  // would delete it.
  delete dumpTimer_.data();
}

std::shared_ptr<HLVVideoFrameReader> HLVSessionVideo::videoFrameReader() const {
  return decoder_;
}

// Fills three bodies and leaves the others as they are. The timers kept alive here still refer to
// the manager, which must outlive the threads using them.
void HLVSessionVideo::fillSessionThreadBodies(HLVSessionThreadBodies& bodies) const {
  // The bodies share the timers, so that a thread still running keeps them alive.
  const std::shared_ptr<HLVSessionTimers> timers = timers_;
  bodies.startTimers = [timers](std::stop_token stop) { timers->startTimers(std::move(stop)); };
  bodies.sendViewerNameToHost = [timers] { timers->sendViewerNameToHost(); };
  bodies.flushDisplayLayer = [] { HLVDisplayLayer::mainLayer().flush(); };
}

// Looks for new frames every 200 ms, so several frames painted between two looks give one picture.
void HLVSessionVideo::startWindowDump(const std::string& path) {
  auto* timer = new QTimer;
  dumpTimer_ = timer;
  auto surface = HLVDisplayLayer::mainLayer().surface();
  auto lastPainted = std::make_shared<std::uint64_t>(0);
  QObject::connect(timer, &QTimer::timeout, [surface, lastPainted, path] {
    const std::uint64_t painted = surface->framesPainted();
    HLVSessionWindow* window = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().hlvWindow();
    // A hidden window leaves the stored count alone, so a frame painted meanwhile is saved once
    // the window is visible again.
    if (painted == *lastPainted || !window || !window->isVisible())
      return;
    *lastPainted = painted;
    // Written whole under another name, then renamed, so a reader never sees half a file.
    const QString final = QString::fromStdString(path);
    const QString temporary = final + QStringLiteral(".part");
    // The format comes from the final name, since the temporary one ends in ".part": "window.png"
    // gives "PNG". It must be passed to save explicitly.
    const QString format = final.section(QLatin1Char('.'), -1).toUpper();
    // The rename follows only a successful save, so a failed one leaves the previous picture in
    // place.
    if (window->grab().toImage().save(temporary, format.toLatin1().constData()))
      std::rename(temporary.toLocal8Bit().constData(), final.toLocal8Bit().constData());
  });
  timer->start(200);
}

}  // namespace session
