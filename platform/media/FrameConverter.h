#pragma once
// Colour conversion of decoded pictures for painting: planar 4:2:0 with the BT.601 matrix
// and video range (Y 16 to 235, Cb/Cr 16 to 240) to 32-bit RGB (QImage::Format_RGB32,
// alpha 255), with an optional crop and scaling in the same pass (libswscale).
//
// Each conversion runs on the calling thread (BandedConversion spreads one over several).
// Not thread-safe: give each thread its own converter. Conversion contexts are kept and
// reused while the geometry stays the same.
#include <QImage>
#include <QRect>
#include <QSize>
#include <memory>
#include <vector>

#include "platform/media/Picture.h"

struct SwsContext;

namespace platform::media {

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Converts the part `crop` of `picture` (the whole picture when `crop` is null) and
  // scales it to `outSize` (the crop's size when empty) into `out`. A crop that reaches
  // outside the picture is clipped to it; one at an odd offset gets the colours its pixels
  // have in the whole picture. `out` is written in place when a converter made it, it
  // already has the right size and nothing else shares it; otherwise it gets a new buffer,
  // so an image another holder still paints is never touched. Returns false when nothing
  // of the crop lies inside the picture (leaving `out` unchanged) or on failure.
  bool convert(const Picture& picture, const QRect& crop, const QSize& outSize, QImage& out);

  // The same into a new image; a null image on failure.
  QImage convert(const Picture& picture, const QRect& crop = {}, const QSize& outSize = {});

  // The same into pixels the caller owns (a window's backing store): `outSize` pixels of
  // 32-bit RGB from `bits`, rows `bytesPerLine` apart. The vector code writes whole blocks
  // of pixels, so nothing past the last pixel of a row is written only when the width is a
  // multiple of kWholeBlockWidth: the caller checks writesOnlyInside() first. A crop at an
  // odd offset shown at its own size goes through scratch rows and writes only inside.
  static constexpr int kWholeBlockWidth = 32;
  static bool writesOnlyInside(const QSize& outSize) {
    return outSize.width() % kWholeBlockWidth == 0;
  }
  bool convertInto(const Picture& picture,
                   const QRect& crop,
                   const QSize& outSize,
                   uchar* bits,
                   qsizetype bytesPerLine);

  // Conversion contexts made so far (to check that equal geometry reuses one).
  int contextsCreated() const { return contextsCreated_; }
  // Images made by the converters of this process and not yet freed (their last holder
  // let go): the RGB frames a session keeps in memory, for tests and benchmarks.
  static int imagesAlive();

 private:
  // Which of a crop's offsets are odd: its chroma samples then start half a pixel early.
  static constexpr int kOddX = 1;
  static constexpr int kOddY = 2;
  // Rows of the even-aligned rectangle converted at a time for a crop at an odd offset.
  static constexpr int kShiftedRows = 16;
  struct Context {
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    int oddOffset;
    SwsContext* sws;
  };
  SwsContext* contextFor(int sourceWidth,
                         int sourceHeight,
                         int targetWidth,
                         int targetHeight,
                         int oddOffset);
  // `source` lies inside the picture.
  bool scale(const Picture& picture,
             const QRect& source,
             const QSize& target,
             int oddOffset,
             uchar* bits,
             qsizetype bytesPerLine);
  bool convertShifted(const Picture& picture,
                      const QRect& source,
                      uchar* bits,
                      qsizetype bytesPerLine);

  std::vector<Context> contexts_;
  // Rows of a crop at an odd offset, aligned for the vector code.
  struct FreeScratch {
    void operator()(uint8_t* data) const;
  };
  std::unique_ptr<uint8_t, FreeScratch> scratch_;
  size_t scratchBytes_ = 0;
  int contextsCreated_ = 0;
};

}  // namespace platform::media
