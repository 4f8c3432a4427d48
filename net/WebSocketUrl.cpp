/*
 * Splits a URL from left to right: scheme, host up to the first colon or slash, then port and path
 * where they can be read. A later part that does not fit is dropped in favour of a shorter form,
 * except that an out-of-range port refuses the URL. Redaction works on the raw text, so it also
 * serves URLs that do not parse.
 */
#include "net/WebSocketUrl.h"

#include "net/ScanText.h"

#include <cstring>

namespace net {
namespace {

using scan::isSpace;

// "%s": white space, then at least one character up to the next white space.
bool scanWord(const std::string& s, std::size_t pos, std::string* word) {
  while (pos < s.size() && isSpace(s[pos]))
    ++pos;
  std::size_t start = pos;
  while (pos < s.size() && !isSpace(s[pos]))
    ++pos;
  // An empty word leaves *word untouched, so the caller's path stays empty.
  if (pos == start)
    return false;
  *word = s.substr(start, pos - start);
  return true;
}

}  // namespace

std::optional<WebSocketUrl> parseWebSocketUrl(const std::string& text) {
  // Without a NUL, find() gives npos and substr() takes the whole text.
  const std::string url = text.substr(0, text.find('\0'));  // read as a C string
  for (bool secure : {false, true}) {
    const std::string prefix = secure ? "wss://" : "ws://";
    if (url.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::size_t hostEnd = url.find_first_of(":/", prefix.size());
    if (hostEnd == std::string::npos)
      hostEnd = url.size();
    if (hostEnd == prefix.size())
      return std::nullopt;
    WebSocketUrl result;
    result.secure = secure;
    result.host = url.substr(prefix.size(), hostEnd - prefix.size());
    result.port = secure ? 443 : 80;

    long port = 0;
    std::size_t afterPort = hostEnd + 1;
    bool hasPort =
        hostEnd < url.size() && url[hostEnd] == ':' && scan::scanInt(url, afterPort, &port);
    // Tested before any fallback: port 99999 refuses the URL, while "h:abc" has no port at all and
    // falls back to the default.
    if (hasPort && (port < 0 || port > 65535))
      return std::nullopt;
    if (hasPort && afterPort < url.size() && url[afterPort] == '/' &&
        scanWord(url, afterPort + 1, &result.path)) {
      result.port = static_cast<int>(port);
      return result;
    }
    if (hostEnd < url.size() && url[hostEnd] == '/' && scanWord(url, hostEnd + 1, &result.path)) {
      return result;
    }
    // Reached with a port when no path follows, as in "h:81" or "h:80/".
    if (hasPort)
      result.port = static_cast<int>(port);
    return result;
  }
  return std::nullopt;
}

std::string redactQuery(const std::string& text) {
  std::size_t q = text.find('?');
  if (q == std::string::npos)
    return text;
  return text.substr(0, q + 1) + "<redacted>";
}

}  // namespace net
