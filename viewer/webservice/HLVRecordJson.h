#pragma once
// JSON text from a peer, parsed with the nesting bounded so that a hostile document can
// neither exhaust memory through depth nor take long to tear down.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace viewer {

inline constexpr int kRecordJsonMaxDepth = 64;

// Nothing for malformed text, invalid UTF-8 or nesting deeper than kRecordJsonMaxDepth.
std::optional<nlohmann::json> parseRecordJson(std::string_view text);

}  // namespace viewer
