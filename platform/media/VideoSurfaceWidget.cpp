#include "platform/media/VideoSurfaceWidget.h"

#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
  }
  surface_->setFrameListener([this] {
    if (repaintPosted_.exchange(true)) {
      return;
    }
    // Posted with this widget as context: dropped if the widget is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
          repaintPosted_ = false;
          (glView_ ? glView_ : this)->update();
        },
        Qt::QueuedConnection);
  });
  updateTargetSize();
}

VideoSurfaceWidget::~VideoSurfaceWidget() {
  surface_->setFrameListener(nullptr);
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

void VideoSurfaceWidget::updateTargetSize() {
  if (mode_ == ScaleMode::Original) {
    surface_->setTargetSize({});
    return;
  }
  const qreal ratio = devicePixelRatioF();
  surface_->setTargetSize(QSize(static_cast<int>(std::lround(width() * ratio)),
                                static_cast<int>(std::lround(height() * ratio))));
}

void VideoSurfaceWidget::paintEvent(QPaintEvent*) {
  if (glView_) {
    return;  // covered by the OpenGL painter
  }
  const auto paintStart = std::chrono::steady_clock::now();
  VideoSurface::Frame frame = surface_->frameForPaint();
  if (frame.image.isNull()) {
    if (frame.sequence == 0) {
      QPainter(this).fillRect(rect(), Qt::black);
    }
    // Otherwise the shown frame's image is taking the next picture: the backing store
    // still holds the frame, and the next one is painted as soon as it is converted.
    return;
  }
  {
    QPainter painter(this);
    if (mode_ == ScaleMode::Fit) {
      // Normally the frame was converted at this size; a frame that came already converted
      // at another size (a monitor's part) is scaled here.
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(rect()), frame.image);
    } else {
      const QRect picture(QPoint(0, 0), frame.image.size());
      painter.drawImage(picture, frame.image);
      const QRegion rest = QRegion(rect()).subtracted(picture);
      for (const QRect& part : rest) {
        painter.fillRect(part, Qt::black);
      }
    }
  }
  // Let go of the image first: the converter writes the next picture into it.
  frame.image = QImage();
  if (surface_->notePainted(frame) && frame_trace::enabled() && frame.traceSequence != 0) {
    // The backing store is flushed to the window system after every paint of this update
    // has returned; a call posted now runs once that is done.
    QMetaObject::invokeMethod(
        this,
        [sequence = frame.traceSequence, paintStart, tag = surface_->traceTag()] {
          frame_trace::shown(sequence,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - paintStart)
                                 .count(),
                             tag);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace platform::media
