#include "platform/media/FrameConverter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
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

// The buffers of the images the converters made and that are still alive: only those have
// the room past each row that the vector code writes into. Freed on any thread; never
// destroyed, so that an image freed at exit still finds it.
struct MadeImages {
  std::mutex mutex;
  std::unordered_set<const void*> buffers;
};
MadeImages& madeImages() {
  static auto* made = new MadeImages;
  return *made;
}

void freeImage(void* data) {
  {
    MadeImages& made = madeImages();
    std::lock_guard lock(made.mutex);
    made.buffers.erase(data);
  }
  av_free(data);
  gImagesAlive.fetch_sub(1, std::memory_order_relaxed);
}

qsizetype paddedBytesPerLine(int width) {
  return (static_cast<qsizetype>(width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

QImage makeImage(const QSize& size) {
  const qsizetype bytesPerLine = paddedBytesPerLine(size.width());
  // Vector stores may run a little past the last pixel of the last row.
  void* data = av_malloc(static_cast<size_t>(bytesPerLine) * size.height() + kRowAlignment);
  if (!data) {
    return {};
  }
  {
    MadeImages& made = madeImages();
    std::lock_guard lock(made.mutex);
    made.buffers.insert(data);
  }
  gImagesAlive.fetch_add(1, std::memory_order_relaxed);
  return QImage(static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine,
                QImage::Format_RGB32, freeImage, data);
}

bool madeHere(const QImage& image) {
  MadeImages& made = madeImages();
  std::lock_guard lock(made.mutex);
  return made.buffers.count(image.constBits()) != 0;
}

// Chroma siting for libswscale, in 1/256 of a luma pixel from the first luma sample: a
// part of the picture that starts at an odd pixel starts half a chroma sample late, so its
// first chroma sample lies half a pixel before its first pixel instead of after it.
constexpr int kChromaCentred = 128;
constexpr int kChromaBefore = -128;

}  // namespace

int FrameConverter::imagesAlive() {
  return gImagesAlive.load(std::memory_order_relaxed);
}

void FrameConverter::FreeScratch::operator()(uint8_t* data) const {
  av_free(data);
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
                                       int targetHeight,
                                       int oddOffset) {
  for (const Context& context : contexts_) {
    if (context.sourceWidth == sourceWidth && context.sourceHeight == sourceHeight &&
        context.targetWidth == targetWidth && context.targetHeight == targetHeight &&
        context.oddOffset == oddOffset) {
      return context.sws;
    }
  }
  SwsContext* sws = sws_alloc_context();
  if (!sws) {
    return nullptr;
  }
  const bool set = av_opt_set_int(sws, "srcw", sourceWidth, 0) >= 0 &&
                   av_opt_set_int(sws, "srch", sourceHeight, 0) >= 0 &&
                   av_opt_set_int(sws, "src_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
                   av_opt_set_int(sws, "dstw", targetWidth, 0) >= 0 &&
                   av_opt_set_int(sws, "dsth", targetHeight, 0) >= 0 &&
                   av_opt_set_int(sws, "dst_format", kTargetFormat, 0) >= 0 &&
                   av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0) >= 0 &&
                   (oddOffset == 0 ||
                    (av_opt_set_int(sws, "src_h_chr_pos",
                                    (oddOffset & kOddX) ? kChromaBefore : kChromaCentred, 0) >= 0 &&
                     av_opt_set_int(sws, "src_v_chr_pos",
                                    (oddOffset & kOddY) ? kChromaBefore : kChromaCentred, 0) >= 0));
  if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // Source in video range, target in full range.
  sws_setColorspaceDetails(sws, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
  if (contexts_.size() >= kMaxContexts) {
    sws_freeContext(contexts_.front().sws);
    contexts_.erase(contexts_.begin());
  }
  contexts_.push_back({sourceWidth, sourceHeight, targetWidth, targetHeight, oddOffset, sws});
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
  // Only an image made here has the room past its rows that the vector code writes into.
  if (out.size() == target && out.format() == QImage::Format_RGB32 && out.isDetached() &&
      madeHere(out)) {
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
  const int oddOffset = (source.x() & 1 ? kOddX : 0) | (source.y() & 1 ? kOddY : 0);
  // An odd number of rows takes libswscale's slower, differently rounded path: a crop that
  // ends inside a pair of rows gets the rounding of the whole picture the same way.
  const bool endsInsidePair = source.height() % 2 != 0 && source.bottom() + 1 < picture.height();
  if (target == source.size() && (oddOffset != 0 || endsInsidePair)) {
    return convertShifted(picture, source, bits, bytesPerLine);
  }
  return scale(picture, source, target, oddOffset, bits, bytesPerLine);
}

bool FrameConverter::scale(const Picture& picture,
                           const QRect& source,
                           const QSize& target,
                           int oddOffset,
                           uchar* bits,
                           qsizetype bytesPerLine) {
  SwsContext* const context =
      contextFor(source.width(), source.height(), target.width(), target.height(), oddOffset);
  if (!context) {
    return false;
  }
  // Chroma samples cover 2 x 2 pixels; a part at an odd offset starts in the sample that
  // covers its first pixel, and its context knows that sample lies half a pixel early.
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

bool FrameConverter::convertShifted(const Picture& picture,
                                    const QRect& source,
                                    uchar* bits,
                                    qsizetype bytesPerLine) {
  // The unscaled conversion pairs pixels on the chroma samples' grid, so a part at an odd
  // offset is converted as the even-aligned rectangle around it, a few rows at a time into
  // scratch rows, and only its own pixels are kept: each pixel then gets the chroma, and
  // the rounding, it has in the whole picture.
  const int shiftX = source.x() & 1;
  const int shiftY = source.y() & 1;
  const QRect aligned(source.x() - shiftX, source.y() - shiftY, source.width() + shiftX,
                      source.height() + shiftY);
  const qsizetype scratchBytesPerLine = paddedBytesPerLine(aligned.width());
  const size_t scratchBytes =
      static_cast<size_t>(scratchBytesPerLine) * kShiftedRows + kRowAlignment;
  if (scratchBytes_ < scratchBytes) {
    scratch_.reset(static_cast<uint8_t*>(av_malloc(scratchBytes)));
    scratchBytes_ = scratch_ ? scratchBytes : 0;
    if (!scratch_) {
      return false;
    }
  }
  const size_t rowBytes = static_cast<size_t>(source.width()) * 4;
  for (int top = 0; top < aligned.height(); top += kShiftedRows) {
    int rows = std::min(kShiftedRows, aligned.height() - top);
    // Never an odd number of rows where the picture has a row below.
    if (rows % 2 != 0 && aligned.y() + top + rows < picture.height()) {
      ++rows;
    }
    const QRect part(aligned.x(), aligned.y() + top, aligned.width(), rows);
    if (!scale(picture, part, part.size(), 0, scratch_.get(), scratchBytesPerLine)) {
      return false;
    }
    for (int row = 0; row < rows; ++row) {
      const int outRow = top + row - shiftY;
      if (outRow < 0 || outRow >= source.height()) {
        continue;
      }
      std::memcpy(bits + static_cast<qsizetype>(outRow) * bytesPerLine,
                  scratch_.get() + static_cast<qsizetype>(row) * scratchBytesPerLine + shiftX * 4,
                  rowBytes);
    }
  }
  return true;
}

QImage FrameConverter::convert(const Picture& picture, const QRect& crop, const QSize& outSize) {
  QImage image;
  if (!convert(picture, crop, outSize, image)) {
    return {};
  }
  return image;
}

}  // namespace platform::media
