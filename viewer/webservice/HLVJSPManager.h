#pragma once
// The client of the back end's JSON API: one generic call that composes the URL, body and
// headers, and routes the answer by the endpoint's path to one of three parsers, each of
// which judges the envelope (code 200), signs the user out when the first error says the
// token is gone, logs refusals and calls the caller's handler exactly once on the
// transport's thread. Plus the single-purpose calls built on it.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"
#include "viewer/webservice/HLVURL.h"
#include "viewer/webservice/HLVWebservice.h"

namespace viewer {

using HLVResponseHandler = std::function<void(bool success,
                                              const std::optional<HLVResponse>& response,
                                              const std::optional<HLVErrorList>& errors)>;
template <class T>
using HLVJSONHandler = std::function<void(bool success,
                                          const std::optional<HLVJSONReponse<T>>& response,
                                          const std::optional<HLVErrorList>& errors)>;
using HLVGenericHandler = std::function<void(bool success,
                                             const std::optional<HLVJSONGenericResponse>& response,
                                             const std::optional<HLVErrorList>& errors)>;

namespace jsp {

inline constexpr const char* kUndecodable =
    "Internal Server Error - Unable to process server response.";
inline constexpr const char* kExpiredToken = "Error: No such Active Token Found";

// The answer that stands in for the back end's on the single-sign-on sign-in path.
HLVResponse sessionExpiredAnswer();

// Which parser an endpoint's answer goes to.
enum class Parser { json, generic, text };
Parser parserFor(APIEndPoints::JSP endpoint);

// Log texts shared by the parsers (URLs redacted).
std::string describe(const std::optional<std::string>& text);
std::string describe(const std::optional<std::int64_t>& number);
std::string describe(const std::optional<HLVErrorList>& errors);
std::string describeURL(const std::optional<HLVURLResponse>& response);
void logUndecodable(const std::optional<HLVURLResponse>& response);
void logRefused(const std::optional<std::string>& status,
                const std::optional<std::int64_t>& code,
                const std::optional<HLVURLResponse>& response,
                const std::string& message,
                const std::optional<std::string>& errorsPart);
// Signs out when the first error is the expired-token text.
void applyTokenExpiry(const std::optional<HLVErrorList>& errors);

template <class T>
std::string describeMessage(const std::optional<T>& message) {
  if (!message)
    return "nil";
  if constexpr (std::is_same_v<T, std::string>) {
    return describe(message);
  } else {
    auto text = json::dump(JsonCodec<T>::toJson(*message));
    return "Optional(" + text.value_or("?") + ")";
  }
}

// What a call leaves behind for its answer: the endpoint and the handlers, with the typed
// parser made where the answer type is known.
struct Route {
  APIEndPoints::JSP endPoint;
  HLVResponseHandler handler;
  HLVGenericHandler genericHandler;
  std::function<void(const std::optional<HLVURLResponse>&, const std::string& body)> parseJSON;
  std::function<void(const HLVErrorList&)> failJSON;  // set when a jsonHandler was given
};

void send(HLVHostType hostType,
          const std::optional<std::string>& urlAppendingParam,
          const std::optional<std::string>& body,
          const std::optional<std::vector<HLVQueryItem>>& queryItems,
          HLVHTTPMethod method,
          bool enableCache,
          bool isMultipartFormRequest,
          Route route);

}  // namespace jsp

struct HLVJSPManager {
  // The body: with isMultipartFormRequest the request object's bytes (HLVData), else the
  // form text of a request record; a text request object sends no body.
  template <class Req, class Resp>
  static void makeServiceCall(HLVHostType hostType,
                              APIEndPoints::JSP endPoint,
                              const std::optional<std::string>& urlAppendingParam,
                              const std::optional<Req>& requestObj,
                              const std::optional<std::vector<HLVQueryItem>>& queryItems,
                              HLVHTTPMethod withMethod,
                              bool enableCache,
                              bool isMultipartFormRequest,
                              const std::optional<Resp>& responseObj,
                              HLVResponseHandler handler,
                              HLVJSONHandler<Resp> jsonHandler,
                              HLVGenericHandler jsonGenericHandler) {
    (void)responseObj;  // only its type matters
    std::optional<std::string> body;
    if (isMultipartFormRequest) {
      if constexpr (std::is_same_v<Req, HLVData>) {
        if (requestObj)
          body = requestObj->bytes;
      }
    } else if (requestObj) {
      body = HLVStringCoder().encode(*requestObj);
    }
    jsp::Route route{endPoint, std::move(handler), std::move(jsonGenericHandler), nullptr, nullptr};
    if (jsonHandler) {
      route.parseJSON = [jsonHandler](const std::optional<HLVURLResponse>& response,
                                      const std::string& data) {
        parseJSON<Resp>(response, data, jsonHandler);
      };
      route.failJSON = [jsonHandler](const HLVErrorList& errors) {
        jsonHandler(false, std::nullopt, errors);
      };
    }
    jsp::send(hostType, urlAppendingParam, body, queryItems, withMethod, enableCache,
              isMultipartFormRequest, std::move(route));
  }

  template <class T>
  static void parseJSON(const std::optional<HLVURLResponse>& urlResponse,
                        const std::string& data,
                        const HLVJSONHandler<T>& handler) {
    auto answer = HLVCoder().decode<HLVJSONReponse<T>>(data);
    if (!answer) {
      jsp::logUndecodable(urlResponse);
      handler(false, std::nullopt, HLVErrorList{{jsp::kUndecodable}});
      return;
    }
    if (codeAccepted(*answer)) {
      handler(true, answer, std::nullopt);
      return;
    }
    jsp::applyTokenExpiry(answer->errors);
    jsp::logRefused(answer->status, answer->code, urlResponse,
                    jsp::describeMessage(answer->message), std::nullopt);
    handler(false, answer, answer->errors);
  }
  static void parseResponse(const std::optional<HLVURLResponse>& urlResponse,
                            const std::string& data,
                            const HLVGenericHandler& handler);
  static void parseStringResponse(const std::optional<HLVURLResponse>& urlResponse,
                                  const std::string& data,
                                  const HLVResponseHandler& handler);

  // ---- Single-purpose calls ----

  // Needs all four fields; with one missing nothing is sent and the handler gets a failure.
  static void getSSOToken(const std::optional<std::string>& email,
                          const std::optional<std::string>& id,
                          const std::optional<std::string>& os,
                          const std::optional<std::string>& device_name,
                          HLVGenericHandler handler);
  template <class Req>
  static void getSSOToken(const Req& requestObj, HLVGenericHandler handler) {
    getSSOToken(requestObj.email, requestObj.id, requestObj.os, requestObj.device_name,
                std::move(handler));
  }

  // Calls back exactly once: the newest version, or the empty text on any failure or when
  // no answer came within 5 seconds (measured on the program's clock).
  static void getLatestVersion(std::function<void(const std::string&)> with);

  // Waits for the answer; the "remoteIp" text, or nothing on any failure (at once when
  // `cancellation` is cancelled). Refused on the
  // thread of a web-call completion, which it would wait for.
  static std::optional<std::string> getExternalIp(
      std::shared_ptr<platform::http::Cancellation> cancellation = nullptr);

  // The outcome is only logged.
  template <class Req>
  static void sendEmailAlert(APIEndPoints::JSP alertType, const Req& requestObj) {
    const std::string path(rawValue(alertType));
    makeServiceCall<Req, std::string>(
        HLVHostType::jspApi, alertType, std::nullopt, std::optional<Req>(requestObj), std::nullopt,
        HLVHTTPMethod::post, false, false, HLVNilValue,
        [path](bool success, const std::optional<HLVResponse>&,
               const std::optional<HLVErrorList>& errors) {
          if (!success)
            logEmailAlertFailure(path, errors);
        },
        nullptr, nullptr);
  }
  static void logEmailAlertFailure(const std::string& path,
                                   const std::optional<HLVErrorList>& errors);
};

}  // namespace viewer
