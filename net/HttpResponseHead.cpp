/*
 * Collects bytes into line_ until a '\n', then lets finishLine interpret the line according to
 * state_. The state moves from StatusLine to Headers with the first line and to Done at the empty
 * line; a broken limit leads to Error. Done and Error are final: feed then takes no bytes and
 * returns 0.
 */
#include "net/HttpResponseHead.h"

#include "net/ScanText.h"

#include <cstring>

namespace net {
namespace {

using scan::isSpace;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

}  // namespace

HttpResponseHead::HttpResponseHead() : HttpResponseHead(Limits{}) {}

HttpResponseHead::HttpResponseHead(Limits limits) : limits_(limits) {}

std::size_t HttpResponseHead::feed(const char* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size && (state_ == State::StatusLine || state_ == State::Headers)) {
    const std::size_t max =
        state_ == State::StatusLine ? limits_.maxStatusLine : limits_.maxHeaderLine;
    const char c = data[used++];
    line_.push_back(c);
    // The line end is tested first, so with a limit of 255 a line of 254 bytes plus '\n' passes,
    // while 255 bytes without one fail.
    if (c == '\n') {
      finishLine();
    } else if (line_.size() >= max) {
      state_ = State::Error;
      error_ = statusDone_ ? Error::HeaderLineTooLong : Error::StatusLineTooLong;
    }
  }
  return used;
}

void HttpResponseHead::finishLine() {
  std::string line = std::move(line_);
  line_.clear();
  line.pop_back();  // '\n'
  if (!line.empty() && line.back() == '\r')
    line.pop_back();

  if (state_ == State::StatusLine) {
    statusLine_ = line;
    statusDone_ = true;
    state_ = State::Headers;
    static const char kPrefix[] = "HTTP/1.";
    // A line without this prefix is no error here: minor_ and status_ stay -1 and the headers are
    // still read, so callers must check them. For "HTTP/1.1 200 OK", pos starts at 7, the first
    // scan gives 1 and the second 200.
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
      std::size_t pos = sizeof kPrefix - 1;
      long minor = 0, status = 0;
      if (scan::scanInt(line, pos, &minor)) {
        minor_ = static_cast<int>(minor);
        if (scan::scanInt(line, pos, &status))
          status_ = static_cast<int>(status);
      }
    }
    return;
  }
  if (line.empty()) {
    state_ = State::Done;
    return;
  }
  // Checked after the empty line, so a head with exactly maxHeaderLines headers still completes.
  if (headers_.size() >= limits_.maxHeaderLines) {
    state_ = State::Error;
    error_ = Error::TooManyHeaders;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    headers_.emplace_back(trim(line), std::string());
  } else {
    headers_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

std::optional<std::string> HttpResponseHead::header(const std::string& name) const {
  for (const auto& [n, v] : headers_) {
    if (equalsIgnoringCase(n, name))
      return v;
  }
  return std::nullopt;
}

}  // namespace net
