/*
 * Names the JSON keys of the answer envelopes and reads the generic one, whose message may be text
 * or an SSO token record. Each table is built on the first call and never deleted, so references
 * to it hold even during static destruction. The generic reader takes the other fields through
 * GenericHead first and then judges the message separately.
 */
#include "viewer/webservice/HLVResponse.h"

namespace viewer {

const record::FieldTable<HLVStringResponseError>& HLVStringResponseError::fields() {
  static const auto* table = [] {
    auto* t = new record::FieldTable<HLVStringResponseError>();
    t->add("description", &HLVStringResponseError::description);
    return t;
  }();
  return *table;
}

const record::FieldTable<HLVResponse>& HLVResponse::fields() {
  static const auto* table = [] {
    auto* t = new record::FieldTable<HLVResponse>();
    t->add("status", &HLVResponse::status)
        .add("code", &HLVResponse::code)
        .add("errorCount", &HLVResponse::errorCount)
        .add("errors", &HLVResponse::errors)
        .add("message", &HLVResponse::message);
    return t;
  }();
  return *table;
}

const record::FieldTable<HLVGetSSOTokenResponse>& HLVGetSSOTokenResponse::fields() {
  static const auto* table = [] {
    auto* t = new record::FieldTable<HLVGetSSOTokenResponse>();
    t->add("email", &HLVGetSSOTokenResponse::email)
        .add("userId", &HLVGetSSOTokenResponse::userId)
        .add("ssoToken", &HLVGetSSOTokenResponse::ssoToken);
    return t;
  }();
  return *table;
}

namespace {

// The envelope without its payload, read strictly.
struct GenericHead {
  std::optional<std::string> status;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> errorCount;
  std::optional<HLVErrorList> errors;

  static const record::FieldTable<GenericHead>& fields() {
    static const auto* table = [] {
      auto* t = new record::FieldTable<GenericHead>();
      t->add("status", &GenericHead::status)
          .add("code", &GenericHead::code)
          .add("errorCount", &GenericHead::errorCount)
          .add("errors", &GenericHead::errors);
      return t;
    }();
    return *table;
  }
};

}  // namespace

// A head that fails the strict read yields nothing at all, but an unusable message costs only
// itself: the head is kept and `out.message` stays unset.
std::optional<HLVJSONGenericResponse> HLVJSONGenericResponse::fromJson(const record::Json& json) {
  auto head = record::readJsonStrict<GenericHead>(json);
  if (!head)
    return std::nullopt;
  HLVJSONGenericResponse out;
  out.status = std::move(head->status);
  out.code = head->code;
  out.errorCount = head->errorCount;
  out.errors = std::move(head->errors);
  // GenericHead has no "message" entry, so the payload is looked up here; text is tried before the
  // token record.
  const auto it = json.find("message");
  if (it != json.end()) {
    if (it->is_string()) {
      out.message = Message(it->get<std::string>());
    } else if (auto token = record::readJsonStrict<HLVGetSSOTokenResponse>(*it)) {
      out.message = Message(std::move(*token));
    }
  }
  return out;
}

}  // namespace viewer
