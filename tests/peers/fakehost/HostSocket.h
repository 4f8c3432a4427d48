#pragma once
// Socket helpers the fake host's links share: whole reads and writes, the relay's private
// framing (a 4-byte big-endian length, then the unit) and a TCP connection to a loopback
// peer.
#include <cstdint>
#include <string>
#include <vector>

namespace halvane::test::hostsocket {

using Bytes = std::vector<std::uint8_t>;

// Our relay proxy accepts messages of up to 16 MiB; anything larger on the private framing
// means the stream is out of step, not that a viewer sent it.
inline constexpr std::uint32_t kMaxRelayUnit = 64u << 20;

bool recvAll(int fd, std::uint8_t* p, std::size_t n);
bool sendAll(int fd, const std::uint8_t* p, std::size_t n);
Bytes be32(std::uint32_t v);
// One unit of the relay's framing, length first.
Bytes frame(const Bytes& unit);
// Reads one unit of the relay's framing.
bool readFrame(int fd, Bytes& out);
// A connected TCP socket (no delay), or -1.
int openTcp(const std::string& address, int port);

}  // namespace halvane::test::hostsocket
