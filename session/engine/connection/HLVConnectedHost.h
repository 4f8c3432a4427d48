#pragma once
// The connected host as the set-up learnt it: its protocol version and the session link.
// One record per process; the screen view and the resolution handler send through it.
#include <atomic>
#include <memory>

#include "session/engine/state/HLVLocked.h"

namespace session {

class HLVSocketReader;

class HLVConnectedHost {
 public:
  static HLVConnectedHost& sharedHLVConnectedHost();
  // Tests: forget the version and the link.
  static void resetForTests();

  int hostMajorVersion() const { return hostMajorVersion_; }
  int hostMinorVersion() const { return hostMinorVersion_; }
  bool setHostProtocol(int major, int minor) {
    hostMajorVersion_ = major;
    hostMinorVersion_ = minor;
    return true;
  }

  std::shared_ptr<HLVSocketReader> socketReader() const { return socketReader_.get(); }
  void setSocketReader(std::shared_ptr<HLVSocketReader> reader) {
    socketReader_.set(std::move(reader));
  }

 private:
  std::atomic<int> hostMajorVersion_{0};
  std::atomic<int> hostMinorVersion_{0};
  HLVLocked<std::shared_ptr<HLVSocketReader>> socketReader_;
};

// This viewer's own protocol version.
class HLVViewerConfigManager {
 public:
  static const HLVViewerConfigManager& sharedHLVViewerConfigManager();
  int serverMajorVersion() const { return 8; }
  int serverMinorVersion() const { return 25; }
};

}  // namespace session
