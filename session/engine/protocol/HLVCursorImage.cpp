/*
 * Recognises a cursor picture by its leading bytes and decodes it with the one Qt reader that
 * fits. decodeCursorImage takes the format name from cursorImageFormat, has the reader report the
 * size, and only then decodes; each refusal yields a null QImage.
 */
#include "session/engine/protocol/HLVCursorImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>

namespace session {

const char* cursorImageFormat(const std::vector<std::uint8_t>& b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0)
    return "png";
  if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))) {
    return "tiff";
  }
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
    return "bmp";
  return nullptr;
}

QImage decodeCursorImage(const std::vector<std::uint8_t>& bytes) {
  const char* format = cursorImageFormat(bytes);
  if (!format)
    return {};
  // fromRawData wraps the vector's bytes without copying them, so bytes must stay alive and
  // unchanged until reading is over.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly))
    return {};
  QImageReader reader(&buffer, format);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kMaxCursorSide ||
      size.height() > kMaxCursorSide) {
    return {};
  }
  QImage image;
  // The decoded picture may differ from the announced size, so it meets the same limit: 256
  // passes, 257 does not.
  if (!reader.read(&image) || image.width() > kMaxCursorSide || image.height() > kMaxCursorSide)
    return {};
  return image;
}

}  // namespace session
