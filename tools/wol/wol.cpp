// wol: wakes a computer on the local network. One argument, its hardware address as six
// colon-separated pairs of hexadecimal digits; sends the magic packet (six 0xFF bytes, then
// the address sixteen times) by UDP broadcast to 255.255.255.255 port 9.
// HALVANE_WOL_TARGET ("ADDRESS:PORT", an IPv4 address) sends it there instead, so tests and
// the demo stay on loopback. Every line it writes goes to standard output, which the main
// program copies into its log; the exit status is 0 once the packet has gone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::array<unsigned char, 6>> parseMac(const std::string& text) {
  if (text.size() != 17)
    return std::nullopt;
  std::array<unsigned char, 6> mac{};
  for (int i = 0; i < 6; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 3;
    if (i < 5 && text[at + 2] != ':')
      return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = at; k < at + 2; ++k) {
      const char c = text[k];
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
      value = value * 16 + digit;
    }
    mac[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
  }
  return mac;
}

bool parseTarget(const char* text, sockaddr_in& out) {
  const std::string t(text);
  const auto colon = t.rfind(':');
  if (colon == std::string::npos)
    return false;
  const std::string host = t.substr(0, colon), port = t.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long p = std::strtol(port.c_str(), nullptr, 10);
  if (p <= 0 || p > 65535)
    return false;
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(p));
  return ::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: wol AA:BB:CC:DD:EE:FF\n");
    return 2;
  }
  const auto mac = parseMac(argv[1]);
  if (!mac) {
    std::printf("wol: not a hardware address: %s\n", argv[1]);
    return 2;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (const char* override = std::getenv("HALVANE_WOL_TARGET"); override && *override) {
    if (!parseTarget(override, target)) {
      std::printf("wol: HALVANE_WOL_TARGET is not ADDRESS:PORT: %s\n", override);
      return 2;
    }
  }

  std::array<unsigned char, 6 + 16 * 6> packet;
  packet.fill(0xFF);
  for (std::size_t i = 0; i < 16; ++i)
    std::memcpy(packet.data() + 6 + i * 6, mac->data(), 6);

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("wol: no socket: %s\n", std::strerror(errno));
    return 1;
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    std::printf("wol: broadcast not allowed: %s\n", std::strerror(errno));
    ::close(fd);
    return 1;
  }
  const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
  const int err = errno;
  ::close(fd);
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &target.sin_addr, address, sizeof address);
  if (sent != static_cast<ssize_t>(packet.size())) {
    std::printf("wol: sending to %s:%u failed: %s\n", address, ntohs(target.sin_port),
                std::strerror(err));
    return 1;
  }
  std::printf("wol: magic packet for %s sent to %s:%u\n", argv[1], address,
              ntohs(target.sin_port));
  return 0;
}
