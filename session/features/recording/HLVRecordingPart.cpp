/*
 * Records the session window as movies and saves snapshots of it as PNG files. startRecording
 * makes a track per movie, whose repeating timer renders the window and offers the picture to the
 * track's recorder. Recorders are also listed in openMovies_ under moviesMutex_, and whichever of
 * stopRecording and sessionWillEnd takes one off that list finishes it. Snapshots are rendered at
 * once, then written and announced on the serial queue background_, which also finishes the movies
 * of an ordinary stop. sessionWillEnd finishes movies on its caller's thread, then waits for that
 * queue, all against one deadline.
 */
#include <QDateTime>
#include <algorithm>
#include <QLocale>
#include <QTimeZone>
#include <filesystem>
#include <future>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/ImageWriter.h"
#include "platform/system/Paths.h"
#include "platform/ui/Banner.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/window/HLVSessionVideo.h"
#include "session/engine/window/HLVWindowSizer.h"
#include "session/features/recording/HLVRecording.h"
#include "session/engine/EngineInternal.h"

namespace session {

namespace {
using engine::launchState;
using engine::appDelegate;
using engine::manager;
using engine::viewerLog;

// The splitScreenSelected() value that selects one movie per monitor window; any other value
// records a single window.
constexpr int kMultipleWindows = 9999;

void banner(const std::string& text) {
  platform::ui::Banner::shared().deliver({"Halvane", "", text});
}
bool sessionEstablished() {
  const auto* m = manager();
  return m && m->isNeedSessionAlive();
}
// The window as it shows itself, its toolbar included (rendered straight into the picture).
QImage pictureOf(QWidget& window) {
  // Null when the window has no area or the memory cannot be had, so callers test isNull() before
  // using the result.
  QImage picture(window.size(), QImage::Format_RGB32);
  if (picture.isNull())
    return picture;
  // A new QImage holds uninitialised memory; what the window leaves unpainted would otherwise show
  // as noise.
  picture.fill(Qt::black);
  window.render(&picture);
  return picture;
}
bool splitMode() {
  const auto* d = appDelegate();
  return d && d->splitScreenSelected() == kMultipleWindows;
}
QString localText(std::chrono::system_clock::time_point at, const QString& pattern,
                  const QLocale& locale) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return locale.toString(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone()),
                         pattern);
}

}  // namespace

HLVRecording::HLVRecording(HLVSessionCommands& commands)
    : commands_(commands),
      upload_(std::make_shared<HLVScreenShotUpload>()),
      background_(std::make_unique<platform::dispatch::SerialQueue>("com.halvane.recording")) {}

// The timers hold `this` and raw Track pointers, so they are cancelled before the tracks go. The
// queue goes next, while the members its snapshot jobs use still exist.
HLVRecording::~HLVRecording() {
  for (auto& t : tracks_) {
    if (t->timer)
      platform::dispatch::Clock::shared().cancel(t->timer);
  }
  background_.reset();  // finishes what was queued
}

std::string HLVRecording::movieFolder() {
  return platform::Paths::userFolder("Documents") + "/Halvane";
}

std::string HLVRecording::startStamp(std::chrono::system_clock::time_point at) {
  // The C locale keeps the digits plain whatever the user's settings: 1 May 2024, 10:20:30 gives
  // 05012024_102030.
  return localText(at, QStringLiteral("MMddyyyy_HHmmss"), QLocale::c()).toStdString();
}

std::string HLVRecording::snapshotStamp(std::chrono::system_clock::time_point at) {
  // With AP in the pattern, hh counts to 12: 15:20:30 reads 03:20:30 PM. The result has colons,
  // which saveSnapshot replaces for the file name.
  return localText(at, QStringLiteral("yyyy-MM-dd hh:mm:ss AP"), QLocale::system()).toStdString();
}

// A slash would make the rest of the name a path inside another folder, and a zero byte would end
// the path early: DELL/U2720 becomes DELL-U2720.
std::string HLVRecording::fileNamePart(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/' || c == '\0')
      c = '-';
  }
  return out;
}

namespace {
// Cuts text to at most `bytes`, at a character's first byte so that it stays valid UTF-8.
void cutTo(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes)
    return;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
    --bytes;
  text.resize(bytes);
}
}  // namespace

std::string HLVRecording::splitMovieFileName(const std::string& host,
                                             int monitor,
                                             const std::string& deviceName,
                                             const std::string& stamp) {
  const std::string head = "Recording_";
  const std::string tail = "_" + stamp + ".m4v";
  // The monitor's number stays whole: it keeps the movies of one recording apart.
  const std::string number = " - Monitor " + std::to_string(monitor);
  std::string name = fileNamePart(host);
  // The separator belongs to the device part, so it is counted, and cut, with it.
  std::string device = fileNamePart(" - " + deviceName);
  const std::size_t fixed = head.size() + number.size() + tail.size();
  // Lengths are in bytes and unsigned: without the test, a fixed part longer than the maximum
  // would wrap round to a huge room.
  const std::size_t room = kFileNameMax > fixed ? kFileNameMax - fixed : 0;
  if (name.size() + device.size() > room) {
    // Each of the two names gets half the room, and what the other leaves unused.
    cutTo(name, std::max(room / 2, room > device.size() ? room - device.size() : 0));
    // Uses the host's size after its cut, so bytes given up at a character boundary go to the
    // device. That size never exceeds the room, so the subtraction cannot wrap.
    cutTo(device, room - name.size());
  }
  return head + name + number + device + tail;
}

// In split mode this is the current container's window; if any link on the way to it is absent,
// the session window stands in.
QWidget* HLVRecording::currentWindow() const {
  if (splitMode()) {
    if (HLVVAppDelegate* d = appDelegate(); d && d->sessionVideo()) {
      if (const auto c = d->sessionVideo()->sizer().getCurrentContainerWindow()) {
        if (c->windowUI())
          return c->windowUI();
      }
    }
  }
  return launchState().hlvWindow();
}

void HLVRecording::addTrack(const std::string& path, std::function<QWidget*()> window) {
  auto track = std::make_unique<Track>();
  track->recorder = std::make_shared<HLVMovieRecorder>(path);
  {
    // sessionWillEnd may empty this list from another thread.
    std::lock_guard lock(moviesMutex_);
    openMovies_.push_back(track->recorder);
  }
  track->window = std::move(window);
  // The Track stays at its address when tracks_ grows, since the vector moves only the owning
  // pointers. The timer may therefore keep this pointer until it is cancelled.
  Track* raw = track.get();
  tracks_.push_back(std::move(track));
  // The first picture is taken now, not one interval later: four timer ticks give a movie of five
  // frames.
  capture(*raw);
  raw->timer = platform::dispatch::Clock::shared().schedule(kCaptureInterval, /*repeating=*/true,
                                                            [this, raw] { capture(*raw); });
}

void HLVRecording::capture(Track& track) {
  const auto at = track.clock.tick(platform::dispatch::Clock::shared().elapsed(),
                                   launchState().isReconnectionStart());
  if (!at)
    return;  // reconnecting: nothing is captured and the count stands
  // Counts captures that were due, including those that find no window or are dropped below.
  ++track.counter;
  QWidget* window = track.window ? track.window() : nullptr;
  if (!window)
    return;
  // Tested before rendering, so that a slow encoder does not also cost the main thread a picture
  // nobody can take.
  if (track.recorder->backlog() >= HLVMovieRecorder::kSlots) {
    track.recorder->offer({}, *at);  // counted as dropped: the encoder is not ready
    return;
  }
  QImage picture = pictureOf(*window);
  if (!picture.isNull())
    track.recorder->offer(std::move(picture), *at);
}

void HLVRecording::startRecording() {
  viewerLog("HLVViewer(" + launchState().hostNameForViewerLog() + ") : start Recording");
  // A start during a running recording, such as the engine's after a reconnection, is ignored, so
  // no second set of movies begins.
  if (!sessionEstablished() || recording_)
    return;
  recording_ = true;
  if (auto* d = appDelegate())
    d->setStartRecording(true);
  if (auto* m = manager())
    m->setIsStartRecord(true);
  const std::string folder = movieFolder();
  // A failure is only logged here and recording goes on; the user hears of it from the banner in
  // finishMovies.
  if (!platform::Paths::ensureDirectory(folder))
    viewerLog("recording folder cannot be made");
  // Taken once, so all movies of one recording carry the same stamp.
  const std::string stamp = startStamp(platform::dispatch::Clock::shared().now());
  if (!splitMode()) {
    // The window is looked up anew at each capture, so the movie follows a change of the current
    // window.
    addTrack(folder + "/Recording_" + stamp + ".m4v", [this] { return currentWindow(); });
    return;
  }
  // One movie per monitor window; monitor 1 may be shown by the session window itself.
  auto* m = manager();
  // With no monitors the recording still counts as running, but has no tracks, and stopping it
  // shows no banner.
  const int monitors = m ? m->numberOfMonitors() : 0;
  for (int n = 1; n <= monitors; ++n) {
    const auto container = HLVFeatureServices::shared().containerWindowForMonitor(n);
    if (!container)
      continue;
    // QPointer turns null when the widget is destroyed. The capture then falls back to the session
    // window, as it does for a container that has no window.
    QPointer<QWidget> window(container->windowUI());
    addTrack(folder + "/" + splitMovieFileName(launchState().connectedHostName(),
                                               container->screenNumber(),
                                               container->deviceName(), stamp),
             [window]() -> QWidget* {
               return window ? window.data() : launchState().hlvWindow();
             });
  }
}

void HLVRecording::stopRecording() {
  recording_ = false;
  if (auto* d = appDelegate())
    d->setStartRecording(false);
  if (auto* m = manager())
    m->setIsStartRecord(false);
  HLVLogger::instance().logString("HLVViewer : stop Recording");
  viewerLog("HLVViewer(" + launchState().hostNameForViewerLog() + ") : stop Recording");
  // The captures end here, on the main thread; the movies are finished in the background.
  // A movie the session's end has taken meanwhile (from another thread) is its to finish:
  // one finish, one banner.
  std::vector<std::shared_ptr<HLVMovieRecorder>> movies;
  std::lock_guard lock(moviesMutex_);
  for (auto& t : tracks_) {
    // Cancelled before tracks_.clear() below, because the callback uses the raw Track pointer.
    if (t->timer)
      platform::dispatch::Clock::shared().cancel(t->timer);
    // A count above zero means this call took the recorder off the list; zero means sessionWillEnd
    // already has it.
    if (std::erase(openMovies_, t->recorder) > 0)
      movies.emplace_back(std::move(t->recorder));
  }
  tracks_.clear();
  if (movies.empty())
    return;
  background_->async([movies = std::move(movies)] {
    // The time limit is set when the job starts, so waiting behind queued snapshots does not use
    // it up.
    finishMovies(movies, std::chrono::steady_clock::now() + kFinishBound);
  });
}

// All movies share the deadline: each gets what the earlier ones left, and zero once it has
// passed. One banner covers them all, and there is none if nothing was written or attempted.
void HLVRecording::finishMovies(const std::vector<std::shared_ptr<HLVMovieRecorder>>& movies,
                                std::chrono::steady_clock::time_point deadline) {
  bool written = false;
  bool attempted = false;
  for (const auto& movie : movies) {
    attempted = attempted || movie->attempted() > 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // finish() stands left of the || so that it runs for every movie; the other way round, the
    // first success would skip the rest.
    written = movie->finish(std::max(left, std::chrono::milliseconds(0))) || written;
  }
  const std::string folder = movieFolder();
  std::string text;
  if (written)
    text = "Recordings are saved in " + folder;
  else if (attempted)
    text = "The recording could not be saved in " + folder;
  if (text.empty())
    return;
  // The session may be ending: the banner must leave before the process does, and the
  // desktop's answer says it has (this thread waits at most a second for it).
  platform::ui::Banner::shared().deliverTracked({"Halvane", "", text})();
}

void HLVRecording::sessionWillEnd(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<HLVMovieRecorder>> movies;
  {
    // Held only for the swap, so a stop on the main thread need not wait while the movies are
    // finished.
    std::lock_guard lock(moviesMutex_);
    movies.swap(openMovies_);
  }
  if (!movies.empty()) {
    viewerLog("HLVViewer(" + launchState().hostNameForViewerLog() +
              ") : session ends: recording finished");
    // The main thread's captures may still offer pictures; a finished movie refuses them.
    finishMovies(movies, deadline);
  }
  if (!waitForBackgroundWork(deadline))
    viewerLog("session ends: snapshots or movies still being written");
}

void HLVRecording::TakeScreenShot() {
  QWidget* window = currentWindow();
  if (!window)
    return;
  QImage picture = pictureOf(*window);
  // Read with the picture, so the name tells when it was taken, however late the queue writes it.
  const auto at = platform::dispatch::Clock::shared().now();
  background_->async([this, picture = std::move(picture), at]() mutable {
    saveSnapshot(std::move(picture), at);
  });
}

void HLVRecording::saveSnapshot(QImage picture, std::chrono::system_clock::time_point at) {
  const std::string stamp = snapshotStamp(at);
  std::string onDisk = stamp;
  // Only the stamp is changed, before the folder is put in front: a colon in the desktop's path
  // must stay.
  std::replace(onDisk.begin(), onDisk.end(), ':', '.');
  const std::string desktop = platform::Paths::userFolder("Desktop");
  // Two snapshots in one second keep both pictures.
  std::string suffix;
  std::string path = desktop + "/Halvane " + onDisk + ".png";
  // The queue runs one job at a time, so an earlier snapshot's file is already there when the next
  // one looks: the second of 10.20.30 AM becomes "10.20.30 AM (1)".
  for (int n = 1; std::filesystem::exists(path) && n < 1000; ++n) {
    suffix = " (" + std::to_string(n) + ")";
    path = desktop + "/Halvane " + onDisk + suffix + ".png";
  }
  std::string error;
  // A failed snapshot stops here: it uses up no number, leaves lastSnapshot_ as it was and shows
  // no banner.
  if (picture.isNull() || !platform::media::ImageWriter::writePng(picture, path, &error)) {
    HLVLogger::instance().logString("Failed to write image to " + path);
    return;
  }
  HLVSnapshotRecord record;
  {
    // uploadScreenShotToAWSS3 reads lastSnapshot_ under the same lock; the local copy serves the
    // lines after it.
    std::lock_guard lock(snapshotMutex_);
    ++screenShotNumber_;
    record = {path, std::to_string(screenShotNumber_), at};
    lastSnapshot_ = record;
  }
  launchState().setAwsScreenShotPath(path);
  launchState().setAwsScreenShotNumber(record.number);
  banner("Halvane " + stamp + suffix + ".png saved on your desktop successfully");

  auto* m = manager();
  const bool mac = launchState().osOfHost() == "2";
  // An empty ID means the host is asked for it and nothing is uploaded in this call. With an ID,
  // or with no manager at all, a Mac host's snapshot goes to the upload.
  if (m && m->uniquieIDForWeb().empty()) {
    viewerLog("requestFor131Protocol requested from viewer");
    // Compared number by number: 7.6.100 is newer than 7.6.25, which a plain text comparison would
    // deny.
    if (mac && HLVUserPrefManager::compareVersionsNumerically(launchState().versionOfHost(), "7.6.25") >= 0)
      requestFor131ProtocolFromHost();
  } else {
    viewerLog("NOT - requestFor131Protocol requested from viewer");
    if (mac)
      uploadScreenShotToAWSS3();
  }
}

void HLVRecording::requestFor131ProtocolFromHost() {
  auto* m = manager();
  if (!m || !m->readNWriter())
    return;
  // Through the link's writer: the snapshot worker, which the end of a session waits for,
  // never waits on the link.
  m->writeDirect({{131}});
  viewerLog("HLVViewer(" + launchState().hostNameForViewerLog() +
            ") : send kHLVWebImageSortMsg To Host");
}

void HLVRecording::fetchBucketIdAndAWSId() {
  upload_->fetchBucketIdAndAWSId();
}

void HLVRecording::uploadScreenShotToAWSS3() {
  // Checked here as well, so a direct call for another kind of host uploads nothing.
  if (launchState().osOfHost() != "2")
    return;
  HLVSnapshotRecord record;
  {
    std::lock_guard lock(snapshotMutex_);
    // Copied so that the lock is not held during the upload call.
    record = lastSnapshot_;
  }
  auto* m = manager();
  upload_->upload(record, m ? m->uniquieIDForWeb() : std::string());
}

// Waits without a limit, unlike the overload below.
void HLVRecording::waitForBackgroundWork() {
  background_->drain();
}

bool HLVRecording::waitForBackgroundWork(std::chrono::steady_clock::time_point deadline) {
  // The queue runs in order: once this job ran, everything queued before it has.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  background_->async([done] { done->set_value(); });
  return ran.wait_until(deadline) == std::future_status::ready;
}

std::unique_ptr<HLVRecordingPart> makeRecordingPart(HLVSessionCommands& commands) {
  return std::make_unique<HLVRecording>(commands);
}

}  // namespace session
