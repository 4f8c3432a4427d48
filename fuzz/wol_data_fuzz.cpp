// Wake-on-LAN descriptions as the broker and the host-side programs hand them over: the
// tool's argument is either six colon-separated pairs of hexadecimal digits or nothing, and
// never begins with "-".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/hostcommands/HLVWolData.h"

using namespace viewer::hostcommands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto argument = wolMacArgument(text);
  if (argument.mac) {
    const std::string& mac = *argument.mac;
    if (mac.size() != 17 || mac.front() == '-')
      std::abort();
    for (std::size_t i = 0; i < mac.size(); ++i) {
      const char c = mac[i];
      const bool ok = i % 3 == 2 ? c == ':'
                                 : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                       (c >= 'A' && c <= 'F');
      if (!ok)
        std::abort();
    }
  } else if (argument.refusal.empty()) {
    std::abort();
  }
  const auto split = text.find('\n');
  const std::string id = split == std::string::npos ? std::string() : text.substr(split + 1);
  (void)isMediator(text, id);
  (void)wakeKind(text);
  (void)wolFields(text, false);
  return 0;
}
