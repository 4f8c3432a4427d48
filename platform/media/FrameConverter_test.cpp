#include "platform/media/FrameConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/media/MediaTestSupport.h"

namespace platform::media {
namespace {

using namespace platform::media::test;

std::string describe(QRgb pixel) {
  return QColor(pixel).name().toStdString() + " alpha " + std::to_string(qAlpha(pixel));
}

TEST(FrameConverter, KnownColoursUseBt601VideoRange) {
  struct Case {
    const char* what;
    Yuv yuv;
    QColor rgb;
  };
  const std::vector<Case> cases = {
      {"black is Y 16, not 0", kBlack, QColor(0, 0, 0)},
      {"white is Y 235", kWhite, QColor(255, 255, 255)},
      {"mid grey", {126, 128, 128}, QColor(128, 128, 128)},
      {"red", kRed, QColor(255, 0, 0)},
      {"green", kGreen, QColor(0, 255, 0)},
      {"blue", kBlue, QColor(0, 0, 255)},
      // BT.709 would give about (30, 113, 144).
      {"a colour where the matrices differ", {100, 150, 90}, QColor(37, 120, 142)},
  };
  FrameConverter converter;
  for (const Case& c : cases) {
    const QImage image = converter.convert(*solidPicture(16, 16, c.yuv));
    ASSERT_FALSE(image.isNull()) << c.what;
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(16, 16));
    for (QPoint p : {QPoint(0, 0), QPoint(7, 9), QPoint(15, 15)}) {
      const QRgb pixel = image.pixel(p);
      EXPECT_TRUE(near(pixel, c.rgb)) << c.what << ": got " << describe(pixel);
      EXPECT_EQ(qAlpha(pixel), 255) << c.what;
    }
  }
}

// A 64 x 32 desktop: red | blue over green | white, each quadrant 32 x 16.
PicturePtr quadrants() {
  return makePicture(64, 32, [](int x, int y) {
    if (y < 16) {
      return x < 32 ? kRed : kBlue;
    }
    return x < 32 ? kGreen : kWhite;
  });
}

TEST(FrameConverter, CropsAndScalesInOnePass) {
  struct Sample {
    QPoint at;
    QColor colour;
  };
  struct Case {
    const char* what;
    QRect crop;
    QSize outSize;
    QSize expectedSize;
    std::vector<Sample> samples;
  };
  const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), white(255, 255, 255);
  const std::vector<Case> cases = {
      {"whole picture",
       {},
       {},
       {64, 32},
       {{{0, 0}, red}, {{63, 0}, blue}, {{0, 31}, green}, {{63, 31}, white}}},
      {"second monitor: the right half",
       {32, 0, 32, 32},
       {},
       {32, 32},
       {{{0, 0}, blue}, {{31, 15}, blue}, {{0, 16}, white}, {{31, 31}, white}}},
      {"top-right monitor",
       {32, 0, 32, 16},
       {},
       {32, 16},
       {{{0, 0}, blue}, {{31, 15}, blue}, {{16, 8}, blue}}},
      {"a rectangle across all four",
       {16, 8, 32, 16},
       {},
       {32, 16},
       {{{0, 0}, red}, {{31, 0}, blue}, {{0, 15}, green}, {{31, 15}, white}}},
      {"partly outside: clipped to the picture",
       {48, 16, 32, 32},
       {},
       {16, 16},
       {{{0, 0}, white}, {{15, 15}, white}}},
      {"scaled down",
       {},
       {16, 8},
       {16, 8},
       {{{0, 0}, red}, {{15, 0}, blue}, {{0, 7}, green}, {{15, 7}, white}}},
      {"crop scaled up",
       {0, 16, 32, 16},
       {128, 64},
       {128, 64},
       {{{0, 0}, green}, {{127, 63}, green}, {{64, 32}, green}}},
  };
  FrameConverter converter;
  const PicturePtr picture = quadrants();
  for (const Case& c : cases) {
    const QImage image = converter.convert(*picture, c.crop, c.outSize);
    ASSERT_EQ(image.size(), c.expectedSize) << c.what;
    for (const Sample& s : c.samples) {
      const QRgb pixel = image.pixel(s.at);
      EXPECT_TRUE(near(pixel, s.colour))
          << c.what << " at (" << s.at.x() << ", " << s.at.y() << "): got " << describe(pixel);
    }
  }
}

TEST(FrameConverter, CropWhollyOutsideGivesNothing) {
  FrameConverter converter;
  const PicturePtr picture = quadrants();
  QImage out = QImage(8, 8, QImage::Format_RGB32);
  out.fill(Qt::yellow);
  EXPECT_FALSE(converter.convert(*picture, QRect(64, 0, 10, 10), {}, out));
  EXPECT_EQ(out.pixel(0, 0), QColor(Qt::yellow).rgb());
  EXPECT_TRUE(converter.convert(*picture, QRect(-20, -20, 10, 10)).isNull());
}

TEST(FrameConverter, ReusesAnUnsharedImageAndNeverWritesIntoAShared) {
  FrameConverter converter;
  QImage out;
  ASSERT_TRUE(converter.convert(*solidPicture(32, 16, kRed), {}, {}, out));
  const uchar* buffer = out.constBits();
  ASSERT_TRUE(converter.convert(*solidPicture(32, 16, kBlue), {}, {}, out));
  EXPECT_EQ(out.constBits(), buffer);
  EXPECT_TRUE(near(out.pixel(0, 0), QColor(0, 0, 255)));

  const QImage painting = out;  // another holder, e.g. the painter
  ASSERT_TRUE(converter.convert(*solidPicture(32, 16, kGreen), {}, {}, out));
  EXPECT_NE(out.constBits(), painting.constBits());
  EXPECT_TRUE(near(painting.pixel(0, 0), QColor(0, 0, 255)));
  EXPECT_TRUE(near(out.pixel(0, 0), QColor(0, 255, 0)));
}

// An image made elsewhere has no room past its rows for the vector code's whole blocks:
// the converter gives it a buffer of its own rather than writing past its last row.
TEST(FrameConverter, WritesOnlyIntoImagesItMade) {
  constexpr uchar kGuard = 0x5c;
  constexpr int kWidth = 33;  // not a whole block
  constexpr int kHeight = 3;
  constexpr qsizetype kBytesPerLine = kWidth * 4;
  std::vector<uchar> pixels(kBytesPerLine * kHeight + 256, kGuard);
  QImage out(pixels.data(), kWidth, kHeight, kBytesPerLine, QImage::Format_RGB32);
  ASSERT_TRUE(out.isDetached());
  FrameConverter converter;
  ASSERT_TRUE(converter.convert(*solidPicture(kWidth, kHeight, kBlue), {}, {}, out));
  EXPECT_NE(out.constBits(), pixels.data());
  EXPECT_TRUE(near(out.pixel(kWidth - 1, kHeight - 1), QColor(0, 0, 255)));
  for (size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(pixels[i], kGuard) << "byte " << i;
  }
  // Its own image it reuses.
  const uchar* made = out.constBits();
  ASSERT_TRUE(converter.convert(*solidPicture(kWidth, kHeight, kRed), {}, {}, out));
  EXPECT_EQ(out.constBits(), made);
  // A deep copy of its own image is Qt's buffer, not the converter's.
  QImage copy = out.copy();
  out = QImage();
  const uchar* copied = copy.constBits();
  ASSERT_TRUE(converter.convert(*solidPicture(kWidth, kHeight, kGreen), {}, {}, copy));
  EXPECT_NE(copy.constBits(), copied);
}

// A crop at an odd offset scaled in one pass: its chroma is sited where the whole picture
// has it, so away from its edges it shows what the whole picture scaled alike shows there.
TEST(FrameConverter, ScaledCropAtAnOddOffsetKeepsItsChromaInPlace) {
  // Chroma that changes sharply from sample to sample, so that half a sample shows.
  auto picture = Picture::create(64, 32);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int rows = plane == 0 ? 32 : 16;
    const int columns = plane == 0 ? 64 : 32;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        picture->mutableData(plane)[y * picture->stride(plane) + x] =
            static_cast<uint8_t>(plane == 0 ? 120 : 40 + (x * 97 + y * 57 + plane * 31) % 180);
      }
    }
  }
  FrameConverter converter;
  const QImage whole = converter.convert(*picture, {}, QSize(128, 64));
  ASSERT_FALSE(whole.isNull());
  struct Case {
    const char* what;
    QPoint at;
  };
  for (const Case& c :
       {Case{"odd x", {1, 0}}, Case{"odd y", {0, 1}}, Case{"both", {1, 1}}, Case{"even", {2, 2}}}) {
    const QRect crop(c.at, QSize(60, 28));
    const QImage part = converter.convert(*picture, crop, crop.size() * 2);
    ASSERT_EQ(part.size(), crop.size() * 2) << c.what;
    int worst = 0;
    for (int y = 4; y < part.height() - 4; ++y) {
      for (int x = 4; x < part.width() - 4; ++x) {
        const QRgb a = part.pixel(x, y);
        const QRgb b = whole.pixel(x + 2 * c.at.x(), y + 2 * c.at.y());
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(worst, 3) << c.what;
  }
}

TEST(FrameConverter, EqualGeometryReusesItsConversionContext) {
  FrameConverter converter;
  const PicturePtr picture = quadrants();
  // Two monitors, frame after frame.
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_FALSE(converter.convert(*picture, QRect(0, 0, 32, 32)).isNull());
    ASSERT_FALSE(converter.convert(*picture, QRect(32, 0, 32, 16), QSize(64, 32)).isNull());
  }
  EXPECT_EQ(converter.contextsCreated(), 2);
}

// Conversion straight into a window's backing store: the pixels of the rows are written
// where they belong and nothing around them, past a row's end or below the last row, is
// touched, at every width the painter writes into directly.
TEST(FrameConverter, WritesIntoPixelsItDoesNotOwnAndNothingAroundThem) {
  constexpr uchar kGuard = 0xab;
  constexpr int kGuardBytes = 256;  // after each row
  constexpr int kGuardRows = 2;     // after the last one
  FrameConverter converter;
  for (const int width : {32, 64, 96, 1920, 3840}) {
    const int height = 18;
    ASSERT_TRUE(FrameConverter::writesOnlyInside(QSize(width, height)));
    const qsizetype bytesPerLine = static_cast<qsizetype>(width) * 4 + kGuardBytes;
    std::vector<uchar> pixels(static_cast<size_t>(bytesPerLine) * (height + kGuardRows), kGuard);
    const PicturePtr picture = makePicture(width, height, [width](int x, int) {
      return x < width / 2 ? kRed : kBlue;
    });
    ASSERT_TRUE(converter.convertInto(*picture, {}, {}, pixels.data(), bytesPerLine)) << width;
    const QImage written(pixels.data(), width, height, bytesPerLine, QImage::Format_RGB32);
    EXPECT_TRUE(near(written.pixel(0, 0), QColor(255, 0, 0))) << width;
    EXPECT_TRUE(near(written.pixel(width - 1, height - 1), QColor(0, 0, 255))) << width;
    for (int row = 0; row < height + kGuardRows; ++row) {
      const qsizetype from = row < height ? static_cast<qsizetype>(width) * 4 : 0;
      for (qsizetype i = from; i < bytesPerLine; ++i) {
        ASSERT_EQ(pixels[static_cast<size_t>(row * bytesPerLine + i)], kGuard)
            << "width " << width << ", row " << row << ", byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace platform::media
