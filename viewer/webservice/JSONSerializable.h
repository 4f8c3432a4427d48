#pragma once
// What a request record gives without code of its own, from its field table: the
// dictionary of its present fields (integers stay numbers, lists stay arrays), and the
// multipart form body of a record of texts.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "viewer/core/HLVRecord.h"

namespace viewer {

// The process's one multipart boundary (HLVWebservice::shared().boundary()).
const std::string& multipartBoundary();

template <record::IsRecord R>
nlohmann::json JSONRepresentation(const R& object) {
  return record::toJson(object);
}

// Never a null for an absent field; nothing when a text is not valid UTF-8 (no JSON
// serialiser takes it).
template <record::IsRecord R>
std::optional<nlohmann::json> toJSON(const R& object) {
  nlohmann::json dict = JSONRepresentation(object);
  try {
    (void)dict.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return dict;
}

namespace multipart {

struct Part {
  std::string_view name;
  std::string_view value;
};

// "--B" CRLF, the disposition line, a blank line, the value and CRLF per part, then
// "--B--". Nothing when a value holds CR, LF or the boundary: it would end its part
// early or smuggle a part of its own.
std::optional<std::string> body(const std::vector<Part>& parts, const std::string& boundary);

}  // namespace multipart

// Nothing when a present field is not a text (or a value cannot travel safely).
template <record::IsRecord R>
std::optional<std::string> toMultipartFormData(const R& object) {
  const auto fields = record::fieldList(object);
  std::vector<multipart::Part> parts;
  parts.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    if (!value)
      continue;
    if (!value->is_string())
      return std::nullopt;
    parts.push_back({key, value->template get_ref<const std::string&>()});
  }
  return multipart::body(parts, multipartBoundary());
}

}  // namespace viewer
