#pragma once
// Pictures with known colours for the converter and surface tests.
#include <QColor>
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/media/Picture.h"

namespace platform::media::test {

struct Yuv {
  uint8_t y, cb, cr;
};

// Video-range BT.601 values of pure colours.
inline constexpr Yuv kBlack{16, 128, 128};
inline constexpr Yuv kWhite{235, 128, 128};
inline constexpr Yuv kRed{81, 90, 240};
inline constexpr Yuv kGreen{145, 54, 34};
inline constexpr Yuv kBlue{41, 240, 110};

// A picture whose every 2 x 2 block has the colour `colourAt` gives for its top-left pixel.
inline PicturePtr makePicture(int width, int height, const std::function<Yuv(int, int)>& colourAt) {
  auto picture = Picture::create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Yuv c = colourAt(x & ~1, y & ~1);
      picture->mutableData(0)[y * picture->stride(0) + x] = c.y;
      if (x % 2 == 0 && y % 2 == 0) {
        picture->mutableData(1)[y / 2 * picture->stride(1) + x / 2] = c.cb;
        picture->mutableData(2)[y / 2 * picture->stride(2) + x / 2] = c.cr;
      }
    }
  }
  return picture;
}

inline PicturePtr solidPicture(int width, int height, Yuv colour) {
  return makePicture(width, height, [colour](int, int) { return colour; });
}

inline bool near(QRgb pixel, QColor expected, int tolerance = 3) {
  return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
         std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
         std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

}  // namespace platform::media::test
