#pragma once
// The client of the back end's older CGI scripts: form bodies in, plain text out. An
// answer that starts with "Error:" (or a line feed and "Error:") is a failure, any other
// text a success; an answer with a non-2xx status is not judged by its text at all, since
// it comes from whatever stands in front of the script (a proxy's error page).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"
#include "viewer/webservice/HLVURL.h"
#include "viewer/webservice/HLVWebservice.h"

namespace viewer {

using HLVCGIHandler = std::function<void(bool success,
                                         const std::optional<std::string>& answer,
                                         const std::optional<HLVErrorList>& errors)>;

struct HLVCGIManager {
  template <class Req>
  static void makeServiceCall(const std::optional<HLVURL::Headers>& headers,
                              const std::optional<Req>& requestObj,
                              const std::optional<std::vector<HLVQueryItem>>& queryItems,
                              HLVHTTPMethod withMethod,
                              const std::string& urlStr,
                              bool enableCache,
                              bool isMultipartFormRequest,
                              HLVCGIHandler handler) {
    std::optional<std::string> body;
    if (requestObj)
      body = HLVStringCoder().encode(*requestObj);
    send(headers, body, queryItems, withMethod, urlStr, enableCache, isMultipartFormRequest,
         std::move(handler));
  }

  template <class Req>
  static void updateHostInfo(const Req& requestObj, HLVCGIHandler handler) {
    hostEntryCall(APIEndPoints::CGI::update_host_info, HLVStringCoder().encode(requestObj),
                  std::move(handler));
  }
  template <class Req>
  static void findHostDetails(const Req& requestObj, HLVCGIHandler handler) {
    hostEntryCall(APIEndPoints::CGI::find_host_details, HLVStringCoder().encode(requestObj),
                  std::move(handler));
  }
  template <class Req>
  static void deleteHostInfo(const Req& requestObj, HLVCGIHandler handler) {
    hostEntryCall(APIEndPoints::CGI::delete_host_info, HLVStringCoder().encode(requestObj),
                  std::move(handler));
  }

  // The report's UTF-8 bytes as the body (none when the text is not UTF-8).
  static void sendErrorReport(const std::string& requestObj, HLVCGIHandler handler);

  static void parseResponse(const std::optional<HLVURLResponse>& urlResponse,
                            const std::string& data,
                            const HLVCGIHandler& handler);

  static void send(const std::optional<HLVURL::Headers>& headers,
                   const std::optional<std::string>& body,
                   const std::optional<std::vector<HLVQueryItem>>& queryItems,
                   HLVHTTPMethod method,
                   const std::string& urlStr,
                   bool enableCache,
                   bool isMultipartFormRequest,
                   HLVCGIHandler handler);

 private:
  static void hostEntryCall(APIEndPoints::CGI endpoint,
                            const std::optional<std::string>& body,
                            HLVCGIHandler handler);
};

}  // namespace viewer
