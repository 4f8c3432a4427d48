/*
 * Flattens a JSON object into name and value texts, then joins such items into one percent-encoded
 * string. queryItems calls valueText for each entry and leaves the result plain; encoding happens
 * only in encodeItems, so values must not be encoded beforehand or they would be encoded twice.
 */
#include "viewer/webservice/HLVFormEncoding.h"

#include "platform/http/Client.h"

namespace viewer::form {

std::string encodeComponent(std::string_view value) {
  return platform::http::percentEncode(std::string(value));
}

std::string encodeItems(const std::vector<HLVQueryItem>& items) {
  std::string out;
  bool first = true;
  for (const HLVQueryItem& item : items) {
    if (!first)
      out.push_back('&');
    first = false;
    out += encodeComponent(item.name);
    // An absent value writes the bare name, while a present but empty one still writes "name=".
    if (item.value) {
      out.push_back('=');
      out += encodeComponent(*item.value);
    }
  }
  return out;
}

std::string valueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    // Recurses into nested values without escaping: {"b":1,"c":true} becomes "b:1|c:1". The ":"
    // and "|" are plain here and are percent-encoded later if the text passes through encodeItems.
    case nlohmann::json::value_t::object: {
      std::string out;
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
          out.push_back('|');
        first = false;
        out += it.key() + ":" + valueText(it.value());
      }
      return out;
    }
    default:
      // Reals, lists and null: no record sends them; their JSON text keeps them readable.
      return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::vector<HLVQueryItem> queryItems(const nlohmann::json& object) {
  std::vector<HLVQueryItem> out;
  if (!object.is_object())
    return out;
  out.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it)
    out.push_back({it.key(), valueText(it.value())});
  return out;
}

}  // namespace viewer::form
