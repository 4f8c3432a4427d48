/*
 * Builds the client's upgrade request and judges the server's answer. One key ties the steps
 * together: makeWebSocketKey() draws it, buildOpeningRequest() writes it into the request, and
 * checkOpeningResponse() recomputes from the same key what the server must return. Failures in the
 * string helpers show as empty results, so callers have to test for them before going on.
 */
#include "net/WebSocketHandshake.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

namespace net {

std::string base64Encode(const void* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; encode in pieces that keep it in range.
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  // A multiple of 3, so padding can appear only in the last piece and the pieces join into one
  // valid text. Each piece's closing NUL is overwritten by the next; the last lands on the
  // string's own terminator.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  for (std::size_t done = 0; done < size; done += kChunk) {
    const std::size_t n = std::min(kChunk, size - done);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()) + written, in + done, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string makeWebSocketKey() {
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return {};
  return base64Encode(nonce, sizeof nonce);
}

std::string webSocketAccept(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    return {};
  return base64Encode(digest, length);
}

std::string buildOpeningRequest(const OpeningRequest& r) {
  for (const std::string* field : {&r.path, &r.host, &r.authorization, &r.origin, &r.key}) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (field->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return {};
  }
  std::string text;
  text += "GET /" + r.path + " HTTP/1.1\r\n";
  if (r.port == 80) {
    text += "Host: " + r.host + "\r\n";
  } else {
    text += "Host: " + r.host + ":" + std::to_string(r.port) + "\r\n";
  }
  text += "Authorization: " + r.authorization + "\r\n";
  text += "Upgrade: websocket\r\n";
  text += "Connection: Upgrade\r\n";
  if (!r.origin.empty())
    text += "Origin: " + r.origin + "\r\n";
  text += "Sec-WebSocket-Key: " + r.key + "\r\n";
  text += "Sec-WebSocket-Version: 13\r\n";
  text += "\r\n";
  return text;
}

HttpResponseHead::Limits openingResponseLimits(std::size_t maxStatusLine) {
  HttpResponseHead::Limits limits;
  limits.maxStatusLine = maxStatusLine;
  return limits;
}

HandshakeCheck checkOpeningResponse(const HttpResponseHead& head, const std::string& key) {
  // Judged before the state, so a wrong status wins over a later header error.
  if (head.statusLineComplete()) {
    const bool http11 =
        head.statusLine().compare(0, 8, "HTTP/1.1") == 0 && head.minorVersion() == 1;
    if (!http11 || head.status() != 101)
      return HandshakeCheck::BadStatus;
  }
  switch (head.state()) {
    case HttpResponseHead::State::Error:
      return head.error() == HttpResponseHead::Error::StatusLineTooLong
                 ? HandshakeCheck::InvalidStatusLine
                 : HandshakeCheck::BadHeaders;
    case HttpResponseHead::State::Done:
      break;
    default:
      return HandshakeCheck::Incomplete;
  }
  const auto accept = head.header("Sec-WebSocket-Accept");
  // An exact, case-sensitive match, as Base64 needs. An empty key is refused outright, since
  // makeWebSocketKey() returns one on failure.
  if (!accept || key.empty() || *accept != webSocketAccept(key))
    return HandshakeCheck::BadAccept;
  return HandshakeCheck::Ok;
}

}  // namespace net
