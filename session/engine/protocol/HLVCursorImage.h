#pragma once
// The host's cursor pictures (message 59): PNG, TIFF or BMP, at most 256 by 256 pixels.
// The format is told by the first bytes, never guessed by trying every reader, and the
// size is checked before a single pixel is decoded. Only Qt's image readers: the fuzz
// target builds this file on its own.
#include <QImage>

#include <cstdint>
#include <vector>

namespace session {

inline constexpr int kMaxCursorSide = 256;

// "png", "tiff", "bmp", or null for anything else.
const char* cursorImageFormat(const std::vector<std::uint8_t>& bytes);
// The cursor picture, or a null image when it is not one we take.
QImage decodeCursorImage(const std::vector<std::uint8_t>& bytes);

}  // namespace session
