#pragma once
// The widget that paints a VideoSurface on the GUI thread.
//
// Fit: the frame fills the widget (the window-sizing code chooses the widget's shape).
// Original: the frame at one host pixel per point from the top-left corner, for a widget
// inside a scroll area; the rest is black.
//
// Two painters: the software one converts a picture shown at its own size straight into
// the window's backing store (no RGB copy of the frame: the conversion, in bands on the GUI
// thread and helpers, is the only pass over its pixels before the window system takes them) and
// draws the frames the surface converted (scaled ones) with QPainter; the OpenGL one (a VideoGLView
// child filling the widget) converts the pictures' planes in a shader.
// HALVANE_VIDEO_PAINTER=gl|software picks one; the OpenGL painter is used only where an OpenGL
// context can be made. The choice is made once per process and logged.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/media/BandedConversion.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/VideoSurface.h"

class QBackingStore;
class QPainter;
class QTimer;
class QRegion;

namespace platform::media {

class VideoSurfaceWidget : public QWidget {
 public:
  enum class ScaleMode { Fit, Original };
  enum class Painter { Software, OpenGL };

  // The painter this process uses (chosen at the first call).
  static Painter painter();

  // Paints of a picture that went straight into the backing store, and those that took
  // the longer way (a partial repaint, a grab, a device the conversion cannot write to).
  uint64_t directPaints() const { return directPaints_; }
  uint64_t indirectPaints() const { return indirectPaints_; }

  // Whether another widget of the window is shown over part of `widget` (a sibling stacked
  // above it, or above one of its ancestors, or a child of its own).
  static bool coveredByOthers(const QWidget& widget);

  // Times the window's backing store was made ready before a paint (on X11 only).
  int storePreparations() const { return storePreparations_; }
  // Whether a check that the X server is done with the store is due (tests).
  bool storeSyncPending() const;

  // Reads and writes back one byte of each page of [data, data + size) (nothing else, and
  // no value changes), in up to `threads` bands of at least kMinTouchBand bytes at once;
  // this thread takes the first. `start` starts a thread (std::thread's constructor when
  // empty); where it throws, this thread touches the bands left. Returns how many threads
  // took a band.
  static constexpr size_t kMinTouchBand = size_t{2} << 20;
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  static int touchEachPage(uchar* data, size_t size, int threads, const ThreadStarter& start = {});

  explicit VideoSurfaceWidget(std::shared_ptr<VideoSurface> surface, QWidget* parent = nullptr);
  ~VideoSurfaceWidget() override;

  void setScaleMode(ScaleMode mode);
  ScaleMode scaleMode() const { return mode_; }
  const std::shared_ptr<VideoSurface>& surface() const { return surface_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The frame listener's call on the GUI thread: paints the new frame at once.
  void paintNewFrame();
  // On X11, where the widget shows a whole picture at its own size with nothing over it:
  // the new frame converted straight into the window's backing store and flushed to the X
  // server outside Qt's repaint, whose own bookkeeping took about 0.1 ms of the GUI
  // thread's time per frame at 1080p60 before the conversion and 0.05 ms after it. While
  // the decoder is busy, a picture converted in one pass goes in bands of rows, each
  // flushed as soon as it is written, so that the server reads one band while the next is
  // converted rather than the whole frame after it: measured at 1080p sent as fast as it
  // decodes, in two sets of four paired runs, frames replaced unpainted fell from 7-56 of
  // 600 to 0-34, and 6% and 9% more frames a second were painted. At the stream's rate the
  // frame is flushed once, whole: flushed in bands it reached the server later, its
  // conversion sharing the memory with the server's copy. Returns false, having painted
  // nothing, where it does not apply; the repaint then paints the frame.
  bool handOver();
  static constexpr int kHandOverBands = 8;
  // Where the backing store is memory shared with the X server, the store asks the server,
  // before a paint writes over pixels it was sent, whether it is done reading them: a round
  // trip (about 0.3 ms on a virtual machine) that would come at the start of every frame's
  // paint, on the frame's way to the screen. Asked a little after each paint instead, when
  // the server is long done with it, it is out of the way of the next frame.
  static constexpr std::chrono::milliseconds kStoreSyncDelay{6};
  void syncStoreSoon();
  void updateTargetSize();
  // Makes the window's backing store at the window's size now, with its memory in place,
  // so that the first paint, which the first frames wait for, writes into ready pages.
  void prepareBackingStore();
  // The store, size and scale prepareBackingStore() last made ready (never dereferenced).
  const QBackingStore* preparedStore_ = nullptr;
  QSize preparedSize_;
  qreal preparedRatio_ = 0;
  int storePreparations_ = 0;
  // The widget's size in device pixels.
  QSize deviceSize() const;
  // Paints `frame`'s picture: converted straight into the backing store when the painter
  // writes into one at the picture's own size and the paint covers all of it, otherwise
  // through an image of its own. Returns whether it went straight in.
  bool paintPicture(QPainter& painter, const VideoSurface::Frame& frame, const QRegion& region);
  void drawImage(QPainter& painter, const QImage& image);

  std::shared_ptr<VideoSurface> surface_;
  // Clears this widget's frame listener, and no other's.
  uint64_t listenerToken_ = 0;
  // The OpenGL painter, when chosen; it covers the whole widget.
  QWidget* glView_ = nullptr;
  ScaleMode mode_ = ScaleMode::Fit;
  // Set while a repaint request is posted, so a fast stream posts one, not one per frame.
  std::atomic<bool> repaintPosted_{false};
  // The software painter's own conversions (GUI thread).
  FrameConverter converter_;
  // Pictures shown at their own size are converted in bands on this many helper threads
  // besides the GUI thread: half the machine's cores less one, at most three, so that the
  // decoder keeps the other half.
  static int bandHelpers();
  BandedConversion banded_{bandHelpers()};
  // While the decoder is the bottleneck (the link hands over frames as fast as they decode,
  // and the next picture is being decoded as this one is converted), the conversion takes
  // no helper and leaves the decoder its cores: measured at 4K on eight cores as fast as
  // frames come, the GUI thread alone painted 3.6% more frames a second than with one helper
  // (eight paired runs; one helper had beaten three before), for less CPU time; at the
  // stream's own rate the decoder waits between frames and the helpers shorten each frame's
  // way to the screen. A picture below this size is then handed to the X server in bands,
  // each flushed as it is written.
  static constexpr int kMinPixelsFlushedWhole = 2560 * 1440;
  // banded_.convertInto() with this widget's converter; where a helper thread cannot be
  // started, the picture is converted on this thread alone (the callers are event handlers).
  bool convertInBands(const Picture& picture,
                      const QRect& crop,
                      uchar* bits,
                      qsizetype bytesPerLine,
                      int helpers);
  // The helpers a conversion of a picture of `pixels` may take (negative: all of them).
  int conversionHelpers(int pixels, bool decoderBusy);
  // Says once that a picture was converted in bands.
  void noteBandedConversion();
  // Counts a picture written straight into the backing store, and says so the first time.
  void noteDirectPaint();
  // The picture converted for a paint that could not write into the backing store; let go
  // at the next paint that can.
  QImage scratch_;
  uint64_t directPaints_ = 0;
  uint64_t indirectPaints_ = 0;
  // Whether prepareBackingStore() has said once that it put the store's memory in place.
  bool storeReadyLogged_ = false;
  // Whether it has said once that it touched the store's pages on several threads.
  bool storeTouchedLogged_ = false;
  // Whether the first conversion in bands has been said, and the first beside a busy decoder.
  bool bandsLogged_ = false;
  bool busyDecoderLogged_ = false;
  bool handOverLogged_ = false;
  bool handOverWholeLogged_ = false;
  QTimer* storeSync_ = nullptr;  // syncStoreSoon()'s, made at the first paint
  // For the frame trace: set while paintNewFrame() paints, and the frame that paint showed.
  bool paintingNewFrame_ = false;
  struct ShownTrace {
    uint64_t sequence = 0;
    std::chrono::steady_clock::time_point paintStart;
    int tag = 0;
  };
  std::optional<ShownTrace> shownTrace_;
};

}  // namespace platform::media
