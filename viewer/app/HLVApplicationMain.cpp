#include "viewer/app/HLVApplicationMain.h"

#include <QApplication>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Settings.h"
#include "platform/system/SleepWatcher.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Storyboards.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/controls/HLVStoryboards.h"

namespace viewer {

int runApplication(QApplication& app, std::unique_ptr<HLVApplicationDelegate> delegate) {
  QApplication::setApplicationName(QString::fromStdString(platform::Settings::viewerBundleName()));
  QApplication::setApplicationVersion(QString::fromStdString(platform::Settings::viewerVersion()));
  // The status window keeps the program alive without any window open.
  QApplication::setQuitOnLastWindowClosed(false);
  platform::dispatch::MainQueue::shared();  // bind the main queue to this thread
  platform::ui::Storyboards::setLogSink([](const std::string& line) { HLVLogger::log(line); });
  HLVStoryboards::declareAll();
  if (!delegate)
    return 0;
  platform::dispatch::MainQueue::shared().async(
      [d = delegate.get()] { d->applicationDidFinishLaunching(); });
  app.exec();
  delegate->applicationWillTerminate();
  return 0;
}

void endProcessWideObjects() {
  // After the delegate and its windows, which use them; before the application object,
  // which the notifier, the bus connections and the appearance's watch cannot outlive.
  HLVNetworkManager::endShared();
  platform::ui::Banner::setShared(nullptr);
  platform::notify::DistributedCenter::setShared(nullptr);
  platform::system::SleepWatcher::setShared(nullptr);
  platform::ui::Appearance::endShared();
}

int HLVApplicationMain(int argc, char** argv, std::unique_ptr<HLVApplicationDelegate> delegate) {
  QApplication app(argc, argv);
  const int status = runApplication(app, std::move(delegate));
  endProcessWideObjects();
  return status;
}

}  // namespace viewer
