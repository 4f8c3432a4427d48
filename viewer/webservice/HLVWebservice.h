#pragma once
// The one maker of the main program's HTTP requests: a URL text, query items, a method,
// headers and a body become one request on the shared transport, whose raw outcome
// reaches one callback, exactly once, on the transport's thread. It judges nothing: an
// answer with any status and a body is a success here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVURL.h"

namespace viewer {

// What arrived: the URL asked for and the HTTP status.
struct HLVURLResponse {
  std::string url;
  long statusCode = 0;
};

// (response, status text ("%d", "0" without a response), success, body, error text).
using HLVWebCallBack = std::function<void(const std::optional<HLVURLResponse>& response,
                                          const std::optional<std::string>& statusText,
                                          bool success,
                                          const std::optional<std::string>& body,
                                          const std::optional<std::string>& error)>;

class HLVWebservice {
 public:
  static HLVWebservice& shared();

  std::int64_t activeCount() const { return activeCount_.load(); }
  // "Boundary-" and an upper-case UUID, made once for the process.
  const std::string& boundary();

  // `enableCache` is accepted and nothing is cached: an answer can hold a token. A GET
  // or DELETE carries no body. A URL that cannot be formed fails through the callback
  // (status "0"), on the calling thread.
  void makeServiceCall(const std::optional<HLVURL::Headers>& headers,
                       const std::optional<std::string>& requestData,
                       const std::optional<std::vector<HLVQueryItem>>& queryItems,
                       HLVHTTPMethod withMethod,
                       const std::string& urlStr,
                       bool enableCache,
                       bool isMultipartFormRequest,
                       HLVWebCallBack callBack);

  static std::vector<HLVQueryItem> queryItems(const nlohmann::json& json) {
    return form::queryItems(json);
  }

  // urlStr with its query replaced by the encoded items (an empty list leaves a bare
  // "?"); without items, urlStr as it is. Nothing when the result is not a URL.
  static std::optional<std::string> composeURL(
      const std::string& urlStr,
      const std::optional<std::vector<HLVQueryItem>>& queryItems);
  // An absolute URL with a scheme and a host, made of printable ASCII that a URL may hold.
  static bool isValidURL(const std::string& url);

  // Runs one request and waits for it. Refused (nothing) on the thread of a web-call
  // completion, which would wait for itself.
  static std::optional<platform::http::Response> synchronousDataTask(
      const platform::http::Request& request);
  // True while a completion of this layer runs on the calling thread.
  static bool onCompletionThread();

 private:
  std::atomic<std::int64_t> activeCount_{0};
};

// A URL fit for the log: the query and whatever follows "sso/token/" are redacted.
std::string redactURL(const std::string& url);

}  // namespace viewer
