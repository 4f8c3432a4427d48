#pragma once
// The one HTTP transport (libcurl). TLS verification is always on: the system store
// plus $HALVANE_CA_FILE when set. Requests run on one worker thread; perform() waits.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

// Gives up one request from any thread, at any time (before it starts, while it runs, or
// after it ended, when it does nothing): the request ends at once with ok false and the
// error "cancelled", and its completion runs as for any other failure.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const;
  // For the transport: how to wake the worker that runs the request (nullptr once it ended).
  void setWaker(std::function<void()> waker);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> waker_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, as given
  std::string body;
  bool hasBody = false;  // send body (even an empty one) and let the caller's headers stand
  std::chrono::milliseconds timeout{60000};
  std::shared_ptr<Cancellation> cancellation;  // optional
};

struct Response {
  bool ok = false;  // a response arrived (any status)
  long status = 0;  // HTTP status, 0 when none arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // transport error text when !ok
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Response perform(const Request& request) = 0;
  virtual void performAsync(const Request& request, std::function<void(Response)> done) = 0;

  static Client& shared();
  static void setShared(std::shared_ptr<Client> client);
};

std::shared_ptr<Client> makeCurlClient();

// Percent-encodes every byte outside the unreserved set A-Z a-z 0-9 - . _ ~ (form and
// query values).
std::string percentEncode(const std::string& value);
// Replaces %XX escapes; returns nullopt-like empty + false on malformed input.
bool percentDecode(const std::string& in, std::string& out);
// A URL with its query string replaced by "?<redacted>" (for log lines).
std::string redactQuery(const std::string& url);

}  // namespace platform::http
