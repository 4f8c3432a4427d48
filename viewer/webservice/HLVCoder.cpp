#include "viewer/webservice/HLVCoder.h"

namespace viewer {

namespace json {

namespace {

// Depth of brackets outside strings; false as soon as it passes the limit. The parser
// checks the rest, so a malformed text only needs to be judged as far as depth goes.
bool withinDepth(std::string_view bytes) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : bytes) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth)
          return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

ParseResult parse(std::string_view bytes, TopLevel top) {
  ParseResult out;
  if (!withinDepth(bytes)) {
    out.error = "The data is nested too deeply.";
    return out;
  }
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) {
    out.error = "The data couldn't be read because it isn't in the correct format.";
    return out;
  }
  if (top == TopLevel::ObjectOrArray && !value.is_object() && !value.is_array()) {
    out.error = "JSON text did not start with array or object.";
    return out;
  }
  out.value = std::move(value);
  return out;
}

std::optional<std::string> dump(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace json

std::optional<HLVResponse> HLVStringCoder::decodeJSPResponse(std::string_view data) const {
  auto parsed = json::parse(data, json::TopLevel::ObjectOrArray);
  if (!parsed.value) {
    debugPrint({"HLVStringCoder decodeJSPResponse Error: ", parsed.error}, "");
    return std::nullopt;
  }
  return readNormalised<HLVResponse>(*parsed.value);
}

}  // namespace viewer
