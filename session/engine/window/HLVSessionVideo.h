#pragma once
// Puts the session's video together: the main window's content (screen view and video),
// the video decoder the message loop reads frames with, the window sizing the connection
// manager forwards to, and the session timers.
//
// The application delegate installs it once the connection manager exists, on the main
// thread:
//   video_ = HLVSessionVideo::install(*connectionManager_, hooks);
//   HLVSessionThreadBodies bodies;            // with the other parts' bodies
//   video_->fillSessionThreadBodies(bodies);  // startTimers, sendViewerNameToHost,
//   connectionManager_->setSessionThreadBodies(bodies);  // flushDisplayLayer
//   loopHooks.videoFrameReader = video_->videoFrameReader();
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/store/PropertyList.h"
#include "session/engine/media/HLVWindowContent.h"

class QWidget;

namespace session {

class HLVSessionTimers;
class HLVVideoDecoder;
class HLVVideoFrameReader;
class HLVViewerConnectionManager;
class HLVWindowSizer;
struct HLVSessionThreadBodies;

class HLVSessionVideo {
 public:
  // What the other parts of the session supply; each may stay empty.
  struct Hooks {
    // Application delegate.
    std::function<std::optional<platform::store::PropertyList>()> getSavedViewerPreference;
    std::function<bool()> appLauncherBlankHostScreenDisabled;
    std::function<bool()> appLauncherBlockRemoteInputDisabled;
    std::function<void(const std::string& item)> setMenuItemOn;
    std::function<bool()> toolBarSoundButtonStatus;
    // Sound player: the video time that keeps the sound in step.
    std::function<void(std::int64_t)> playAudioForVideoPTS;
    // Screen view: the remote size it shows.
    std::function<void(QWidget* view, QSize remote)> setScreenViewOriginalSize;
  };

  // Main thread. Uses the launch state's screen view when there is one (else makes a
  // plain one) and the process-wide main display layer.
  static std::unique_ptr<HLVSessionVideo> install(HLVViewerConnectionManager& manager,
                                                  Hooks hooks = {});
  ~HLVSessionVideo();
  HLVSessionVideo(const HLVSessionVideo&) = delete;
  HLVSessionVideo& operator=(const HLVSessionVideo&) = delete;

  void fillSessionThreadBodies(HLVSessionThreadBodies& bodies) const;
  // For the message loop's hooks (HLVMessageLoopHooks::videoFrameReader).
  std::shared_ptr<HLVVideoFrameReader> videoFrameReader() const;
  const std::shared_ptr<HLVVideoDecoder>& decoder() const { return decoder_; }
  HLVWindowSizer& sizer() const { return *sizer_; }
  HLVSessionTimers& timers() const { return *timers_; }
  HLVWindowContent* content() const { return content_.data(); }

 private:
  explicit HLVSessionVideo(HLVViewerConnectionManager& manager);
  // With HALVANE_WINDOW_DUMP naming a file, each newly painted frame saves the session
  // window's picture there (a diagnostic for end-to-end checks).
  void startWindowDump(const std::string& path);

  HLVViewerConnectionManager& manager_;
  QPointer<HLVWindowContent> content_;
  std::shared_ptr<HLVSessionTimers> timers_;
  std::shared_ptr<HLVVideoDecoder> decoder_;
  std::unique_ptr<HLVWindowSizer> sizer_;
  QPointer<QTimer> dumpTimer_;
};

}  // namespace session
