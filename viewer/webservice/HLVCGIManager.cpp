/*
 * Posts requests to the CGI scripts through HLVWebservice and reduces each outcome to one handler
 * call with a success flag, the answer text and the errors. The host calls and the error report
 * fill in fixed request settings and pass on to send. Its callback sorts out transport failures
 * and bad statuses first, and only then lets parseResponse judge the text. No state is kept
 * between calls; the handler travels inside the callback.
 */
#include "viewer/webservice/HLVCGIManager.h"

#include "viewer/core/HLVLogger.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

namespace {

// Decodes each sequence to its code point, because the bit patterns alone would let overlong forms
// and surrogates through. For example C3 AB gives 3, then (3 << 6) | 0x2B = 0xEB, which is
// accepted. An empty text is valid.
bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte in lead position, or a byte from F8 upwards.
      return false;
    }
    // A sequence cut off by the end of the text; this must be tested before the loop reads the
    // following bytes.
    if (i + len > n)
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest code point it may carry. C0 80 decodes to 0, which is below 0x80,
    // and is refused as overlong.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string urlText(const std::optional<HLVURLResponse>& response) {
  return response ? redactURL(response->url) : std::string();
}

std::string describeResponse(const std::optional<HLVURLResponse>& response) {
  if (!response)
    return "";
  return "<HTTPURLResponse> { URL: " + redactURL(response->url) +
         " } { Status Code: " + std::to_string(response->statusCode) + " }";
}

// Serves both invalid UTF-8 and a non-2xx status. The handler gets no answer text, so the rejected
// body is not passed on.
void failUndecodable(const std::optional<HLVURLResponse>& response, const HLVCGIHandler& handler) {
  print({"Internal Server Error: ", urlText(response)});
  handler(false, std::nullopt, HLVErrorList{{std::string(jsp::kUndecodable)}});
}

}  // namespace

void HLVCGIManager::send(const std::optional<HLVURL::Headers>& headers,
                         const std::optional<std::string>& body,
                         const std::optional<std::vector<HLVQueryItem>>& queryItems,
                         HLVHTTPMethod method,
                         const std::string& urlStr,
                         bool enableCache,
                         bool isMultipartFormRequest,
                         HLVCGIHandler handler) {
  HLVWebservice::shared().makeServiceCall(
      headers, body, queryItems, method, urlStr, enableCache, isMultipartFormRequest,
      [handler = std::move(handler)](const std::optional<HLVURLResponse>& response,
                                     const std::optional<std::string>&, bool success,
                                     const std::optional<std::string>& data,
                                     const std::optional<std::string>& error) {
        // Calling an empty std::function would throw. Without a handler the outcome is neither
        // parsed nor logged here.
        if (!handler)
          return;
        if (success && data) {
          // Has to come before the text is judged: a 500 page reading "Service unavailable" does
          // not start with "Error:" and would count as a success. With no response object there is
          // no status to check, and the text decides.
          if (response && (response->statusCode < 200 || response->statusCode > 299)) {
            failUndecodable(response, handler);
            return;
          }
          parseResponse(response, *data, handler);
          return;
        }
        print({"API call failure: ", describeResponse(response)});
        print({"error: ", error.value_or("")});
        // An absent error stays absent in the list, although the log line above shows it as empty
        // text.
        handler(false, std::nullopt, HLVErrorList{{error}});
      });
}

void HLVCGIManager::parseResponse(const std::optional<HLVURLResponse>& urlResponse,
                                  const std::string& data,
                                  const HLVCGIHandler& handler) {
  if (!validUtf8(data)) {
    failUndecodable(urlResponse, handler);
    return;
  }
  // Searching backwards from position 0 can match only at the start, so "Error:" later in the text
  // does not make a failure.
  if (data.rfind("Error:", 0) == 0 || data.rfind("\nError:", 0) == 0) {
    std::string description;
    // The trailing space matters: "Error:bad" counts as a failure, but nothing is cut from its
    // description.
    static const std::string kWord = "Error: ";
    std::size_t from = 0;
    // Copies the pieces between the matches. For "Error: a Error: b" the matches are at 0 and 9,
    // so "a " is added, then "b" from 16 onwards, giving "a b".
    for (std::size_t at; (at = data.find(kWord, from)) != std::string::npos;
         from = at + kWord.size())
      description.append(data, from, at - from);
    description.append(data, from, std::string::npos);
    print({"API call failure: ", urlText(urlResponse)});
    print(data);
    handler(false, data, HLVErrorList{{description}});
    return;
  }
  handler(true, data, std::nullopt);
}

void HLVCGIManager::hostEntryCall(APIEndPoints::CGI endpoint,
                                  const std::optional<std::string>& body,
                                  HLVCGIHandler handler) {
  send(HLVURL::requestHeaders(), body, std::nullopt, HLVHTTPMethod::post,
       HLVApiUrl::cgiBaseUrl() + std::string(cgiPath(endpoint)), false, false, std::move(handler));
}

void HLVCGIManager::sendErrorReport(const std::string& requestObj, HLVCGIHandler handler) {
  std::optional<std::string> body;
  // A report that is not valid UTF-8 is still sent, just without a body.
  if (validUtf8(requestObj))
    body = requestObj;
  send(HLVURL::requestHeaders(), body, std::nullopt, HLVHTTPMethod::post,
       APIEndPoints::notify_unicode(), false, false, std::move(handler));
}

}  // namespace viewer
