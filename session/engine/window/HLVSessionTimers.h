#pragma once
// The session's timers: the session-alive beat that also counts idle time, the countdown
// window before an idle session ends, and the delayed one-shot senders (this computer's
// name, the saved viewer preferences, the first quality level).
//
// Every wait is on platform::dispatch::Clock, so tests run them on the virtual clock. The
// one-shot senders are clock timers rather than sleeping threads: nothing blocks while
// they wait, and nothing is left to join.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/store/PropertyList.h"
#include "session/engine/window/HLVInactivityWindow.h"

namespace session {

class HLVIOEvent;
class HLVSocketReader;
class HLVViewerConnectionManager;

class HLVSessionTimers {
 public:
  static constexpr std::chrono::seconds kSessionAlivePeriod{5};
  static constexpr std::int64_t kInactivityStep = 5;
  static constexpr int kCountdownTicks = 30;
  static constexpr std::size_t kMaxViewerNameLength = 15;
  // While a reconnection runs the beat only looks at its flags, this often.
  static constexpr std::chrono::seconds kReconnectionPause{1};

  // What the timers ask of the application delegate and the send queue; members left
  // empty take defaults (no saved preference, the shared send queue, this computer's name).
  struct Hooks {
    std::function<std::optional<platform::store::PropertyList>()> getSavedViewerPreference;
    std::function<bool()> appLauncherBlankHostScreenDisabled;
    std::function<bool()> appLauncherBlockRemoteInputDisabled;
    // The menu items "blankHostScreen" (on, tag 1) and "blockRemoteInput" (on).
    std::function<void(const std::string& item)> setMenuItemOn;
    std::function<void(std::unique_ptr<HLVIOEvent>)> enqueueEvent;
    std::function<std::string()> computerName;
  };

  HLVSessionTimers(HLVViewerConnectionManager& manager, Hooks hooks = {});
  ~HLVSessionTimers();
  HLVSessionTimers(const HLVSessionTimers&) = delete;
  HLVSessionTimers& operator=(const HLVSessionTimers&) = delete;

  // Body of the thread "sessionAlive"; returns when the session is no longer alive or
  // stop is requested.
  void startTimers(std::stop_token stop);

  // The idle countdown (main thread).
  void showMessageForInactive();
  void updateSession();
  void continueSession();
  HLVInactivityWindow* inactivityWindow() const { return window_.data(); }
  int count() const { return count_; }

  // One-shot senders (any thread; they return at once and send after their delay).
  void sendViewerNameToHost();
  void updateViewerPreference();
  void changeQualityForViewer(int level);

  // This computer's name as sent: at most 15 characters, U+2019 as an apostrophe.
  static std::string viewerNameFrom(const std::string& computerName);

 private:
  struct Guard;
  // Runs fn on the clock after d unless this object is gone by then.
  void later(platform::dispatch::Clock::Duration d, std::function<void()> fn);
  void sendViewerPreferencesToHost();
  void preferenceStep(int step, std::int64_t blank, std::int64_t block, std::int64_t lock);
  std::shared_ptr<HLVSocketReader> sessionReader() const;
  void enqueue(std::unique_ptr<HLVIOEvent> event);
  void logViewer(const std::string& what) const;
  void closeCountdown();

  HLVViewerConnectionManager& manager_;
  Hooks hooks_;
  std::shared_ptr<Guard> guard_;
  // Countdown state (main thread).
  QPointer<HLVInactivityWindow> window_;
  int count_ = 0;
  std::optional<platform::dispatch::Clock::TimerId> sessionTimer_;
};

}  // namespace session
