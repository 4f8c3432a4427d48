// Any log bytes, in any pieces: the kept part is the same however the bytes arrive, is
// valid UTF-8, and holds exactly the number of characters the cut rule gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/settings/HLVSendErrorReportBody.h"

namespace {

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3;
    else if (c >= 0x80)
      return false;
    if (i + need >= s.size() && need > 0)
      return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  // The first byte chooses the piece size; the rest is the log.
  const std::size_t piece = 1 + data[0];
  const char* log = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;

  viewer::errorreport::LogTail whole;
  whole.feed(log, n);
  const std::string expected = whole.finish();

  viewer::errorreport::LogTail pieces;
  for (std::size_t at = 0; at < n; at += piece)
    pieces.feed(log + at, at + piece <= n ? piece : n - at);
  const std::string got = pieces.finish();

  if (got != expected || !validUtf8(got) ||
      codePoints(got) != viewer::errorreport::LogTail::keptCount(whole.characters()) ||
      pieces.characters() != whole.characters() || whole.characters() > n) {
    std::abort();
  }
  return 0;
}
