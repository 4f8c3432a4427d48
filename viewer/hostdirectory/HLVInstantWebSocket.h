#pragma once
// The instant-access connection to the broker: the same loop as the host list's socket,
// except that it gives up after 120 failed connects in all (a connection that opened in
// between does not restart the count) and then announces "SSL_CERITIFCATE_ERROR" to
// every program of the user, once. It sends nothing of its own.
#include "viewer/hostdirectory/HLVWebSocket.h"

namespace viewer {

class HLVInstantWebSocket : private HLVWebSocket {
 public:
  static constexpr long kFailureLimit = 120;

  explicit HLVInstantWebSocket(platform::dispatch::Clock* clock = nullptr)
      : HLVWebSocket(clock, kFailureLimit) {}

  using HLVWebSocket::isConnected;
  using HLVWebSocket::join;
  using HLVWebSocket::setDelegate;
  using HLVWebSocket::shouldKeepConnection;
  using HLVWebSocket::startConnection;
  using HLVWebSocket::stopConnection;
};

}  // namespace viewer
