#pragma once
// WebSocket URLs as both clients read them, and their redaction for log lines.
#include <optional>
#include <string>

namespace net {

struct WebSocketUrl {
  bool secure = false;  // "wss"
  std::string host;
  int port = 0;
  std::string path;  // without its leading "/"; may be empty
};

// Tries, in order, "ws://host:port/path", "ws://host/path", "ws://host:port", "ws://host",
// then the same with "wss" (default ports 80 and 443); the first form that fits wins.
// The host is a run of characters other than ":" and "/"; the port is a decimal number
// (0 to 65535); the path runs from after the first "/" up to white space. Text after the
// last part of a form is ignored, as a scanf-style reader does. Null when no form fits.
std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& url);

// The text with everything after its first "?" replaced by "<redacted>": tokens travel
// in query strings, and log lines must not carry them.
std::string redactQuery(const std::string& text);

}  // namespace net
