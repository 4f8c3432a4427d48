/*
 * Parses JSON text and turns both malformed input and excess nesting into an empty result.
 */
#include "viewer/webservice/HLVRecordJson.h"

namespace viewer {

namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::json> parseRecordJson(std::string_view text) {
  try {
    // Depth counts from 0, so 64 nested arrays pass and the 65th throws; returning false would
    // merely drop the value.
    const auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      if ((event == nlohmann::json::parse_event_t::object_start ||
           event == nlohmann::json::parse_event_t::array_start) &&
          depth >= kRecordJsonMaxDepth)
        throw TooDeep{};
      return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace viewer
