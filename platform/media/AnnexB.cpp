#include "platform/media/AnnexB.h"

namespace platform::media {
namespace {

// Position of the next 00 00 01 at or after `from`, or data.size() when there is none.
size_t findStartCode(ByteSpan data, size_t from) {
  const size_t n = data.size();
  for (size_t k = from; k + 3 <= n; ++k) {
    // A byte above 1 at k + 2 rules out a start code at k, k + 1 and k + 2.
    if (data[k + 2] > 1) {
      k += 2;
      continue;
    }
    if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) {
      return k;
    }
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
