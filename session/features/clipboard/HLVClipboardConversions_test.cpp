// Host images decoded by the formats hosts send, never by whatever reader the toolkit has.
#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "session/features/clipboard/ClipboardTestSupport.h"
#include "session/features/clipboard/HLVClipboardConversions.h"

namespace session::clipboard::conversions_test {
namespace {

using test::bytes;
using test::decodeImage;
using test::encodeImage;

QImage picture() {
  QImage image(6, 4, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(40 * x, 60 * y, 128));
  return image;
}

// A 1 x 1 GIF, which Qt reads and cannot write.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

TEST(HostImages, OnlyTiffPngAndJpegAreDecoded) {
  struct Case {
    const char* what;
    Bytes data;
    const char* keptAs;  // the type the bytes stay under; nullptr: refused
  };
  const Bytes png = encodeImage(picture(), "png");
  const Case cases[] = {
      {"TIFF", encodeImage(picture(), "tiff"), "image/tiff"},
      {"PNG", encodeImage(picture(), "png"), "image/png"},
      {"JPEG", encodeImage(picture(), "jpeg"), "image/jpeg"},
      {"BMP", encodeImage(picture(), "bmp"), nullptr},
      {"PPM", encodeImage(picture(), "ppm"), nullptr},
      {"XPM", encodeImage(picture(), "xpm"), nullptr},
      {"XBM", encodeImage(picture().convertToFormat(QImage::Format_Mono), "xbm"), nullptr},
      {"GIF", bytes(kGif), nullptr},
      {"SVG",
       bytes("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"4\">"
             "<rect width=\"6\" height=\"4\" fill=\"red\"/></svg>"),
       nullptr},
      {"a TIFF's magic before other bytes", bytes(std::string("II*\0", 4) + "not a tiff"), nullptr},
      {"a PNG cut after its magic", Bytes(png.begin(), png.begin() + 8), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto item = pasteboardItemForHostData(c.data, kTiffCode);
    // The cheap check before a write reads the header only: a format outside the list never
    // passes it, a damaged image of a listed format fails at the decode.
    if (!hostImageFormat(c.data))
      EXPECT_FALSE(isWritableHostData(c.data, kTiffCode));
    else if (c.keptAs)
      EXPECT_TRUE(isWritableHostData(c.data, kTiffCode));
    EXPECT_EQ(decodeHostImage(c.data).has_value(), c.keptAs != nullptr);
    if (!c.keptAs) {
      EXPECT_FALSE(item);
      continue;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(decodeImage(item->at("image/png")).size(), QSize(6, 4));
    // The PNG is made here; other bytes stay as they came, under their own type.
    if (std::string(c.keptAs) != "image/png")
      EXPECT_EQ(item->at(c.keptAs), c.data);
    EXPECT_EQ(item->size(), std::string(c.keptAs) == "image/png" ? 1u : 2u);
  }
  // The refused formats are ones the toolkit here reads when asked to guess: the allow-list,
  // not a missing reader, keeps them out.
  for (const char* format : {"bmp", "ppm", "xpm"})
    EXPECT_FALSE(decodeImage(encodeImage(picture(), format)).isNull()) << format;
  EXPECT_FALSE(decodeImage(bytes(kGif)).isNull());
}

// A header's size, made to claim `w` x `h` pixels.
Bytes pngClaiming(Bytes png, std::uint32_t w, std::uint32_t h) {
  // IHDR's width and height at bytes 16..23 (big-endian), its check sum made right.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i)
    png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}
Bytes jpegClaiming(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  // The frame header (FF C0): length, precision, then height and width (big-endian).
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A few hundred bytes whose header claims a picture of 256 MB are not decoded (the decode and
// the PNG made of it took seconds and hundreds of megabytes); a real picture that packs as
// tightly as its encoder can still is.
TEST(HostImages, AnImageIsDecodedOnlyWithinItsExpansionCap) {
  QImage white(2400, 2400, QImage::Format_RGB32);
  white.fill(Qt::white);
  const Bytes whitePng = encodeImage(white, "png");
  ASSERT_GT(std::size_t(2400) * 2400 * 4, kHostImageFloorBytes)
      << "the cap, not the floor, decides";
  struct Case {
    const char* what;
    Bytes data;
    bool decoded;
  };
  const Case cases[] = {
      {"PNG claiming 8000 x 8000", pngClaiming(encodeImage(picture(), "png"), 8000, 8000), false},
      {"JPEG claiming 8000 x 8000", jpegClaiming(encodeImage(picture(), "jpeg"), 8000, 8000),
       false},
      {"a white 2400 x 2400 PNG", whitePng, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeHostImage(c.data).has_value(), c.decoded);
    EXPECT_EQ(isWritableHostData(c.data, kTiffCode), c.decoded);
    if (!c.decoded)
      EXPECT_FALSE(pasteboardItemForHostData(c.data, kTiffCode));
  }
  const auto image = decodeHostImage(whitePng);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(2400, 2400));
}

}  // namespace
}  // namespace session::clipboard::conversions_test
