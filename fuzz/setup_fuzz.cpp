// The host's side of the session set-up on arbitrary bytes: version text, challenge and
// result, desktop name, monitor text (extended set-up) or monitor block and resolution
// text (older set-up). Every length is bounded before it is read; nothing may read out of
// range or allocate more than the limits allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/engine/connection/HLVSetupParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace session::setup;
  parseHostSetupBytes(data, size, true);
  parseHostSetupBytes(data, size, false);
  // The monitor text parser on its own, and the key answer for the bytes as a key.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto layout = parseMonitorText(text)) {
    if (layout->numberOfMonitors < 0 || layout->numberOfMonitors > kMaxMonitorCount)
      __builtin_trap();
  }
  encodeHostKey(keyCharacters(text), size);
  return 0;
}
