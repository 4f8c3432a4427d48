#pragma once
// How much of its time the decoding thread spends decoding, from the latest pictures. Near
// one when the link hands over frames as fast as they decode (each decode starts as soon as
// the one before is done); well below when the decoder waits for the host's next frame.
// The painter reads it to leave the decoder its cores while it is the one holding frames up.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::media {

class DecoderLoad {
 public:
  using Duration = std::chrono::nanoseconds;

  // Busier than this, the decoder is the bottleneck.
  static constexpr double kBusy = 0.75;

  // A decode ran from `start` to `end`, both on one steady clock. Called on the decoding
  // thread (a lock keeps two decoders of one process apart, should there be two).
  void decoded(Duration start, Duration end);
  // The share of the time spent decoding, averaged over the latest decodes (each measured
  // from the end of the one before); 0 before the second decode. Any thread.
  double busy() const;
  bool isBusy() const { return busy() >= kBusy; }

  // The one the decoders of this process report to.
  static DecoderLoad& process();

 private:
  std::mutex mutex_;
  int64_t lastEnd_ = -1;              // under mutex_
  double average_ = 0;                // under mutex_
  std::atomic<double> published_{0};  // average_, for readers on other threads
};

// For a thread that reads ahead of a busy decoder: while `ahead`, its wake-ups no longer
// take the processor from the thread running there (the kernel's batch policy), so that
// the reader, woken as the decoder takes the frame it read, does not hold the decoder up
// for the time it takes to read the next one; false gives the thread the policy it had
// before back. Only a thread at the usual policy changes (one at another policy was put
// there on purpose). Threads and programs the thread starts meanwhile inherit the batch
// policy (the kernel resets only privileged ones at a fork): go back before starting any.
// False when the system refused.
bool readAheadOfDecoder(bool ahead);

}  // namespace platform::media
