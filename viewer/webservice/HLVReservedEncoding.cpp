// The reserved-character escaping alone, free of the HTTP layer, so that the launch text
// (and its fuzzer) can share it.
#include "viewer/webservice/HLVFormEncoding.h"

namespace viewer::form {

std::string reservedCharacterEncoded(std::string_view text) {
  static constexpr std::string_view kReserved = "!*'();:@&+=$,/?%#[] \\";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (kReserved.find(ch) != std::string_view::npos) {
      const auto b = static_cast<unsigned char>(ch);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace viewer::form
