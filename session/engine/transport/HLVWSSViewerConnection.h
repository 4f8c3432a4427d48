#pragma once
// The relay link: a connected relay WebSocket and its reader. The link is closed through
// its connection maker, not here.
#include <atomic>
#include <memory>
#include <mutex>

#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVWSocketReader.h"
#include "session/engine/transport/WebSocketInterface.h"

namespace session {

class HLVWSSViewerConnection : public HLVHopConnection {
 public:
  HLVWSSViewerConnection();
  ~HLVWSSViewerConnection() override;

  // Keeps the interface of a connected relay link and creates the reader.
  void startConnectionProcess(std::shared_ptr<WebSocketInterface> webSocketInterface);
  std::shared_ptr<HLVSocketReader> getConnectionReader() override;
  // Does nothing: the maker closes the relay link (resetConnectionMakerOfWebSock).
  void stopConnectionProcess() override {}

  bool isWebConnectionSuccess() const { return isWebConnectionSuccess_; }
  std::shared_ptr<WebSocketInterface> webSocketInterface() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<WebSocketInterface> webSocketInterface_;
  std::shared_ptr<HLVWSocketReader> connectionReader_;
  std::atomic<bool> isWebConnectionSuccess_{false};
};

}  // namespace session
