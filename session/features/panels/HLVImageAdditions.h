#pragma once
// The image resize the clipboard conversions use; it needs only the picture classes, so the
// conversions' fuzz targets build without the session's windows.
#include <QImage>
#include <QSizeF>

namespace session {

// `image` drawn whole into a new picture of `pixels` (each side truncated to whole
// pixels), 8 bits per sample with alpha; a null image for a null or empty one.
QImage resizedImagetoPixelDimensions(const QImage& image, QSizeF pixels);

}  // namespace session
