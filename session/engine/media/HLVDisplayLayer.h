#pragma once
// A session window's display layer: the one-slot surface the thread that decodes fills (the
// decoding thread while the reader reads ahead of it, else the reader thread) and the
// window's video widget paints. The main window's layer is process-wide; every extra
// monitor window has one of its own.
#include <QImage>
#include <QRect>
#include <QSize>
#include <memory>

#include "platform/media/Picture.h"
#include "platform/media/VideoSurface.h"

namespace session {

class HLVDisplayLayer {
 public:
  HLVDisplayLayer();

  // The main session window's layer, made on first use.
  static HLVDisplayLayer& mainLayer();
  // Tests: a fresh main layer.
  static void resetForTests();

  const std::shared_ptr<platform::media::VideoSurface>& surface() const { return surface_; }

  // Shows a decoded picture; a picture not painted yet is replaced, never queued.
  void imageFromSampleBuffer(platform::media::PicturePtr picture);
  // Shows the part `crop` of a decoded picture (a monitor's part of the host desktop); the
  // picture is shared with the other monitors' layers, and the part is converted by this
  // layer's surface.
  void imageFromSampleBuffer(platform::media::PicturePtr picture, const QRect& crop);
  // Shows a picture already in RGB.
  void imageFromSampleBuffer(QImage image);
  // Drops the picture not painted yet; the one on screen stays.
  void flush();
  // The same at a key frame: the picture not painted yet gets a moment for its paint first.
  void flushAtKeyFrame();
  // Drops the picture not painted yet and blanks the screen.
  void flushAndRemoveImage();
  // The size, in device pixels, the window paints pictures at (empty: each picture's own).
  QSize targetSize() const { return surface_->targetSize(); }

 private:
  std::shared_ptr<platform::media::VideoSurface> surface_;
};

}  // namespace session
