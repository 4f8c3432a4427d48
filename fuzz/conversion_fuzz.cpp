// The colour conversion of decoded pictures on its own: a picture, a crop, an output size
// and a row stride from the input, through FrameConverter::convert (into a new image, into
// the image it made before, and into an image it did not make), FrameConverter::convertInto
// and BandedConversion, each into memory with guard bytes around the pixels it may write.
//
// Input: width and height of the picture (2 bytes each, little-endian), the crop's x and y
// (signed) and width and height (2 bytes each), the output width and height (0: the crop's
// own), a flags byte (bit 0 no crop, bits 1-2 the helpers the banded conversion may use,
// bit 3 the caller takes bands too, bit 4 large: sides up to 4096 rather than 256, which
// bands need), the row padding in pixels, then the planes' samples (repeated to fill them).
#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/media/BandedConversion.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/Picture.h"

namespace {

using platform::media::BandedConversion;
using platform::media::FrameConverter;
using platform::media::Picture;

constexpr std::size_t kHeaderBytes = 18;
constexpr int kMaxSide = 4096;
constexpr int kSmallSide = 256;
constexpr std::int64_t kMaxPixels = 2560 * 1600;
constexpr std::size_t kGuardBytes = 256;
constexpr std::uint8_t kGuard = 0xa7;

int le16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}

int signed16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(le16(p)));
}

// Memory a conversion writes `size` pixels into, rows `bytesPerLine` apart, with guard bytes
// before the first row, after the pixels of each row that may be written, and after the
// last row. `writable` is how many bytes of each row the conversion may write. The bytes
// are `storage`, kept from input to input: fresh pages for megabytes of them at every
// input cost more than the conversions.
struct GuardedPixels {
  GuardedPixels(std::vector<std::uint8_t>& storage,
                const QSize& size,
                qsizetype writable,
                qsizetype padding)
      : size(size), writable(writable), bytesPerLine(writable + padding), bytes(storage) {
    bytes.assign(kGuardBytes + static_cast<std::size_t>(bytesPerLine) * size.height() + kGuardBytes,
                 kGuard);
  }
  std::uint8_t* pixels() { return bytes.data() + kGuardBytes; }
  // Aborts when a guard byte changed.
  void check() const {
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
      if (bytes[i] != kGuard || bytes[bytes.size() - 1 - i] != kGuard)
        std::abort();
    }
    for (int row = 0; row < size.height(); ++row) {
      const std::uint8_t* at =
          bytes.data() + kGuardBytes + static_cast<std::size_t>(row) * bytesPerLine;
      for (qsizetype i = writable; i < bytesPerLine; ++i) {
        if (at[i] != kGuard)
          std::abort();
      }
    }
  }
  QSize size;
  qsizetype writable;
  qsizetype bytesPerLine;
  std::vector<std::uint8_t>& bytes;
};

// What a conversion to `size` may write in each row: its pixels, and up to whole blocks of
// them where the vector code writes past the last one.
qsizetype writableBytes(const QSize& size) {
  const int width = FrameConverter::writesOnlyInside(size)
                        ? size.width()
                        : (size.width() + FrameConverter::kWholeBlockWidth - 1) /
                              FrameConverter::kWholeBlockWidth * FrameConverter::kWholeBlockWidth;
  return static_cast<qsizetype>(width) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const std::uint8_t flags = data[16];
  // Small pictures unless asked: they convert many times faster.
  const int side = (flags & 16) ? kMaxSide : kSmallSide;
  const int width = le16(data) % side + 1;
  const int height = le16(data + 2) % side + 1;
  if (static_cast<std::int64_t>(width) * height > kMaxPixels)
    return 0;
  const QRect crop =
      (flags & 1) ? QRect()
                  : QRect(signed16(data + 4), signed16(data + 6), le16(data + 8), le16(data + 10));
  const QSize outSize(le16(data + 12) % (side + 1), le16(data + 14) % (side + 1));
  const int helpersAllowed = (flags >> 1) & 3;
  const bool callerTakesBands = flags & 8;
  const qsizetype padding = static_cast<qsizetype>(data[17] % 64) * 4;
  const std::uint8_t* samples = data + kHeaderBytes;
  const std::size_t sampleCount = size - kHeaderBytes;

  // The picture of the input before is refilled when it has the same size.
  static std::shared_ptr<Picture> picture;
  if (!picture || picture->width() != width || picture->height() != height) {
    picture.reset();
    picture = Picture::create(width, height);
  }
  if (!picture)
    return 0;
  // Each row from the samples, where the one before stopped, a run at a time.
  std::size_t next = 0;
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    const int columns = plane == 0 ? width : (width + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      std::uint8_t* row =
          picture->mutableData(plane) + static_cast<std::ptrdiff_t>(y) * picture->stride(plane);
      if (sampleCount == 0) {
        std::memset(row, 128, static_cast<std::size_t>(columns));
        continue;
      }
      for (int x = 0; x < columns;) {
        const std::size_t run =
            std::min<std::size_t>(static_cast<std::size_t>(columns - x), sampleCount - next);
        std::memcpy(row + x, samples + next, run);
        x += static_cast<int>(run);
        next = (next + run) % sampleCount;
      }
    }
  }

  const QRect whole(0, 0, width, height);
  const QRect source = crop.isNull() ? whole : crop.intersected(whole);
  const QSize target = outSize.isEmpty() ? source.size() : outSize;
  const bool converts = !source.isEmpty();
  if (static_cast<std::int64_t>(target.width()) * target.height() > kMaxPixels)
    return 0;

  static FrameConverter converter;
  static std::vector<std::uint8_t> foreignBytes, intoBytes, bandBytes;
  const QImage made = converter.convert(*picture, crop, outSize);
  if (made.isNull() == converts)
    std::abort();
  if (converts && made.size() != target)
    std::abort();
  // Into an image it made, kept from the input before (written in place at the same size).
  static QImage image;
  if (converter.convert(*picture, crop, outSize, image) != converts)
    std::abort();

  if (converts) {
    // Into an image it did not make, which has no room past its rows.
    GuardedPixels foreign(foreignBytes, target, static_cast<qsizetype>(target.width()) * 4, 0);
    QImage other(foreign.pixels(), target.width(), target.height(), foreign.bytesPerLine,
                 QImage::Format_RGB32);
    if (!converter.convert(*picture, crop, outSize, other))
      std::abort();
    foreign.check();

    GuardedPixels into(intoBytes, target, writableBytes(target), padding);
    if (!converter.convertInto(*picture, crop, outSize, into.pixels(), into.bytesPerLine))
      std::abort();
    into.check();

    static BandedConversion banded(3);
    banded.setCallerTakesBands(callerTakesBands || helpersAllowed == 0);
    GuardedPixels bands(bandBytes, source.size(), writableBytes(source.size()), padding);
    if (!banded.convertInto(converter, *picture, crop, bands.pixels(), bands.bytesPerLine,
                            helpersAllowed))
      std::abort();
    bands.check();
  }
  return 0;
}
