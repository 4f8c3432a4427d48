#include "platform/media/VideoSurfaceWidget.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/media/DecoderLoad.h"
#include "platform/media/FrameTrace.h"
#include "platform/media/VideoGLView.h"

namespace platform::media {
namespace {

// Where no context can be made (no OpenGL driver, a platform without OpenGL) the software
// painter is the only one.
bool canMakeOpenGLContext() {
  QOpenGLContext context;
  if (!context.create()) {
    return false;
  }
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  const bool current = surface.isValid() && context.makeCurrent(&surface);
  if (current) {
    context.doneCurrent();
  }
  return current;
}

VideoSurfaceWidget::Painter choosePainter() {
  const char* wanted = std::getenv("HALVANE_VIDEO_PAINTER");
  const bool gl = wanted && std::strcmp(wanted, "gl") == 0;
  if (gl && canMakeOpenGLContext()) {
    qInfo("video painter: gl");
    return VideoSurfaceWidget::Painter::OpenGL;
  }
  qInfo("video painter: software%s", gl ? " (no OpenGL context could be made)" : "");
  return VideoSurfaceWidget::Painter::Software;
}

// On X11 the window's backing store is memory shared with the X server, which reads it when
// a part of it is flushed.
bool storeSharedWithServer() {
  static const bool shared = QGuiApplication::platformName() == QLatin1String("xcb");
  return shared;
}

// The frame trace's "show" line of a frame whose paint began at `paintStart`, written once
// that paint is flushed to the window system.
void traceShown(uint64_t sequence, std::chrono::steady_clock::time_point paintStart, int tag) {
  frame_trace::shown(sequence,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - paintStart)
                         .count(),
                     tag);
}

}  // namespace

int VideoSurfaceWidget::touchEachPage(uchar* data,
                                      size_t size,
                                      int threads,
                                      const ThreadStarter& start) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto touch = [data, page](size_t from, size_t to) {
    // Offsets: `from`, then every page boundary after it, up to `to`.
    for (size_t at = from; at < to;) {
      volatile uchar* const byte = data + at;
      *byte = *byte;
      const uintptr_t address = reinterpret_cast<uintptr_t>(data) + at;
      at += page - address % page;
    }
  };
  const auto bands =
      std::clamp<size_t>(size / kMinTouchBand, 1, static_cast<size_t>(std::max(threads, 1)));
  const auto from = [size, bands](size_t band) { return size * band / bands; };
  std::vector<std::thread> others;
  // A system out of threads (or memory for one) leaves the bands no thread took to this
  // one: the caller is an event handler, which must not end the program for it.
  try {
    others.reserve(bands - 1);
    for (size_t band = 1; band < bands; ++band) {
      auto job = [touch, begin = from(band), end = from(band + 1)] { touch(begin, end); };
      others.push_back(start ? start(job) : std::thread(job));
    }
  } catch (const std::exception&) {
  }
  const size_t taken = others.size() + 1;
  touch(0, from(1));
  for (size_t band = taken; band < bands; ++band) {
    touch(from(band), from(band + 1));
  }
  for (std::thread& other : others) {
    other.join();
  }
  return static_cast<int>(taken);
}

int VideoSurfaceWidget::bandHelpers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2 - 1, 0, 3);
}

VideoSurfaceWidget::Painter VideoSurfaceWidget::painter() {
  static const Painter chosen = choosePainter();
  return chosen;
}

VideoSurfaceWidget::VideoSurfaceWidget(std::shared_ptr<VideoSurface> surface, QWidget* parent)
    : QWidget(parent), surface_(std::move(surface)) {
  // Every pixel is painted, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (painter() == Painter::OpenGL) {
    surface_->setConvertsPictures(false);
    glView_ = new VideoGLView(surface_, this);
    glView_->setGeometry(rect());
  } else {
    surface_->setPaintsUnscaledPictures(true);
  }
  listenerToken_ = surface_->setFrameListener([this] {
    if (repaintPosted_.exchange(true)) {
      return;
    }
    // Posted with this widget as context: dropped if the widget is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { paintNewFrame(); }, Qt::QueuedConnection);
  });
  updateTargetSize();
}

VideoSurfaceWidget::~VideoSurfaceWidget() {
  surface_->setHoldsFirstFrames(false);
  surface_->clearFrameListener(listenerToken_);
}

void VideoSurfaceWidget::paintNewFrame() {
  repaintPosted_ = false;
  if (glView_) {
    glView_->update();
    return;
  }
  // Another paint (an expose, a resize) may have taken the frame since this call was
  // posted: it is on screen, and converting it again would only cost the GUI thread.
  if (!surface_->hasPendingFrame()) {
    return;
  }
  // Painted and flushed to the window system now rather than at a later pass of the event
  // loop: the frame's way to the screen is not lengthened by whatever else that pass does.
  shownTrace_.reset();
  if (handOver()) {
    return;
  }
  paintingNewFrame_ = true;
  repaint();
  paintingNewFrame_ = false;
  if (shownTrace_) {
    traceShown(shownTrace_->sequence, shownTrace_->paintStart, shownTrace_->tag);
    shownTrace_.reset();
  }
}

bool VideoSurfaceWidget::coveredByOthers(const QWidget& widget) {
  const QWidget* const top = widget.window();
  const QRect place(widget.mapTo(top, QPoint(0, 0)), widget.size());
  const auto covers = [&](const QWidget* other) {
    return other->isVisible() && !other->isWindow() &&
           QRect(other->mapTo(top, QPoint(0, 0)), other->size()).intersects(place);
  };
  for (const QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (covers(child)) {
      return true;
    }
  }
  // Up to the window: whatever is stacked above the widget or one of its ancestors.
  for (const QWidget* w = &widget; w != top && w->parentWidget(); w = w->parentWidget()) {
    bool above = false;
    for (const QObject* sibling : w->parentWidget()->children()) {
      if (sibling == w) {
        above = true;
      } else if (above && sibling->isWidgetType() && covers(static_cast<const QWidget*>(sibling))) {
        return true;
      }
    }
  }
  return false;
}

bool VideoSurfaceWidget::handOver() {
  QWidget* const top = window();
  QBackingStore* const store = top->backingStore();
  QWindow* const handle = top->windowHandle();
  // A window not exposed yet is painted by its expose: a frame handed over before would
  // count as shown, unseen.
  if (!storeSharedWithServer() || !isVisible() || mode_ != ScaleMode::Fit || !store || !handle ||
      !handle->isExposed() || devicePixelRatioF() != 1.0 || coveredByOthers(*this)) {
    return false;
  }
  const QRect place(mapTo(top, QPoint(0, 0)), size());
  if (!QRect(QPoint(0, 0), store->size()).contains(place)) {
    return false;
  }
  // Taken now: should it not suit, the repaint that follows paints it as the shown frame.
  const auto paintStart = std::chrono::steady_clock::now();
  VideoSurface::Frame frame = surface_->frameForPaint();
  if (!frame.picture || !frame.crop.isNull() ||
      QSize(frame.picture->width(), frame.picture->height()) != place.size() ||
      !FrameConverter::writesOnlyInside(place.size())) {
    return false;
  }
  const int pixels = place.width() * place.height();
  const bool busy = DecoderLoad::process().isBusy();
  // Here the store waits, if it must, for the server to be done reading the frame before.
  store->beginPaint(QRegion(place));
  QPaintDevice* const device = store->paintDevice();
  auto* const image =
      device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  if (!image || image->isNull() || !image->rect().contains(place) ||
      (image->format() != QImage::Format_RGB32 &&
       image->format() != QImage::Format_ARGB32_Premultiplied)) {
    store->endPaint();
    return false;
  }
  const qsizetype bytesPerLine = image->bytesPerLine();
  // Not bits(): that would detach the image from the memory the server reads.
  uchar* const bits = const_cast<uchar*>(image->constBits()) +
                      static_cast<qsizetype>(place.y()) * bytesPerLine +
                      static_cast<qsizetype>(place.x()) * 4;
  // Beside a busy decoder a picture below 1440p goes to the server in bands as they are written.
  const bool inBands = busy && pixels < kMinPixelsFlushedWhole;
  bool converted = true;
  if (inBands) {
    const int bandHeight = BandedConversion::evenBandHeight(place.height(), kHandOverBands);
    for (int top0 = 0; top0 < place.height() && converted; top0 += bandHeight) {
      const QRect rows(0, top0, place.width(), std::min(bandHeight, place.height() - top0));
      converted =
          converter_.convertInto(*frame.picture, rows, rows.size(),
                                 bits + static_cast<qsizetype>(top0) * bytesPerLine, bytesPerLine);
      if (converted) {
        store->flush(QRegion(rows.translated(place.topLeft())), handle, QPoint());
      }
    }
    store->endPaint();
  } else {
    converted =
        convertInBands(*frame.picture, {}, bits, bytesPerLine, conversionHelpers(pixels, busy));
    // Ended before the flush: ending a paint after one waits for the server to read it.
    store->endPaint();
    if (converted) {
      store->flush(QRegion(place), handle, QPoint());
      noteBandedConversion();
    }
  }
  if (!converted) {
    return false;  // the repaint paints it the usual way
  }
  syncStoreSoon();
  noteDirectPaint();
  if (inBands && !handOverLogged_) {
    handOverLogged_ = true;
    qInfo("video: while the decoder is busy, frames go to the X server in %d bands",
          kHandOverBands);
  }
  if (!inBands && !handOverWholeLogged_) {
    handOverWholeLogged_ = true;
    qInfo(
        "video: new frames go to the X server as soon as they are converted, outside the "
        "window's repaint");
  }
  if (surface_->notePainted(frame) && frame_trace::enabled() && frame.traceSequence != 0) {
    traceShown(frame.traceSequence, paintStart, surface_->traceTag());
  }
  return true;
}

void VideoSurfaceWidget::syncStoreSoon() {
  // A store with an alpha channel (a translucent window) clears each region a paint is
  // begun on: the pixel announced would be left transparent.
  const QWindow* const handle = window()->windowHandle();
  if (!storeSharedWithServer() || !handle || handle->format().hasAlpha()) {
    return;
  }
  if (!storeSync_) {
    storeSync_ = new QTimer(this);
    storeSync_->setSingleShot(true);
    storeSync_->setInterval(kStoreSyncDelay);
    connect(storeSync_, &QTimer::timeout, this, [this] {
      QWidget* const top = window();
      QBackingStore* const store = top->backingStore();
      if (!store || !isVisible()) {
        return;
      }
      // A paint announced on one pixel of this widget, with nothing painted: the store
      // makes sure the server has read what it was last sent there, and the next paint of
      // the widget finds nothing left to wait for.
      store->beginPaint(QRegion(QRect(mapTo(top, QPoint(0, 0)), QSize(1, 1))));
      store->endPaint();
    });
  }
  storeSync_->start();
}

bool VideoSurfaceWidget::storeSyncPending() const {
  return storeSync_ && storeSync_->isActive();
}

void VideoSurfaceWidget::setScaleMode(ScaleMode mode) {
  mode_ = mode;
  if (glView_) {
    static_cast<VideoGLView*>(glView_)->setOriginalSize(mode == ScaleMode::Original);
  }
  updateTargetSize();
  update();
}

void VideoSurfaceWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (glView_) {
    glView_->setGeometry(rect());
  }
  updateTargetSize();
}

void VideoSurfaceWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!glView_) {
    prepareBackingStore();
  }
  // Paints come from now on: the first frames wait for them rather than replace one another
  // unseen while the window is made and mapped.
  surface_->setHoldsFirstFrames(true);
}

void VideoSurfaceWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // No paint is coming: a held picture goes now.
  surface_->setHoldsFirstFrames(false);
}

void VideoSurfaceWidget::prepareBackingStore() {
  // A backing store the window system has just made has no memory behind it yet: the
  // window's first paint would take a page fault for every 4 KiB it writes, and it writes
  // all of them (about 20 microseconds each on a virtual machine: 40 ms at 1080p, 170 ms
  // at 4K, while the first frames wait and are replaced unseen). Made now, before the
  // window is painted, and its pages put in place in one call, it is ready for that paint.
  //
  // Only on X11: there the store is memory shared with the server, made as soon as the
  // store is resized. Elsewhere a store may make its buffer only as a paint begins
  // (Wayland's does), and a begun paint may wait for the compositor: there nothing is done,
  // and the first paint faults the pages in as before.
  if (!storeSharedWithServer()) {
    return;
  }
  QWidget* const top = window();
  QBackingStore* const store = top->backingStore();
  if (!store) {
    return;
  }
  if (store->size() != top->size()) {
    store->resize(top->size());
  }
  // Once per store and size: a restore from minimised, or a move in or out of the scroll
  // area, shows the widget again over memory already in place.
  const qreal ratio = top->devicePixelRatioF();
  if (store == preparedStore_ && store->size() == preparedSize_ && ratio == preparedRatio_) {
    return;
  }
  // The store's image is defined only while a paint is under way; an empty one writes
  // nothing, and waits for nothing.
  store->beginPaint(QRegion());
  QPaintDevice* const device = store->paintDevice();
  auto* const image =
      device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  if (!image || image->isNull()) {
    store->endPaint();
    return;
  }
  // Not bits(): that would detach the image from the store's memory.
  auto* const data = const_cast<uchar*>(image->constBits());
  const auto size = static_cast<size_t>(image->sizeInBytes());
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = first & ~(page - 1);
  const uintptr_t length = first + size - begin;
  // Where the kernel cannot do it (before Linux 5.14), the paint faults them in as before.
  if (madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE) == 0 &&
      !storeReadyLogged_) {
    storeReadyLogged_ = true;
    qInfo("video: the window's backing store is in memory before its first paint");
  }
#endif
  // Where a virtual machine's host maps a page into the process only at the process's own
  // first touch, the paint still stopped at every page (measured: 34 MB put in place in
  // 10 ms, then written one byte a page in 48 ms more). The pages are touched now, on as
  // many threads as the banded conversion uses: 30 ms on four threads at 4K, while the
  // first frame is on its way. Where the pages are in place at once, this is a read and a
  // write a page.
  const int threads = touchEachPage(data, size, bandHelpers() + 1);
  store->endPaint();
  preparedStore_ = store;
  preparedSize_ = store->size();
  preparedRatio_ = ratio;
  ++storePreparations_;
  if (threads > 1 && !storeTouchedLogged_) {
    storeTouchedLogged_ = true;
    qInfo("video: the window's backing store was touched on %d threads before its first paint",
          threads);
  }
}

void VideoSurfaceWidget::updateTargetSize() {
  if (mode_ == ScaleMode::Original) {
    surface_->setTargetSize({});
    return;
  }
  surface_->setTargetSize(deviceSize());
}

QSize VideoSurfaceWidget::deviceSize() const {
  const qreal ratio = devicePixelRatioF();
  return QSize(static_cast<int>(std::lround(width() * ratio)),
               static_cast<int>(std::lround(height() * ratio)));
}

void VideoSurfaceWidget::noteDirectPaint() {
  if (++directPaints_ == 1) {
    qInfo("video: pictures at the window's size go straight into its backing store");
  }
}

void VideoSurfaceWidget::noteBandedConversion() {
  if (!bandsLogged_ && banded_.bandedConversions() > 0) {
    bandsLogged_ = true;
    qInfo("video: large pictures are converted in bands on %d threads", banded_.helpers() + 1);
  }
}

bool VideoSurfaceWidget::convertInBands(const Picture& picture,
                                        const QRect& crop,
                                        uchar* bits,
                                        qsizetype bytesPerLine,
                                        int helpers) {
  try {
    return banded_.convertInto(converter_, picture, crop, bits, bytesPerLine, helpers);
  } catch (const std::exception&) {
    // The helpers are started at the first conversion in bands; a system that gives no
    // thread then leaves the picture to this one.
  }
  const QRect whole(0, 0, picture.width(), picture.height());
  const QRect source = crop.isNull() ? whole : crop.intersected(whole);
  return !source.isEmpty() &&
         converter_.convertInto(picture, source, source.size(), bits, bytesPerLine);
}

int VideoSurfaceWidget::conversionHelpers(int pixels, bool decoderBusy) {
  if (!decoderBusy) {
    return -1;  // all of them
  }
  if (pixels >= BandedConversion::kMinPixelsToSplit && banded_.helpers() > 0 &&
      !busyDecoderLogged_) {
    busyDecoderLogged_ = true;
    qInfo("video: while the decoder is busy, large pictures are converted on the GUI thread alone");
  }
  return 0;
}

void VideoSurfaceWidget::drawImage(QPainter& painter, const QImage& image) {
  if (mode_ == ScaleMode::Fit) {
    // Normally the frame was converted at this size; a frame that came already converted
    // at another size (a monitor's part) is scaled here.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image);
    return;
  }
  const QRect picture(QPoint(0, 0), image.size());
  painter.drawImage(picture, image);
  const QRegion rest = QRegion(rect()).subtracted(picture);
  for (const QRect& part : rest) {
    painter.fillRect(part, Qt::black);
  }
}

bool VideoSurfaceWidget::paintPicture(QPainter& painter,
                                      const VideoSurface::Frame& frame,
                                      const QRegion& region) {
  const Picture& picture = *frame.picture;
  const QSize natural =
      frame.crop.isNull() ? QSize(picture.width(), picture.height()) : frame.crop.size();
  // The backing store's image, written where this widget lies in it: only where the
  // widget covers whole device pixels with no turn or shear (a translation, and a scale on
  // a high-density screen), at the picture's own size, and when this paint covers the
  // whole widget (the pixels outside a partial paint belong to others).
  QPaintEngine* const engine = painter.paintEngine();
  QPaintDevice* const device = engine ? engine->paintDevice() : nullptr;
  const QTransform transform = painter.deviceTransform();
  const QRectF mapped = transform.mapRect(QRectF(rect()));
  const QRect place = mapped.toAlignedRect();
  auto* const image =
      device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  const bool direct =
      image && mode_ == ScaleMode::Fit && transform.type() <= QTransform::TxScale &&
      transform.m11() > 0 && transform.m22() > 0 && QRectF(place) == mapped &&
      place.size() == natural &&
      (image->format() == QImage::Format_RGB32 ||
       image->format() == QImage::Format_ARGB32_Premultiplied) &&
      image->isDetached() && image->rect().contains(place) &&
      FrameConverter::writesOnlyInside(natural) && QRegion(rect()).subtracted(region).isEmpty() &&
      (engine->systemClip().isEmpty() || QRegion(place).subtracted(engine->systemClip()).isEmpty());
  const QPoint offset = place.topLeft();
  if (direct) {
    // Nothing else is drawn by this paint, so the painter holds nothing back that would
    // land over the pixels written here.
    const qsizetype bytesPerLine = image->bytesPerLine();
    uchar* const bits = image->bits() + static_cast<qsizetype>(offset.y()) * bytesPerLine +
                        static_cast<qsizetype>(offset.x()) * 4;
    if (convertInBands(picture, frame.crop, bits, bytesPerLine,
                       conversionHelpers(natural.width() * natural.height(),
                                         DecoderLoad::process().isBusy()))) {
      scratch_ = QImage();
      noteDirectPaint();
      noteBandedConversion();
      return true;
    }
  }
  ++indirectPaints_;
  const QSize wanted = mode_ == ScaleMode::Fit ? deviceSize() : natural;
  if (!converter_.convert(picture, frame.crop, wanted, scratch_)) {
    scratch_ = QImage();
    painter.fillRect(rect(), Qt::black);
    return false;
  }
  drawImage(painter, scratch_);
  return false;
}

void VideoSurfaceWidget::paintEvent(QPaintEvent* event) {
  if (glView_) {
    return;  // covered by the OpenGL painter
  }
  const auto paintStart = std::chrono::steady_clock::now();
  VideoSurface::Frame frame = surface_->frameForPaint();
  if (frame.image.isNull() && !frame.picture) {
    if (frame.sequence == 0) {
      QPainter(this).fillRect(rect(), Qt::black);
    }
    // Otherwise the shown frame's image is taking the next picture: the backing store
    // still holds the frame, and the next one is painted as soon as it is converted.
    return;
  }
  {
    QPainter painter(this);
    if (frame.picture) {
      paintPicture(painter, frame, event->region());
    } else {
      drawImage(painter, frame.image);
    }
  }
  syncStoreSoon();
  // Let go of the image first: the converter writes the next picture into it.
  frame.image = QImage();
  if (!surface_->notePainted(frame) || !frame_trace::enabled() || frame.traceSequence == 0) {
    return;
  }
  // The backing store is flushed to the window system after every paint of this update has
  // returned: for a paint of paintNewFrame() that is when its repaint() returns, otherwise a
  // call posted now runs once that is done.
  if (paintingNewFrame_) {
    shownTrace_ = ShownTrace{frame.traceSequence, paintStart, surface_->traceTag()};
  } else {
    QMetaObject::invokeMethod(
        this,
        [sequence = frame.traceSequence, paintStart, tag = surface_->traceTag()] {
          traceShown(sequence, paintStart, tag);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace platform::media
