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
  std::lock_guard enqueueLock(enqueueMutex_);
  const QSize target = targetSize();
  const QSize size = target.isEmpty() ? QSize(picture->width(), picture->height()) : target;

  // Prefer a free buffer of the right size, then any free one, then the oldest (whose
  // holders keep it alive; the conversion gets a new buffer).
  size_t index = pool_.size();
  for (size_t i = 0; i < pool_.size() && index == pool_.size(); ++i) {
    if (pool_[i].isDetached() && pool_[i].size() == size) {
      index = i;
    }
  }
  for (size_t i = 0; i < pool_.size() && index == pool_.size(); ++i) {
    if (!pool_[i].isDetached()) {
      continue;
    }
    index = i;
  }
  if (index == pool_.size()) {
    index = poolNext_;
    poolNext_ = (poolNext_ + 1) % pool_.size();
  }

  const bool converted = enqueueConverter_.convert(*picture, {}, size, pool_[index]);
  {
    std::lock_guard lock(mutex_);
    ++conversions_;
  }
  if (converted) {
    publish({{pool_[index], 0, frame_trace::current()}, std::move(picture)});
  }
}

void VideoSurface::enqueueImage(QImage image) {
  if (image.isNull()) {
    return;
  }
  std::lock_guard enqueueLock(enqueueMutex_);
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

VideoSurface::Frame VideoSurface::frameForPaint() {
  Slot slot;
  Slot old;  // released after unlocking
  QSize target;
  {
    std::lock_guard lock(mutex_);
    if (hasPending_) {
      old = std::exchange(shown_, std::exchange(pending_, {}));
      hasPending_ = false;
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

  // The window changed size since this frame was converted: convert it once more and keep
  // the result, rather than scaling it at every paint.
  std::lock_guard paintLock(paintMutex_);
  QImage image;
  if (!paintConverter_.convert(*slot.picture, {}, wanted, image)) {
    return slot.frame;
  }
  std::lock_guard lock(mutex_);
  ++conversions_;
  if (shown_.frame.sequence == slot.frame.sequence) {
    shown_.frame.image = image;
  }
  slot.frame.image = std::move(image);
  return slot.frame;
}

void VideoSurface::notePainted(const Frame& frame) {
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
