#include "platform/media/FrameConverter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// Enough for every monitor window of a session plus the main window, and the bands of one.
constexpr size_t kMaxContexts = 16;
// More threads than this make a frame's conversion no faster: memory bandwidth, not the
// cores, sets the pace.
constexpr int kMaxThreads = 4;
// A band shorter than this costs more in hand-over than it saves.
constexpr int kMinBandRows = 64;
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

// The threads that convert the bands after the first: each waits for a round, runs its
// band and reports it done; the converter's thread runs the first band and waits for the
// rest.
class FrameConverter::Workers {
 public:
  explicit Workers(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i](std::stop_token stop) { loop(stop, i + 1); });
    }
  }
  ~Workers() {
    for (std::jthread& thread : threads_) {
      thread.request_stop();
    }
    {
      std::lock_guard lock(mutex_);  // no worker between its check and its wait
    }
    start_.notify_all();
    threads_.clear();  // joins
  }

  // Runs job(0) on this thread and job(1) .. job(bands - 1) on the workers; returns when all
  // are done.
  void run(int bands, const std::function<void(int)>& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      bands_ = bands;
      pending_ = bands - 1;
      ++round_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
  }

 private:
  void loop(std::stop_token stop, int band) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!start_.wait(lock, stop, [&] { return round_ != seen; })) {
        return;
      }
      seen = round_;
      if (band >= bands_) {
        continue;
      }
      const std::function<void(int)>* job = job_;
      lock.unlock();
      (*job)(band);
      lock.lock();
      if (--pending_ == 0) {
        done_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable_any start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int bands_ = 0;
  int pending_ = 0;
  uint64_t round_ = 0;
  std::vector<std::jthread> threads_;
};

int FrameConverter::imagesAlive() {
  return gImagesAlive.load(std::memory_order_relaxed);
}

FrameConverter::FrameConverter(int threads) {
  if (threads <= 0) {
    threads = static_cast<int>(std::thread::hardware_concurrency());
  }
  threads_ = std::clamp(threads, 1, kMaxThreads);
}

FrameConverter::~FrameConverter() {
  workers_.reset();
  for (Context& context : contexts_) {
    sws_freeContext(context.sws);
  }
}

SwsContext* FrameConverter::contextFor(int sourceWidth,
                                       int sourceHeight,
                                       int targetWidth,
                                       int targetHeight,
                                       int band) {
  for (const Context& context : contexts_) {
    if (context.sourceWidth == sourceWidth && context.sourceHeight == sourceHeight &&
        context.targetWidth == targetWidth && context.targetHeight == targetHeight &&
        context.band == band) {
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
  contexts_.push_back({sourceWidth, sourceHeight, targetWidth, targetHeight, band, sws});
  ++contextsCreated_;
  return sws;
}

bool FrameConverter::convert(const Picture& picture,
                             const QRect& crop,
                             const QSize& outSize,
                             QImage& out) {
  const QRect whole(0, 0, picture.width(), picture.height());
  const QRect source = crop.isNull() ? whole : crop.intersected(whole);
  if (source.isEmpty()) {
    return false;
  }
  const QSize target = outSize.isEmpty() ? source.size() : outSize;

  // At the picture's own size each row of the result comes from one row of the source, so
  // the rows can be cut into bands converted apart with the same result. Bands start an even
  // number of rows into the source, where a chroma row starts.
  int bands = 1;
  int bandRows = source.height();
  // An odd number of rows takes another of libswscale's paths, whose rounding differs
  // from the even bands': such a picture is converted whole.
  if (target == source.size() && threads_ > 1 && source.height() % 2 == 0) {
    bands = std::clamp(source.height() / kMinBandRows, 1, threads_);
    bandRows = (source.height() / bands) & ~1;
    if (bandRows < 2) {
      bands = 1;
      bandRows = source.height();
    }
  }
  std::vector<SwsContext*> contexts(static_cast<size_t>(bands));
  for (int band = 0; band < bands; ++band) {
    const int rows = band + 1 < bands ? bandRows : source.height() - bandRows * band;
    contexts[static_cast<size_t>(band)] = bands == 1
        ? contextFor(source.width(), source.height(), target.width(), target.height())
        : contextFor(source.width(), rows, target.width(), rows, band);
    if (!contexts[static_cast<size_t>(band)]) {
      return false;
    }
  }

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

  // Taken once, here: bits() may detach, which no two threads may do at once.
  uint8_t* const base = image.bits();
  const ptrdiff_t bytesPerLine = image.bytesPerLine();
  std::atomic<int> rowsDone{0};
  const auto convertBand = [&](int band) {
    const int first = bandRows * band;
    const int rows = band + 1 < bands ? bandRows : source.height() - first;
    // Chroma samples cover 2 x 2 pixels; a crop at an odd offset starts in the sample
    // that covers its first pixel.
    const int x = source.x();
    const int y = source.y() + first;
    const uint8_t* planes[4] = {
        picture.data(0) + static_cast<ptrdiff_t>(y) * picture.stride(0) + x,
        picture.data(1) + static_cast<ptrdiff_t>(y / 2) * picture.stride(1) + x / 2,
        picture.data(2) + static_cast<ptrdiff_t>(y / 2) * picture.stride(2) + x / 2, nullptr};
    const int strides[4] = {picture.stride(0), picture.stride(1), picture.stride(2), 0};
    uint8_t* targetPlanes[4] = {base + first * bytesPerLine, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(bytesPerLine), 0, 0, 0};
    rowsDone += sws_scale(contexts[static_cast<size_t>(band)], planes, strides, 0, rows,
                          targetPlanes, targetStrides);
  };
  if (bands == 1) {
    convertBand(0);
  } else {
    if (!workers_) {
      workers_ = std::make_unique<Workers>(threads_ - 1);
    }
    workers_->run(bands, convertBand);
  }
  out = std::move(image);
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
