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
  // outside the picture is clipped to it. `out` is written in place when it already has
  // the right size and format and nothing else shares it; otherwise it gets a new buffer,
  // so an image another holder still paints is never touched. Returns false when nothing
  // of the crop lies inside the picture (leaving `out` unchanged) or on failure.
  bool convert(const Picture& picture, const QRect& crop, const QSize& outSize, QImage& out);

  // The same into a new image; a null image on failure.
  QImage convert(const Picture& picture, const QRect& crop = {}, const QSize& outSize = {});

  // The same into pixels the caller owns (a window's backing store): `outSize` pixels of
  // 32-bit RGB from `bits`, rows `bytesPerLine` apart. The vector code writes whole blocks
  // of pixels, so nothing past the last pixel of a row is written only when the width is a
  // multiple of kWholeBlockWidth: the caller checks writesOnlyInside() first.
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
  struct Context {
    int sourceWidth;
    int sourceHeight;
    int targetWidth;
    int targetHeight;
    SwsContext* sws;
  };
  SwsContext* contextFor(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  std::vector<Context> contexts_;
  int contextsCreated_ = 0;
};

}  // namespace platform::media
