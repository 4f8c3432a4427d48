#pragma once
// Movies and snapshots of the session windows, and the hand-over of snapshots to the
// upload. Pictures are the windows' own (QWidget::grab on the main thread: the client area
// with its toolbar, without the window manager's frame). A recording runs a 0.25-second
// main-thread timer per recorded window; the pictures are encoded on each movie's thread.
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/features/HLVFeatureParts.h"
#include "session/features/recording/HLVMovieRecorder.h"
#include "session/features/recording/HLVScreenShotUpload.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVRecording : public HLVRecordingPart {
 public:
  explicit HLVRecording(HLVSessionCommands& commands);
  ~HLVRecording() override;

  void startRecording() override;
  void stopRecording() override;
  void TakeScreenShot() override;
  void fetchBucketIdAndAWSId() override;
  void uploadScreenShotToAWSS3() override;
  void clearScreenViewForNewConnection(bool /*reconnection*/, bool /*recording*/) override {}
  // Finishes the movies still recording (with their banner), then waits for the snapshots
  // and the movies a stop handed over; all by the deadline.
  void sessionWillEnd(std::chrono::steady_clock::time_point deadline) override;
  // Writes the single byte 131 on the session link (the host answers with the web session
  // id).
  void requestFor131ProtocolFromHost();

  static constexpr std::chrono::milliseconds kCaptureInterval{250};
  // How long a stop waits for a movie's queued pictures before it ends the movie.
  static constexpr std::chrono::milliseconds kFinishBound{20000};

  // "<Documents>/Halvane".
  static std::string movieFolder();
  // "MMddyyyy_HHmmss" and "yyyy-MM-dd hh:mm:ss AP", local time.
  static std::string startStamp(std::chrono::system_clock::time_point at);
  static std::string snapshotStamp(std::chrono::system_clock::time_point at);
  // A name part of a file name: "/" would make it a folder.
  static std::string fileNamePart(const std::string& text);
  // "Recording_<host> - Monitor <n> - <device>_<stamp>.m4v" of one monitor's movie; the two
  // names are cut so that the whole fits the longest file name a file system takes.
  static std::string splitMovieFileName(const std::string& host,
                                        int monitor,
                                        const std::string& deviceName,
                                        const std::string& stamp);
  static constexpr std::size_t kFileNameMax = 255;

  // Tests and the benchmark.
  struct Track {
    std::shared_ptr<HLVMovieRecorder> recorder;
    std::function<QWidget*()> window;
    HLVCaptureClock clock;
    platform::dispatch::Clock::TimerId timer = 0;
    int counter = 0;
  };
  const std::vector<std::unique_ptr<Track>>& tracks() const { return tracks_; }
  bool isRecording() const { return recording_; }
  // Waits until every snapshot and every finishing movie so far is done.
  void waitForBackgroundWork();
  // The same, up to the deadline; false when work was still running then.
  bool waitForBackgroundWork(std::chrono::steady_clock::time_point deadline);
  HLVScreenShotUpload& upload() { return *upload_; }
  int screenShotNumber() const { return screenShotNumber_; }
  // Takes one picture of a track now (what its timer does).
  void capture(Track& track);

 private:
  QWidget* currentWindow() const;
  // Ends these movies by the deadline and tells the user where they are (or that they could
  // not be saved).
  static void finishMovies(const std::vector<std::shared_ptr<HLVMovieRecorder>>& movies,
                           std::chrono::steady_clock::time_point deadline);
  void saveSnapshot(QImage picture, std::chrono::system_clock::time_point at);
  void addTrack(const std::string& path, std::function<QWidget*()> window);

  [[maybe_unused]] HLVSessionCommands& commands_;
  bool recording_ = false;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::shared_ptr<HLVScreenShotUpload> upload_;
  std::unique_ptr<platform::dispatch::SerialQueue> background_;
  // The movies still recording: the session's end finishes them from whatever thread ends
  // it. A stop takes its movies out, and queues their finish, under the lock.
  std::mutex moviesMutex_;
  std::vector<std::shared_ptr<HLVMovieRecorder>> openMovies_;
  std::mutex snapshotMutex_;
  HLVSnapshotRecord lastSnapshot_;
  int screenShotNumber_ = 0;
};

}  // namespace session
