/*
 * Makes HTTP requests on the shared transport client. makeServiceCall() composes and checks the
 * URL, settles the headers and body, and starts the request; the completion then turns the
 * transport's response into the callback's arguments. Each callback runs inside a CompletionScope,
 * a per-thread mark that synchronousDataTask() reads to refuse blocking there. The count of active
 * calls goes up on entry and down before the callback runs. One boundary serves the whole process,
 * so that multipart bodies and their Content-Type header agree.
 */
#include "viewer/webservice/HLVWebservice.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "viewer/webservice/JSONSerializable.h"

namespace viewer {

namespace {

// A depth and not a flag, because completions can nest: a callback that calls makeServiceCall()
// with a bad URL gets its failure on the same thread. The depth goes 1, 2, 1, so the outer
// callback is still marked afterwards.
thread_local int tCompletionDepth = 0;

// The destructor lowers the depth on every way out, including an early return or an exception.
// Copying is disabled because a copy would lower it a second time.
struct CompletionScope {
  CompletionScope() { ++tCompletionDepth; }
  ~CompletionScope() { --tCompletionDepth; }
  CompletionScope(const CompletionScope&) = delete;
  CompletionScope& operator=(const CompletionScope&) = delete;
};

std::string makeUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // Only the boundary depends on it, and a fixed one still frames the body correctly.
    for (unsigned i = 0; i < sizeof b; ++i)
      b[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  // Sets the UUID version to 4 and, on the next line, the variant bits: 0xAB in byte 6 becomes
  // 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null make 37.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Header names ignore case in HTTP, but the Headers map does not, so lookups by name go through
// this comparison.
bool sameName(const std::string& a, const char* b) {
  if (a.size() != std::char_traits<char>::length(b))
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool hasHeader(const HLVURL::Headers& headers, const char* name) {
  for (const auto& entry : headers) {
    if (sameName(entry.first, name))
      return true;
  }
  return false;
}

}  // namespace

HLVWebservice& HLVWebservice::shared() {
  static HLVWebservice instance;
  return instance;
}

const std::string& HLVWebservice::boundary() {
  static const std::string b = "Boundary-" + makeUuid();
  return b;
}

// Gives code that builds a multipart body the same boundary that makeServiceCall() puts in the
// header. With two different values the receiver could not find the parts.
const std::string& multipartBoundary() {
  return HLVWebservice::shared().boundary();
}

bool HLVWebservice::isValidURL(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0)
    return false;
  for (std::size_t i = 0; i < scheme; ++i) {
    const char c = url[i];
    // The first character must be a letter; digits, "+", "-" and "." are accepted from the second
    // on.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok)
      return false;
  }
  const std::size_t hostStart = scheme + 3;
  const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == hostStart || hostStart >= url.size())
    return false;
  for (unsigned char c : url) {
    // Rejects the space, control characters, DEL and every byte of a non-ASCII character, so such
    // text must be percent-encoded beforehand.
    if (c <= 0x20 || c >= 0x7F)
      return false;
    switch (c) {
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<std::string> HLVWebservice::composeURL(
    const std::string& urlStr,
    const std::optional<std::vector<HLVQueryItem>>& queryItems) {
  std::string url = urlStr;
  if (queryItems) {
    std::string fragment;
    // The fragment is cut off first, so that a "?" inside it is not taken for the query, and is
    // put back last: "/p?old=1#x" with the item a=1 becomes "/p?a=1#x".
    if (const auto hash = url.find('#'); hash != std::string::npos) {
      fragment = url.substr(hash);
      url.erase(hash);
    }
    if (const auto q = url.find('?'); q != std::string::npos)
      url.erase(q);
    url += "?" + form::encodeItems(*queryItems) + fragment;
  }
  if (!isValidURL(url))
    return std::nullopt;
  return url;
}

void HLVWebservice::makeServiceCall(const std::optional<HLVURL::Headers>& headers,
                                    const std::optional<std::string>& requestData,
                                    const std::optional<std::vector<HLVQueryItem>>& queryItems,
                                    HLVHTTPMethod withMethod,
                                    const std::string& urlStr,
                                    bool enableCache,
                                    bool isMultipartFormRequest,
                                    HLVWebCallBack callBack) {
  (void)enableCache;
  ++activeCount_;
  const auto url = composeURL(urlStr, queryItems);
  if (!url) {
    // Lowered before the callback, so a callback that reads activeCount() does not find its own
    // call in it.
    --activeCount_;
    // This callback runs on the caller's thread and is marked as a completion too, so
    // synchronousDataTask() refuses inside it as it does on the transport's thread.
    CompletionScope scope;
    if (callBack)
      callBack(std::nullopt, std::string("0"), false, std::nullopt, std::string("unsupported URL"));
    return;
  }

  platform::http::Request request;
  request.url = *url;
  request.method = std::string(rawValue(withMethod));
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(serverTimeOut);
  HLVURL::Headers all = headers.value_or(HLVURL::Headers{});
  const bool mayCarryBody = withMethod == HLVHTTPMethod::post || withMethod == HLVHTTPMethod::put;
  if (isMultipartFormRequest) {
    // Erasing by name without regard to case matters: a caller's "content-type" is a different map
    // key, and both headers would be sent. The caller's value would also lack the boundary.
    std::erase_if(all, [](const auto& entry) { return sameName(entry.first, "Content-Type"); });
    all["Content-Type"] = "multipart/form-data; boundary=" + boundary();
  } else if (mayCarryBody && requestData && !hasHeader(all, "Content-Type")) {
    all["Content-Type"] = "application/x-www-form-urlencoded";
  }
  for (const auto& [name, value] : all)
    request.headers.emplace_back(name, value);
  // Data passed with GET or DELETE is dropped silently. For POST and PUT an empty string still
  // counts as a body, since only its presence is tested.
  if (mayCarryBody && requestData) {
    request.body = *requestData;
    request.hasBody = true;
  }

  // Copied into the completion, which can run after this function's locals are gone. The response
  // therefore reports the address that was asked for.
  const std::string asked = request.url;
  platform::http::Client::shared().performAsync(
      request, [this, asked, callBack = std::move(callBack)](platform::http::Response r) {
        --activeCount_;
        CompletionScope scope;
        const std::string statusText = r.ok ? std::to_string(r.status) : "0";
        std::optional<HLVURLResponse> response;
        if (r.ok)
          response = HLVURLResponse{asked, r.status};
        if (!callBack)
          return;
        if (!r.ok) {
          // An empty transport message becomes no error at all, so callers must judge failure by
          // the success flag and not by the error text.
          std::optional<std::string> error;
          if (!r.error.empty())
            error = r.error;
          callBack(response, statusText, false, std::nullopt, error);
          return;
        }
        callBack(response, statusText, true, std::move(r.body), std::nullopt);
      });
}

std::optional<platform::http::Response> HLVWebservice::synchronousDataTask(
    const platform::http::Request& request) {
  // An empty result means only this refusal; a transport failure comes back inside the Response.
  if (onCompletionThread())
    return std::nullopt;
  return platform::http::Client::shared().perform(request);
}

bool HLVWebservice::onCompletionThread() {
  return tCompletionDepth > 0;
}

std::string redactURL(const std::string& url) {
  std::string out = platform::http::redactQuery(url);
  static const std::string kTokenPath = "sso/token/";
  // Works on the text whose query is already redacted. "sso/token/abc" becomes
  // "sso/token/<redacted>", and everything up to a "?" or "#" is replaced, further slashes
  // included.
  const auto at = out.find(kTokenPath);
  if (at != std::string::npos) {
    const std::size_t start = at + kTokenPath.size();
    std::size_t end = out.find_first_of("?#", start);
    if (end == std::string::npos)
      end = out.size();
    // With nothing after the slash there is no token to hide, and the address stays as it is.
    if (end > start)
      out.replace(start, end - start, "<redacted>");
  }
  return out;
}

}  // namespace viewer
