#pragma once
// Synchronous form requests to the web back end, recognition of its text error answers,
// and the percent-encoding of every query value the session program builds.
#include <optional>
#include <string>

namespace session {

// An error handed back through an out parameter.
struct HLVError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

inline constexpr const char* kHLVErrorDomain = "com.Ostrel.HLVErrorDomain";
// Domain of a request that got no answer; the description is the transport's reason.
inline constexpr const char* kHLVTransportErrorDomain = "platform.http";

// One request maker per call.
class HLVConnectionUtil {
 public:
  // POSTs the URL text split at its first "?" (before: the URL, after: the form body) and
  // returns the answer bytes whatever the status; nullopt with *error set when no answer
  // arrived.
  std::optional<std::string> getContentOfUrl(const std::string& url,
                                             std::optional<HLVError>* error);
  // As getContentOfUrl, as UTF-8 text. A back-end error text gives nullopt and *error; a
  // failed request or bytes that are not UTF-8 give nullopt and no error.
  std::optional<std::string> getStringContentOfUrl(const std::string& url,
                                                   std::optional<HLVError>* error);
  // As getContentOfUrl, with the error-report login as Basic authorisation.
  std::optional<std::string> getContentOfUrlForErrorCode(const std::string& url,
                                                         std::optional<HLVError>* error);

  // True, with *error filled, when the answer is UTF-8 text beginning "\nError" or
  // "Error: ". Bytes that are not UTF-8 count as no answer.
  static bool ifErrorMessage(const std::optional<std::string>& answer, HLVError* error);
  // Domain kHLVErrorDomain, the code, and the text with every "Error: " removed.
  static HLVError addErrorWithCode(long code, const std::string& description);
  // The UTF-8 text percent-encoded: everything but A-Z a-z 0-9 - . _ ~ : is escaped as
  // %XX of its bytes (so "!*'();@&+=$,/?%#[] " and everything a URL never allows).
  static std::string urlEncodeUsingEncoding(const std::string& text);

  // "Halvane Mac:<installed version>".
  static std::string userAgent();

 private:
  std::optional<std::string> post(const std::string& url,
                                  bool withAuthorization,
                                  std::optional<HLVError>* error);
};

}  // namespace session
