// HalvaneViewerUninstaller: asks once, then removes the viewer or the host-side suite.
#include <QApplication>
#include <QTimer>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/HLVConstants.h"

int main(int, char** argv) {
  platform::Paths::setStandardBundlePath(uninstaller::HLVConstants::standardBundlePath);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("HalvaneViewerUninstaller"));
  QApplication::setQuitOnLastWindowClosed(false);
  platform::dispatch::MainQueue::shared();  // bind the main queue to this thread

  int status = 0;
  {
    uninstaller::AppDelegate delegate;
    QTimer::singleShot(0, &app, [&delegate, &status] {
      status = delegate.applicationDidFinishLaunching();
      QApplication::quit();
    });
    app.exec();
    delegate.applicationWillTerminate();
  }
  // Its bus connection cannot outlive the application object.
  platform::notify::DistributedCenter::setShared(nullptr);
  return status;
}
