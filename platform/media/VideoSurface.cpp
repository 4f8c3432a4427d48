#include "platform/media/VideoSurface.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/media/DecoderLoad.h"
#include "platform/media/FrameTrace.h"

namespace platform::media {
namespace {

// How often a held picture looks at the clock.
constexpr std::chrono::milliseconds kHoldSlice{10};

QSize naturalSize(const Picture& picture, const QRect& crop) {
  return crop.isNull() ? QSize(picture.width(), picture.height()) : crop.size();
}

QSize wantedSize(const QSize& target, const Picture& picture, const QRect& crop) {
  return target.isEmpty() ? naturalSize(picture, crop) : target;
}

// Every surface of the process, for releaseAllHolds(); and whether they are released now.
struct Surfaces {
  std::mutex mutex;
  std::set<VideoSurface*> all;
  bool released = false;
};
// Never destroyed: a surface that a static object owns may go after it at exit.
Surfaces& surfaces() {
  static union Storage {
    Storage() : value() {}
    ~Storage() {}
    Surfaces value;
  } storage;
  return storage.value;
}

}  // namespace

VideoSurface::VideoSurface() {
  Surfaces& s = surfaces();
  std::lock_guard lock(s.mutex);
  s.all.insert(this);
  holdsReleased_ = s.released;
}

VideoSurface::~VideoSurface() {
  Surfaces& s = surfaces();
  std::lock_guard lock(s.mutex);
  s.all.erase(this);
}

void VideoSurface::releaseAllHolds() {
  Surfaces& s = surfaces();
  std::lock_guard lock(s.mutex);
  s.released = true;
  for (VideoSurface* surface : s.all) {
    surface->releaseHolds();
  }
}

void VideoSurface::restoreAllHolds() {
  Surfaces& s = surfaces();
  std::lock_guard lock(s.mutex);
  s.released = false;
  for (VideoSurface* surface : s.all) {
    surface->restoreHolds();
  }
}

void VideoSurface::releaseHolds() {
  {
    std::lock_guard lock(mutex_);
    holdsReleased_ = true;
  }
  heldWake_.notify_all();
}

void VideoSurface::restoreHolds() {
  std::lock_guard lock(mutex_);
  holdsReleased_ = false;
}

void VideoSurface::enqueue(PicturePtr picture) {
  if (!picture) {
    return;
  }
  // No conversion here: this is the decoding thread, and it should get on with the next
  // picture. The trace sequence is taken now, on the thread that received the frame.
  publish({{QImage(), 0, frame_trace::current(), nullptr, {}}, std::move(picture), {}});
}

void VideoSurface::enqueue(PicturePtr picture, const QRect& crop) {
  if (!picture) {
    return;
  }
  const QRect part = crop.intersected(QRect(0, 0, picture->width(), picture->height()));
  if (part.isEmpty()) {
    return;
  }
  // Only the picture's reference is taken here: the reader thread hands every window its
  // part at once and goes back to decoding, and each window's converter cuts and converts
  // its own part, side by side with the others.
  publish({{QImage(), 0, frame_trace::current(), nullptr, {}}, std::move(picture), part});
}

void VideoSurface::enqueueImage(QImage image) {
  if (image.isNull()) {
    return;
  }
  // A picture converted already (a monitor's part in split mode) comes from the thread
  // that received its frame too: it takes that frame's trace sequence the same way.
  publish({{std::move(image), 0, frame_trace::current(), nullptr, {}}, nullptr, {}});
}

void VideoSurface::setConvertsPictures(bool converts) {
  std::lock_guard lock(mutex_);
  convertsPictures_ = converts;
}

void VideoSurface::setPaintsUnscaledPictures(bool paints) {
  std::lock_guard lock(mutex_);
  paintsUnscaled_ = paints;
}

bool VideoSurface::unscaled(const Slot& slot) const {
  // Only where the window fits the picture (no target: the original size in a scrolled
  // view, painted through the converter's image), and at widths the conversion writes
  // without running past the row.
  const QSize natural = naturalSize(*slot.picture, slot.crop);
  return !target_.isEmpty() && target_ == natural && FrameConverter::writesOnlyInside(natural);
}

void VideoSurface::wakeConverter() {
  if (!thread_.joinable()) {
    if (!hasConversionWork()) {
      return;
    }
    thread_ = std::jthread([this](std::stop_token stop) { convertLoop(stop); });
  }
  wake_.notify_all();
}

void VideoSurface::setHoldsFirstFrames(bool holds) {
  {
    std::lock_guard lock(mutex_);
    holdsFirstFrames_ = holds;
  }
  heldWake_.notify_all();
}

void VideoSurface::holdForPaint(std::unique_lock<std::mutex>& lock) {
  if (!holdsFirstFrames_ || holdsReleased_) {
    return;
  }
  // Any frame not painted yet: one waiting for its paint, or for the converter, or being
  // converted (it would then replace the one waiting for its paint).
  const auto released = [this] {
    return !holdsFirstFrames_ || holdsReleased_ ||
           !(hasPending_ || hasIncoming_ || convertingIncoming_);
  };
  // Measured on the shared clock (a virtual one in tests), which is read only for the first
  // picture and for one that would wait; a paint or a flush wakes the wait at once, the
  // slices only notice the end of the hold.
  const auto waitUntil = [&](dispatch::Clock& clock, std::chrono::milliseconds end) {
    holding_ = true;
    for (auto now = clock.elapsed(); !released() && now < end; now = clock.elapsed()) {
      heldWake_.wait_for(lock, std::min<std::chrono::milliseconds>(end - now, kHoldSlice),
                         released);
    }
    holding_ = false;
  };
  if (!holdOver_) {
    const std::shared_ptr<dispatch::Clock> clock = dispatch::Clock::sharedHandle();
    if (!holdEnd_) {
      holdEnd_ = clock->elapsed() +
                 std::chrono::duration_cast<dispatch::Clock::Duration>(kFirstFramesHold);
    }
    if (released()) {
      return;
    }
    // Once its time is up the first frames' hold is over for good; a picture that waited
    // to its end has had its catch-up hold too.
    if (clock->elapsed() < *holdEnd_) {
      waitUntil(*clock, *holdEnd_);
      holdOver_ = clock->elapsed() >= *holdEnd_;
      if (holdOver_) {
        lastCatchUpEnd_ = clock->elapsed();
      }
      return;
    }
    holdOver_ = true;
  }
  // A picture the painter has taken in time, or one behind a decoder that is the
  // bottleneck, goes at once.
  if (released() || DecoderLoad::process().isBusy()) {
    return;
  }
  const std::shared_ptr<dispatch::Clock> clock = dispatch::Clock::sharedHandle();
  const std::chrono::milliseconds now = clock->elapsed();
  if (lastCatchUpEnd_ && now - *lastCatchUpEnd_ < kCatchUpSpacing) {
    return;
  }
  waitUntil(*clock, now + kCatchUpHold);
  lastCatchUpEnd_ = clock->elapsed();
}

void VideoSurface::publish(Slot slot) {
  Slot replaced;  // released after unlocking
  {
    std::unique_lock lock(mutex_);
    if (slot.picture) {
      holdForPaint(lock);
    }
    if (slot.picture && (!convertsPictures_ || (paintsUnscaled_ && unscaled(slot)))) {
      slot.frame.picture = slot.picture;
      slot.frame.crop = slot.crop;
      // Nothing is converted for it: the surface's own RGB image, if a scaled frame
      // needed one, is not kept for later (the frame on screen keeps it while it is shown).
      buffer_ = QImage();
    }
    const bool ready = !slot.frame.image.isNull() || slot.frame.picture;
    if (slot.picture) {
      ++picturesEnqueued_;
    }
    slot.frame.sequence = ++nextSequence_;
    if (ready) {
      replaced = std::exchange(pending_, std::move(slot));
      if (!std::exchange(hasPending_, true)) {
        replaced.frame.traceSequence = 0;
      }
      if (listener_) {
        listener_();
      }
    } else {
      // Waits for the converter; the frame converted before it, if any, stays paintable.
      replaced = std::exchange(incoming_, std::move(slot));
      if (!std::exchange(hasIncoming_, true)) {
        replaced.frame.traceSequence = 0;
      }
      wakeConverter();
    }
  }
  frame_trace::dropped(replaced.frame.traceSequence);
}

void VideoSurface::flush() {
  Slot dropped;  // released after unlocking
  Slot droppedIncoming;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(pending_, {});
    if (!std::exchange(hasPending_, false)) {
      dropped.frame.traceSequence = 0;
    }
    droppedIncoming = std::exchange(incoming_, {});
    if (!std::exchange(hasIncoming_, false)) {
      droppedIncoming.frame.traceSequence = 0;
    }
    ++flushes_;
    // A conversion dropped this way may have taken the shown frame's image.
    wake_.notify_all();
  }
  heldWake_.notify_all();
  frame_trace::dropped(dropped.frame.traceSequence);
  frame_trace::dropped(droppedIncoming.frame.traceSequence);
}

void VideoSurface::flushAtKeyFrame() {
  {
    std::unique_lock lock(mutex_);
    holdForPaint(lock);
  }
  flush();
}

bool VideoSurface::hasPendingFrame() const {
  std::lock_guard lock(mutex_);
  // A picture being converted counts, unless a flush has dropped it already.
  return hasPending_ || hasIncoming_ || (convertingIncoming_ && convertingFlushes_ == flushes_);
}

void VideoSurface::setTargetSize(const QSize& size) {
  std::lock_guard lock(mutex_);
  target_ = size;
  // The picture on screen is converted again at the new size.
  wakeConverter();
}

QSize VideoSurface::targetSize() const {
  std::lock_guard lock(mutex_);
  return target_;
}

uint64_t VideoSurface::setFrameListener(std::function<void()> listener) {
  std::function<void()> old;  // released after unlocking
  std::lock_guard lock(mutex_);
  old = std::exchange(listener_, std::move(listener));
  return ++listenerToken_;
}

void VideoSurface::clearFrameListener(uint64_t token) {
  std::function<void()> old;  // released after unlocking
  std::lock_guard lock(mutex_);
  if (token == listenerToken_) {
    old = std::exchange(listener_, nullptr);
  }
}

bool VideoSurface::pendingHoldsBuffer() const {
  // A frame converted into RGB elsewhere (a monitor's part) does not hold ours.
  return hasPending_ && !buffer_.isNull() &&
         pending_.frame.image.constBits() == buffer_.constBits();
}

bool VideoSurface::hasConversionWork() const {
  if (!convertsPictures_) {
    return false;
  }
  // While a paint reads the image the picture waits for the paint rather than taking
  // more memory.
  if (painting_) {
    return false;
  }
  if (hasIncoming_) {
    return true;
  }
  // A frame waiting for its paint replaces the shown one anyway.
  if (!shown_.picture || hasPending_) {
    return false;
  }
  const QSize wanted = wantedSize(target_, *shown_.picture, shown_.crop);
  bool stale = false;
  if (shown_.frame.picture) {
    // The painter converts it itself, but only at its own size.
    stale = !unscaled(shown_);
  } else {
    stale = shown_.frame.image.isNull() ? shownLost_ : shown_.frame.image.size() != wanted;
  }
  return stale && !(failedSequence_ == shown_.frame.sequence && failedSize_ == wanted);
}

void VideoSurface::convertLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait(lock, stop, [this] { return hasConversionWork(); })) {
      return;  // stop requested
    }
    // The newest picture first; the one on screen at a new size when no picture waits.
    const bool forIncoming = hasIncoming_;
    Slot job;
    if (forIncoming) {
      job = std::exchange(incoming_, {});
      hasIncoming_ = false;
    } else {
      job.picture = shown_.picture;
      job.crop = shown_.crop;
      job.frame.sequence = shown_.frame.sequence;
    }
    const uint64_t flushes = flushes_;
    const QSize wanted = wantedSize(target_, *job.picture, job.crop);
    // A converted frame still waiting for its paint is replaced by this newer one: it
    // gives up the image now.
    Slot replaced;  // released after unlocking
    if (forIncoming && pendingHoldsBuffer() && buffer_.size() == wanted) {
      replaced = std::exchange(pending_, {});
      hasPending_ = false;
    }
    // The image is written in place when it has the size wanted; the shown frame lets go
    // of it then (its pixels stay in the window's backing store). At another size the
    // conversion gets a new image and the shown frame stays paintable meanwhile.
    QImage work = std::exchange(buffer_, {});
    if (work.size() == wanted) {
      if (shown_.frame.image.constBits() == work.constBits()) {
        shown_.frame.image = QImage();
        shownLost_ = true;
      }
    } else {
      work = QImage();
    }
    converting_ = true;
    convertingIncoming_ = forIncoming;
    convertingFlushes_ = flushes;
    lock.unlock();
    frame_trace::dropped(replaced.frame.traceSequence);
    replaced = {};

    const bool converted = converter_.convert(*job.picture, job.crop, wanted, work);

    Slot dropped;  // released after unlocking
    PicturePtr letGo;
    lock.lock();
    converting_ = false;
    convertingIncoming_ = false;
    ++conversions_;
    buffer_ = work;
    if (forIncoming) {
      // A frame ready as it came (one the painter converts itself, or one in RGB already)
      // may have been published during the conversion: the newer one stays.
      const bool overtaken = hasPending_ && pending_.frame.sequence > job.frame.sequence;
      if (converted && flushes == flushes_ && !overtaken) {
        // Newer than the frame waiting for a paint, if one still waits: it takes its place.
        job.frame.image = std::move(work);
        dropped = std::exchange(pending_, std::move(job));
        if (!std::exchange(hasPending_, true)) {
          dropped.frame.traceSequence = 0;
        }
        // The shown frame is replaced at the next paint, so its picture (kept to convert
        // it again at another size) goes back to the decoder's pool now, which then
        // needs one picture fewer, while the shown frame keeps an intact image: should a
        // flush drop the new frame, the shown one is painted as it is until the next
        // picture. One whose image this conversion took keeps its picture until the new
        // frame is painted, so that after such a flush it is converted again rather than
        // left with nothing to paint.
        if (!shown_.frame.image.isNull()) {
          letGo = std::move(shown_.picture);
        }
        if (listener_) {
          listener_();
        }
      } else {
        // Never show a picture that failed to convert, one flushed while it was being
        // converted or one a newer frame overtook: the frame shown before stays, as if it
        // had not arrived (converted again if this conversion took its image).
        dropped = std::move(job);
      }
    } else if (shown_.frame.sequence == job.frame.sequence) {
      if (converted) {
        shown_.frame.image = std::move(work);
        shown_.frame.picture = nullptr;  // painted from the image from now on
        shownLost_ = false;
        if (listener_) {
          listener_();
        }
      } else {
        failedSequence_ = job.frame.sequence;
        failedSize_ = wanted;
      }
    }
    if (dropped.frame.traceSequence != 0 || dropped.picture || letGo) {
      lock.unlock();
      frame_trace::dropped(dropped.frame.traceSequence);
      dropped = {};
      letGo = nullptr;
      lock.lock();
    }
    // Once what this conversion let go of is released, so that a waiter sees it gone.
    idle_.notify_all();
  }
}

void VideoSurface::waitForConverter() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock,
             [this] { return !thread_.joinable() || (!converting_ && !hasConversionWork()); });
}

VideoSurface::Frame VideoSurface::frameForPaint() {
  Slot previous;  // the frame shown before a new one was taken; released after unlocking
  std::lock_guard lock(mutex_);
  if (hasPending_) {
    previous = std::exchange(shown_, std::exchange(pending_, {}));
    hasPending_ = false;
    shownLost_ = false;
    // A held picture may take the slot now.
    heldWake_.notify_all();
  }
  // The paint reads the image until notePainted(): no conversion writes into it meanwhile.
  painting_ = !shown_.frame.image.isNull();
  if (hasConversionWork()) {
    wakeConverter();
  }
  return shown_.frame;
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
    painting_ = false;
    lastPaintTime_ = Clock::now();
    // The painted image may take a waiting picture now.
    if (hasConversionWork()) {
      wakeConverter();
    }
  }
  if (first) {
    frame_trace::painted(frame.traceSequence, traceTag_);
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

bool VideoSurface::holdsAPicture() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

VideoSurface::Clock::time_point VideoSurface::lastPaintTime() const {
  std::lock_guard lock(mutex_);
  return lastPaintTime_;
}

QImage VideoSurface::lastPaintedImage() const {
  Frame frame;
  {
    std::lock_guard lock(mutex_);
    if (shown_.frame.sequence != lastPaintedSequence_) {
      return {};
    }
    frame = shown_.frame;
  }
  if (frame.image.isNull() && frame.picture) {
    return FrameConverter().convert(*frame.picture, frame.crop);
  }
  return frame.image;
}

}  // namespace platform::media
