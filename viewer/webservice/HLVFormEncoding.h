#pragma once
// The one encoder of form bodies, query strings and path segments. Callers pass plain
// values; every name and value is percent-encoded here (bytes outside A-Z a-z 0-9 - . _ ~
// as %XX with upper-case hex), so no value can split a body or rewrite a URL.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace viewer {

struct HLVQueryItem {
  std::string name;
  std::optional<std::string> value;  // absent: the name stands alone
  bool operator==(const HLVQueryItem&) const = default;
};

namespace form {

std::string encodeComponent(std::string_view value);
// The back end's own escaping of values it decodes itself (multipart parts, launch
// arguments): each of the 21 characters !*'();:@&+=$,/?%#[] blank and backslash as %XX
// (upper-case hex); every other byte unchanged.
std::string reservedCharacterEncoded(std::string_view text);
// "name=value" pairs joined by "&", each name and value encoded; the empty text for no
// items. Used for form bodies and for query strings alike.
std::string encodeItems(const std::vector<HLVQueryItem>& items);
// One query item per entry of a JSON object, in the object's order: a text stays as it
// is, a number becomes its digits, a Boolean 1 or 0, a nested object "key:value" entries
// joined by "|". Anything but an object gives no items.
std::vector<HLVQueryItem> queryItems(const nlohmann::json& object);
// The text a JSON value gives as a form or query value.
std::string valueText(const nlohmann::json& value);

}  // namespace form
}  // namespace viewer
