#pragma once
// The display surface of a session window: a one-slot mailbox between the thread that
// decodes and the GUI thread that paints (VideoSurfaceWidget).
//
// The reader thread calls enqueue() with each decoded picture; the picture is converted
// to RGB there, once, at the size the window shows it. A picture that arrives before the
// previous one was painted replaces it: the surface never queues, so the screen never
// lags behind the stream. Painting an unchanged frame again costs no conversion.
//
// All members are thread-safe.
#include <QImage>
#include <QSize>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/media/FrameConverter.h"
#include "platform/media/Picture.h"

namespace platform::media {

class VideoSurface {
 public:
  using Clock = std::chrono::steady_clock;

  // A frame ready to paint; `sequence` tells frames apart (0 = no frame yet).
  // `traceSequence` is the received frame it came from, for the frame trace (0 = none).
  struct Frame {
    QImage image;
    uint64_t sequence = 0;
    uint64_t traceSequence = 0;
  };

  VideoSurface();
  ~VideoSurface();
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  // Converts `picture` to RGB at the target size and makes it the next frame to paint,
  // replacing a frame not painted yet.
  void enqueue(PicturePtr picture);
  // The same for a frame already in RGB (a monitor's part of the desktop).
  void enqueueImage(QImage image);
  // Drops the frame not painted yet, if any; the frame on screen stays.
  void flush();
  bool hasPendingFrame() const;

  // The size, in device pixels, pictures are converted to; empty means each picture's own
  // size. Set by the widget from its size and scale mode; monitor renderers read it to
  // crop and scale in one pass.
  void setTargetSize(const QSize& size);
  QSize targetSize() const;

  // Called on the enqueueing thread, while the surface is locked, when a new frame waits;
  // it must only schedule work (the widget posts a repaint). Replacing or clearing the
  // listener waits for a call in progress, so its owner may die right after clearing it.
  void setFrameListener(std::function<void()> listener);

  // For the widget's paint (GUI thread): the frame to paint, the new one if one waits.
  // When the target size changed since the frame was converted, the frame is converted
  // again once from its picture, and that result is kept for later paints.
  Frame frameForPaint();
  // Records that `frame` was painted.
  void notePainted(const Frame& frame);

  // Observations for tests and benchmarks.
  uint64_t conversions() const;
  uint64_t framesPainted() const;  // distinct frames painted
  uint64_t paints() const;         // paints of any frame, repeated ones included
  Clock::time_point lastPaintTime() const;
  QImage lastPaintedImage() const;

 private:
  struct Slot {
    Frame frame;
    PicturePtr picture;  // kept to convert again at a new target size
  };
  void publish(Slot slot);

  mutable std::mutex mutex_;
  Slot pending_;
  bool hasPending_ = false;
  Slot shown_;
  QSize target_;
  uint64_t nextSequence_ = 0;
  std::function<void()> listener_;
  uint64_t conversions_ = 0;
  uint64_t framesPainted_ = 0;
  uint64_t paints_ = 0;
  uint64_t lastPaintedSequence_ = 0;
  Clock::time_point lastPaintTime_;
  QImage lastPainted_;

  // Conversion on the enqueueing side; serialised so that frames keep their order.
  std::mutex enqueueMutex_;
  FrameConverter enqueueConverter_;
  // The images the enqueueing side made last; one that nobody else holds any more (not
  // waiting, not on screen, not being painted) takes the next conversion, so a steady
  // stream converts into the same few buffers instead of allocating one per frame.
  std::array<QImage, 3> pool_;
  size_t poolNext_ = 0;
  // Conversion again at a new size, on the painting side.
  std::mutex paintMutex_;
  FrameConverter paintConverter_;
};

}  // namespace platform::media
