// RTF and flat RTFD of any content through the bounded text reader and the repair of the
// closing brace: some text or none, valid UTF-8, never longer than the cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "session/features/clipboard/HLVClipboardConversions.h"

namespace {

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
      return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace session::clipboard;
  const std::span<const std::uint8_t> in(data, size);
  constexpr std::size_t kCap = 1000;
  const std::string text = rtfPlainText(in, kCap);
  if (text.size() > kCap || !validUtf8(text))
    __builtin_trap();
  const std::string inner = rtfdPlainText(in);
  if (!validUtf8(inner))
    __builtin_trap();
  const Bytes repaired = correctedRTFData(in);
  if (repaired.empty() || repaired.back() != '}' || repaired.size() > size + 1)
    __builtin_trap();
  return 0;
}
