#include "platform/media/FrameConverter.h"

#include <atomic>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// Enough for every monitor window of a session plus the main window.
constexpr size_t kMaxContexts = 16;
// Row alignment that lets libswscale use its vector code for any width.
constexpr int kRowAlignment = 64;

// QImage::Format_RGB32 is 0xffRRGGBB in native byte order, which is libswscale's RGB32.
constexpr AVPixelFormat kTargetFormat = AV_PIX_FMT_RGB32;

std::atomic<int> gImagesAlive{0};

void freeImage(void* data) {
  av_free(data);
  gImagesAlive.fetch_sub(1, std::memory_order_relaxed);
}

QImage makeImage(const QSize& size) {
  const qsizetype bytesPerLine = (static_cast<qsizetype>(size.width()) * 4 + kRowAlignment - 1) /
                                 kRowAlignment * kRowAlignment;
  // Vector stores may run a little past the last pixel of the last row.
  void* data = av_malloc(static_cast<size_t>(bytesPerLine) * size.height() + kRowAlignment);
  if (!data) {
    return {};
  }
  gImagesAlive.fetch_add(1, std::memory_order_relaxed);
  return QImage(static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine,
                QImage::Format_RGB32, freeImage, data);
}

}  // namespace

int FrameConverter::imagesAlive() {
  return gImagesAlive.load(std::memory_order_relaxed);
}

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() {
  for (Context& context : contexts_) {
    sws_freeContext(context.sws);
  }
}

SwsContext* FrameConverter::contextFor(int sourceWidth,
                                       int sourceHeight,
                                       int targetWidth,
                                       int targetHeight) {
  for (const Context& context : contexts_) {
    if (context.sourceWidth == sourceWidth && context.sourceHeight == sourceHeight &&
        context.targetWidth == targetWidth && context.targetHeight == targetHeight) {
      return context.sws;
    }
  }
  SwsContext* sws =
      sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_YUV420P, targetWidth, targetHeight,
                     kTargetFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) {
    return nullptr;
  }
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // Source in video range, target in full range.
  sws_setColorspaceDetails(sws, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
  if (contexts_.size() >= kMaxContexts) {
    sws_freeContext(contexts_.front().sws);
    contexts_.erase(contexts_.begin());
  }
  contexts_.push_back({sourceWidth, sourceHeight, targetWidth, targetHeight, sws});
  ++contextsCreated_;
  return sws;
}

namespace {

QRect sourceRect(const Picture& picture, const QRect& crop) {
  const QRect whole(0, 0, picture.width(), picture.height());
  return crop.isNull() ? whole : crop.intersected(whole);
}

}  // namespace

bool FrameConverter::convert(const Picture& picture,
                             const QRect& crop,
                             const QSize& outSize,
                             QImage& out) {
  const QRect source = sourceRect(picture, crop);
  if (source.isEmpty()) {
    return false;
  }
  const QSize target = outSize.isEmpty() ? source.size() : outSize;

  QImage image;
  if (out.size() == target && out.format() == QImage::Format_RGB32 && out.isDetached()) {
    // The last other holder may have let go on another thread: see its reads before
    // writing over them.
    std::atomic_thread_fence(std::memory_order_acquire);
    image = std::move(out);
  } else {
    image = makeImage(target);
    if (image.isNull()) {
      return false;
    }
  }
  const bool converted = convertInto(picture, source, target, image.bits(), image.bytesPerLine());
  out = std::move(image);
  return converted;
}

bool FrameConverter::convertInto(const Picture& picture,
                                 const QRect& crop,
                                 const QSize& outSize,
                                 uchar* bits,
                                 qsizetype bytesPerLine) {
  const QRect source = sourceRect(picture, crop);
  if (source.isEmpty() || !bits) {
    return false;
  }
  const QSize target = outSize.isEmpty() ? source.size() : outSize;
  SwsContext* const context =
      contextFor(source.width(), source.height(), target.width(), target.height());
  if (!context) {
    return false;
  }

  // Chroma samples cover 2 x 2 pixels; a crop at an odd offset starts in the sample that
  // covers its first pixel.
  const int x = source.x();
  const int y = source.y();
  const uint8_t* planes[4] = {
      picture.data(0) + static_cast<ptrdiff_t>(y) * picture.stride(0) + x,
      picture.data(1) + static_cast<ptrdiff_t>(y / 2) * picture.stride(1) + x / 2,
      picture.data(2) + static_cast<ptrdiff_t>(y / 2) * picture.stride(2) + x / 2, nullptr};
  const int strides[4] = {picture.stride(0), picture.stride(1), picture.stride(2), 0};
  uint8_t* targetPlanes[4] = {bits, nullptr, nullptr, nullptr};
  const int targetStrides[4] = {static_cast<int>(bytesPerLine), 0, 0, 0};
  const int rowsDone =
      sws_scale(context, planes, strides, 0, source.height(), targetPlanes, targetStrides);
  return rowsDone == target.height();
}

QImage FrameConverter::convert(const Picture& picture, const QRect& crop, const QSize& outSize) {
  QImage image;
  if (!convert(picture, crop, outSize, image)) {
    return {};
  }
  return image;
}

}  // namespace platform::media
