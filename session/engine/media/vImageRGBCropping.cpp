/*
 * Cuts each monitor's rectangle to the decoded picture and passes the picture with that crop to a
 * display layer: the main layer for screen number 1, the layer of the monitor's own window for the
 * others. A null monitor, an empty crop or a missing window skips that monitor and leaves the rest
 * to be served.
 */
#include "session/engine/media/vImageRGBCropping.h"

#include <QRect>
#include <algorithm>

#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {

// Held to 0..1048576, so a negative size becomes 0 and ends as an empty crop.
int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, 1 << 20));
}

// Origins may be negative. With both limits at 2^20, origin plus size stays within 2^21, so
// QRect's int edges cannot overflow.
int clampOrigin(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, -(1 << 20), 1 << 20));
}

}  // namespace

int vImageRGBCropping::prepareForAccelerateConversion() {
  return 0;
}

void vImageRGBCropping::ConvertAndRenderImageBuffer(
    const platform::media::PicturePtr& picture,
    const std::vector<HLVContainerWindowLink*>& monitors) {
  if (!picture) {
    HLVLogger::instance().logString("Image buffer should have 3 planes!! wrong image data decoded");
    return;
  }
  const QRect whole(0, 0, picture->width(), picture->height());
  for (HLVContainerWindowLink* monitor : monitors) {
    if (!monitor)
      continue;
    const HLVScreenResols bounds = monitor->boundInfo();
    // For example x -100 and width 1920 on a 1920 wide picture give columns 0 to 1819, a crop 1820
    // wide.
    const QRect crop = QRect(clampOrigin(bounds.x), clampOrigin(bounds.y), clampToInt(bounds.width),
                             clampToInt(bounds.height))
                           .intersected(whole);
    if (crop.isEmpty())
      continue;  // nothing of this monitor is in the picture
    const bool mainWindow = monitor->screenNumber() == 1;
    HLVDualWindowVC* window = mainWindow ? nullptr : monitor->windowUI();
    if (!mainWindow && !window)
      continue;
    HLVDisplayLayer& layer = mainWindow ? HLVDisplayLayer::mainLayer() : window->displayLayer();
    layer.imageFromSampleBuffer(picture, crop);
  }
}

}  // namespace session
