/*
 * Moves pictures from the caller through a short queue to an encoder thread that writes the movie,
 * and keeps the time they are stamped with. mutex_ guards the queue and the state flags; encoding
 * itself runs outside it, so offer() is not held up by a slow picture. finish() closes the queue,
 * waits for it to drain, then stops and joins the thread.
 */
#include "session/features/recording/HLVMovieRecorder.h"

#include <optional>

#include "platform/media/MovieWriter.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

HLVMovieRecorder::HLVMovieRecorder(std::string moviePath) : path_(std::move(moviePath)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

HLVMovieRecorder::~HLVMovieRecorder() {
  finish(std::chrono::seconds(0));
}

bool HLVMovieRecorder::offer(QImage picture, std::chrono::milliseconds at) {
  std::lock_guard lock(mutex_);
  ++attempted_;
  // A picture refused for want of room counts as dropped; one offered after closing or failure
  // counts only as attempted.
  if (closing_ || failed_)
    return false;
  if (picture.isNull() || queue_.size() >= kSlots) {
    ++dropped_;
    return false;
  }
  queue_.push_back({std::move(picture), at});
  wake_.notify_all();
  return true;
}

void HLVMovieRecorder::run(std::stop_token stop) {
  std::unique_ptr<platform::media::MovieWriter> movie;
  for (;;) {
    Frame frame;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !queue_.empty() || closing_; });
      // After a stop request, pictures still queued are left behind; on closing alone the queue is
      // emptied first.
      if (queue_.empty() || stop.stop_requested())
        break;
      frame = std::move(queue_.front());
      queue_.pop_front();
      encoding_ = true;
    }
    bool ok = true;
    if (!movie) {
      std::string error;
      movie = platform::media::MovieWriter::create(path_, frame.picture.width(),
                                                   frame.picture.height(), &error);
      if (!movie) {
        HLVLogger::instanceViewer().logString("recording not written: " + error);
        ok = false;
      }
    }
    if (movie)
      ok = movie->append(frame.picture, frame.at);
    std::lock_guard lock(mutex_);
    encoding_ = false;
    if (!movie) {
      failed_ = true;
      queue_.clear();
    } else if (ok) {
      ++written_;
    }
    drained_.notify_all();
  }
  // Without a first picture there is no movie, and finish() answers false.
  bool done = movie && movie->finish();
  std::lock_guard lock(mutex_);
  movieWritten_ = done;
  encoding_ = false;
  drained_.notify_all();
}

bool HLVMovieRecorder::finish(std::chrono::milliseconds bound) {
  {
    std::unique_lock lock(mutex_);
    if (finished_) {
      // Another thread is finishing it (a stop racing the session's end): its answer is
      // this one's too, not a movie that seems unwritten because it is not done yet.
      endedCv_.wait_for(lock, bound, [this] { return ended_; });
      return ended_ && movieWritten_;
    }
    finished_ = true;
    closing_ = true;
    wake_.notify_all();
    // The pictures already handed over are written first, unless that takes too long.
    if (!drained_.wait_for(lock, bound, [this] { return queue_.empty() && !encoding_; })) {
      HLVLogger::instanceViewer().logString("recording: encoder late, last pictures dropped");
      // A picture already being encoded is not cut short: the join below still waits for it,
      // beyond the bound.
      queue_.clear();
    }
  }
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
  std::lock_guard lock(mutex_);
  ended_ = true;
  endedCv_.notify_all();
  return movieWritten_;
}

bool HLVMovieRecorder::finishing() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int HLVMovieRecorder::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::size_t HLVMovieRecorder::backlog() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + (encoding_ ? 1 : 0);
}

std::optional<std::chrono::milliseconds> HLVCaptureClock::tick(std::chrono::milliseconds now,
                                                               bool reconnecting) {
  if (reconnecting) {
    if (started_ && !pausedSince_)
      pausedSince_ = now;
    return std::nullopt;
  }
  if (!started_) {
    started_ = true;
    start_ = now;
  }
  // Start at 1000 ms, reconnecting first seen at 3000, connected again at 5000: paused_ grows by
  // 2000 and the stamp is 5000 - 1000 - 2000 = 2000, so the gap does not show in the movie.
  if (pausedSince_) {
    paused_ += now - *pausedSince_;
    pausedSince_.reset();
  }
  return now - start_ - paused_;
}

}  // namespace session
