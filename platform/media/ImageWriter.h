#pragma once
// One picture as a PNG file (QImage's writer). The file appears whole or not at all: it is
// written beside its final name and renamed.
#include <QImage>
#include <string>

namespace platform::media {

class ImageWriter {
 public:
  // False (and error) when the picture is empty or the file cannot be written; a file
  // already at path is replaced.
  static bool writePng(const QImage& picture, const std::string& path, std::string* error = nullptr);
};

}  // namespace platform::media
