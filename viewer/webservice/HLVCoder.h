#pragma once
// The JSON coder (HLVCoder) and the form coder with its normalising reader
// (HLVStringCoder). Neither reports errors: every failure is an absent result, and the
// diagnostics go to the debug print. Every parse of outside JSON goes through parseJson,
// which bounds the nesting depth before the parser sees the bytes.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVResponse.h"

namespace viewer {

// Bytes of a multipart body; distinct from a text so that a call can tell them apart.
struct HLVData {
  std::string bytes;
  bool operator==(const HLVData&) const = default;
};

namespace json {

// Deeper documents are refused: nothing the back end or the broker sends comes close.
inline constexpr int kMaxDepth = 64;

enum class TopLevel {
  ObjectOrArray,  // the platform reader without options
  Any             // fragments allowed (a bare text, number, yes/no or null)
};

struct ParseResult {
  std::optional<nlohmann::json> value;
  std::string error;  // a description for diagnostics; never quotes the input
};

// UTF-8 is checked by the parser; numbers beyond 64 bits stay numbers of another kind,
// which the records' integer fields refuse.
ParseResult parse(std::string_view bytes, TopLevel top = TopLevel::ObjectOrArray);

// JSON text, or nothing when a text is not valid UTF-8.
std::optional<std::string> dump(const nlohmann::json& value);

}  // namespace json

// How a value of type T is read from and written as JSON.
template <class T>
using JsonCodec = record::Codec<T>;

struct HLVCoder {
  template <class R>
  std::optional<std::string> encode(const R& object) const {
    auto out = json::dump(JsonCodec<R>::toJson(object));
    if (!out)
      debugPrint({"encodeObject Failed: ", "invalid UTF-8 in a text"}, "");
    return out;
  }

  template <class T>
  std::optional<T> decode(const std::optional<std::string>& data) const {
    if (!data)
      return std::nullopt;
    auto parsed = json::parse(*data, json::TopLevel::Any);
    if (!parsed.value) {
      debugPrint({"decodeData: Failed to parse data to corresponding type \n", parsed.error}, "");
      return std::nullopt;
    }
    auto out = JsonCodec<T>::fromJson(*parsed.value);
    if (!out)
      debugPrint({"decodeData: Failed to parse data to corresponding type \n",
                  "a value has another kind than its field"},
                 "");
    return out;
  }
};

struct HLVStringCoder {
  // The record's present fields as form text, in declaration order. A record with no
  // present field gives the empty text; anything but a record gives nothing.
  template <class R>
  std::optional<std::string> encode(const R& object) const {
    if constexpr (record::IsRecord<R>) {
      std::vector<HLVQueryItem> items;
      for (auto& [key, value] : record::fieldList(object)) {
        if (value)
          items.push_back({key, form::valueText(*value)});
      }
      return form::encodeItems(items);
    } else {
      return std::nullopt;
    }
  }

  // A top-level array reads as an empty object; a bare value or bad text gives nothing.
  template <class R>
  std::optional<R> decode(std::string_view data) const {
    auto parsed = json::parse(data, json::TopLevel::ObjectOrArray);
    if (!parsed.value) {
      debugPrint({"HLVStringCoder decode Error: ", parsed.error}, "");
      return std::nullopt;
    }
    return readNormalised<R>(*parsed.value);
  }

  std::optional<HLVResponse> decodeJSPResponse(std::string_view data) const;

  template <class R>
  static std::optional<R> readNormalised(const nlohmann::json& value) {
    if (value.is_array())
      return JsonCodec<R>::fromJson(nlohmann::json::object());
    return JsonCodec<R>::fromJson(value);
  }
};

}  // namespace viewer
