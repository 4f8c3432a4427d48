// Property lists come from files other programs write (preferences, the web launcher's
// lists): any bytes must parse or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/store/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto root = platform::store::parsePlist(bytes)) {
    // What parses must serialise and parse back to the same tree.
    const auto again = platform::store::parsePlist(platform::store::toXmlPlist(*root));
    if (!again || !(*again == *root)) __builtin_trap();
  }
  return 0;
}
