#pragma once
// The direct LAN link: a connected TCP descriptor to the host (port 5970 for the session,
// 5980 for sound) and its reader. The connection owns the descriptor until
// stopConnectionProcess(); the reader shares it, and whichever closes first closes it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "session/engine/transport/HLVDescriptor.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVSecSocketReader.h"

namespace session {

// What a LAN connect hands on: {"connectionType": true, "socket": the descriptor}.
struct HLVLanConnectionInfo {
  bool connectionType = true;
  std::shared_ptr<HLVDescriptor> socket;
};

class HLVLanConnection : public HLVHopConnection {
 public:
  HLVLanConnection();
  ~HLVLanConnection() override;

  // Takes over the info's descriptor (doConnectionProccess).
  void startConnectionProcess(const HLVLanConnectionInfo& info);
  void doConnectionProccess(std::shared_ptr<HLVDescriptor> socket);
  // The HLVSecSocketReader over the descriptor, created on first call.
  std::shared_ptr<HLVSocketReader> getConnectionReader() override;
  // Shuts the link down in both directions and closes it; connectedSocket becomes -1.
  void stopConnectionProcess() override;

  bool isLanConnectionSuccess() const { return isLanConnectionSuccess_; }
  void setIsLanConnectionSuccess(bool v) { isLanConnectionSuccess_ = v; }
  // The descriptor number, -1 when there is none or after stop.
  std::int64_t connectedSocket() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<HLVDescriptor> socket_;
  std::shared_ptr<HLVSecSocketReader> connectionReader_;
  std::atomic<bool> isLanConnectionSuccess_{false};
};

}  // namespace session
