#pragma once
// The back end's answer envelopes, its error item and the absent-text marker. The
// envelopes are only ever read; the error item is read and written.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "viewer/core/HLVRecord.h"

namespace viewer {

// One error item; also what every web call hands its completion on failure.
struct HLVStringResponseError {
  std::optional<std::string> description;

  static const record::FieldTable<HLVStringResponseError>& fields();
  bool operator==(const HLVStringResponseError&) const = default;
};

using HLVErrorList = std::vector<HLVStringResponseError>;

// The plain envelope: the payload is a text (sometimes a JSON document the caller reads
// again).
struct HLVResponse {
  std::optional<std::string> status;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> errorCount;
  std::optional<HLVErrorList> errors;
  std::optional<std::string> message;

  static const record::FieldTable<HLVResponse>& fields();
  bool operator==(const HLVResponse&) const = default;
};

// The typed envelope: the payload is read directly as a T (a record, a list of records
// or a text).
template <class T>
struct HLVJSONReponse {
  std::optional<std::string> status;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> errorCount;
  std::optional<HLVErrorList> errors;
  std::optional<T> message;

  static const record::FieldTable<HLVJSONReponse>& fields() {
    static const auto* table = [] {
      auto* t = new record::FieldTable<HLVJSONReponse>();
      t->add("status", &HLVJSONReponse::status)
          .add("code", &HLVJSONReponse::code)
          .add("errorCount", &HLVJSONReponse::errorCount)
          .add("errors", &HLVJSONReponse::errors)
          .add("message", &HLVJSONReponse::message);
      return t;
    }();
    return *table;
  }
  bool operator==(const HLVJSONReponse&) const = default;
};

// The single-sign-on token payload.
struct HLVGetSSOTokenResponse {
  std::optional<std::string> email;
  std::optional<std::string> userId;
  std::optional<std::string> ssoToken;

  static const record::FieldTable<HLVGetSSOTokenResponse>& fields();
  bool operator==(const HLVGetSSOTokenResponse&) const = default;
};

// The generic envelope: the payload is a text, a token record, or nothing; a payload of
// any other shape is dropped rather than failing the envelope.
struct HLVJSONGenericResponse {
  using Message = std::variant<std::string, HLVGetSSOTokenResponse>;

  std::optional<std::string> status;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> errorCount;
  std::optional<HLVErrorList> errors;
  std::optional<Message> message;

  const std::string* messageText() const {
    return message ? std::get_if<std::string>(&*message) : nullptr;
  }
  const HLVGetSSOTokenResponse* messageToken() const {
    return message ? std::get_if<HLVGetSSOTokenResponse>(&*message) : nullptr;
  }
  // Nothing when status, code, errorCount or errors has the wrong kind.
  static std::optional<HLVJSONGenericResponse> fromJson(const record::Json& json);
  bool operator==(const HLVJSONGenericResponse&) const = default;
};

// An absent text: the request object of the calls that send none, and the answer marker
// of the calls read through the plain or the generic envelope.
using HLVNil = std::optional<std::string>;
inline const HLVNil HLVNilValue{};

// The rules every caller shares. The JSON API manager accepts a code of 200; callers
// that act on the outcome go through accepted(), which also requires "OK".
template <class E>
bool codeAccepted(const E& envelope) {
  return envelope.code && *envelope.code == 200;
}
template <class E>
bool accepted(const E& envelope) {
  return codeAccepted(envelope) && envelope.status && *envelope.status == "OK";
}
template <class E>
bool accepted(const std::optional<E>& envelope) {
  return envelope && accepted(*envelope);
}
// The description of the first error item, if any; no later item is read.
inline std::optional<std::string> firstErrorText(const std::optional<HLVErrorList>& errors) {
  if (!errors || errors->empty())
    return std::nullopt;
  return errors->front().description;
}
template <class E>
std::optional<std::string> firstErrorText(const E& envelope) {
  return firstErrorText(envelope.errors);
}

}  // namespace viewer
