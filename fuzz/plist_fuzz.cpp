// Property lists come from files other programs write (preferences, the web launcher's
// lists): any bytes must parse or be refused, never crash, and what parses must serialise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/store/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto root = platform::store::parsePlist(bytes)) {
    const std::string xml = platform::store::toXmlPlist(*root);
    (void)platform::store::parsePlist(xml);
  }
  return 0;
}
