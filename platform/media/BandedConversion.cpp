#include "platform/media/BandedConversion.h"

#include <algorithm>

namespace platform::media {

BandedConversion::BandedConversion(int helpers) : helperCount_(std::max(helpers, 0)) {}

BandedConversion::~BandedConversion() {
  for (std::jthread& helper : helpers_) {
    helper.request_stop();
  }
  wake_.notify_all();
}

int BandedConversion::helperBands() const {
  std::lock_guard lock(mutex_);
  return helperBands_;
}

int BandedConversion::helpersJoined() const {
  std::lock_guard lock(mutex_);
  return joined_;
}

bool BandedConversion::takeBand(int& band) {
  if (nextBand_ >= job_.bands) {
    return false;
  }
  band = nextBand_++;
  return true;
}

bool BandedConversion::convertBand(FrameConverter& converter, const Job& job, int band) {
  // Bands lie on the picture's pairs of rows: only the first band of a crop at an odd row
  // starts inside a pair.
  const int alignedTop = job.source.y() & ~1;
  const int top = std::max(job.source.y(), alignedTop + band * job.bandHeight);
  const int bottom = std::min(job.source.bottom() + 1, alignedTop + (band + 1) * job.bandHeight);
  const QRect rows(job.source.x(), top, job.source.width(), bottom - top);
  return converter.convertInto(
      *job.picture, rows, rows.size(),
      job.bits + static_cast<qsizetype>(top - job.source.y()) * job.bytesPerLine, job.bytesPerLine);
}

void BandedConversion::finishBand(bool converted) {
  std::lock_guard lock(mutex_);
  failed_ = failed_ || !converted;
  if (--unfinished_ == 0) {
    done_.notify_one();
  }
}

bool BandedConversion::convertInto(FrameConverter& own,
                                   const Picture& picture,
                                   const QRect& crop,
                                   uchar* bits,
                                   qsizetype bytesPerLine,
                                   int helpers) {
  const QRect whole(0, 0, picture.width(), picture.height());
  const QRect source = crop.isNull() ? whole : crop.intersected(whole);
  if (source.isEmpty() || !bits) {
    return false;
  }
  // Even, and no more than kBands of them over the rows from the pair the crop starts in.
  const int pairedRows = source.height() + (source.y() & 1);
  const int bandHeight = evenBandHeight(pairedRows, kBands);
  // A row the vector code writes past would write into the first row of the next band.
  const int taking = helpers < 0 ? helperCount_ : std::min(helpers, helperCount_);
  if (taking == 0 || source.width() * source.height() < kMinPixelsToSplit ||
      !FrameConverter::writesOnlyInside(source.size())) {
    return own.convertInto(picture, source, source.size(), bits, bytesPerLine);
  }
  Job job{&picture,   source, bits, bytesPerLine, (pairedRows + bandHeight - 1) / bandHeight,
          bandHeight, taking};
  {
    std::lock_guard lock(mutex_);
    while (static_cast<int>(helpers_.size()) < helperCount_) {
      helperConverters_.push_back(std::make_unique<FrameConverter>());
      FrameConverter* const converter = helperConverters_.back().get();
      helpers_.emplace_back(
          [this, converter](std::stop_token stop) { helperLoop(stop, *converter); });
    }
    job_ = job;
    nextBand_ = 0;
    unfinished_ = job.bands;
    joined_ = 0;
    ++jobNumber_;
    failed_ = false;
  }
  // Only as many as may take part are woken: the others would only go back to sleep.
  if (taking == helperCount_) {
    wake_.notify_all();
  } else {
    for (int i = 0; i < taking; ++i) {
      wake_.notify_one();
    }
  }
  while (callerTakesBands_) {
    int band = 0;
    {
      std::lock_guard lock(mutex_);
      if (!takeBand(band)) {
        break;
      }
    }
    finishBand(convertBand(own, job, band));
  }
  std::unique_lock lock(mutex_);
  // Only a band a helper holds is left: it is being written, and takes a fraction of the
  // whole conversion.
  done_.wait(lock, [this] { return unfinished_ == 0; });
  job_ = Job{};
  ++bandedConversions_;
  return !failed_;
}

void BandedConversion::helperLoop(std::stop_token stop, FrameConverter& converter) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait(lock, stop,
                    [this] { return nextBand_ < job_.bands && joined_ < job_.helpers; })) {
      return;
    }
    ++joined_;
    // Bands of this job only: the next job counts its helpers anew.
    const uint64_t joinedJob = jobNumber_;
    int band = 0;
    while (jobNumber_ == joinedJob && takeBand(band)) {
      const Job job = job_;
      ++helperBands_;
      lock.unlock();
      const bool converted = convertBand(converter, job, band);
      finishBand(converted);
      lock.lock();
    }
  }
}

}  // namespace platform::media
