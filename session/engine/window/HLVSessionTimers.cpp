/*
 * Runs the timed work of a viewer session: keep-alive events, the idle countdown, and delayed
 * messages that tell the host the viewer's name, quality and preferences. startTimers loops on its
 * caller's thread and moves to the main queue to open the countdown window. A repeating clock
 * timer then drives updateSession, until continueSession resets the idle counter or the count runs
 * out and the session is disconnected. Clock and main-queue callbacks hold only a weak reference
 * to the shared Guard, whose self pointer is cleared on destruction, so a late callback finds
 * nothing to do.
 */
#include "session/engine/window/HLVSessionTimers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QString>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/ui/OutsideText.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/window/HLVInactivityWindow.h"

namespace session {

namespace {

using Clock = platform::dispatch::Clock;
using std::chrono::seconds;

using engine::launchState;

void logLine(const std::string& line) {
  HLVLogger::instanceViewer().logString(line);
}

// Waits d on the shared clock; returns early, with false, when stop is requested.
bool waitFor(Clock::Duration d, const std::stop_token& stop) {
  // Shared ownership lets a timer callback that is still running after waitFor has returned use
  // the mutex and the condition variable.
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;
  };
  auto wake = std::make_shared<Wake>();
  Clock& clock = Clock::shared();
  const Clock::TimerId id = clock.schedule(d, false, [wake] {
    std::lock_guard lock(wake->mutex);
    wake->fired = true;
    wake->cv.notify_all();
  });
  {
    // If stop was already requested, this constructor runs the callback at once on this thread, so
    // the mutex must not be held yet. On the way out the order matters again: the lock, declared
    // later, is released first, and then the destructor can wait for a running callback that needs
    // the mutex.
    std::stop_callback onStop(stop, [wake] {
      // Taking the mutex keeps the notification from falling between the test of the condition and
      // the start of the wait, where it would be lost.
      std::lock_guard lock(wake->mutex);
      wake->cv.notify_all();
    });
    std::unique_lock lock(wake->mutex);
    wake->cv.wait(lock, [&] { return wake->fired || stop.stop_requested(); });
  }
  clock.cancel(id);
  std::lock_guard lock(wake->mutex);
  // If the timer fired and stop came as well, the result is true. The loop in startTimers tests
  // the stop token again before its next round.
  return wake->fired;
}

}  // namespace

// Lets a clock callback run only while the timers object lives; the destructor waits for
// a callback in progress.
struct HLVSessionTimers::Guard {
  // Recursive: a callback may schedule the next step.
  std::recursive_mutex mutex;
  // Read and cleared under the mutex; null means that the timers object is being destroyed.
  HLVSessionTimers* self = nullptr;
  std::vector<Clock::TimerId> timers;
};

// Empty hooks get defaults here, so the other methods call hooks without testing them. By default
// no preferences are saved, nothing is disabled and the menu hook does nothing.
HLVSessionTimers::HLVSessionTimers(HLVViewerConnectionManager& manager, Hooks hooks)
    : manager_(manager), hooks_(std::move(hooks)), guard_(std::make_shared<Guard>()) {
  guard_->self = this;
  if (!hooks_.enqueueEvent) {
    hooks_.enqueueEvent = [](std::unique_ptr<HLVIOEvent> event) {
      HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::move(event));
    };
  }
  if (!hooks_.computerName)
    hooks_.computerName = [] { return platform::system::SystemInfo::shared().hostName(); };
  if (!hooks_.getSavedViewerPreference)
    hooks_.getSavedViewerPreference = [] { return std::nullopt; };
  if (!hooks_.appLauncherBlankHostScreenDisabled)
    hooks_.appLauncherBlankHostScreenDisabled = [] { return false; };
  if (!hooks_.appLauncherBlockRemoteInputDisabled)
    hooks_.appLauncherBlockRemoteInputDisabled = [] { return false; };
  if (!hooks_.setMenuItemOn)
    hooks_.setMenuItemOn = [](const std::string&) {};
}

// Taking the mutex waits for a running callback, and clearing self turns later ones into no-ops.
// The timers are cancelled after the mutex is released, so it is not held during calls into the
// clock.
HLVSessionTimers::~HLVSessionTimers() {
  std::vector<Clock::TimerId> timers;
  {
    std::lock_guard lock(guard_->mutex);
    guard_->self = nullptr;
    timers.swap(guard_->timers);
  }
  for (auto id : timers)
    Clock::shared().cancel(id);
  if (sessionTimer_)
    Clock::shared().cancel(*sessionTimer_);
  delete window_.data();
}

// Runs fn once after d, holding the guard's mutex for the whole call, so the object cannot be
// destroyed halfway through. The id is kept for the destructor to cancel.
void HLVSessionTimers::later(Clock::Duration d, std::function<void()> fn) {
  std::weak_ptr<Guard> weak = guard_;
  const Clock::TimerId id = Clock::shared().schedule(d, false, [weak, fn = std::move(fn)] {
    const auto guard = weak.lock();
    if (!guard)
      return;
    std::lock_guard lock(guard->mutex);
    if (guard->self)
      fn();
  });
  std::lock_guard lock(guard_->mutex);
  guard_->timers.push_back(id);
}

void HLVSessionTimers::logViewer(const std::string& what) const {
  logLine("HLVViewer(" + launchState().hostNameForViewerLog() + ") : " + what);
}

std::shared_ptr<HLVSocketReader> HLVSessionTimers::sessionReader() const {
  return manager_.readNWriter();
}

void HLVSessionTimers::enqueue(std::unique_ptr<HLVIOEvent> event) {
  hooks_.enqueueEvent(std::move(event));
}

// Blocks its caller until the session no longer needs to be kept alive or stop is requested. Each
// round outside a reconnection sends one keep-alive event and either advances the idle counter or
// asks for the countdown.
void HLVSessionTimers::startTimers(std::stop_token stop) {
  auto& state = launchState();
  const std::int64_t timeOut = manager_.inACtivityTimeOut();
  // Zero turns off the whole loop, so no keep-alive events are sent from here either.
  if (timeOut == 0) {
    logLine("Inactivity timeout is zero return");
    return;
  }
  logLine("self.inactivity FOR IDLE TIMER:" + std::to_string(timeOut));
  while (manager_.isNeedSessionAlive() && !stop.stop_requested()) {
    // During a reconnection no event is sent and the idle counter stands still.
    if (state.isReconnectionStart()) {
      if (!waitFor(kReconnectionPause, stop))
        return;
      continue;
    }
    // The current link: after a reconnection the new one.
    if (const auto connection = manager_.connection()) {
      if (auto reader = connection->getConnectionReader())
        manager_.setReadNWriter(std::move(reader));
    }
    auto event = std::make_unique<HLVSessionAliveEvent>(manager_.readNWriter());
    const std::int64_t counter = state.inactivityTimeCounter();
    // Reaching the limit counts as idle: with a timeout of 900, a counter of 900 already leads to
    // the warning. From then on the counter is not advanced, and it stays at the limit until
    // something resets it.
    if (counter < timeOut) {
      state.setInactivityTimeCounter(counter + kInactivityStep);
    } else {
      logLine("if condition Invalid in start timer");
      logLine("increased:" + std::to_string(counter) +
              " self.inactivitytime:" + std::to_string(timeOut));
      // The flag is set only once the main queue gets to the request, so a second request may be
      // queued before that. showMessageForInactive copes by returning when a countdown is running.
      if (!manager_.isInactiveDisplay()) {
        std::weak_ptr<Guard> weak = guard_;
        platform::dispatch::MainQueue::shared().async([weak] {
          const auto guard = weak.lock();
          if (!guard)
            return;
          std::lock_guard lock(guard->mutex);
          if (guard->self)
            guard->self->showMessageForInactive();
        });
        logLine("showmessage for innactive");
      }
    }
    // The event goes out in both cases, so the link is kept alive while the warning is on screen.
    enqueue(std::move(event));
    if (!waitFor(kSessionAlivePeriod, stop))
      return;
  }
}

void HLVSessionTimers::showMessageForInactive() {
  manager_.setIsInactiveDisplay(true);
  // A countdown already running keeps going: a second one would halve its seconds.
  if (sessionTimer_)
    return;
  if (!window_) {
    window_ = new HLVInactivityWindow([this] { continueSession(); });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // The available area leaves out space taken by docks and menu bars, and adjustSize comes
      // first so that the centring uses the final size.
      const QRect area = screen->availableGeometry();
      window_->adjustSize();
      window_->move(area.center() - window_->rect().center());
    }
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  count_ = kCountdownTicks;
  std::weak_ptr<Guard> weak = guard_;
  // The timer repeats every second until closeCountdown cancels it.
  sessionTimer_ = Clock::shared().schedule(seconds(1), true, [weak] {
    const auto guard = weak.lock();
    if (!guard)
      return;
    HLVSessionTimers* self = nullptr;
    {
      // The mutex is held only to read self. The last tick disconnects the session, and that call
      // should not run under the guard.
      std::lock_guard lock(guard->mutex);
      self = guard->self;
    }
    // Main thread, as the object's destruction: it cannot go away during the call.
    if (self)
      self->updateSession();
  });
}

// Ends the countdown for both outcomes, a click on the button and the count running out. Clearing
// the flag last lets startTimers ask for a new warning later.
void HLVSessionTimers::closeCountdown() {
  if (sessionTimer_) {
    Clock::shared().cancel(*sessionTimer_);
    sessionTimer_.reset();
  }
  if (window_) {
    window_->close();
    // A click on the button arrives here from inside the window's own signal, so deleting the
    // window at once would destroy the sender during its call.
    window_->deleteLater();
    window_ = nullptr;
  }
  manager_.setIsInactiveDisplay(false);
}

// Counts down before showing: starting from 3, the ticks show 2 and 1, and the third closes the
// window and disconnects. The session therefore ends after as many seconds as the starting count.
void HLVSessionTimers::updateSession() {
  --count_;
  if (count_ < 1) {
    closeCountdown();
    manager_.disconnectSession();
    return;
  }
  if (window_) {
    window_->mseconds()->setText(QString::number(count_));
    window_->mseconds()->setAccessibleDescription(window_->mseconds()->text());
    const auto& state = launchState();
    const std::string who =
        state.isInstantAccess() ? manager_.loggedInUseName() : state.connectedHostName();
    platform::ui::setPlainText(window_->descriptionLabel(),
                               QStringLiteral("'%1'").arg(QString::fromStdString(who)));
    // Both labels carry their outlet names; what they show stays readable as descriptions.
    window_->descriptionLabel()->setAccessibleDescription(window_->descriptionLabel()->text());
  }
}

void HLVSessionTimers::continueSession() {
  closeCountdown();
  // Without this reset the counter would still be at the limit, and the next round of startTimers
  // would open the warning again.
  launchState().setInactivityTimeCounter(0);
}

// Limits the name to kMaxViewerNameLength code points and turns the curly apostrophe into a plain
// one. The replacement is one for one, so it cannot push the name over the limit again.
std::string HLVSessionTimers::viewerNameFrom(const std::string& computerName) {
  QString name = QString::fromStdString(computerName);
  // Characters, not bytes or UTF-16 units: a name is never cut inside a character.
  const QList<uint> codePoints = name.toUcs4();
  if (codePoints.size() > static_cast<qsizetype>(kMaxViewerNameLength)) {
    std::u32string cut;
    for (std::size_t i = 0; i < kMaxViewerNameLength; ++i)
      cut.push_back(static_cast<char32_t>(codePoints[static_cast<qsizetype>(i)]));
    name = QString::fromStdU32String(cut);
  }
  name.replace(QChar(0x2019), QChar('\''));
  return name.toStdString();
}

// The name and the reader are fetched when the delay is over, so a link replaced during that
// second is used in its new form.
void HLVSessionTimers::sendViewerNameToHost() {
  later(seconds(1), [this] {
    const std::string name = viewerNameFrom(hooks_.computerName());
    manager_.setViewerDesktopName(name);
    enqueue(std::make_unique<HLVViewerHostNameEvent>(name, sessionReader()));
  });
}

void HLVSessionTimers::changeQualityForViewer(int level) {
  later(seconds(2), [this, level] {
    logViewer("ChangeQuality : ForGrabber : Start()");
    auto event = std::make_unique<HLVChangeQualityEvent>(sessionReader());
    event->setChangeState(level);
    enqueue(std::move(event));
  });
}

// Instant-access sessions send no saved preferences to the host.
void HLVSessionTimers::updateViewerPreference() {
  if (launchState().isInstantAccess())
    return;
  sendViewerPreferencesToHost();
}

// Loads the saved choices, clears those that are disabled and starts the timed steps. A viewer
// launched from the web asks the launcher hooks; otherwise the host preferences apply, and only to
// a "Sub User". The lock choice is not subject to either check.
void HLVSessionTimers::sendViewerPreferencesToHost() {
  const auto record = hooks_.getSavedViewerPreference();
  if (!record)
    return;
  std::int64_t blank = record->get("blankHostScreen").integerValue();
  std::int64_t block = record->get("blockRemoteInput").integerValue();
  const std::int64_t lock = record->get("lockOnSessionEnd").integerValue();
  if (launchState().isViewerLaunchedFromWeb()) {
    if (hooks_.appLauncherBlankHostScreenDisabled())
      blank = 0;
    if (hooks_.appLauncherBlockRemoteInputDisabled())
      block = 0;
  } else {
    const auto pref = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    if (pref.userType() == "Sub User") {
      if (pref.isBlankHostScreenDisabled())
        blank = 0;
      if (pref.isBlockRemoteInputDisabled())
        block = 0;
    }
  }
  preferenceStep(0, blank, block, lock);
}

// The steps of the preference sender, a second apart.
void HLVSessionTimers::preferenceStep(int step,
                                      std::int64_t blank,
                                      std::int64_t block,
                                      std::int64_t lock) {
  // Step 0 runs at once, step 1 a second later, and step 2 reaches the default branch and ends the
  // chain. With blank 1, block 0 and lock 1, the blank event goes out first, nothing is sent at
  // one second, and the lock notification is posted at two.
  switch (step) {
    case 0:
      if (blank == 1) {
        enqueue(std::make_unique<HLVBlankHostEvent>(1, sessionReader()));
        // The closure copies the hook instead of capturing this, so it stays usable if the timers
        // object is gone when the main queue runs it.
        platform::dispatch::MainQueue::shared().async(
            [setOn = hooks_.setMenuItemOn] { setOn("blankHostScreen"); });
      }
      break;
    case 1:
      if (block == 1) {
        enqueue(std::make_unique<HLVBlockRemoteInput>(1, sessionReader()));
        platform::dispatch::MainQueue::shared().async(
            [setOn = hooks_.setMenuItemOn] { setOn("blockRemoteInput"); });
      }
      break;
    default:
      if (lock == 1)
        platform::notify::LocalCenter::shared().post("LockOnSessionEnd");
      logLine("Viewer preference shared to host");
      return;
  }
  // From step 1 on this is called inside a callback that already holds the guard's mutex, which
  // later locks again; the mutex has to be recursive for that.
  later(seconds(1),
        [this, step, blank, block, lock] { preferenceStep(step + 1, blank, block, lock); });
}

}  // namespace session
