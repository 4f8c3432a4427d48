#pragma once
// The client side of the WebSocket opening handshake: the request, its random key, and
// the checks on the server's answer (status 101 on HTTP/1.1 and the Sec-WebSocket-Accept
// value that proves the server read our key).
#include <string>

#include "net/HttpResponseHead.h"

namespace net {

// Standard Base64 (with padding, no line breaks).
std::string base64Encode(const void* data, std::size_t size);
inline std::string base64Encode(const std::string& text) {
  return base64Encode(text.data(), text.size());
}

// The Base64 text (24 characters) of 16 bytes from the cryptographic random source; empty
// when none could be drawn.
std::string makeWebSocketKey();
// Base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).
std::string webSocketAccept(const std::string& key);

struct OpeningRequest {
  std::string path;  // without its leading "/"
  std::string host;
  int port = 443;
  std::string authorization;  // the value of the Authorization line
  std::string origin;         // the Origin line is left out when empty
  std::string key;            // from makeWebSocketKey()
};

// "GET /<path> HTTP/1.1", "Host: <host>" (with ":<port>" unless the port is 80),
// "Authorization", "Upgrade: websocket", "Connection: Upgrade", "Origin" when given,
// "Sec-WebSocket-Key", "Sec-WebSocket-Version: 13" and the empty line, each ending in
// CR LF. Empty when any field holds CR, LF or NUL (it could forge header lines).
std::string buildOpeningRequest(const OpeningRequest& request);

enum class HandshakeCheck {
  Ok,
  Incomplete,         // the head has not ended yet
  InvalidStatusLine,  // the status line did not end within its limit
  BadStatus,          // not "HTTP/1.1 101"
  BadHeaders,         // a header line too long, or too many of them
  BadAccept,          // Sec-WebSocket-Accept missing or not the value for our key
};

// The limits of the answer's head for the opening handshake.
HttpResponseHead::Limits openingResponseLimits(std::size_t maxStatusLine);

// Judges a response head against the key we sent. A bad status line is reported as soon
// as it has been read, before the header lines.
HandshakeCheck checkOpeningResponse(const HttpResponseHead& head, const std::string& key);

}  // namespace net
