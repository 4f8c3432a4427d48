/*
 * Paints the newest frame of a VideoSurface, planes through a shader and RGB images through
 * QPainter. Each paint takes a frame with frameForPaint() and hands it back with notePainted();
 * between the two the surface keeps its converter from writing into the image. upload() leaves the
 * rectangle it stored in textureSize_, shownOrigin_ and shownSize_, from which drawPlanes() works,
 * so a repaint of the same frame needs no new upload. After the swap, noteShown() reports a traced
 * frame once.
 */
#include "platform/media/VideoGLView.h"

#include <QPainter>
#include <cmath>

#include "platform/media/FrameTrace.h"

namespace platform::media {
namespace {

// The vertical axis is turned over because the planes are uploaded top row first: the top edge, y
// = 1, gives 0.5 - 0.5 = 0, the first row.
constexpr const char* kVertexShader = R"(
attribute vec2 position;
varying vec2 uv;
void main() {
  uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// BT.601, limited range: the same matrix libswscale uses on the software path. The planes
// hold the even-aligned rectangle around the part shown, so that each chroma texel covers
// the two by two pixels it covers in the picture; `uv` runs over the part shown, which
// starts `shownOrigin` luma texels into the planes.
constexpr const char* kFragmentShader = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform vec2 shownOrigin;
uniform vec2 shownSize;
uniform vec2 lumaSize;
uniform vec2 chromaSize;
varying vec2 uv;
void main() {
  vec2 pixel = shownOrigin + uv * shownSize;
  vec2 lumaAt = pixel / lumaSize;
  vec2 chromaAt = pixel / (2.0 * chromaSize);
  float y = 1.164383 * (texture2D(planeY, lumaAt).r - 0.062745);
  float u = texture2D(planeU, chromaAt).r - 0.501961;
  float v = texture2D(planeV, chromaAt).r - 0.501961;
  gl_FragColor = vec4(y + 1.596027 * v, y - 0.391762 * u - 0.812968 * v, y + 2.017232 * u, 1.0);
}
)";

// Corners in triangle strip order: bottom left, bottom right, top left, top right.
constexpr GLfloat kQuad[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};

}  // namespace

VideoGLView::VideoGLView(std::shared_ptr<VideoSurface> surface, QWidget* parent)
    : QOpenGLWidget(parent), surface_(std::move(surface)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The frame reaches the window system when the composed window is swapped.
  connect(this, &QOpenGLWidget::frameSwapped, this, [this] { noteShown(); });
}

VideoGLView::~VideoGLView() {
  // Deleting textures needs their context current. Without ready_ none were generated.
  if (ready_ && context()) {
    makeCurrent();
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    doneCurrent();
  }
}

void VideoGLView::setOriginalSize(bool original) {
  original_ = original;
  update();
}

void VideoGLView::initializeGL() {
  // Resolves the GL functions for the current context, so it must come before any gl call.
  initializeOpenGLFunctions();
  ready_ = program_.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
           program_.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
  // A location takes effect only at linking, so it is bound before link(); drawPlanes() feeds the
  // corners to attribute 0.
  program_.bindAttributeLocation("position", 0);
  ready_ = ready_ && program_.link();
  if (!ready_) {
    qWarning("video painter: the OpenGL shader failed: %s", qPrintable(program_.log()));
    return;
  }
  glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  for (GLuint texture : textures_) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // Clamping keeps linear filtering at a border from mixing in texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  program_.bind();
  // Samplers hold texture unit numbers, the same ones drawPlanes() binds the planes to, and can be
  // set only while the program is bound.
  program_.setUniformValue("planeY", 0);
  program_.setUniformValue("planeU", 1);
  program_.setUniformValue("planeV", 2);
  program_.release();
  // The new textures have no storage: the empty size makes upload() allocate it, and the cleared
  // sequence makes the next paint upload even a frame already shown.
  textureSize_ = {};
  uploadedSequence_ = 0;
}

void VideoGLView::upload(const Picture& picture, const QRect& crop) {
  const QRect whole(0, 0, picture.width(), picture.height());
  const QRect part = crop.isNull() ? whole : crop.intersected(whole);
  // A part starting at an odd pixel or row starts inside a chroma sample: the planes get the
  // even-aligned rectangle around it, and the shader shows only the part.
  const QPoint origin(part.x() & 1, part.y() & 1);
  const QRect aligned(part.topLeft() - origin, part.size() + QSize(origin.x(), origin.y()));
  const QSize size = aligned.size();
  const bool resized = size != textureSize_;
  // GL otherwise rounds each row up to 4 bytes; with 1 the row length set below is exactly the
  // stride, as a texel here is one byte.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    // The chroma planes are half the size each way.
    const bool luma = plane == 0;
    // Rounded up, so that an odd last column or row keeps its chroma sample: 41 luma columns need
    // 21.
    const int width = luma ? size.width() : (size.width() + 1) / 2;
    const int height = luma ? size.height() : (size.height() + 1) / 2;
    const int x = luma ? aligned.x() : aligned.x() / 2;
    const int y = luma ? aligned.y() : aligned.y() / 2;
    const int stride = picture.stride(plane);
    const uint8_t* data = picture.data(plane) + static_cast<ptrdiff_t>(y) * stride + x;
    glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(plane)]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
    // Storage is allocated only when the size changes; otherwise the texels are replaced in place.
    if (resized) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   data);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    }
  }
  // Row length is state of the context, which QPainter uses too, so it goes back to its default.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  textureSize_ = size;
  shownOrigin_ = origin;
  shownSize_ = part.size();
}

void VideoGLView::drawPlanes(const QSize& pictureSize) {
  const qreal ratio = devicePixelRatioF();
  // GL works in device pixels: a width of 401 at ratio 1.5 is 601.5, rounded to 602.
  const int viewWidth = static_cast<int>(std::lround(width() * ratio));
  const int viewHeight = static_cast<int>(std::lround(height() * ratio));
  // GL's origin is the bottom-left corner; the picture hangs from the top-left one.
  const QSize shown = original_ ? pictureSize : QSize(viewWidth, viewHeight);
  // In a view 600 high a picture of 400 starts at 200. One of 800 starts at -200, so its top stays
  // in place and the bottom is cut off.
  glViewport(0, viewHeight - shown.height(), shown.width(), shown.height());
  // One texel per pixel samples exactly; only a scaled picture is filtered.
  const GLint filter = shown == pictureSize ? GL_NEAREST : GL_LINEAR;
  // Counting down leaves unit 0 active at the end, the unit upload() then binds its textures on.
  for (int plane = Picture::kPlaneCount - 1; plane >= 0; --plane) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(plane));
    glBindTexture(GL_TEXTURE_2D, textures_[static_cast<size_t>(plane)]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  program_.bind();
  program_.setUniformValue("shownOrigin", QPointF(shownOrigin_));
  program_.setUniformValue("shownSize", QSizeF(shownSize_));
  program_.setUniformValue("lumaSize", QSizeF(textureSize_));
  program_.setUniformValue("chromaSize",
                           QSizeF((textureSize_.width() + 1) / 2, (textureSize_.height() + 1) / 2));
  program_.enableAttributeArray(0);
  program_.setAttributeArray(0, GL_FLOAT, kQuad, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_.disableAttributeArray(0);
  program_.release();
  // The viewport may have covered only the picture; later drawing gets the whole view again.
  glViewport(0, 0, viewWidth, viewHeight);
}

void VideoGLView::paintGL() {
  const auto paintStart = std::chrono::steady_clock::now();
  VideoSurface::Frame frame = surface_->frameForPaint();
  glClearColor(0.f, 0.f, 0.f, 1.f);
  // Black stays visible where a picture at its original size does not reach, and fills the view
  // when there is nothing to draw.
  glClear(GL_COLOR_BUFFER_BIT);
  if (frame.picture && ready_) {
    if (frame.sequence != uploadedSequence_) {
      upload(*frame.picture, frame.crop);
      uploadedSequence_ = frame.sequence;
    }
    // The size of the part shown, not of the whole picture, which may be larger than the crop.
    drawPlanes(shownSize_);
  } else if (!frame.image.isNull()) {
    QPainter painter(this);
    if (original_) {
      painter.drawImage(QPoint(0, 0), frame.image);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(rect()), frame.image);
    }
    painter.end();
    // The painter has ended and this reference goes before notePainted(), which lets the converter
    // write into the image again.
    frame.image = QImage();
  } else {
    return;
  }
  // notePainted() stands first because it must run for each painted frame, traced or not. It is
  // true only for a frame's first paint, so repaints do not restart the measurement.
  if (surface_->notePainted(frame) && frame_trace::enabled() && frame.traceSequence != 0) {
    paintedTrace_ = frame.traceSequence;
    paintStart_ = paintStart;
  }
}

void VideoGLView::noteShown() {
  if (paintedTrace_ == 0) {
    return;
  }
  // Clearing the sequence as it is read keeps later swaps from reporting the frame again. The time
  // runs from the start of its paint to the swap.
  frame_trace::shown(std::exchange(paintedTrace_, 0),
                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - paintStart_)
                         .count(),
                     surface_->traceTag());
}

}  // namespace platform::media
