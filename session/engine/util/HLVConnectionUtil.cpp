/*
 * Carries requests to the web back end and sorts the outcome into text, back-end error or failure.
 * The fetching methods all end in post, which sends the query part of the URL as a form body, so
 * callers can build one URL string and never handle the body themselves. The text form then adds
 * the UTF-8 check and looks for an error answer. Values placed in such a URL must go through the
 * encoder first, or a "?" or "&" inside them would change where fields begin and end.
 */
#include "session/engine/util/HLVConnectionUtil.h"

#include "platform/http/Client.h"
#include "platform/system/Settings.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/util/Base64.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {

std::string HLVConnectionUtil::userAgent() {
  return "Halvane Mac:" +
         HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().halvaneVersion();
}

std::optional<std::string> HLVConnectionUtil::post(const std::string& url,
                                                   bool withAuthorization,
                                                   std::optional<HLVError>* error) {
  platform::http::Request request;
  request.method = "POST";
  // Only the first "?" splits: "/token?a=1&b=x?y" gives the body "a=1&b=x?y". With no "?" the
  // position is npos, so substr keeps the whole text as the URL.
  std::size_t q = url.find('?');
  request.url = url.substr(0, q);
  request.headers.emplace_back("User-Agent", userAgent());
  if (q != std::string::npos) {
    request.body = url.substr(q + 1);
    request.hasBody = true;
    request.headers.emplace_back("Content-length", std::to_string(request.body.size()));
    // The back end reads the body as form fields only when it is labelled as a form.
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  if (withAuthorization) {
    std::string login =
        platform::Settings::errorReportUser() + ":" + platform::Settings::errorReportPassword();
    request.headers.emplace_back("Authorization", "Basic " + base64Encoding_xcd(login));
  }
  platform::http::Response response = platform::http::Client::shared().perform(request);
  // ok tells only whether an answer arrived; the HTTP status is not looked at, so a 500 page is
  // returned like any other body.
  if (!response.ok) {
    if (error)
      *error = HLVError{kHLVTransportErrorDomain, -1, response.error};
    return std::nullopt;
  }
  return std::move(response.body);
}

std::optional<std::string> HLVConnectionUtil::getContentOfUrl(const std::string& url,
                                                              std::optional<HLVError>* error) {
  return post(url, false, error);
}

std::optional<std::string> HLVConnectionUtil::getContentOfUrlForErrorCode(
    const std::string& url,
    std::optional<HLVError>* error) {
  return post(url, true, error);
}

std::optional<std::string> HLVConnectionUtil::getStringContentOfUrl(
    const std::string& url,
    std::optional<HLVError>* error) {
  std::optional<std::string> answer = getContentOfUrl(url, error);
  // Drops the transport's error, so an error set on return can only mean that the back end
  // answered with an error text.
  if (error)
    error->reset();
  if (!answer || !isValidUtf8(*answer))
    return std::nullopt;
  HLVError backendError;
  if (ifErrorMessage(answer, &backendError)) {
    if (error)
      *error = backendError;
    return std::nullopt;
  }
  return answer;
}

bool HLVConnectionUtil::ifErrorMessage(const std::optional<std::string>& answer, HLVError* error) {
  if (!answer || !isValidUtf8(*answer))
    return false;
  const std::string& text = *answer;
  // rfind with position 0 compares the start of the text only. The newline form needs no colon or
  // blank after it, the other form needs both.
  if (text.rfind("\nError", 0) != 0 && text.rfind("Error: ", 0) != 0)
    return false;
  if (error)
    *error = addErrorWithCode(0, text);
  return true;
}

HLVError HLVConnectionUtil::addErrorWithCode(long code, const std::string& description) {
  static const std::string kMarker = "Error: ";
  std::string text;
  std::size_t from = 0;
  // One pass from left to right, copying the stretches between markers: "Error: a Error: bError:
  // c" yields "a ", "b" and then the tail "c", so "a bc".
  for (std::size_t at; (at = description.find(kMarker, from)) != std::string::npos;) {
    text.append(description, from, at - from);
    from = at + kMarker.size();
  }
  text.append(description, from, std::string::npos);
  return HLVError{kHLVErrorDomain, code, text};
}

std::string HLVConnectionUtil::urlEncodeUsingEncoding(const std::string& text) {
  // The transport's encoding escapes everything outside A-Z a-z 0-9 - . _ ~; the colon is
  // the one character the session program leaves as it is. Every "%" of the encoded text
  // starts an escape, so "%3A" can only stand for a colon.
  std::string encoded = platform::http::percentEncode(text);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size();) {
    // Near the end of the text compare uses just the characters left, so a short tail cannot
    // match. A literal "%3A" in the input arrives as "%253A"; its escape is "%25", so it stays
    // escaped.
    if (encoded.compare(i, 3, "%3A") == 0) {
      out.push_back(':');
      i += 3;
    } else {
      out.push_back(encoded[i++]);
    }
  }
  return out;
}

std::string engine::encode(const std::string& text) {
  return HLVConnectionUtil::urlEncodeUsingEncoding(text);
}

}  // namespace session
