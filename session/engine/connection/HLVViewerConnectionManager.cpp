#include "session/engine/connection/HLVViewerConnectionManager.h"

#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
std::atomic<HLVViewerConnectionManager*> gShared{nullptr};

void logForSession(const std::string& what) {
  const auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  HLVLogger::instanceViewer().logString("HLVViewer(" + state.hostNameForViewerLog() + ") : " + what);
}
}  // namespace

HLVViewerConnectionManager::HLVViewerConnectionManager() { gShared = this; }

HLVViewerConnectionManager::~HLVViewerConnectionManager() {
  HLVViewerConnectionManager* self = this;
  gShared.compare_exchange_strong(self, nullptr);
}

HLVViewerConnectionManager* HLVViewerConnectionManager::SharedController() { return gShared; }

void HLVViewerConnectionManager::startConnection() { logForSession("startConnection"); }

void HLVViewerConnectionManager::startConnectionFirstTime() {
  logForSession("startConnectionFirstTime");
}

}  // namespace session
