// The video widget on each platform plugin a desktop gives it: offscreen, xcb (an X server of
// its own, Xvfb) and wayland (a headless weston of its own). A process has one platform, so
// each row runs this program again with the tests of VideoSurfacePlatform on that platform.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/media/MediaTestSupport.h"
#include "platform/media/VideoSurface.h"
#include "platform/media/VideoSurfaceWidget.h"

namespace platform::media {
namespace {

using namespace platform::media::test;

const QColor kRgbRed(255, 0, 0);
const QColor kRgbBlue(0, 0, 255);
constexpr char kThisFile[] = "platform/media/VideoSurfacePlatforms_test.cpp";
// Set in the environment of a row's run to the platform it is meant to run on.
constexpr char kRowVariable[] = "HALVANE_VIDEO_PLATFORM";

// Handles events until `done` holds; false when it still does not after a minute (a
// failure, never the test's pace).
bool processEventsUntil(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(60'000);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

bool onX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The share of the pages of the store's image that are in memory, read while a paint is
// under way (the only time the image is defined).
double residentShare(QBackingStore& store) {
  store.beginPaint(QRegion());
  auto* const image = dynamic_cast<QImage*>(store.paintDevice());
  double share = -1;
  if (image && !image->isNull()) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(image->constBits());
    const uintptr_t begin = first & ~(page - 1);
    const uintptr_t length = first + static_cast<uintptr_t>(image->sizeInBytes()) - begin;
    std::vector<unsigned char> resident((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), length, resident.data()) == 0) {
      const auto in = std::count_if(resident.begin(), resident.end(),
                                    [](unsigned char flags) { return (flags & 1) != 0; });
      share = static_cast<double>(in) / static_cast<double>(resident.size());
    }
  }
  store.endPaint();
  return share;
}

// The tests each row runs, on the platform the row started it on.
class VideoSurfacePlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString row = qEnvironmentVariable(kRowVariable);
    if (row.isEmpty()) {
      GTEST_SKIP() << "run by VideoSurfacePlatforms on each platform";
    }
    ASSERT_EQ(QGuiApplication::platformName(), row);
  }
};

// The session window's widget, inside its window, and a monitor's window of its own, each
// showing its part of one picture.
TEST_F(VideoSurfacePlatform, TheSessionWindowAndAMonitorWindowEachPaintTheirPart) {
  auto mainSurface = std::make_shared<VideoSurface>();
  auto monitorSurface = std::make_shared<VideoSurface>();
  QWidget window;
  window.resize(160, 96);
  auto* const widget = new VideoSurfaceWidget(mainSurface, &window);
  widget->setGeometry(QRect(32, 16, 64, 32));
  VideoSurfaceWidget monitor(monitorSurface);
  monitor.resize(64, 32);
  window.show();
  monitor.show();

  const PicturePtr picture = makePicture(128, 32, [](int x, int) { return x < 64 ? kRed : kBlue; });
  mainSurface->enqueue(picture, QRect(0, 0, 64, 32));
  monitorSurface->enqueue(picture, QRect(64, 0, 64, 32));
  ASSERT_TRUE(processEventsUntil([&] {
    return mainSurface->framesPainted() > 0 && monitorSurface->framesPainted() > 0;
  })) << "painted: "
      << mainSurface->framesPainted() << ", " << monitorSurface->framesPainted();

  // Each window shows its own part.
  const QImage shown = widget->grab().toImage();
  const QImage shownByMonitor = monitor.grab().toImage();
  EXPECT_TRUE(near(shown.pixel(shown.width() / 2, shown.height() / 2), kRgbRed));
  EXPECT_TRUE(near(shownByMonitor.pixel(shownByMonitor.width() / 2, shownByMonitor.height() / 2),
                   kRgbBlue));
  // Only where the store is shared with the X server is it made ready before the paint.
  EXPECT_EQ(widget->storePreparations(), onX11() ? 1 : 0);
  EXPECT_EQ(monitor.storePreparations(), onX11() ? 1 : 0);
}

// On X11, showing a window that holds video makes its backing store at the window's size at
// once, with every page of it in memory, so that the window's first paint (which the first
// frames of a session wait for) neither makes it nor takes a page fault for each page it
// writes; it is done again only for a store of another size.
TEST_F(VideoSurfacePlatform, TheStoreIsReadiedOncePerSizeWhereItIsSharedWithTheServer) {
  QWidget window;
  window.resize(1024, 600);
  auto* const widget = new VideoSurfaceWidget(std::make_shared<VideoSurface>(), &window);
  widget->setGeometry(QRect(0, 0, 1024, 600));
  window.show();  // and no event handled: nothing has been painted
  if (!onX11()) {
    EXPECT_EQ(widget->storePreparations(), 0);
    return;
  }
  ASSERT_NE(window.backingStore(), nullptr);
  EXPECT_EQ(window.backingStore()->size(), window.size());
  EXPECT_EQ(widget->storePreparations(), 1);
  EXPECT_EQ(residentShare(*window.backingStore()), 1.0);

  // Shown again (a restore, a move out of the scroll area and back): the store is ready.
  widget->hide();
  widget->show();
  window.hide();
  window.show();
  EXPECT_EQ(widget->storePreparations(), 1);

  window.resize(1280, 720);
  widget->hide();
  widget->show();
  EXPECT_EQ(widget->storePreparations(), 2);
  EXPECT_EQ(window.backingStore()->size(), QSize(1280, 720));
}

// A translucent window's store clears each region a paint is begun on: nothing begins one
// after the frame is painted, and its pixels stay as painted.
TEST_F(VideoSurfacePlatform, ATranslucentWindowKeepsThePaintedFrame) {
  auto surface = std::make_shared<VideoSurface>();
  QWidget window;
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.resize(160, 96);
  auto* const widget = new VideoSurfaceWidget(surface, &window);
  widget->setGeometry(QRect(32, 16, 64, 32));
  window.show();
  ASSERT_TRUE(processEventsUntil([&] { return window.windowHandle()->isExposed(); }));
  surface->enqueue(solidPicture(64, 32, kRed));
  ASSERT_TRUE(processEventsUntil([&] { return surface->framesPainted() > 0; }));
  ASSERT_TRUE(processEventsUntil([&] { return !widget->storeSyncPending(); }));
  QCoreApplication::processEvents();
  if (QGuiApplication::platformName() == QLatin1String("wayland")) {
    return;  // the store's buffer is the compositor's to read: nothing more to look at
  }
  QBackingStore* const store = window.backingStore();
  store->beginPaint(QRegion());
  auto* const image = dynamic_cast<QImage*>(store->paintDevice());
  ASSERT_NE(image, nullptr);
  if (onX11()) {
    EXPECT_TRUE(image->hasAlphaChannel()) << "the X server gave the window no alpha channel";
  }
  const int s = static_cast<int>(std::lround(window.devicePixelRatioF()));
  const QRgb corner = image->pixel(QPoint(32, 16) * s);
  const QRgb middle = image->pixel(QPoint(64, 32) * s);
  store->endPaint();
  EXPECT_TRUE(near(corner, kRgbRed) && qAlpha(corner) == 255) << std::hex << corner;
  EXPECT_TRUE(near(middle, kRgbRed) && qAlpha(middle) == 255) << std::hex << middle;
}

struct PlatformRow {
  const char* name;
  const char* platform;
  // The program that runs this one on the platform's display, from the source tree (empty:
  // run directly).
  const char* runner;
  // QT_SCALE_FACTOR: a screen of so many device pixels per pixel ("": none).
  const char* scale = "";
};

void PrintTo(const PlatformRow& row, std::ostream* out) {
  *out << row.name;
}

class VideoSurfacePlatforms : public ::testing::TestWithParam<PlatformRow> {};

TEST_P(VideoSurfacePlatforms, AWindowShowingVideoPaintsItsFramesAndTheProcessLives) {
  const PlatformRow row = GetParam();
  const QString self = QCoreApplication::applicationFilePath();
  const QStringList args = {QStringLiteral("--test-files=") + kThisFile,
                            QStringLiteral("--gtest_filter=VideoSurfacePlatform.*")};
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kRowVariable, row.platform);
  env.insert("QT_QPA_PLATFORM", row.platform);
  env.remove("QT_SCALE_FACTOR");
  if (*row.scale) {
    env.insert("QT_SCALE_FACTOR", row.scale);
  }
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  if (*row.runner) {
    const QString sources = qEnvironmentVariable("HALVANE_SOURCE_DIR");
    ASSERT_FALSE(sources.isEmpty());
    child.start("/usr/bin/python3",
                QStringList{sources + "/tests/support/" + row.runner, self} + args);
  } else {
    child.start(self, args);
  }
  ASSERT_TRUE(child.waitForStarted());
  const bool finished = child.waitForFinished(240'000);
  const std::string output = child.readAll().toStdString();
  ASSERT_TRUE(finished) << output;
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  // Each test ran on the platform, none skipped.
  EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Each,
                         VideoSurfacePlatforms,
                         ::testing::Values(PlatformRow{"offscreen", "offscreen", ""},
                                           PlatformRow{"xcb", "xcb", "on_xvfb.py"},
                                           // Where Qt scales the window, the store's image
                                           // is one of Qt's own over the window system's.
                                           PlatformRow{"xcb_scaled", "xcb", "on_xvfb.py", "2"},
                                           PlatformRow{"wayland", "wayland", "weston.py"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two widgets may show one surface in turn (a monitor's view made again): the one going
// away clears its own frame listener, not the one that took over.
TEST(VideoSurfaceListener, AWidgetGoingAwayLeavesTheNextWidgetsListener) {
  auto surface = std::make_shared<VideoSurface>();
  auto first = std::make_unique<VideoSurfaceWidget>(surface);
  QWidget window;
  window.resize(64, 32);
  auto* const next = new VideoSurfaceWidget(surface, &window);
  next->setGeometry(QRect(0, 0, 64, 32));
  window.show();
  ASSERT_TRUE(processEventsUntil([&] { return window.windowHandle()->isExposed(); }));
  QCoreApplication::processEvents();
  first.reset();

  surface->enqueue(solidPicture(64, 32, kBlue));
  // The frame's arrival posted the call that paints it.
  QCoreApplication::sendPostedEvents(next, QEvent::MetaCall);
  EXPECT_EQ(surface->framesPainted(), 1u);
  EXPECT_TRUE(near(surface->lastPaintedImage().pixel(0, 0), kRgbBlue));
}

TEST(VideoSurfaceListener, ClearingNeedsTheTokenOfTheListenerSet) {
  VideoSurface surface;
  surface.setConvertsPictures(false);
  int firstCalls = 0;
  int nextCalls = 0;
  const uint64_t first = surface.setFrameListener([&] { ++firstCalls; });
  const uint64_t next = surface.setFrameListener([&] { ++nextCalls; });
  surface.clearFrameListener(first);
  surface.enqueue(solidPicture(16, 16, kRed));
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(nextCalls, 1);
  surface.clearFrameListener(next);
  surface.enqueue(solidPicture(16, 16, kBlue));
  EXPECT_EQ(nextCalls, 1);
}

// Readying a store touches its pages on several threads; where the system gives no more
// threads, the caller (an event handler) touches the bands they would have, and goes on.
TEST(VideoSurfacePageTouch, BandsOfThreadsThatCannotStartAreTouchedByTheCaller) {
  const size_t size = 8 * VideoSurfaceWidget::kMinTouchBand;
  void* const memory =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* const data = static_cast<uchar*>(memory);
  int starts = 0;
  const int threads =
      VideoSurfaceWidget::touchEachPage(data, size, 4, [&starts](std::function<void()> job) {
        if (++starts > 1) {
          throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        }
        return std::thread(std::move(job));
      });
  EXPECT_EQ(threads, 2);
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(size / page);
  ASSERT_EQ(mincore(memory, size, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(),
                          [](unsigned char flags) { return (flags & 1) == 0; }),
            0);
  munmap(memory, size);
}

}  // namespace
}  // namespace platform::media
