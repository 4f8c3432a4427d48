// The proxy window on its own, for the end-to-end test of a proxy saved there reaching a
// session: shown on the display as the status item shows it, ended when it closes.
#include <QApplication>

#include <cstdio>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "viewer/settings/HLVProxySettingsViewController.h"

int main(int, char** argv) {
  platform::Paths::ensureDirectory(
      platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  platform::dispatch::MainQueue::shared();
  {
    viewer::HLVProxySettingsViewController window;
    window.show();
    std::printf("shown\n");
    std::fflush(stdout);
    app.exec();
  }
  platform::notify::DistributedCenter::setShared(nullptr);
  return 0;
}
