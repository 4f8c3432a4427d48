#pragma once
// Payloads for the clipboard tests: text as bytes and back, and pictures encoded the way a
// host or a local program hands them over.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "session/features/clipboard/HLVClipboardConversions.h"

namespace session::clipboard::test {

inline Bytes bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

inline std::string text(const Bytes& b) {
  return {b.begin(), b.end()};
}

inline Bytes encodeImage(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(image)) << format;
  return Bytes(out.begin(), out.end());
}

// Any format the toolkit reads: what a test checks came out, not what the product accepts.
inline QImage decodeImage(const Bytes& b) {
  QImage image;
  image.loadFromData(b.data(), static_cast<int>(b.size()));
  return image;
}

// Noise does not compress: the encoded sizes stay large.
inline QImage noise(int w, int h, unsigned seed) {
  QImage image(w, h, QImage::Format_RGB32);
  std::uint32_t x = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int i = 0; i < w; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      line[i] = 0xFF000000u | (x & 0xFFFFFF);
    }
  }
  return image;
}

}  // namespace session::clipboard::test
