// The host's cursor pictures (message 59) on arbitrary bytes: the format test and Qt's PNG,
// TIFF and BMP readers behind it. The first input byte puts one format's signature in
// front of the rest, so that every reader is reached; nothing larger than a cursor may
// come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/engine/protocol/HLVCursorImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  static const std::vector<std::uint8_t> kSignatures[] = {
      {},
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
      {'I', 'I', 42, 0},
      {'M', 'M', 0, 42},
      {'B', 'M'},
  };
  std::vector<std::uint8_t> bytes = kSignatures[data[0] % 5];
  bytes.insert(bytes.end(), data + 1, data + size);
  const QImage image = session::decodeCursorImage(bytes);
  if (!image.isNull() &&
      (image.width() > session::kMaxCursorSide || image.height() > session::kMaxCursorSide)) {
    __builtin_trap();
  }
  return 0;
}
