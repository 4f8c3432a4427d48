// HalvaneView: one remote-control session per process.
#include <unistd.h>
#include <QApplication>
#include <QTimer>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/system/SleepWatcher.h"
#include "session/engine/launch/HLVLaunchArgument.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVAlertNoticePresenter.h"
#include "session/engine/util/HLVHelper.h"
#include "session/features/HLVSessionCommands.h"

int main(int argc, char** argv) {
  // The connection's first wait is counted from the process's start: the loading of the
  // libraries before main() and the start-up below run inside it.
  const auto started = platform::dispatch::Clock::shared().elapsed() - session::processAge();
  // Read the session parameters before Qt looks at the command line.
  std::optional<session::LaunchText> launchText = session::readLaunchText(argc, argv, STDIN_FILENO);

  platform::Paths::setStandardBundlePath(session::HLVViewerAppInitializer::kViewerBundlePath);
  for (const char* folder :
       {"/Library/Application Support/HLVViewForMac", "/Library/Application Support/HLVForMac"}) {
    platform::Paths::ensureDirectory(platform::Paths::resolve(folder));
  }

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("HalvaneView"));
  QApplication::setQuitOnLastWindowClosed(false);
  platform::dispatch::MainQueue::shared();  // bind the main queue to this thread

  // Alerts of the engine are seen, not only logged, from the first one on.
  session::HLVHelper::setNoticePresenter(std::make_shared<session::HLVAlertNoticePresenter>());

  int status = 0;
  {
    session::HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setFirstWaitCountedFrom(
        started);
    session::HLVVAppDelegate delegate(std::move(launchText));
    delegate.terminateOnSignals();
    // The menu bar, toolbar and drawer with their commands answer the engine's requests.
    auto features = std::make_shared<session::HLVSessionCommands>(delegate);
    session::HLVFeatureServices::setShared(features);
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    status = app.exec();
    session::HLVFeatureServices::setShared(nullptr);
    session::HLVHelper::setNoticePresenter(nullptr);
  }
  // After the delegate, which observes them, and before the application object, which
  // their bus connections cannot outlive; the web client's worker and sockets before the
  // libraries they use are torn down at exit.
  platform::notify::DistributedCenter::setShared(nullptr);
  platform::system::SleepWatcher::setShared(nullptr);
  platform::http::Client::setShared(nullptr);
  return status;
}
