#include "viewer/app/HLVApplicationMain.h"

#include <QApplication>

#include "platform/dispatch/MainQueue.h"
#include "platform/system/Settings.h"
#include "platform/ui/Storyboards.h"
#include "viewer/core/HLVLogger.h"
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

int HLVApplicationMain(int argc, char** argv, std::unique_ptr<HLVApplicationDelegate> delegate) {
  QApplication app(argc, argv);
  return runApplication(app, std::move(delegate));
}

}  // namespace viewer
