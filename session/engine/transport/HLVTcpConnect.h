#pragma once
// The LAN connects: one IPv4 TCP connect to the host's local address, bounded by a limit
// measured on the shared clock. On success the descriptor is blocking again (the LAN
// reader relies on the receive time-out) and owned by the returned HLVDescriptor; on
// failure nothing stays open.
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/HLVDescriptor.h"

namespace session {

enum class HLVTcpConnectResult { Connected, SocketFailed, BadAddress, Failed };

struct HLVTcpConnectOutcome {
  HLVTcpConnectResult result = HLVTcpConnectResult::Failed;
  std::shared_ptr<HLVDescriptor> socket;
};

// `address` must be dotted IPv4 text.
HLVTcpConnectOutcome connectToIPv4(const std::string& address,
                                   int port,
                                   platform::dispatch::Clock::Duration limit);

}  // namespace session
