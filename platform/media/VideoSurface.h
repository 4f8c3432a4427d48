#pragma once
// The display surface of a session window: a one-slot mailbox between the thread that
// decodes and the GUI thread that paints (VideoSurfaceWidget).
//
// The thread that decodes (the session's decoding thread, or its reader thread while the
// decoder keeps up) calls enqueue() with each decoded picture and goes straight back to
// decoding. A converter thread of the surface's own turns the picture into RGB once, at
// the size the window shows it, and only then asks the widget to paint, so the GUI thread
// never waits for a conversion and input is never held up behind one. Only the newest
// frame waits: a picture waiting for the converter is replaced by a newer one, and a
// converted frame waiting for a paint is replaced by the next conversion. A
// conversion under way is finished, so a picture that comes a little early (a slow decode
// of the one before) does not cost the one before it its paint; the surface never
// queues, so the screen never lags behind the stream. Painting an unchanged frame again
// costs no conversion.
//
// One RGB image serves the surface: the window system's backing store keeps the pixels
// on screen, so once a frame has been painted its image takes the next conversion, and a
// converted frame still waiting for its paint gives its image up to a newer picture.
// Only while a paint reads the image does the next picture wait, for that paint. A paint
// of the shown frame that comes while its image is being converted into draws nothing
// (the backing store still holds that frame).
//
// All members are thread-safe.
#include <QImage>
#include <QRect>
#include <QSize>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/media/FrameConverter.h"
#include "platform/media/Picture.h"

namespace platform::media {

class VideoSurface {
 public:
  using Clock = std::chrono::steady_clock;

  // A frame ready to paint; `sequence` tells frames apart (0 = no frame yet).
  // `traceSequence` is the received frame it came from, for the frame trace (0 = none).
  // `picture` is set, and `image` null, when the painter takes pictures unconverted; it
  // then paints only `crop` of it (the whole picture when null).
  struct Frame {
    QImage image;
    uint64_t sequence = 0;
    uint64_t traceSequence = 0;
    PicturePtr picture;
    QRect crop;
  };

  VideoSurface();
  ~VideoSurface();
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  // Makes `picture` the next frame to paint, replacing a frame not painted yet. The
  // converter thread converts it to RGB at the target size; the frame listener is called
  // once it is ready to paint.
  void enqueue(PicturePtr picture);
  // The same for the part `crop` of a picture that other surfaces show other parts of (a
  // monitor's part of the whole host desktop): the picture is shared, not copied, and this
  // surface's converter turns only its part into RGB, so each window converts its own part
  // on its own thread. A crop reaching past the picture is clipped to it; one wholly
  // outside it shows nothing.
  void enqueue(PicturePtr picture, const QRect& crop);
  // The same for a frame already in RGB.
  void enqueueImage(QImage image);
  // Drops the frame not painted yet, if any; the frame on screen stays.
  void flush();
  // The same at a key frame, once the frame not painted yet has had the wait a picture
  // behind it would have (setHoldsFirstFrames()): the stream starts afresh from the key
  // frame, but the frame before it is not lost to a painter running a little late.
  void flushAtKeyFrame();

  // While set, and for kFirstFramesHold after the first picture came (measured on
  // dispatch::Clock::shared()), a picture handed to enqueue() that finds an earlier one
  // not painted yet waits for a paint to take that one instead of replacing it. A host
  // sends frames as soon as the session is set up, while the window that shows them is
  // still being made, mapped and given its first paint, and the decoder then catches up
  // with those that came meanwhile: held this way each of them is painted, a little late,
  // rather than only the newest. The frames behind a held one wait in the connection, not
  // here. Once the hold is over a slow painter gets the newest frame, as before. Set by
  // the painting widget while it is shown; clearing it lets a held picture go at once.
  // Only the enqueueing thread waits, never the painter's.
  //
  // After that, a picture that finds the one before it not yet taken by a paint still
  // waits for it, for kCatchUpHold at most, when no picture has waited for
  // kCatchUpSpacing and the decoder is not the bottleneck (DecoderLoad): a painter held up
  // for a moment (a busy machine that ran the decoder's two pictures back to back, or ran
  // the GUI thread late) then paints both, rather than only the newest. Spaced so, the
  // waits take at most a tenth of the decoder's time, and a painter that stays slow still
  // gets the newest frame.
  //
  // releaseHolds() ends every such wait at once, and lets pictures go without waiting
  // until restoreHolds(), whatever the setting: a session that ends (or a reconnection)
  // joins the thread that decodes, which must not wait for a paint the GUI thread, busy
  // ending the session, will not give. releaseAllHolds() and restoreAllHolds() do the same
  // for every surface of the process (each monitor window has one).
  static constexpr std::chrono::milliseconds kFirstFramesHold{1000};
  static constexpr std::chrono::milliseconds kCatchUpHold{10};
  static constexpr std::chrono::milliseconds kCatchUpSpacing{100};
  void setHoldsFirstFrames(bool holds);
  void releaseHolds();
  void restoreHolds();
  static void releaseAllHolds();
  static void restoreAllHolds();
  bool hasPendingFrame() const;

  // False for a painter that converts pictures itself (the OpenGL one): pictures are then
  // ready to paint as they arrive and the converter thread never runs. Set before the
  // first picture.
  void setConvertsPictures(bool converts);
  // True for a painter that converts a picture shown at its own size itself, straight into
  // the window's backing store (the software one): such a picture is ready to paint as it
  // arrives, with no copy and no hand-off to the converter thread; a picture that has to be
  // scaled still goes to the converter. The shown picture is converted there, once, should
  // the target size change before the next one comes.
  void setPaintsUnscaledPictures(bool paints);

  // The size, in device pixels, pictures are converted to; empty means each picture's own
  // size. Set by the widget from its size and scale mode; monitor renderers read it to
  // crop and scale in one pass.
  void setTargetSize(const QSize& size);
  QSize targetSize() const;

  // Called on the enqueueing thread, while the surface is locked, when a new frame waits;
  // it must only schedule work (the widget posts a repaint). Replacing or clearing the
  // listener waits for a call in progress, so its owner may die right after clearing it.
  // Returns the token that clears this listener and no other: two widgets may show one
  // surface in turn, and the one going away must not silence the one that took over.
  uint64_t setFrameListener(std::function<void()> listener);
  // Clears the listener set with `token`; a listener set since then stays.
  void clearFrameListener(uint64_t token);

  // For the widget's paint (GUI thread): the frame to paint, the new one if one is ready.
  // Nothing is converted here: when the target size changed since the frame was
  // converted, the converter converts it again once and the listener asks for another
  // paint; meanwhile the frame is painted at the size it has. A picture that cannot be
  // converted is skipped: the frame shown before stays. A frame with a sequence and a
  // null image and picture is the shown one while its image takes the next conversion:
  // paint nothing. The image handed out is read by the paint until notePainted(), which
  // must follow every call that returns an image; let go of the image before calling it.
  Frame frameForPaint();
  // Records that `frame` was painted; true when this was its first paint. Its image may
  // be converted into from now on.
  bool notePainted(const Frame& frame);

  // The window tag of this surface's lines in the frame trace (0: none).
  void setTraceTag(int tag) { traceTag_ = tag; }
  int traceTag() const { return traceTag_; }

  // Observations for tests and benchmarks.
  uint64_t picturesEnqueued() const;  // pictures handed to enqueue(), shown or not
  uint64_t conversions() const;       // pictures converted: one per shown picture and size
  uint64_t framesPainted() const;     // distinct frames painted
  uint64_t paints() const;            // paints of any frame, repeated ones included
  bool holdsAPicture() const;         // an enqueue() waits under setHoldsFirstFrames()
  Clock::time_point lastPaintTime() const;
  // The image of the frame painted last, while it is still intact (null once it takes the
  // next conversion); a frame the painter converted itself is converted here to show it.
  QImage lastPaintedImage() const;

  // Blocks until the converter has nothing left to do (tests, benchmarks).
  void waitForConverter();

 private:
  struct Slot {
    Frame frame;         // image null until the picture is first painted
    PicturePtr picture;  // kept to convert at paint, and again at a new target size
    QRect crop;          // the part of `picture` shown (null: all of it)
  };
  void publish(Slot slot);
  // Waits, for a picture, while setHoldsFirstFrames() asks it to. Call with `lock` held.
  void holdForPaint(std::unique_lock<std::mutex>& lock);
  // Whether the frame waiting for its paint is in the image conversions write into.
  // Call with mutex_ held.
  bool pendingHoldsBuffer() const;
  void convertLoop(std::stop_token stop);
  // True when the converter has work: a pending picture not converted yet, or the shown
  // picture at another size than the target. Call with mutex_ held.
  bool hasConversionWork() const;
  // Whether `slot`'s picture is shown at its own size. Call with mutex_ held.
  bool unscaled(const Slot& slot) const;
  // Wakes the converter thread, starting it first if it has not run yet. Call with mutex_
  // held.
  void wakeConverter();

  mutable std::mutex mutex_;
  Slot pending_;  // ready to paint
  bool hasPending_ = false;
  Slot incoming_;  // waiting for the converter
  bool hasIncoming_ = false;
  // Counts flush() calls: a conversion started before one is not shown.
  uint64_t flushes_ = 0;
  Slot shown_;
  QSize target_;
  bool convertsPictures_ = true;
  bool paintsUnscaled_ = false;
  uint64_t nextSequence_ = 0;
  std::function<void()> listener_;
  uint64_t listenerToken_ = 0;  // the current listener's; counts every setting
  uint64_t picturesEnqueued_ = 0;
  uint64_t conversions_ = 0;
  uint64_t framesPainted_ = 0;
  uint64_t paints_ = 0;
  uint64_t lastPaintedSequence_ = 0;
  std::atomic<int> traceTag_{0};
  Clock::time_point lastPaintTime_;
  // setHoldsFirstFrames(): whether it is set, and when the hold ends, counted from the
  // first picture that came while it was set (unset: none has come yet).
  bool holdsFirstFrames_ = false;
  std::optional<std::chrono::milliseconds> holdEnd_;  // on dispatch::Clock::shared()
  bool holdOver_ = false;                             // holdEnd_ has passed
  bool holding_ = false;                              // a picture waits in holdForPaint()
  bool holdsReleased_ = false;                        // releaseHolds() until restoreHolds()
  // When the latest catch-up hold ended (unset: none has been).
  std::optional<std::chrono::milliseconds> lastCatchUpEnd_;
  // Wakes a held picture: a frame was taken by a paint or dropped.
  std::condition_variable heldWake_;
  // Set while a paint reads the image frameForPaint() handed out.
  bool painting_ = false;
  // The shown frame's image was taken by a conversion that was then dropped (flushed or
  // failed): it is converted again.
  bool shownLost_ = false;

  // The converter thread, started with the first picture; it sleeps on wake_ while idle.
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  bool converting_ = false;
  bool convertingIncoming_ = false;  // the conversion under way is of an incoming picture
  uint64_t convertingFlushes_ = 0;   // flushes_ when it began
  // A reconversion of the shown picture that failed, so it is not tried again and again.
  uint64_t failedSequence_ = 0;
  QSize failedSize_;
  // On this surface's one converting thread: measured on a busy machine, bands of one
  // picture on four threads cost more CPU time per frame (1080p 7.4 against 6.1 ms, 4K 24.6
  // against 22.4 ms for the whole program) and were no sooner on screen, since the frame
  // waits for the band whose thread runs last.
  FrameConverter converter_;
  // The one RGB image conversions write into; a frame waiting for its paint or on screen
  // shares it. Empty while the converter writes into it.
  QImage buffer_;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace platform::media
