#pragma once
// The session message loop: the one reader of the session link once the session runs
// (the thread "startDecodeThread"). It reads each message's type byte, has its body read
// (HLVIncomingMessages) and hands it to whoever deals with it: video to the frame reader,
// sound to the sound player, monitor layouts to the window and monitor code, everything
// else to the session features. When it ends without being cancelled it starts the
// reconnection.
//
// Its behaviour is split by concern:
//   HLVMessageLoop.cpp           the loop, its start and end, video, session matters
//   HLVMessageLoop_features.cpp  chat, clipboard, copied files, cursor, printing
//   HLVMonitorLayoutMessages.cpp the monitor-layout messages (types 17 to 20)
#include <QCursor>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "session/engine/protocol/HLVIncomingMessages.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVSocketReader;
class HLVVideoFrameReader;
class HLVViewerConnectionManager;
struct HLVSessionThreadBodies;

// What the loop hands on beyond the connection manager and the session features. A hook
// left empty: the message is read and dropped (logged once per kind).
struct HLVMessageLoopHooks {
  // Messages 63 and 64. Without one, frames are read whole and dropped.
  std::shared_ptr<HLVVideoFrameReader> videoFrameReader;
  // Message 65: the sound player takes the data (the announced bytes and one zero byte)
  // and the 8-byte header over. Message 18 empties its queue.
  std::function<void(std::vector<std::uint8_t> data, std::array<std::uint8_t, 8> header)>
      appendDataInPlayer;
  std::function<void()> flushaudioData;
  // The web launcher's file-transfer restriction. Unset: host clipboard data is refused
  // in a session started by the web launcher.
  std::function<bool()> appLauncherFTDisabled;
  // Messages 115 and 119: the blank-host-screen menu item's state and tag (0 or 1).
  std::function<void(int state)> setBlankHostScreen;
};

class HLVMessageLoop {
 public:
  HLVMessageLoop(HLVViewerConnectionManager& manager, HLVMessageLoopHooks hooks);
  ~HLVMessageLoop();  // waits for cursor work queued before
  HLVMessageLoop(const HLVMessageLoop&) = delete;
  HLVMessageLoop& operator=(const HLVMessageLoop&) = delete;

  // The loop installed last (installMessageLoop), or none.
  static std::shared_ptr<HLVMessageLoop> shared();

  // The body of "startDecodeThread". Returns once the loop ends; a stop request ends it
  // without a reconnection.
  void messageListener(std::stop_token stop);

  // Host system information (message 250): the static and the changing JSON texts.
  std::string hostBasicInfoDictionary() const;
  std::string hostCPUInfoDictionary() const;
  bool isHostInfoGot() const { return isHostInfoGot_; }
  void setIsHostInfoGot(bool v) { isHostInfoGot_ = v; }
  // The quality level chosen in the menu (a digit text).
  void updateViewerCurrentQuality(const std::string& level);
  // The file-transfer helper reports this host gone: the loop ends at its next pass.
  void FileTransferDisconnected() { didFTDisconnect_ = true; }
  bool didFTDisconnect() const { return didFTDisconnect_; }
  // A cursor image that arrived while the pointer was outside the session view; the view
  // sets it when the pointer enters. Main thread.
  std::optional<QCursor> takePendingCursor();
  bool hasPendingCursor() const;
  // Tests: waits until cursor images queued so far have been decoded.
  void waitForCursorWork();

  // One message of this type: reads its body and handles it. False: the loop ends here
  // (unknown type, a protocol error, or a video frame that ends it).
  bool handleMessage(const std::shared_ptr<HLVSocketReader>& reader,
                     std::uint8_t type,
                     std::stop_token stop);

 private:
  enum class Next { Continue, Leave };
  // The cursor waiting for the pointer to enter the view; shared with queued work.
  struct CursorSlot {
    std::mutex mutex;
    std::optional<QCursor> cursor;
  };

  void loopStart(std::stop_token stop);
  void loopEnd(std::stop_token stop);
  incoming::HostContext hostContext() const;
  bool relayConnected() const;
  void logViewer(const std::string& what) const;  // "HLVViewer(<host>) : " + what
  void logMissingHook(const char* what);
  // Runs fn on the main thread and waits, unless stop is requested first.
  void onMainAndWait(std::stop_token stop, std::function<void()> fn);

  Next handleVideo(const std::shared_ptr<HLVSocketReader>& reader, std::uint8_t type);
  void handleChat(const incoming::Chat& chat);
  void handleCursor(incoming::CursorImage cursor);
  void handleSound(incoming::SoundData sound);
  void handleClipboard(const incoming::ClipboardText& clip);
  void handleCopiedFiles(const incoming::CopiedFiles& files);
  void handleHostSystemInfo(const incoming::HostSystemInfo& info);
  void printGivenFile();
  void endProcessIfRunning();
  void hostDisabled();
  // Monitor layouts (HLVMonitorLayoutMessages.cpp).
  void handleResolutionChange(const incoming::ResolutionChange& change, std::stop_token stop);
  void handleMonitorSwitch(const incoming::MonitorText& message, std::stop_token stop);
  void handleMonitorsChanged(const incoming::MonitorText& message);
  void handleScreenCrop(const incoming::MonitorText& message, std::stop_token stop);
  void resizeStep(std::uint32_t width, std::uint32_t height, bool original, std::stop_token stop);
  bool splitScreenSelected() const;

  HLVViewerConnectionManager& manager_;
  HLVMessageLoopHooks hooks_;
  std::atomic<bool> didFTDisconnect_{false}, isHostInfoGot_{false};
  mutable std::mutex mutex_;
  std::string staticJson_, dynamicJson_;
  std::vector<std::string> missingHooksLogged_;
  std::shared_ptr<CursorSlot> cursorSlot_;
  std::unique_ptr<platform::dispatch::SerialQueue> cursorQueue_;  // last: joined first
};

// Makes the process's message loop for this manager and puts its body into the thread
// bodies the manager starts after the set-up (bodies.messageListener). The loop lives as
// long as the body does.
std::shared_ptr<HLVMessageLoop> installMessageLoop(HLVViewerConnectionManager& manager,
                                                   HLVSessionThreadBodies& bodies,
                                                   HLVMessageLoopHooks hooks = {});

}  // namespace session
