#include "platform/media/BandedConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/MediaTestSupport.h"

namespace platform::media {
namespace {

using namespace platform::media::test;

// A picture whose every row and column differs, so that a band written at the wrong rows,
// or converted from the wrong ones, shows.
PicturePtr gradient(int width, int height) {
  auto picture = Picture::create(width, height);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int rows = plane == 0 ? height : height / 2;
    const int columns = plane == 0 ? width : width / 2;
    for (int y = 0; y < rows; ++y) {
      uint8_t* const row =
          picture->mutableData(plane) + static_cast<ptrdiff_t>(y) * picture->stride(plane);
      for (int x = 0; x < columns; ++x) {
        row[x] = static_cast<uint8_t>(16 + (x + (3 + plane) * y) % 220);
      }
    }
  }
  return picture;
}

// Pixels as the window's backing store holds them, with a guard around the picture's place.
struct Store {
  static constexpr uchar kGuard = 0xa5;
  Store(int width, int height)
      : bytesPerLine(static_cast<qsizetype>(width) * 4 + 64),
        bytes(static_cast<size_t>(bytesPerLine) * (height + 2), kGuard) {}
  uchar* at() { return bytes.data() + bytesPerLine; }  // one guard row above
  qsizetype bytesPerLine;
  std::vector<uchar> bytes;
};

TEST(BandedConversion, BandsOnHelpersWriteWhatOnePassWrites) {
  struct Case {
    const char* what;
    QSize picture;
    QRect crop;
    int helpers;
    bool callerTakesBands;
    bool split;        // whether the helpers take bands
    int allowed = -1;  // helpers allowed to take part in each conversion; -1: all
  };
  const std::vector<Case> cases = {
      {"1440p, helpers only", {2560, 1440}, {}, 1, false, true},
      {"4K, three helpers only", {3840, 2160}, {}, 3, false, true},
      {"1440p, caller and helpers", {2560, 1440}, {}, 3, true, true},
      {"rows not a multiple of the bands", {2560, 1442}, {}, 2, false, true},
      {"a monitor's part of a wider picture", {5120, 1440}, {2560, 0, 2560, 1440}, 2, false, true},
      {"a crop starting on an odd row", {2560, 1442}, {0, 1, 2560, 1440}, 2, false, true},
      {"an odd column and row", {2592, 1442}, {3, 1, 2560, 1439}, 2, false, true},
      {"1080p, caller and helpers", {1920, 1080}, {}, 3, true, true},
      {"a picture below the size worth splitting", {1280, 720}, {}, 3, false, false},
      {"a width the vector code writes past", {2568, 1440}, {}, 3, false, false},
      {"no helpers", {2560, 1440}, {}, 0, false, false},
      {"4K, one of three helpers allowed", {3840, 2160}, {}, 3, false, true, 1},
      {"4K, caller and one of three helpers", {3840, 2160}, {}, 3, true, true, 1},
      {"none of the helpers allowed", {3840, 2160}, {}, 3, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PicturePtr picture = gradient(c.picture.width(), c.picture.height());
    const QRect shown = c.crop.isNull() ? QRect(QPoint(), c.picture) : c.crop;
    Store once(shown.width(), shown.height());
    Store banded(shown.width(), shown.height());
    FrameConverter reference;
    ASSERT_TRUE(
        reference.convertInto(*picture, c.crop, shown.size(), once.at(), once.bytesPerLine));

    BandedConversion conversion(c.helpers);
    conversion.setCallerTakesBands(c.callerTakesBands);
    FrameConverter own;
    // Twice: the second conversion finds the helpers started and asleep.
    for (int round = 0; round < 2; ++round) {
      std::fill(banded.bytes.begin(), banded.bytes.end(), Store::kGuard);
      ASSERT_TRUE(conversion.convertInto(own, *picture, c.crop, banded.at(), banded.bytesPerLine,
                                         c.allowed));
      EXPECT_TRUE(banded.bytes == once.bytes) << "round " << round;
      if (c.split && c.allowed >= 0) {
        EXPECT_LE(conversion.helpersJoined(), c.allowed) << "round " << round;
      }
    }
    if (c.split) {
      if (!c.callerTakesBands) {
        EXPECT_EQ(conversion.helperBands(), 2 * BandedConversion::kBands);
        // A helper that is awake first may take every band before the others are.
        EXPECT_GE(conversion.helpersJoined(), 1);
        EXPECT_LE(conversion.helpersJoined(), c.allowed >= 0 ? c.allowed : c.helpers);
      }
    } else {
      EXPECT_EQ(conversion.helperBands(), 0);
    }
  }
}

// A monitor's part that starts at an odd pixel or row, shown at its own size in one pass or
// in bands: each of its pixels is the pixel the whole picture converted once has there, and
// nothing around its place is written.
TEST(BandedConversion, CropAtAnOddOffsetIsThePartOfTheWholePicture) {
  // Every chroma sample differs sharply from its neighbours, so that half a sample shows.
  auto picture = Picture::create(1984, 1100);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int rows = plane == 0 ? 1100 : 550;
    const int columns = plane == 0 ? 1984 : 992;
    for (int y = 0; y < rows; ++y) {
      uint8_t* const row =
          picture->mutableData(plane) + static_cast<ptrdiff_t>(y) * picture->stride(plane);
      for (int x = 0; x < columns; ++x) {
        row[x] = static_cast<uint8_t>(plane == 0 ? 16 + (x * 7 + y * 3) % 220
                                                 : 40 + (x * 97 + y * 57 + plane * 31) % 180);
      }
    }
  }
  FrameConverter reference;
  const QImage whole = reference.convert(*picture);
  ASSERT_FALSE(whole.isNull());
  struct Case {
    const char* what;
    QRect crop;
  };
  const std::vector<Case> crops = {
      {"odd x", {33, 4, 1920, 1080}},
      {"odd y", {32, 5, 1920, 1080}},
      {"odd x and y", {1, 1, 1920, 1080}},
      {"odd x and y, odd height", {3, 7, 1920, 1081}},
      {"odd x and y, to the picture's last row", {63, 19, 1920, 1081}},
  };
  for (const bool bands : {false, true}) {
    for (const Case& c : crops) {
      SCOPED_TRACE(std::string(c.what) + (bands ? ", in bands" : ", in one pass"));
      Store store(c.crop.width(), c.crop.height());
      FrameConverter own;
      BandedConversion conversion(bands ? 3 : 0);
      conversion.setCallerTakesBands(!bands);
      ASSERT_TRUE(conversion.convertInto(own, *picture, c.crop, store.at(), store.bytesPerLine));
      if (bands) {
        EXPECT_GT(conversion.helperBands(), 1);
      } else {
        EXPECT_EQ(conversion.helperBands(), 0);
      }
      for (int y = 0; y < c.crop.height(); ++y) {
        const uchar* const row = store.at() + static_cast<qsizetype>(y) * store.bytesPerLine;
        ASSERT_EQ(std::memcmp(row, whole.constScanLine(c.crop.y() + y) + c.crop.x() * 4,
                              static_cast<size_t>(c.crop.width()) * 4),
                  0)
            << "row " << y;
        for (qsizetype i = c.crop.width() * 4; i < store.bytesPerLine; ++i) {
          ASSERT_EQ(row[i], Store::kGuard) << "row " << y << ", byte " << i;
        }
      }
      for (qsizetype i = 0; i < store.bytesPerLine; ++i) {
        ASSERT_EQ(store.bytes[static_cast<size_t>(i)], Store::kGuard) << "above, byte " << i;
        ASSERT_EQ(store.bytes[store.bytes.size() - store.bytesPerLine + static_cast<size_t>(i)],
                  Store::kGuard)
            << "below, byte " << i;
      }
      // The converter's own image of the crop is the same.
      if (!bands) {
        const QImage image = own.convert(*picture, c.crop);
        ASSERT_EQ(image.size(), c.crop.size());
        for (int y = 0; y < c.crop.height(); ++y) {
          ASSERT_EQ(std::memcmp(image.constScanLine(y),
                                whole.constScanLine(c.crop.y() + y) + c.crop.x() * 4,
                                static_cast<size_t>(c.crop.width()) * 4),
                    0)
              << "image row " << y;
        }
      }
    }
  }
}

TEST(BandedConversion, NothingOfTheCropInsideThePictureConvertsNothing) {
  const PicturePtr picture = gradient(2560, 1440);
  Store store(2560, 1440);
  const std::vector<uchar> before = store.bytes;
  BandedConversion conversion(2);
  FrameConverter own;
  EXPECT_FALSE(
      conversion.convertInto(own, *picture, {2600, 0, 2560, 1440}, store.at(), store.bytesPerLine));
  EXPECT_FALSE(conversion.convertInto(own, *picture, {}, nullptr, store.bytesPerLine));
  EXPECT_TRUE(store.bytes == before);
  EXPECT_EQ(conversion.helperBands(), 0);
}

}  // namespace
}  // namespace platform::media
