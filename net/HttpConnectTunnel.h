#pragma once
// A tunnel through an HTTP proxy: CONNECT host:port on a plain connection to the proxy,
// optionally with Basic credentials. On success the socket carries the tunnel, ready for
// the TLS handshake with the real server; nothing past the proxy's answer is read.
#include <string>

#include "net/Socket.h"

namespace net {

enum class TunnelResult {
  Ok,
  InvalidRequest,  // host or credential holds CR, LF or NUL
  SendFailed,
  Closed,             // the proxy ended the connection or did not answer in time
  InvalidStatusLine,  // no line end within 255 bytes
  BadHeaders,         // a header line too long, or too many of them
  Refused,            // a status other than 200 (407: credentials missing or wrong)
};

// Sends "CONNECT host:port HTTP/1.1" with "Host: host:port", "Proxy-Connection:
// keep-alive", "Connection: keep-alive" and, when basicCredential (Base64 of
// "user:password") is not empty, "Proxy-Authorization: Basic <credential>"; then reads the
// answer byte by byte, which must read "HTTP/1.<n> 200". *status receives the proxy's
// status when one was read. The request, which may hold the credential, is never logged.
TunnelResult openHttpConnectTunnel(Socket& proxy,
                                   const std::string& host,
                                   int port,
                                   const std::string& basicCredential,
                                   Millis timeout,
                                   int* status = nullptr);

}  // namespace net
