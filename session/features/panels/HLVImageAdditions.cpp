/*
 * Resizes a picture by painting it, smoothed and stretched to the target's proportions, onto a new
 * transparent canvas.
 */
#include "session/features/panels/HLVImageAdditions.h"

#include <QPainter>

namespace session {

QImage resizedImagetoPixelDimensions(const QImage& image, QSizeF pixels) {
  const int w = static_cast<int>(pixels.width());
  const int h = static_cast<int>(pixels.height());
  // Checked after truncation, so a width of 0.5 counts as 0.
  if (image.isNull() || w <= 0 || h <= 0)
    return {};
  QImage out(w, h, QImage::Format_ARGB32);
  out.setDevicePixelRatio(1.0);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.save();
  // Source mode copies the picture's alpha as it is instead of blending it with the canvas.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setOpacity(1.0);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, w, h), image);
  painter.restore();
  return out;
}

}  // namespace session
