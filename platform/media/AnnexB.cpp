#include "platform/media/AnnexB.h"

#include <cstring>

namespace platform::media {
namespace {

// Position of the next 00 00 01 at or after `from`, or data.size() when there is none.
// Every access unit is scanned on the decoding thread before it is decoded, so the scan
// looks for the 01 byte with memchr, which is vectorised, and checks the two bytes before
// each one it finds.
size_t findStartCode(ByteSpan data, size_t from) {
  const size_t n = data.size();
  const uint8_t* bytes = data.data();
  // The 01 of a start code at `from` or later is at `from + 2` or later.
  for (size_t k = from + 2; k < n;) {
    const void* hit = std::memchr(bytes + k, 1, n - k);
    if (hit == nullptr) {
      return n;
    }
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (bytes[one - 1] == 0 && bytes[one - 2] == 0) {
      return one - 2;
    }
    k = one + 1;
  }
  return n;
}

void appendTrimmed(std::vector<ByteSpan>& out, ByteSpan data, size_t begin, size_t end) {
  while (end > begin && data[end - 1] == 0) {
    --end;
  }
  if (end > begin) {
    out.push_back(data.subspan(begin, end - begin));
  }
}

}  // namespace

std::vector<ByteSpan> splitAnnexB(ByteSpan data) {
  std::vector<ByteSpan> units;
  size_t start = findStartCode(data, 0);
  appendTrimmed(units, data, 0, start);
  while (start < data.size()) {
    const size_t begin = start + 3;
    const size_t next = findStartCode(data, begin);
    appendTrimmed(units, data, begin, next);
    start = next;
  }
  return units;
}

}  // namespace platform::media
