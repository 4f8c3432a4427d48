/*
 * Sends calls to the back end and brings each answer to the caller's handlers. send composes the
 * URL and gives the web service a callback that owns the Route; answer then picks a parser by
 * endpoint, or reports a failure to the handlers. The parsers decode the envelope and pass an
 * accepted one on; for a refused one they check for an expired token, write a log entry and then
 * call the handler. The describe functions build the log texts, in which an absent value reads
 * "nil".
 */
#include "viewer/webservice/HLVJSPManager.h"

#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVShellServices.h"

namespace viewer {

namespace jsp {

namespace {

constexpr const char* kSsoSignInPath = "sso/token/";

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Every handler the call gave gets the failure: nobody waits for an answer that never
// comes.
void failAll(const Route& route, const HLVErrorList& errors) {
  // Handlers that were not given are empty functions, and calling one would throw, hence the
  // tests. They are independent: a call with two handlers has both told.
  if (route.handler)
    route.handler(false, std::nullopt, errors);
  if (route.failJSON)
    route.failJSON(errors);
  if (route.genericHandler)
    route.genericHandler(false, std::nullopt, errors);
}

void logTransportFailure(const std::optional<HLVURLResponse>& response,
                         const std::optional<std::string>& statusText,
                         const std::optional<std::string>& error) {
  print("\n***** Response Start: ******\n\nStauts: API call failure\nStatus Code:" +
        describe(statusText) + "\nResponse URL:" + describeURL(response) +
        "\nError: \u2757\uFE0F HLV - HLVWebservice " + describe(error) +
        "\n\n***** Response End: ******");
}

// The text handler gets a ready-made response and no error list, though success is false, so its
// caller must look in the response. Without a text handler, the others get the error alone.
void sessionExpired(const Route& route) {
  if (route.handler)
    route.handler(false, sessionExpiredAnswer(), std::nullopt);
  else
    failAll(route, {{std::string("session expired")}});
}

void answer(const Route& route,
            const std::optional<HLVURLResponse>& response,
            const std::optional<std::string>& statusText,
            bool success,
            const std::optional<std::string>& body,
            const std::optional<std::string>& error) {
  const std::string_view path = rawValue(route.endPoint);
  // Success without a body is handled as a transport failure below.
  if (success && body) {
    // On the sign-in path a 504 ends in the session-expired answer before any parsing, even when
    // the transport reports success.
    if (statusText == "504" && path == kSsoSignInPath) {
      sessionExpired(route);
      return;
    }
    // A case returns once its parser has taken over the answer; a break means the matching handler
    // was not given, and failAll then tells those that were.
    switch (parserFor(route.endPoint)) {
      case Parser::json:
        if (route.parseJSON) {
          route.parseJSON(response, *body);
          return;
        }
        break;
      case Parser::generic:
        if (route.genericHandler) {
          HLVJSPManager::parseResponse(response, *body, route.genericHandler);
          return;
        }
        break;
      case Parser::text:
        if (route.handler) {
          HLVJSPManager::parseStringResponse(response, *body, route.handler);
          return;
        }
        break;
    }
    // The caller gave another handler than the one this answer goes to.
    failAll(route, {{std::string(kUndecodable)}});
    return;
  }
  logTransportFailure(response, statusText, error);
  if (path == kSsoSignInPath) {
    sessionExpired(route);
    return;
  }
  // error may be absent; the list then still holds one entry, without a description.
  failAll(route, {{error}});
}

}  // namespace

// The answer goes straight to the handler and not through parseStringResponse, so it neither runs
// applyTokenExpiry nor writes a refusal entry.
HLVResponse sessionExpiredAnswer() {
  HLVResponse r;
  r.status = "UNAUTHORIZED";
  r.code = 404;
  r.errorCount = 1;
  r.errors = HLVErrorList{{std::string("session expired")}};
  r.message = "session expired";
  return r;
}

Parser parserFor(APIEndPoints::JSP endpoint) {
  using E = APIEndPoints::JSP;
  switch (endpoint) {
    case E::group_details:
    case E::deleteGroup:
    case E::createGroup:
    case E::renameGroup:
      return Parser::json;
    case E::getSSOToken:
      return Parser::generic;
    // Endpoints not listed land here. One whose caller gives only a JSON handler must be added
    // above, or its successful answers end in the kUndecodable failure.
    default:
      return Parser::text;
  }
}

// Text is quoted, so an empty text, Optional(""), can be told from an absent one, nil.
std::string describe(const std::optional<std::string>& text) {
  return text ? "Optional(" + quoted(*text) + ")" : "nil";
}

std::string describe(const std::optional<std::int64_t>& number) {
  return number ? "Optional(" + std::to_string(*number) + ")" : "nil";
}

// An empty list gives "Optional([])" and an absent one "nil"; an entry without text shows as
// "description: nil".
std::string describe(const std::optional<HLVErrorList>& errors) {
  if (!errors)
    return "nil";
  std::string out = "Optional([";
  bool first = true;
  for (const auto& e : *errors) {
    if (!first)
      out += ", ";
    first = false;
    out += "HLVStringResponseError(description: " + describe(e.description) + ")";
  }
  return out + "])";
}

// The response entries below and above take their URL from here, so redactURL is applied in one
// place.
std::string describeURL(const std::optional<HLVURLResponse>& response) {
  return response ? "Optional(" + redactURL(response->url) + ")" : "nil";
}

void logUndecodable(const std::optional<HLVURLResponse>& response) {
  print("\n***** Response Start: ******\n\nStauts: nil\nStatus Code:nil\nResponse URL:" +
        describeURL(response) +
        "\nError: \u2757\uFE0F HLV - HLVWebservice : Internal Server Error - Unable to process "
        "server response.)\n\n***** Response End: ******");
}

// message comes in ready for printing, so the caller decides what is shown: parseResponse passes a
// placeholder for a token record. Without errorsPart the Errors line is left out.
void logRefused(const std::optional<std::string>& status,
                const std::optional<std::int64_t>& code,
                const std::optional<HLVURLResponse>& response,
                const std::string& message,
                const std::optional<std::string>& errorsPart) {
  std::string entry = "\n***** Response Start: ******\n\nStauts: " + describe(status) +
                      "\nStatus Code:" + describe(code) +
                      "\nResponse URL:" + describeURL(response) +
                      "\nError: \u2757\uFE0F HLV - HLVWebservice " + message;
  if (errorsPart)
    entry += "\nErrors: \u2757\uFE0F HLV - HLVWebservice " + *errorsPart;
  entry += "\n\n***** Response End: ******";
  print(entry);
}

// The text must match in full, its "Error: " prefix included. The parsers call this before the
// handler, so the sign-out has been requested by the time the caller hears of the refusal.
void applyTokenExpiry(const std::optional<HLVErrorList>& errors) {
  if (firstErrorText(errors) == std::optional<std::string>(kExpiredToken))
    HLVShellServices::shared()->logoutOfApplication("");
}

void send(HLVHostType hostType,
          const std::optional<std::string>& urlAppendingParam,
          const std::optional<std::string>& body,
          const std::optional<std::vector<HLVQueryItem>>& queryItems,
          HLVHTTPMethod method,
          bool enableCache,
          bool isMultipartFormRequest,
          Route route) {
  const std::string_view path = rawValue(route.endPoint);
  std::string url = HLVApiUrl::baseUrl(hostType) + std::string(path);
  if (urlAppendingParam) {
    // A path that ends in "/" takes a token as its last segment: it is encoded as one, so
    // it cannot climb out of the path or start a query. Other appended texts are query
    // texts this layer built with the one encoder.
    if (!path.empty() && path.back() == '/')
      url += form::encodeComponent(*urlAppendingParam);
    else
      url += *urlAppendingParam;
  }
  // The route moves into the callback, which keeps the handlers alive after send returns.
  HLVWebservice::shared().makeServiceCall(
      HLVURL::requestHeaders(), body, queryItems, method, url, enableCache, isMultipartFormRequest,
      [route = std::move(route)](const std::optional<HLVURLResponse>& response,
                                 const std::optional<std::string>& statusText, bool success,
                                 const std::optional<std::string>& data,
                                 const std::optional<std::string>& error) {
        answer(route, response, statusText, success, data, error);
      });
}

}  // namespace jsp

// Each of the three ways out calls the handler once. Here a missing response means the body did
// not decode, while a response with success false means the back end refused.
void HLVJSPManager::parseStringResponse(const std::optional<HLVURLResponse>& urlResponse,
                                        const std::string& data,
                                        const HLVResponseHandler& handler) {
  auto answer = HLVStringCoder().decodeJSPResponse(data);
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
  jsp::logRefused(answer->status, answer->code, urlResponse, jsp::describe(answer->message),
                  jsp::describe(answer->errors));
  handler(false, answer, answer->errors);
}

void HLVJSPManager::parseResponse(const std::optional<HLVURLResponse>& urlResponse,
                                  const std::string& data,
                                  const HLVGenericHandler& handler) {
  std::optional<HLVJSONGenericResponse> answer;
  // Parsing the JSON and reading the record can each fail; both leave answer empty and share the
  // branch below.
  if (auto parsed = json::parse(data, json::TopLevel::Any); parsed.value)
    answer = HLVJSONGenericResponse::fromJson(*parsed.value);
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
  // A token record never reaches the log.
  std::string message = "nil";
  if (const std::string* text = answer->messageText())
    message = jsp::describe(std::optional<std::string>(*text));
  else if (answer->messageToken())
    message = "Optional(<token record>)";
  // Unlike in the text parser, the errors are not logged here; the handler still gets them.
  jsp::logRefused(answer->status, answer->code, urlResponse, message, std::nullopt);
  handler(false, answer, answer->errors);
}

// sendEmailAlert's handler calls this only on failure; path is the raw path of the alert's
// endpoint, copied before the call was sent.
void HLVJSPManager::logEmailAlertFailure(const std::string& path,
                                         const std::optional<HLVErrorList>& errors) {
  print("Email Alert Failure: " + path +
        ", computers alert failed with error: " + jsp::describe(errors));
}

}  // namespace viewer
