#pragma once
// Conversion of a picture shown at its own size (a session window showing the host's screen
// pixel for pixel) in horizontal bands on the calling thread and helper threads at once.
//
// The calling thread is the GUI thread painting the frame, and the frame is on screen only
// once the last band is written: the bands are small and taken one at a time from a shared
// count, by the caller and by whichever helper is awake, so a helper that the system runs
// late takes fewer bands (or none) rather than holding the frame up; the caller waits at
// most for the band a helper has in hand. 4:2:0 chroma covers two rows, so bands start on
// even rows of the picture (the first band of a crop at an odd row starts inside a pair,
// which the converter handles), and each row of the output depends only on its own rows of
// the picture: the result is the same, bit for bit, as converting the picture in one pass. A picture whose
// rows the vector code writes past (FrameConverter::writesOnlyInside()) goes in one pass.
#include <QRect>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/FrameConverter.h"
#include "platform/media/Picture.h"

namespace platform::media {

class BandedConversion {
 public:
  // Pictures with fewer pixels than this go in one pass. At 4K (2.6 ms in one pass) three
  // helpers saved 1.9 ms. At 1080p60 they cut the GUI thread's time per frame from about 1.5
  // to 0.9 ms (three paired runs, the conversion 1.2 ms in one pass on that hour) for 0.1 to
  // 0.3 ms more CPU time per frame; beside a busy decoder they cost it throughput, and the
  // caller then keeps such pictures in one pass.
  static constexpr int kMinPixelsToSplit = 1920 * 1080;
  static constexpr int kBands = 8;

  explicit BandedConversion(int helpers);
  ~BandedConversion();
  BandedConversion(const BandedConversion&) = delete;
  BandedConversion& operator=(const BandedConversion&) = delete;

  // As FrameConverter::convertInto() at the crop's own size, with `own` (the calling
  // thread's converter) converting the caller's bands and at most `helpers` of the helper
  // threads the others (all of them when negative).
  bool convertInto(FrameConverter& own,
                   const Picture& picture,
                   const QRect& crop,
                   uchar* bits,
                   qsizetype bytesPerLine,
                   int helpers = -1);

  // The height of each of at most `bands` bands covering `height` rows: even, so that a band
  // starts on a pair of rows that share their 4:2:0 chroma.
  static int evenBandHeight(int height, int bands) {
    return ((height + bands - 1) / bands + 1) & ~1;
  }

  // Helper threads this conversion uses.
  int helpers() const { return helperCount_; }
  // Conversions made in bands so far (read on the calling thread).
  int bandedConversions() const { return bandedConversions_; }
  // Bands converted by the helpers so far, and how many helpers took part in the last
  // conversion (tests).
  int helperBands() const;
  int helpersJoined() const;
  // For tests: when false the caller takes no band and waits while the helpers convert
  // them all, so that their part is certain to be checked.
  void setCallerTakesBands(bool takes) { callerTakesBands_ = takes; }

 private:
  struct Job {
    const Picture* picture = nullptr;
    QRect source;
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int bands = 0;
    int bandHeight = 0;
    int helpers = 0;  // the most that take part
  };
  // Takes the next band of the job under way, if one is left. Call with mutex_ held.
  bool takeBand(int& band);
  static bool convertBand(FrameConverter& converter, const Job& job, int band);
  void finishBand(bool converted);
  void helperLoop(std::stop_token stop, FrameConverter& converter);

  const int helperCount_;
  bool callerTakesBands_ = true;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;  // helpers: a job has bands left
  std::condition_variable done_;      // caller: every band is written
  Job job_;
  int nextBand_ = 0;
  int unfinished_ = 0;
  int joined_ = 0;  // helpers taking part in the job under way
  uint64_t jobNumber_ = 0;
  bool failed_ = false;
  int helperBands_ = 0;
  int bandedConversions_ = 0;  // the calling thread's
  std::vector<std::unique_ptr<FrameConverter>> helperConverters_;
  std::vector<std::jthread> helpers_;  // last: stopped and joined first
};

}  // namespace platform::media
