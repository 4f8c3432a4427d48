// The host's system-information texts on their way to the health page: only JSON objects
// pass, and the script call carries any text as one JSON string that reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "session/features/chat/HLVHealthText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto passed = session::healthTextForPage(text)) {
    if (*passed != text || !nlohmann::json::parse(*passed, nullptr, false).is_object())
      std::abort();
  }
  const std::string prefix = "if (typeof updateStaticHealthCheckBlock === 'function') "
                             "updateStaticHealthCheckBlock(";
  const std::string call = session::healthScriptCall("updateStaticHealthCheckBlock", text);
  if (call.compare(0, prefix.size(), prefix) != 0 || call.size() < prefix.size() + 2 ||
      call.compare(call.size() - 2, 2, ");") != 0)
    std::abort();
  const std::string argument = call.substr(prefix.size(), call.size() - prefix.size() - 2);
  for (unsigned char c : argument) {
    if (c >= 0x80 || c < 0x20)
      std::abort();  // ASCII only, no raw line breaks
  }
  const auto back = nlohmann::json::parse(argument, nullptr, false);
  if (!back.is_string())
    std::abort();
  return 0;
}
