/*
 * Lets only JSON objects from the host through to the health page and builds the script call that
 * carries them.
 */
#include "session/features/chat/HLVHealthText.h"

#include <nlohmann/json.hpp>

namespace session {

std::optional<std::string> healthTextForPage(const std::string& hostText) {
  if (hostText.empty())
    return std::nullopt;
  // With exceptions off, malformed text yields a discarded value.
  const auto value = nlohmann::json::parse(hostText, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return std::nullopt;
  return hostText;
}

std::string healthScriptCall(const std::string& function, const std::string& text) {
  // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
  const std::string argument =
      nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true,
                                nlohmann::json::error_handler_t::replace);
  return "if (typeof " + function + " === 'function') " + function + "(" + argument + ");";
}

}  // namespace session
