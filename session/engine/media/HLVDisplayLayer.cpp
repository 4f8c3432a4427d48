/*
 * Passes decoded pictures and ready RGB images to one VideoSurface and drops null ones before they
 * reach it. The main layer is made on first use under a mutex and then lives until the process
 * ends or a test resets it.
 */
#include "session/engine/media/HLVDisplayLayer.h"

#include <mutex>

namespace session {

namespace {
std::mutex gMainMutex;
std::unique_ptr<HLVDisplayLayer> gMain;
}  // namespace

HLVDisplayLayer::HLVDisplayLayer() : surface_(std::make_shared<platform::media::VideoSurface>()) {}

HLVDisplayLayer& HLVDisplayLayer::mainLayer() {
  std::lock_guard lock(gMainMutex);
  if (!gMain)
    gMain = std::make_unique<HLVDisplayLayer>();
  return *gMain;
}

// Destroys the layer, so references from earlier mainLayer calls dangle; the next call makes a new
// one.
void HLVDisplayLayer::resetForTests() {
  std::lock_guard lock(gMainMutex);
  gMain.reset();
}

void HLVDisplayLayer::imageFromSampleBuffer(platform::media::PicturePtr picture) {
  if (picture)
    surface_->enqueue(std::move(picture));
}

void HLVDisplayLayer::imageFromSampleBuffer(platform::media::PicturePtr picture,
                                            const QRect& crop) {
  if (picture)
    surface_->enqueue(std::move(picture), crop);
}

void HLVDisplayLayer::imageFromSampleBuffer(QImage image) {
  if (!image.isNull())
    surface_->enqueueImage(std::move(image));
}

void HLVDisplayLayer::flush() {
  surface_->flush();
}

void HLVDisplayLayer::flushAtKeyFrame() {
  surface_->flushAtKeyFrame();
}

void HLVDisplayLayer::flushAndRemoveImage() {
  surface_->flush();
  // The surface keeps the picture on screen until another replaces it: a black one.
  QImage black(1, 1, QImage::Format_RGB32);
  // A new QImage has undefined pixels until it is filled.
  black.fill(Qt::black);
  surface_->enqueueImage(std::move(black));
}

}  // namespace session
