// What a recording costs the session window: one 1080p window, then three monitor
// windows, each painting a moving picture at the stream's 60 frames a second (what the user
// sees), for a few seconds without and then with a recording (a picture of each window every 0.25 s on the
// main thread, encoded on each movie's thread). Prints the painted-frame rate ratio, the
// main thread's time per capture (median, p99), the deepest encoder backlog and the memory
// the recording added, each goal as met or missed.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/features/recording/HLVMovieRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

class MovingPicture : public QWidget {
 public:
  explicit MovingPicture(QSize size) {
    resize(size);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  int painted = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 30, 90));
    const int x = (painted * 7) % std::max(1, width());
    p.fillRect(x, 0, width() / 6, height(), QColor(240, 200, 30));
    p.fillRect(0, (painted * 5) % std::max(1, height()), width(), 40, QColor(30, 200, 120));
    ++painted;
  }
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

struct Run {
  double fps = 0;
  std::vector<double> captureMs;
  std::size_t maxBacklog = 0;
  long peakKiB = 0;
};

Run run(const std::vector<QSize>& sizes, bool record, int seconds, const std::string& folder) {
  std::vector<std::unique_ptr<MovingPicture>> windows;
  for (const QSize& s : sizes) {
    windows.push_back(std::make_unique<MovingPicture>(s));
    windows.back()->show();
  }
  std::vector<std::unique_ptr<session::HLVMovieRecorder>> movies;
  if (record) {
    for (std::size_t i = 0; i < sizes.size(); ++i)
      movies.push_back(std::make_unique<session::HLVMovieRecorder>(
          folder + "/bench_" + std::to_string(i) + ".m4v"));
  }
  Run out;
  const auto start = Clock::now();
  auto nextCapture = start;
  auto nextFrame = start;
  constexpr auto kFrame = std::chrono::microseconds(1000000 / 60);
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    // A frame is shown when its time has come; one that is late is shown at once, and the
    // frames the main thread had no time for are lost, as on screen.
    if (Clock::now() >= nextFrame) {
      for (auto& w : windows)
        w->repaint();
      while (nextFrame <= Clock::now())
        nextFrame += kFrame;
    }
    QApplication::processEvents();
    if (record && Clock::now() >= nextCapture) {
      nextCapture += std::chrono::milliseconds(250);
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      for (std::size_t i = 0; i < windows.size(); ++i) {
        QElapsedTimer t;
        t.start();
        QImage picture(windows[i]->size(), QImage::Format_RGB32);
        windows[i]->render(&picture);
        movies[i]->offer(std::move(picture), at);
        out.captureMs.push_back(t.nsecsElapsed() / 1e6);
        out.maxBacklog = std::max(out.maxBacklog, movies[i]->backlog());
      }
    }
    out.peakKiB = std::max(out.peakKiB, residentKiB());
    std::this_thread::sleep_until(std::min(nextFrame, record ? nextCapture : nextFrame));
  }
  int painted = 0;
  for (auto& w : windows)
    painted += w->painted;
  out.fps = painted / double(seconds) / double(windows.size());
  for (auto& m : movies)
    m->finish(std::chrono::seconds(30));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string folder =
      (std::filesystem::temp_directory_path() / "halvane-recording-bench").string();
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    std::vector<QSize> sizes;
  } cases[] = {{"one 1080p window", {QSize(1920, 1080)}},
               {"three monitor windows", {QSize(1280, 720), QSize(1280, 720), QSize(1280, 720)}}};
  bool allMet = true;
  for (const auto& c : cases) {
    const Run off = run(c.sizes, false, seconds, folder);
    const Run on = run(c.sizes, true, seconds, folder);
    const double ratio = off.fps > 0 ? on.fps / off.fps : 0;
    const double addedMiB = std::max(0L, on.peakKiB - off.peakKiB) / 1024.0;
    const bool fpsMet = ratio >= 0.85;
    const bool memMet = addedMiB <= 200;
    allMet = allMet && fpsMet && memMet;
    std::printf("== %s (%d s each)\n", c.name, seconds);
    std::printf("painted frames per second and window: %.1f off, %.1f recording\n", off.fps, on.fps);
    std::printf("fps ratio %.3f (goal >= 0.85): %s\n", ratio, fpsMet ? "met" : "missed");
    std::printf("main-thread time per capture: median %.2f ms, p99 %.2f ms (%zu captures)\n",
                percentile(on.captureMs, 0.5), percentile(on.captureMs, 0.99), on.captureMs.size());
    std::printf("deepest encoder backlog: %zu of %zu\n", on.maxBacklog,
                session::HLVMovieRecorder::kSlots + 1);
    std::printf("added peak memory %.1f MiB (goal <= 200 MiB): %s\n", addedMiB,
                memMet ? "met" : "missed");
  }
  std::filesystem::remove_all(folder);
  std::printf("all goals %s\n", allMet ? "met" : "not met");
  return 0;
}
