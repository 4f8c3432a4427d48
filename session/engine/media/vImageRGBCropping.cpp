#include "session/engine/media/vImageRGBCropping.h"

#include <QImage>
#include <QRect>
#include <algorithm>
#include <mutex>

#include "platform/media/FrameConverter.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {

std::mutex gConverterMutex;

platform::media::FrameConverter& converter() {
  static platform::media::FrameConverter instance;  // made once, kept for the process
  return instance;
}

int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, 1 << 20));
}

}  // namespace

int vImageRGBCropping::prepareForAccelerateConversion() {
  std::lock_guard lock(gConverterMutex);
  converter();
  return 0;
}

void vImageRGBCropping::ConvertAndRenderImageBuffer(
    const platform::media::PicturePtr& picture,
    const std::vector<HLVContainerWindowLink*>& monitors) {
  if (!picture) {
    HLVLogger::instance().logString("Image buffer should have 3 planes!! wrong image data decoded");
    return;
  }
  std::lock_guard lock(gConverterMutex);
  for (HLVContainerWindowLink* monitor : monitors) {
    if (!monitor)
      continue;
    const HLVScreenResols bounds = monitor->boundInfo();
    const QRect crop(bounds.x, bounds.y, clampToInt(bounds.width), clampToInt(bounds.height));
    const bool mainWindow = monitor->screenNumber() == 1;
    HLVDualWindowVC* window = mainWindow ? nullptr : monitor->windowUI();
    if (!mainWindow && !window)
      continue;
    HLVDisplayLayer& layer = mainWindow ? HLVDisplayLayer::mainLayer() : window->displayLayer();
    // Straight at the size the window paints, so that painting only copies.
    QImage image = converter().convert(*picture, crop, layer.targetSize());
    if (image.isNull()) {
      HLVLogger::instance().logString("ARGB image crop failed!!!!");
      continue;
    }
    layer.imageFromSampleBuffer(std::move(image));
  }
}

}  // namespace session
