#pragma once
// The status line and header lines of an HTTP/1.x response, read incrementally with
// bounds on every line and on the number of lines. It consumes bytes only up to the
// empty line that ends the head, so whatever follows (WebSocket frames, a TLS stream
// through a proxy tunnel) stays with the caller.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace net {

class HttpResponseHead {
 public:
  struct Limits {
    std::size_t maxStatusLine = 255;  // bytes, line end included
    std::size_t maxHeaderLine = 8192;
    std::size_t maxHeaderLines = 100;
  };
  enum class State { StatusLine, Headers, Done, Error };
  enum class Error { None, StatusLineTooLong, HeaderLineTooLong, TooManyHeaders };

  HttpResponseHead();
  explicit HttpResponseHead(Limits limits);

  // Consumes bytes of the response; returns how many were used (fewer than size only when
  // the head is complete or has failed).
  std::size_t feed(const char* data, std::size_t size);

  State state() const { return state_; }
  Error error() const { return error_; }
  bool statusLineComplete() const { return statusDone_; }

  // The status line without its line end.
  const std::string& statusLine() const { return statusLine_; }
  // "HTTP/1.<minor>" and the status read as "HTTP/1.%d %d" would: -1 when absent.
  int minorVersion() const { return minor_; }
  int status() const { return status_; }

  // Header lines as (name, value) with the value's surrounding blanks removed.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(const std::string& name) const;

 private:
  void finishLine();

  Limits limits_;
  State state_ = State::StatusLine;
  Error error_ = Error::None;
  bool statusDone_ = false;
  std::string line_;
  std::string statusLine_;
  int minor_ = -1;
  int status_ = -1;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace net
