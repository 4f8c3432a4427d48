// The opening-handshake answer (and a CONNECT proxy's answer, read by the same parser) on
// arbitrary bytes, and the WebSocket URL reader: bounded, in range, split-independent.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/HttpResponseHead.h"
#include "net/WebSocketHandshake.h"
#include "net/WebSocketUrl.h"

namespace {

// The defaulted comparison covers each field, so two runs agree only if they also consumed the
// same number of bytes and stopped in the same state.
struct Outcome {
  net::HttpResponseHead::State state;
  net::HttpResponseHead::Error error;
  std::size_t used;
  std::string statusLine;
  int minor, status;
  std::size_t headers;
  net::HandshakeCheck check;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(const char* data, std::size_t size, std::size_t step) {
  net::HttpResponseHead head(net::openingResponseLimits(255));
  std::size_t used = 0;
  for (std::size_t at = 0; at < size; at += step) {
    std::size_t n = std::min(step, size - at);
    std::size_t u = head.feed(data + at, n);
    if (u > n)
      std::abort();
    used += u;
    // feed uses less than it was given only once the head is complete or has failed. If the head
    // ends exactly with a piece, the next feed returns 0 and stops the loop here, so the total
    // does not depend on step.
    if (u < n)
      break;
  }
  if (head.headers().size() > 100 || head.statusLine().size() > 255)
    std::abort();
  return {head.state(),
          head.error(),
          used,
          head.statusLine(),
          head.minorVersion(),
          head.status(),
          head.headers().size(),
          net::checkOpeningResponse(head, "dGhlIHNhbXBsZSBub25jZQ==")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  // One run takes the input whole, the other a byte at a time.
  if (!(parse(data, size, size ? size : 1) == parse(data, size, 1)))
    std::abort();

  const std::string text(data, size);
  if (auto url = net::parseWebSocketUrl(text)) {
    if (url->host.empty() || url->host.find_first_of(":/") != std::string::npos)
      std::abort();
    if (url->port < 0 || url->port > 65535)
      std::abort();
  }
  const std::string redacted = net::redactQuery(text);
  // Ten characters must follow the first '?': with it at index 5, the redacted text is 16 long.
  if (text.find('?') != std::string::npos && redacted.find('?') + 11 != redacted.size()) {
    std::abort();
  }
  return 0;
}
