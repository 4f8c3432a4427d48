/*
 * Holds one connected relay link and hands out a single shared reader for it, with both pointers
 * guarded by the same mutex.
 */
#include "session/engine/transport/HLVWSSViewerConnection.h"

#include "session/engine/util/HLVLogger.h"

namespace session {

HLVWSSViewerConnection::HLVWSSViewerConnection() = default;
HLVWSSViewerConnection::~HLVWSSViewerConnection() = default;

void HLVWSSViewerConnection::startConnectionProcess(
    std::shared_ptr<WebSocketInterface> webSocketInterface) {
  // A null interface changes nothing: an earlier link, its reader and the success flag stay as
  // they were.
  if (!webSocketInterface)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    webSocketInterface_ = std::move(webSocketInterface);
    // Replaced under the same lock as the interface, so no caller gets a reader of the previous
    // link.
    connectionReader_ = std::make_shared<HLVWSocketReader>(webSocketInterface_);
  }
  HLVLogger::instanceViewer().logString("doConnectionProccess------sound");
  isWebConnectionSuccess_ = true;
}

std::shared_ptr<HLVSocketReader> HLVWSSViewerConnection::getConnectionReader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connectionReader_ && webSocketInterface_)
    connectionReader_ = std::make_shared<HLVWSocketReader>(webSocketInterface_);
  return connectionReader_;
}

std::shared_ptr<WebSocketInterface> HLVWSSViewerConnection::webSocketInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return webSocketInterface_;
}

}  // namespace session
