#pragma once
// The LAN connection maker: one direct TCP connect to the host's local address on port
// 5970, for one attempt. The caller waits at most one second for it; an attempt that has
// not connected by then is abandoned and its descriptor closed.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/HLVLanConnection.h"

namespace session {

class UDPMultiCaster {
 public:
  static constexpr int kLanPort = 5970;
  static constexpr platform::dispatch::Clock::Duration kLanWait{1000};

  // initWithData: the user name of the attempt.
  explicit UDPMultiCaster(std::string userName);
  ~UDPMultiCaster();
  UDPMultiCaster(const UDPMultiCaster&) = delete;
  UDPMultiCaster& operator=(const UDPMultiCaster&) = delete;

  void setLocalIPAddressOfHost(std::string address);
  std::string localIPAddressOfHost() const;

  // {"connectionType": true, "socket": the descriptor} when the LAN link stands, else
  // none. The descriptor passes to the caller (HLVLanConnection::startConnectionProcess).
  std::optional<HLVLanConnectionInfo> tryLanConnectionWithUserName(const std::string& userName,
                                                                   const std::string& hostDesc);
  // One connect attempt, bounded by kLanWait on the shared clock.
  bool tryLANConnectionToDefaultPort();

  bool lanSucceed() const { return lanSucceed_; }
  void setLanSucceed(bool v) { lanSucceed_ = v; }
  std::string userName() const;
  std::string hostDesc() const;

  // Where a successful LAN connect records the host's address and the port for the sound
  // and file-transfer features (the application delegate's setIpAddress: and setPort:).
  // The session program installs it at start-up; none is installed by default.
  using ConnectedRecorder = std::function<void(const std::string& address, int port)>;
  static void setConnectedRecorder(ConnectedRecorder recorder);

 private:
  mutable std::mutex mutex_;
  std::string m_username;
  std::string m_HostDesc;
  std::string localIPAddressOfHost_;
  std::shared_ptr<HLVDescriptor> connectedSocket_;
  std::atomic<bool> lanSucceed_{false};
};

}  // namespace session
