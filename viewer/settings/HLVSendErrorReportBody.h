#pragma once
// The error report's request: its fixed labels, the body with facts from the preferences
// and the newest part of up to seven logs, and the request text around it.
//
// A log is streamed: only its kept part (fewer than 100000 characters) is ever held, and
// only the end of a log file is read, so logs of any size cost the same memory and time. Characters are Unicode code points; a byte that
// is not part of valid UTF-8 counts as one character and is sent as U+FFFD, so the cut
// always falls between characters and the body is always UTF-8.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::errorreport {

// Fixed texts: the notify service reads the request by them.
namespace Label {
inline constexpr const char* email = "email=";
inline constexpr const char* subject = "subject=";
inline constexpr const char* content = "content=";
inline constexpr const char* userEmail = "user_email=";
inline constexpr const char* supportEmailId = "support@halvane.invalid";
inline constexpr const char* userFeedBackNew = "Halvane Viewer feedback: ";
inline constexpr const char* userFeedbackStartViewer = "<<<Halvane Viewer feedback (";
inline constexpr const char* feedbackAppVersion = "Version: ";
inline constexpr const char* releaseDate = ", Release date: ";
inline constexpr const char* userOS = "OS: ";
inline constexpr const char* isUserConnectToProxy = "Proxy: ";
inline constexpr const char* userName = "Username: ";
inline constexpr const char* userPhoneNumber = "Phone number: ";
inline constexpr const char* usertechnicalIssue = "Technical issue: ";
inline constexpr const char* connectedBrokers = "Connected brokers: instant ";
inline constexpr const char* unattendedBroker = ", unattended ";
inline constexpr const char* userType = "User type: ";
inline constexpr const char* publicIp = "Public IP: ";
inline constexpr const char* hostDescription = "Host description: ";
inline constexpr const char* halvaneSuiteLogStart = "\n<<<<<<<<<< Halvane logs >>>>>>>>>>\n";
}  // namespace Label

// The request's separator: carriage return, line feed, ampersand.
inline constexpr const char* kSeparator = "\r\n&";

// Exactly these 21 characters become percent escapes of their UTF-8 bytes:
// ! * ' ( ) ; : @ & + = $ , / ? % # [ ] space backslash.
std::string percentEncode(std::string_view text);

// Appends the code point's UTF-8 bytes. c must be a Unicode scalar value (no surrogate,
// nothing above U+10FFFF): what a LogTail keeps always is.
void appendUtf8(std::string& out, char32_t c);

// The newest part of a text of n characters: all of it below 100000, otherwise the last
// 50000 + n mod 50000 (between 50000 and 99999), whatever its size.
class LogTail {
 public:
  static constexpr std::size_t kWhole = 100000;
  static constexpr std::size_t kStep = 50000;
  static std::size_t keptCount(std::uint64_t n) {
    return n < kWhole ? static_cast<std::size_t>(n) : kStep + static_cast<std::size_t>(n % kStep);
  }

  // Bytes in any pieces; then finish() once.
  void feed(const char* data, std::size_t size);
  // The kept part as UTF-8.
  std::string finish();
  std::uint64_t characters() const { return count_; }

  // Counts characters that come before the bytes fed next, without keeping them.
  void skip(std::uint64_t characters);

  // A file's kept part, read from its last kTailBytes only (the bytes before them count
  // one character each); nothing when it cannot be opened or read (a missing log).
  static constexpr std::uint64_t kTailBytes = 4 * kWhole;
  static std::optional<std::string> ofFile(const std::string& path);

 private:
  void push(char32_t c);
  void countOnly(const std::uint8_t* p, std::size_t n);

  // The last kWhole characters at most: grows to that, then turns as a ring.
  std::vector<char32_t> ring_;
  std::size_t head_ = 0;  // next slot
  std::uint64_t count_ = 0;
  std::array<std::uint8_t, 4> pending_{};
  std::size_t pendingSize_ = 0;
};

// The seven logs in the order of their sections: their files' macOS paths.
std::vector<std::string> logFiles();

struct ErrorReportForm {
  std::string email;        // as typed
  std::string contact;      // as typed
  std::string description;  // as typed
};

// Facts of this computer and the account that the body carries (absent values are empty).
struct ErrorReportFacts {
  std::string version, releaseDate, osVersion, instantBroker, broker, userType, publicIp,
      hostDescription;
  bool configured = false;
};

// The body: the description's lines, the facts and each log's kept part between its
// markers. logPaths are local paths, in section order (missing ones leave the section
// empty).
std::string constructBody(const ErrorReportForm& form,
                          const ErrorReportFacts& facts,
                          const std::vector<std::string>& logPaths);

// The subject excerpt: the trimmed description when it has at most 50 characters
// (grapheme clusters), else its first 50 and "...".
std::string subjectExcerpt(const std::string& description);

// The whole request text around a body.
std::string requestText(const ErrorReportForm& form, const std::string& body);

}  // namespace viewer::errorreport
