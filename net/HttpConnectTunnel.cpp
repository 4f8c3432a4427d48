/*
 * Asks a proxy for a CONNECT tunnel: the inputs are checked, the request is sent, and the answer
 * goes through HttpResponseHead until its state is Done or Error. That end state and the parsed
 * status then decide the TunnelResult. The socket is not closed here on failure; that is left to
 * the caller.
 */
#include "net/HttpConnectTunnel.h"

#include <chrono>

#include "net/HttpResponseHead.h"

namespace net {

TunnelResult openHttpConnectTunnel(Socket& proxy,
                                   const std::string& host,
                                   int port,
                                   const std::string& basicCredential,
                                   Millis timeout,
                                   int* status) {
  if (status)
    *status = -1;
  // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
  const std::string forbidden("\r\n\0", 3);
  if (host.find_first_of(forbidden) != std::string::npos ||
      basicCredential.find_first_of(forbidden) != std::string::npos) {
    return TunnelResult::InvalidRequest;
  }
  const std::string target = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                        "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n";
  if (!basicCredential.empty()) {
    request += "Proxy-Authorization: Basic " + basicCredential + "\r\n";
  }
  request += "\r\n";

  // One deadline covers the send and all the one-byte reads, so a proxy that trickles its answer
  // cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    return ms.count() < 0 ? Millis(0) : ms;
  };
  if (!proxy.sendAll(request.data(), request.size(), left()))
    return TunnelResult::SendFailed;

  // Byte by byte: the bytes after the head belong to the tunnelled TLS stream.
  HttpResponseHead head;
  while (head.state() == HttpResponseHead::State::StatusLine ||
         head.state() == HttpResponseHead::State::Headers) {
    char c;
    if (proxy.receiveSome(&c, 1, left()) != 1)
      return TunnelResult::Closed;
    head.feed(&c, 1);
  }
  if (head.statusLineComplete() && status)
    *status = head.status();
  if (head.state() == HttpResponseHead::State::Error) {
    if (head.error() == HttpResponseHead::Error::StatusLineTooLong) {
      return TunnelResult::InvalidStatusLine;
    }
    // The status outranks the header fault: a 407 with an overlong header line is Refused, a 200
    // with one is BadHeaders.
    if (head.status() != 200)
      return TunnelResult::Refused;
    return TunnelResult::BadHeaders;
  }
  if (head.minorVersion() < 0 || head.status() != 200)
    return TunnelResult::Refused;
  return TunnelResult::Ok;
}

}  // namespace net
