#include "platform/media/VideoSurface.h"

#include <utility>

#include "platform/media/FrameTrace.h"

namespace platform::media {

VideoSurface::VideoSurface() = default;

VideoSurface::~VideoSurface() = default;

void VideoSurface::enqueue(PicturePtr picture) {
  if (!picture) {
    return;
  }
  // No conversion here: this is the decoding thread, and it should get on with the next
  // picture. The trace sequence is taken now, on the thread that received the frame.
  publish({{QImage(), 0, frame_trace::current()}, std::move(picture)});
  std::lock_guard lock(mutex_);
  ++picturesEnqueued_;
}

void VideoSurface::enqueueImage(QImage image) {
  if (image.isNull()) {
    return;
  }
  publish({{std::move(image), 0}, nullptr});
}

void VideoSurface::publish(Slot slot) {
  Slot replaced;  // released after unlocking
  {
    std::lock_guard lock(mutex_);
    slot.frame.sequence = ++nextSequence_;
    replaced = std::exchange(pending_, std::move(slot));
    if (!std::exchange(hasPending_, true)) {
      replaced.frame.traceSequence = 0;
    }
    if (listener_) {
      listener_();
    }
  }
  frame_trace::dropped(replaced.frame.traceSequence);
}

void VideoSurface::flush() {
  Slot dropped;  // released after unlocking
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(pending_, {});
    hasPending_ = false;
  }
  frame_trace::dropped(dropped.frame.traceSequence);
}

bool VideoSurface::hasPendingFrame() const {
  std::lock_guard lock(mutex_);
  return hasPending_;
}

void VideoSurface::setTargetSize(const QSize& size) {
  std::lock_guard lock(mutex_);
  target_ = size;
}

QSize VideoSurface::targetSize() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void VideoSurface::setFrameListener(std::function<void()> listener) {
  std::function<void()> old;  // released after unlocking
  std::lock_guard lock(mutex_);
  old = std::exchange(listener_, std::move(listener));
}

QImage& VideoSurface::bufferFor(const QSize& size) {
  // Prefer a free buffer of the right size, then any free one, then the oldest (whose
  // holders keep it alive; the conversion gets a new buffer).
  for (QImage& image : pool_) {
    if (image.isDetached() && image.size() == size) {
      return image;
    }
  }
  for (QImage& image : pool_) {
    if (image.isDetached()) {
      return image;
    }
  }
  QImage& oldest = pool_[poolNext_];
  poolNext_ = (poolNext_ + 1) % pool_.size();
  return oldest;
}

VideoSurface::Frame VideoSurface::frameForPaint() {
  std::lock_guard paintLock(paintMutex_);
  Slot slot;
  Slot previous;  // the frame shown before a new one was taken; released after unlocking
  bool taken = false;
  QSize target;
  {
    std::lock_guard lock(mutex_);
    if (hasPending_) {
      previous = std::exchange(shown_, std::exchange(pending_, {}));
      hasPending_ = false;
      taken = true;
    }
    slot = shown_;
    target = target_;
  }
  if (!slot.picture) {
    return slot.frame;
  }
  const QSize wanted =
      target.isEmpty() ? QSize(slot.picture->width(), slot.picture->height()) : target;
  if (slot.frame.image.size() == wanted) {
    return slot.frame;
  }

  // A new picture, or the window changed size since this one was converted: convert it
  // once, outside mutex_ so the reader can go on enqueueing, and keep the result for
  // repaints.
  QImage& buffer = bufferFor(wanted);
  const bool converted = paintConverter_.convert(*slot.picture, {}, wanted, buffer);
  std::lock_guard lock(mutex_);
  ++conversions_;
  if (!converted) {
    if (taken && slot.frame.image.isNull()) {
      // Never show a picture that failed to convert: the frame shown before stays, as if
      // the failed one had not arrived.
      if (shown_.frame.sequence == slot.frame.sequence) {
        shown_ = previous;
      }
      return previous.frame;
    }
    return slot.frame;
  }
  if (shown_.frame.sequence == slot.frame.sequence) {
    shown_.frame.image = buffer;
  }
  slot.frame.image = buffer;
  return slot.frame;
}

bool VideoSurface::notePainted(const Frame& frame) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    ++paints_;
    if (frame.sequence != lastPaintedSequence_) {
      ++framesPainted_;
      lastPaintedSequence_ = frame.sequence;
      first = true;
    }
    lastPainted_ = frame.image;
    lastPaintTime_ = Clock::now();
  }
  if (first) {
    frame_trace::painted(frame.traceSequence);
  }
  return first;
}

uint64_t VideoSurface::picturesEnqueued() const {
  std::lock_guard lock(mutex_);
  return picturesEnqueued_;
}

uint64_t VideoSurface::conversions() const {
  std::lock_guard lock(mutex_);
  return conversions_;
}

uint64_t VideoSurface::framesPainted() const {
  std::lock_guard lock(mutex_);
  return framesPainted_;
}

uint64_t VideoSurface::paints() const {
  std::lock_guard lock(mutex_);
  return paints_;
}

VideoSurface::Clock::time_point VideoSurface::lastPaintTime() const {
  std::lock_guard lock(mutex_);
  return lastPaintTime_;
}

QImage VideoSurface::lastPaintedImage() const {
  std::lock_guard lock(mutex_);
  return lastPainted_;
}

}  // namespace platform::media
