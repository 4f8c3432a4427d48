#pragma once
// One movie of one session window. The main thread takes the window's picture and hands
// it to this movie's encoder thread through a queue of two pictures; a full queue drops
// the picture (the encoder is not ready for more data). The movie takes the first
// picture's size, and later pictures are scaled to it. Presentation times are the capture
// clock's, which stands still while the session reconnects.
#include <QImage>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace session {

class HLVMovieRecorder {
 public:
  explicit HLVMovieRecorder(std::string moviePath);
  ~HLVMovieRecorder();
  HLVMovieRecorder(const HLVMovieRecorder&) = delete;
  HLVMovieRecorder& operator=(const HLVMovieRecorder&) = delete;

  const std::string& moviePath() const { return path_; }
  // Main thread: a picture taken at `at` on the capture clock. False when it was dropped.
  bool offer(QImage picture, std::chrono::milliseconds at);
  // Ends the movie once the queued pictures are written, waiting at most `bound` for them;
  // true when a movie file was written. Any thread: a call while another is finishing the
  // movie waits for it (at most `bound`) and answers the same.
  bool finish(std::chrono::milliseconds bound);
  // A finish has begun (the movie takes no more pictures).
  bool finishing() const;

  // For tests and the benchmark.
  int attempted() const { return attempted_; }
  int dropped() const { return dropped_; }
  int written() const;
  std::size_t backlog() const;
  static constexpr std::size_t kSlots = 2;

 private:
  struct Frame {
    QImage picture;
    std::chrono::milliseconds at;
  };
  void run(std::stop_token stop);

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable drained_;
  std::condition_variable endedCv_;  // the first finish is done
  std::deque<Frame> queue_;
  bool closing_ = false;
  bool encoding_ = false;
  bool failed_ = false;
  int written_ = 0;
  int attempted_ = 0;
  int dropped_ = 0;
  bool finished_ = false;  // a finish has begun
  bool ended_ = false;     // and is done: movieWritten_ holds its answer
  bool movieWritten_ = false;
  std::jthread thread_;
};

// The capture clock of a recording: time that runs only while the session is connected.
class HLVCaptureClock {
 public:
  // now: the monotonic clock; reconnecting: whether the session is reconnecting now.
  // Returns the time to stamp a picture with, or nullopt while reconnecting.
  std::optional<std::chrono::milliseconds> tick(std::chrono::milliseconds now, bool reconnecting);

 private:
  bool started_ = false;
  std::chrono::milliseconds start_{0};
  std::chrono::milliseconds paused_{0};
  std::optional<std::chrono::milliseconds> pausedSince_;
};

}  // namespace session
