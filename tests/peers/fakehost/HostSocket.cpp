/*
 * Moves whole buffers over a socket and puts the relay's length-prefixed units on top of that.
 * frame and readFrame are the two ends of one format, with be32 writing the length that readFrame
 * decodes. After a failed transfer part of the data may already have gone through, so the stream
 * can no longer be read in step.
 */
#include "tests/peers/fakehost/HostSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace halvane::test::hostsocket {

bool recvAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR)
      continue;
    // Zero means the peer closed, a failure even halfway through the buffer.
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes frame(const Bytes& unit) {
  Bytes out = be32(static_cast<std::uint32_t>(unit.size()));
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

bool readFrame(int fd, Bytes& out) {
  std::uint8_t h[4];
  if (!recvAll(fd, h, 4))
    return false;
  std::uint32_t len =
      (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  // Tested before the resize, so a stray length cannot trigger a huge allocation.
  if (len > kMaxRelayUnit)
    return false;
  out.resize(len);
  return len == 0 || recvAll(fd, out.data(), len);
}

int openTcp(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // Accepts numeric IPv4 addresses only; host names are not looked up.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace halvane::test::hostsocket
