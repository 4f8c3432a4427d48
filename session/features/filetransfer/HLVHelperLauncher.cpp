/*
 * Starts an external helper process for a file transfer and settles who hears of the result. The
 * toolbar action and the six notification handlers lead to start(), which reads the session's
 * inputs through link_, gets a command for them and checks the executable before launching it. The
 * handlers go through requestLaunch, and the paste cases hand its outcome to pasteRequested, which
 * queues a message for the host or shows the user a banner. The toolbar action instead delays its
 * message to the host on a timer, whose id sits in the Pending block shared with the timer's
 * callback.
 */
#include "session/features/filetransfer/HLVHelperLauncher.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "session/engine/protocol/HLVFileTransferEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/EngineInternal.h"

namespace session::filetransfer {

using platform::notify::Notification;
using platform::store::PropertyList;

namespace {
using engine::viewerLog;

// Accepts the entry as text, integer or boolean, so "1", 1 and true all give 1. Any other type
// gives 0, and callers can compare with 1 without checking the type first.
int copyPasteValue(const PropertyList& info) {
  const PropertyList value = info.get("CopyPaste");
  if (const auto* text = value.asString()) {
    // std::stoi throws on text without a leading number and on a number beyond int. Both become 0
    // here, so a malformed notification does not end its handler with an exception.
    try {
      return std::stoi(*text);
    } catch (...) {
      return 0;
    }
  }
  if (const auto number = value.asInteger())
    return static_cast<int>(*number);
  if (const auto flag = value.asBoolean())
    return *flag ? 1 : 0;
  return 0;
}

}  // namespace

// A single text is returned whole, since maxLength applies only to array items. Zero means no
// limit; otherwise a path must be shorter than maxLength, so with 256 a path of 255 bytes stays
// and one of 256 is skipped.
std::string joinedPaths(const PropertyList& value, std::size_t maxLength) {
  if (const auto* text = value.asString())
    return *text;
  const auto* array = value.asArray();
  if (!array)
    return {};
  std::string joined;
  bool first = true;
  for (const PropertyList& item : *array) {
    const auto* path = item.asString();
    if (!path || (maxLength != 0 && path->size() >= maxLength))
      continue;
    // The flag decides on the separator rather than joined.empty(), so an empty first path still
    // counts as an item: "" and "/a" give "\n/a".
    if (!first)
      joined += '\n';
    joined += *path;
    first = false;
  }
  return joined;
}

// Ids of the delayed host messages that have not fired yet. The launcher owns the block and
// callbacks hold it weakly, so a callback that runs after the launcher is gone finds nothing to
// lock and returns. The mutex guards the list against the callback's erase.
struct HLVHelperLauncher::Pending {
  std::mutex mutex;
  std::vector<platform::dispatch::Clock::TimerId> timers;
};

HLVHelperLauncher::HLVHelperLauncher(SessionLink link)
    : link_(std::move(link)), pending_(std::make_shared<Pending>()) {}

HLVHelperLauncher::~HLVHelperLauncher() {
  std::vector<platform::dispatch::Clock::TimerId> timers;
  {
    std::lock_guard lock(pending_->mutex);
    // The list is taken out under the lock and the timers are cancelled after it is released, so a
    // callback that needs the mutex at that moment is not kept waiting by cancel.
    timers.swap(pending_->timers);
  }
  for (auto id : timers)
    platform::dispatch::Clock::shared().cancel(id);
}

bool HLVHelperLauncher::CheckIfGivenAppIsRunning(const std::string& appName) {
  return platform::system::Workspace::shared().isApplicationRunning(appName);
}

// Each reason for refusal has its own log text: Launcher writes webRefusedText, Account writes
// refusedText. None leaves the switch and returns false without logging.
bool HLVHelperLauncher::transferRefused(const char* refusedText,
                                        const char* webRefusedText) const {
  switch (engine::launchState().fileTransferBar(link_.appLauncherFTDisabled)) {
    case HLVViewerAppInitializer::FileTransferBar::Launcher:
      viewerLog(webRefusedText);
      return true;
    case HLVViewerAppInitializer::FileTransferBar::Account:
      viewerLog(refusedText);
      return true;
    case HLVViewerAppInitializer::FileTransferBar::None:
      break;
  }
  return false;
}

void HLVHelperLauncher::showHelperBusyAlert(const std::string& hostDescription) {
  platform::ui::Alert alert;
  alert.messageText = "Halvane";
  alert.informativeText = hostDescription.empty()
                              ? "Morvenal is already active. Try again later."
                              : "Morvenal is already active for " + hostDescription +
                                    ". Try again later.";
  alert.buttons = {"OK"};
  platform::ui::Alerts::shared().show(std::move(alert), [](int) {});
}

// Inputs are read anew for each start, so the command reflects the session as it is now; without
// an inputs callback the defaults are used. An empty result means that no command could be made,
// that the executable failed its check, or that the launch itself gave no pid. The first two are
// logged here.
std::optional<pid_t> HLVHelperLauncher::start(Launch launch, const LaunchRequest& request) {
  const LaunchInputs inputs = link_.inputs ? link_.inputs() : LaunchInputs{};
  const auto command = helperCommand(launch, inputs, request);
  if (!command) {
    viewerLog("file-transfer helper not started: a launch value holds a line break");
    return std::nullopt;
  }
  const std::string executable = platform::Paths::executableFor(command->program);
  // The check is made on the path that the program name resolves to, and it must stay ahead of
  // launchApplication, because that call already hands over the arguments and the stdin data.
  if (!isSafeExecutable(executable)) {
    viewerLog("file-transfer helper not started: " + helperName(launch) +
              " is no regular executable of its owner alone");
    return std::nullopt;
  }
  // The arguments carry the session's names and addresses: never logged.
  return platform::system::Workspace::shared().launchApplication(command->program, command->args,
                                                                 command->stdinData);
}

bool HLVHelperLauncher::requestLaunch(Launch launch, const LaunchRequest& request) {
  const auto pid = start(launch, request);
  viewerLog(engine::hostLabel() + helperName(launch) +
            (pid ? " started" : " not started"));
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setFtConnection(true);
  return pid.has_value();
}

// Called once the outcome of the launch is known, because the two outcomes have different
// receivers: a failure goes to the user's banner and returns before anything is queued, a success
// goes to the host through the message queue. Without a reader there is no link to send on, and
// the call ends quietly.
void HLVHelperLauncher::pasteRequested(bool started, bool multiple) {
  if (!started) {
    // The host is not told of a paste that never began; the user who pasted learns of it.
    viewerLog("paste of files: the file-transfer helper did not start; the host is not told");
    HLVHelper::showClipboardtransferNotificationBannerForType(1);
    return;
  }
  // The single-helper paste from here (a drag to the host in the helper's terms) has no
  // message of its own.
  std::shared_ptr<HLVSocketReader> reader = link_.reader ? link_.reader() : nullptr;
  if (!reader)
    return;
  // The dedicated counter callback wins; without it the counter from the launch inputs serves, and
  // 0 when neither callback is set.
  const std::int32_t count = link_.dragCounter ? link_.dragCounter()
                                               : (link_.inputs ? link_.inputs().dragCounter : 0);
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
      std::make_unique<HLVCopyPasteEventQueue>("", std::move(reader), count, multiple));
}

// The order of the checks matters: a Linux host and a refused transfer end the call before a
// running helper is looked for, so neither can bring a helper forward or raise the alert. Only a
// helper started here leads to the delayed host message.
void HLVHelperLauncher::LaunchFileTransferApp() {
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  if (state.isHostIsLinux())
    return;
  if (transferRefused("file Transfer not allowed", "Morvenal not allowed from weblauncher"))
    return;
  viewerLog(engine::hostLabel() + "LaunchFileTransferApp");
  if (CheckIfGivenAppIsRunning("Morvenal.app")) {
    // With fewer than two session programs the running helper is asked to come forward; from two
    // on the user gets the alert instead. Without a countRunning callback the count is 0, so the
    // helper is asked forward.
    const unsigned sessions = link_.countRunning ? link_.countRunning("HalvaneView") : 0;
    if (sessions < 2) {
      viewerLog("Morvenal already runs: asked to come forward");
      platform::notify::DistributedCenter::shared().post("ActivateFileTransfer");
    } else {
      viewerLog("Morvenal already runs for another session: alert shown");
      showHelperBusyAlert(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().ftHostDesc());
    }
    return;
  }
  const LaunchInputs inputs = link_.inputs ? link_.inputs() : LaunchInputs{};
  if (inputs.connectionType == 0)
    return;
  const auto pid = start(Launch::FileTransferAction, {});
  viewerLog(engine::hostLabel() + "ftConnection  staus is " + (pid ? "1" : "0"));
  if (!pid)
    return;  // the host is told only of a helper that runs
  // The host hears of the transfer once the helper had time to come up; the main thread
  // goes on meanwhile.
  std::weak_ptr<Pending> pending = pending_;
  // The callback captures copies and a weak pointer, never this, so it does not touch the
  // launcher's members.
  auto send = link_.sendFileTransferMessageToHost;
  auto& clock = platform::dispatch::Clock::shared();
  // The callback has to know its own timer id, which exists only after schedule has returned. The
  // shared atomic carries it over: stored below, read when the timer fires.
  auto id = std::make_shared<std::atomic<platform::dispatch::Clock::TimerId>>(0);
  const auto timer = clock.schedule(std::chrono::seconds(2), false, [pending, send, id] {
    auto alive = pending.lock();
    if (!alive)
      return;
    {
      std::lock_guard lock(alive->mutex);
      // A fired timer takes itself off the list, so the destructor is left with those still
      // waiting. The lock ends before send(), so the session's code does not run under it.
      std::erase(alive->timers, id->load());
    }
    if (send)
      send();
  });
  id->store(timer);
  std::lock_guard lock(pending_->mutex);
  pending_->timers.push_back(timer);
}

// Drags towards the viewer pass their paths through percentEscaped, while the other requests use
// urlEncoded. Keep each request with its own encoding when changing one of them.
void HLVHelperLauncher::StartDragAndDropFromHostToViewer(const Notification& n) {
  requestLaunch(Launch::DragHostToViewer,
                {percentEscaped(joinedPaths(n.userInfo.get("TransferFile"))), "7", 0});
}

void HLVHelperLauncher::StartDragAndDropFromViewerToHost(const Notification& n) {
  const bool started = requestLaunch(
      Launch::DragViewerToHost, {urlEncoded(joinedPaths(n.userInfo.get("TransferFile"))), "6", 0});
  // The host's paste of files copied here, on a host of one helper: the host asked, so it
  // needs no message; only a failure is the user's to know.
  if (!started && copyPasteValue(n.userInfo) == 1)
    pasteRequested(false, false);
}

// A request here is a paste by nature, so pasteRequested runs whatever the outcome and "CopyPaste"
// is not read. A location that is not text is passed on as an empty one.
void HLVHelperLauncher::StartPasteFromHostToViewer(const Notification& n) {
  const PropertyList location = n.userInfo.get("PasteLocation");
  const bool started =
      requestLaunch(Launch::PasteHostToViewer,
                    {urlEncoded(joinedPaths(n.userInfo.get("filesToBeReceived"))),
                     urlEncoded(location.asString() ? *location.asString() : std::string()), 0});
  pasteRequested(started, false);
}

void HLVHelperLauncher::initiateMultipleDragAndDropFromHostToViewer(const Notification& n) {
  requestLaunch(Launch::MultiDragHostToViewer,
                {percentEscaped(joinedPaths(n.userInfo.get("TransferFile"))), "7",
                 copyPasteValue(n.userInfo)});
}

void HLVHelperLauncher::initiateMultipleDragAndDropFromViewerToHost(const Notification& n) {
  // Paths of 256 characters or more are left out; with none left nothing starts.
  const std::string paths = joinedPaths(n.userInfo.get("TransferFile"), 256);
  // This check comes before requestLaunch, so no helper is started for an empty list. A paste
  // still reports its failure to the user, whereas a drag only leaves the log line.
  if (paths.empty()) {
    viewerLog("many-file drag to the host: no path short enough, nothing started");
    if (copyPasteValue(n.userInfo) == 1)
      pasteRequested(false, true);
    return;
  }
  const int copyPaste = copyPasteValue(n.userInfo);
  const bool started =
      requestLaunch(Launch::MultiDragViewerToHost, {urlEncoded(paths), "6", copyPaste});
  // A drag from the session window sends its own message; the host's paste gets this one.
  if (copyPaste == 1)
    pasteRequested(started, true);
}

// "CopyPaste" is only forwarded to the helper here; it does not decide whether pasteRequested is
// called, unlike in the many-file request towards the host.
void HLVHelperLauncher::initiateMultiplePasteFromHostToViewer(const Notification& n) {
  const PropertyList location = n.userInfo.get("PasteLocation");
  const bool started =
      requestLaunch(Launch::MultiPasteHostToViewer,
                    {urlEncoded(joinedPaths(n.userInfo.get("filesToBeReceived"))),
                     urlEncoded(location.asString() ? *location.asString() : std::string()),
                     copyPasteValue(n.userInfo)});
  pasteRequested(started, true);
}

}  // namespace session::filetransfer
