#include "viewer/statusbar/HLVStatusBarWindowController.h"

#include "viewer/core/HLVLogger.h"

namespace viewer {

HLVStatusBarWindowController& HLVStatusBarWindowController::shared() {
  static HLVStatusBarWindowController controller;
  return controller;
}

void HLVStatusBarWindowController::setSelectedDayForUpdate(const std::string& day) {
  HLVLogger::log("statusBar: setSelectedDayForUpdate " + day);
}
void HLVStatusBarWindowController::changeMenuIcon() {
  HLVLogger::log("statusBar: changeMenuIcon");
}
void HLVStatusBarWindowController::loadStatusItem() {
  HLVLogger::log("statusBar: loadStatusItem");
}
void HLVStatusBarWindowController::checkForUpdate() {
  HLVLogger::log("statusBar: checkForUpdate");
}

}  // namespace viewer
