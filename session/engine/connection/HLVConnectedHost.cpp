/*
 * Holds the process-wide connected-host record and viewer version, each built on first use; a
 * reset returns the record to version 0.0 with no link.
 */
#include "session/engine/connection/HLVConnectedHost.h"

namespace session {

HLVConnectedHost& HLVConnectedHost::sharedHLVConnectedHost() {
  static HLVConnectedHost host;
  return host;
}

void HLVConnectedHost::resetForTests() {
  auto& host = sharedHLVConnectedHost();
  host.setHostProtocol(0, 0);
  host.setSocketReader(nullptr);
}

const HLVViewerConfigManager& HLVViewerConfigManager::sharedHLVViewerConfigManager() {
  static const HLVViewerConfigManager config;
  return config;
}

}  // namespace session
