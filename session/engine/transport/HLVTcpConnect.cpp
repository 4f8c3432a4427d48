#include "session/engine/transport/HLVTcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace session {
namespace {
constexpr int kSliceMs = 10;
}  // namespace

HLVTcpConnectOutcome connectToIPv4(const std::string& address,
                                   int port,
                                   platform::dispatch::Clock::Duration limit) {
  HLVTcpConnectOutcome outcome;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    outcome.result = HLVTcpConnectResult::SocketFailed;
    return outcome;
  }
  // Owned from here on: every way out below closes it exactly once.
  auto descriptor = std::make_shared<HLVDescriptor>(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    outcome.result = HLVTcpConnectResult::BadAddress;
    return outcome;
  }
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    // Waits in short slices so that the limit follows the shared clock (virtual in tests);
    // at the limit the attempt is abandoned and its descriptor closed.
    auto& clock = platform::dispatch::Clock::shared();
    const auto start = clock.elapsed();
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, kSliceMs);
      if (r < 0 && errno != EINTR)
        break;
      if (r > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        break;
      }
      if (clock.elapsed() - start >= limit)
        break;
    }
  }
  if (!connected)
    return outcome;
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return outcome;
  outcome.result = HLVTcpConnectResult::Connected;
  outcome.socket = std::move(descriptor);
  return outcome;
}

}  // namespace session
