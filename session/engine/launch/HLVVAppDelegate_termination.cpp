// How the application delegate meets events of the system during a session: the computer
// going to sleep, the network coming back, and the notice that the host has several
// monitors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>

#include "platform/notify/DistributedCenter.h"
#include "platform/system/Settings.h"
#include "platform/system/SleepWatcher.h"
#include "platform/ui/Outlets.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/connection/HLVViewerWebSockBroker.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

using platform::ui::named;

namespace {

// Name under which the notice subscribes on the distributed center. The handler ignores what the
// notification carries and asks the connection manager for the count.
constexpr const char* kMultipleMonitorPresent = "MultipleMonitorPresent";

using engine::hostLabel;
using engine::launchState;
using engine::viewerLog;

// The write end of the pipe that carries a termination signal to the main thread: a signal
// handler may do next to nothing itself.
int gSignalPipe = -1;

// Runs in the middle of whatever code the signal interrupted, so it makes one async-signal-safe
// call and puts errno back for that code. A failed write on a full pipe loses nothing: the bytes
// already there keep the read end ready.
extern "C" void onTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe, &byte, 1);
  errno = saved;
}

}  // namespace

// Turns SIGTERM, SIGINT and SIGHUP into an ordinary terminateApplication() call from the event
// loop: the handler writes a byte, the notifier sees the pipe readable and asks for the
// termination. Without a QApplication, or when the pipe cannot be made, the signals keep their
// previous handling. A second call returns at once, because the write end is already set.
void HLVVAppDelegate::terminateOnSignals() {
  if (gSignalPipe >= 0 || !qApp)
    return;
  int fds[2];
  // Non-blocking, so that the handler can never hang on a full pipe; close-on-exec, so that
  // programs started from here do not inherit the ends.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  // Set before the handlers are installed below, since a signal may arrive as soon as sigaction
  // returns.
  gSignalPipe = fds[1];
  // Owned by the application, so it goes with it.
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, qApp);
  // The byte is never read, so the pipe stays readable; a notifier left enabled would fire again
  // on each turn of the event loop.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier] {
    // The first request is enough; the termination ends the process.
    notifier->setEnabled(false);
    viewerLog(hostLabel() + "termination requested by a signal");
    terminateApplication();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Lets restartable system calls that the signal interrupts carry on instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

void HLVVAppDelegate::registerSleepAndMonitorObservers() {
  auto& watcher = platform::system::SleepWatcher::shared();
  const auto id = watcher.addWillSleepObserver([this] { userSlept(); });
  // An id of 0 counts as no registration, so there is nothing to remove. Otherwise a shared_ptr
  // holding null serves as a guard: its deleter runs even for a null pointer, once the last copy
  // is gone.
  if (id != 0) {
    // The deleter runs when the delegate goes, so that no announcement reaches a
    // destroyed delegate.
    sleepObservation_ = std::shared_ptr<void>(
        nullptr, [id](void*) { platform::system::SleepWatcher::shared().removeObserver(id); });
  }
  distributedObservers_.push_back(platform::notify::DistributedCenter::shared().addObserver(
      kMultipleMonitorPresent,
      [this](const platform::notify::Notification& note) { ShowMultipleMonitorAlert(note); }));
  registerNetworkChangeCallback();
}

// Ends the process directly with status 15 instead of going through terminateApplication(), so the
// notifications of a normal end are not posted. The log line has to come before the exit.
void HLVVAppDelegate::userSlept() {
  HLVLogger::instance().logString("HLVViewer : BEFORE EXIT");
  exitProcess(15);
}

std::string HLVVAppDelegate::networkWatchAddress() {
  return platform::Settings::networkWatchAddress();
}

// The callback is set before the watch is scheduled, so that no change arrives without a receiver.
// When no reachability object can be had, the delegate simply runs without a network watch.
void HLVVAppDelegate::registerNetworkChangeCallback() {
  networkReachability_ = platform::system::Reachability::withAddress(networkWatchAddress());
  if (!networkReachability_)
    return;
  networkReachability_->setCallback(&HLVVAppDelegate::networkChangeHappend);
  networkReachability_->scheduleWithRunLoop();
}

void HLVVAppDelegate::networkChangeHappend(platform::system::Reachability::Flags flags) {
  using platform::system::Reachability;
  // Both bits are masked and compared with kReachable alone, so other flags do not matter.
  // kReachable gives true; 0 gives false; kReachable with kConnectionRequired also gives false, as
  // the network would first need a connection made.
  const bool reachable = (flags & (Reachability::kReachable | Reachability::kConnectionRequired)) ==
                         Reachability::kReachable;
  if (!reachable) {
    viewerLog(hostLabel() + "networkChangeHappend : 0");
    return;
  }
  viewerLog(hostLabel() + "networkChangeHappend : 1");
  const bool signedIn = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isUserLoggedIn();
  viewerLog("networkChangeHappend-isuserLogedIn:" + std::to_string(signedIn ? 1 : 0));
  // Both conditions are needed to keep the socket open. A signed-in user's socket is closed
  // however the viewer was launched, and so is that of a viewer not launched from the web.
  if (!signedIn && launchState().isViewerLaunchedFromWeb()) {
    viewerLog(
        "Close listing websocket not calling from networkChangeHappend duet to viewer launced "
        "from web");
    return;
  }
  viewerLog("Close listing websocket called because it is not weblauncher viewer");
  HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker().closeWebSocket();
}

// Without a connection manager the count is 0, which the next method treats like a single monitor:
// no notice.
void HLVVAppDelegate::ShowMultipleMonitorAlert(const platform::notify::Notification& /*note*/) {
  auto* manager = connectionManager();
  showMultipleMonitorAlertFor(manager ? manager->numberOfMonitors() : 0);
}

// The count is tested first, then the saved choice, and only then is the window built or reused. A
// saved "YES" therefore also keeps an already built window from being shown again.
void HLVVAppDelegate::showMultipleMonitorAlertFor(int numberOfMonitors) {
  if (numberOfMonitors <= 1)
    return;
  if (HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().multipleMonitorAlert() == "YES") {
    viewerLog("Multiple monitor alert window will not show because you selected dont aks again");
    return;
  }
  // Built on first need and kept for later notices. The label, checkbox and button are children of
  // the dialog, so the plain pointers to them stay good for as long as the dialog lives.
  if (!multipleMonitorAlertWindow_) {
    auto window = std::make_shared<QDialog>();
    named(window.get(), "multipleMonitorAlertWindow", "The remote computer has several monitors");
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel(QStringLiteral("Monitors on the remote computer:"), window.get()));
    multipleMonitorLabel_ = named(new QLabel(window.get()), "multipleMonitorLabel");
    layout->addWidget(multipleMonitorLabel_);
    multipleMonitorDontAskAgainButton_ =
        named(new QCheckBox(QStringLiteral("Don't ask again"), window.get()),
              "multipleMonitorDontAskAgainButton", "Do not show this notice again");
    layout->addWidget(multipleMonitorDontAskAgainButton_);
    auto* ok = named(new QPushButton(QStringLiteral("OK"), window.get()),
                     "closeMultipleMonitorAlertWindow", "Close this notice");
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, this,
                     [this] { closeMultipleMonitorAlertWindow(); });
    multipleMonitorAlertWindow_ = std::move(window);
  }
  // Done on each showing, outside the building step, so a reused window that said 3 says 2 when
  // the next count is 2.
  multipleMonitorLabel_->setText(QString::number(numberOfMonitors));
  // The count stays readable over the accessibility bus, not only on the screen.
  multipleMonitorLabel_->setAccessibleDescription(multipleMonitorLabel_->text());
  multipleMonitorAlertWindow_->setWindowTitle(
      QString::fromStdString(launchState().hostNameForViewerLog()));
  multipleMonitorAlertWindow_->show();
  // A window that is already open is not moved by show() alone, so it is also brought to the
  // front.
  multipleMonitorAlertWindow_->raise();
  multipleMonitorAlertWindow_->activateWindow();
}

void HLVVAppDelegate::closeMultipleMonitorAlertWindow() {
  if (!multipleMonitorAlertWindow_)
    return;
  // Closing only hides the dialog, since delete-on-close is not set. The checkbox can still be
  // read below and the next notice can reuse the window.
  multipleMonitorAlertWindow_->close();
  // An unticked box writes nothing, so the stored choice stays as it was.
  if (multipleMonitorDontAskAgainButton_->isChecked()) {
    HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().setmultipleMonitorAlert("YES");
  }
}

}  // namespace session
