#include "platform/media/VideoSurface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QPalette>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/dispatch/Clock.h"
#include "platform/media/DecoderLoad.h"
#include "platform/media/MediaTestSupport.h"
#include "platform/media/VideoSurfaceWidget.h"

namespace platform::media {
namespace {

using namespace platform::media::test;

const QColor kRgbRed(255, 0, 0);
const QColor kRgbBlue(0, 0, 255);
const QColor kRgbGreen(0, 255, 0);

void processEvents() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

QRgb centreOf(const QImage& image) {
  return image.pixel(image.width() / 2, image.height() / 2);
}

// The converter thread's side: these tests hand every picture to it, as happens for a
// picture shown at another size than its own (the painter's own conversion of the others
// is tested further down).
class VideoSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widget_ = std::make_unique<VideoSurfaceWidget>(surface_);
    surface_->setPaintsUnscaledPictures(false);
    widget_->resize(64, 32);
    widget_->show();
    // These tests are about a window already showing frames, where a newer picture
    // replaces one not painted yet; the first frames' hold has tests of its own.
    surface_->setHoldsFirstFrames(false);
    processEvents();
  }

  std::shared_ptr<VideoSurface> surface_ = std::make_shared<VideoSurface>();
  std::unique_ptr<VideoSurfaceWidget> widget_;
};

TEST_F(VideoSurfaceTest, LatePictureReplacesTheUnshownOne) {
  surface_->enqueue(solidPicture(64, 32, kRed));
  surface_->enqueue(solidPicture(64, 32, kBlue));
  EXPECT_TRUE(surface_->hasPendingFrame());

  surface_->waitForConverter();
  widget_->repaint();
  // Red may have been converted before blue came: blue then waited for red's paint.
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_FALSE(surface_->hasPendingFrame());
  EXPECT_LE(surface_->framesPainted(), 2u);
  EXPECT_LE(surface_->conversions(), 2u);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
  EXPECT_TRUE(near(centreOf(widget_->grab().toImage()), kRgbBlue));
}

// For a painter that converts in its own way, pictures are ready as they arrive: nothing
// is converted, the listener asks for a paint at once, and a late picture still replaces
// the one not painted yet.
TEST(VideoSurfaceUnconverted, PicturesAreReadyAsTheyArrive) {
  VideoSurface surface;
  surface.setConvertsPictures(false);
  std::atomic<int> calls{0};
  surface.setFrameListener([&calls] { ++calls; });
  const PicturePtr red = solidPicture(64, 32, kRed);
  const PicturePtr blue = solidPicture(64, 32, kBlue);
  surface.enqueue(red);
  surface.enqueue(blue);
  EXPECT_EQ(calls, 2);
  const VideoSurface::Frame frame = surface.frameForPaint();
  EXPECT_EQ(frame.picture, blue);
  EXPECT_TRUE(frame.image.isNull());
  EXPECT_TRUE(surface.notePainted(frame));
  EXPECT_FALSE(surface.notePainted(surface.frameForPaint()));  // the same frame again
  surface.waitForConverter();
  EXPECT_EQ(surface.conversions(), 0u);
  EXPECT_EQ(surface.framesPainted(), 1u);
  EXPECT_EQ(surface.picturesEnqueued(), 2u);
  // Images already in RGB still come as images.
  surface.enqueueImage(QImage(8, 8, QImage::Format_RGB32));
  const VideoSurface::Frame image = surface.frameForPaint();
  EXPECT_FALSE(image.picture);
  EXPECT_EQ(image.image.size(), QSize(8, 8));
  surface.setFrameListener(nullptr);
}

TEST_F(VideoSurfaceTest, PaintWaitsForTheConverterInsteadOfConverting) {
  // A picture the converter has not finished is not painted yet: the GUI thread never
  // converts. The widget is asked to paint once it is ready.
  surface_->enqueue(solidPicture(64, 32, kRed));
  surface_->waitForConverter();
  EXPECT_EQ(surface_->conversions(), 1u);
  EXPECT_EQ(surface_->framesPainted(), 0u);
  while (surface_->framesPainted() == 0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbRed));
}

TEST_F(VideoSurfaceTest, ConvertsOncePerNewPictureNotPerPaint) {
  surface_->enqueue(solidPicture(64, 32, kRed));
  surface_->waitForConverter();
  for (int i = 0; i < 3; ++i) {
    widget_->repaint();
  }
  EXPECT_EQ(surface_->conversions(), 1u);
  EXPECT_EQ(surface_->paints(), 3u);
  EXPECT_EQ(surface_->framesPainted(), 1u);

  surface_->enqueue(solidPicture(64, 32, kGreen));
  surface_->waitForConverter();
  widget_->repaint();
  widget_->repaint();
  EXPECT_EQ(surface_->conversions(), 2u);
  EXPECT_EQ(surface_->paints(), 5u);
  EXPECT_EQ(surface_->framesPainted(), 2u);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbGreen));
}

// A slow painter: a converted frame still waiting for its paint gives its image up to a
// newer picture, which replaces it, so only the newest frame waits and one RGB image serves
// the surface however many pictures come.
TEST_F(VideoSurfaceTest, ASlowPainterGetsTheNewestPictureAndOneImageServesIt) {
  const int before = FrameConverter::imagesAlive();
  surface_->enqueue(solidPicture(640, 360, kRed));
  surface_->waitForConverter();
  EXPECT_TRUE(surface_->hasPendingFrame());
  surface_->enqueue(solidPicture(640, 360, kBlue));
  surface_->waitForConverter();
  EXPECT_EQ(surface_->conversions(), 2u);
  EXPECT_EQ(surface_->framesPainted(), 0u);
  EXPECT_EQ(FrameConverter::imagesAlive() - before, 1);

  widget_->repaint();
  EXPECT_EQ(surface_->framesPainted(), 1u);  // red was never painted
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
  EXPECT_FALSE(surface_->hasPendingFrame());
  surface_->enqueue(solidPicture(640, 360, kGreen));
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_EQ(surface_->framesPainted(), 2u);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbGreen));
  EXPECT_EQ(FrameConverter::imagesAlive() - before, 1);
}

// A paint under way holds the next pictures back: no conversion writes into the image a
// paint reads, none takes another image meanwhile, and of the pictures that come only the
// newest is converted once the paint is done.
TEST(VideoSurfaceSlowPaint, NoConversionWritesIntoTheImageAPaintReads) {
  const int before = FrameConverter::imagesAlive();
  VideoSurface surface;
  surface.enqueue(solidPicture(64, 32, kRed));
  surface.waitForConverter();
  VideoSurface::Frame painting = surface.frameForPaint();
  ASSERT_FALSE(painting.image.isNull());
  surface.enqueue(solidPicture(64, 32, kGreen));
  surface.enqueue(solidPicture(64, 32, kBlue));
  surface.waitForConverter();
  EXPECT_EQ(surface.conversions(), 1u);
  EXPECT_TRUE(near(centreOf(painting.image), kRgbRed));
  EXPECT_EQ(FrameConverter::imagesAlive() - before, 1);

  painting.image = QImage();
  EXPECT_TRUE(surface.notePainted(painting));
  surface.waitForConverter();
  EXPECT_EQ(surface.conversions(), 2u);
  VideoSurface::Frame next = surface.frameForPaint();
  EXPECT_NE(next.sequence, painting.sequence);
  EXPECT_TRUE(near(centreOf(next.image), kRgbBlue));
  EXPECT_EQ(FrameConverter::imagesAlive() - before, 1);
  next.image = QImage();
  surface.notePainted(next);
}

TEST_F(VideoSurfaceTest, FlushDropsTheUnshownFrameAndKeepsTheShownOne) {
  surface_->enqueue(solidPicture(64, 32, kRed));
  surface_->waitForConverter();
  widget_->repaint();
  // Blue comes while a paint of red is under way, so it is not converted yet.
  VideoSurface::Frame painting = surface_->frameForPaint();
  surface_->enqueue(solidPicture(64, 32, kBlue));
  surface_->flush();
  EXPECT_FALSE(surface_->hasPendingFrame());
  painting.image = QImage();
  surface_->notePainted(painting);
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_EQ(surface_->conversions(), 1u);
  EXPECT_EQ(surface_->framesPainted(), 1u);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbRed));
}

// Once a newer frame is converted, the shown frame's picture goes back to the decoder only
// while the shown frame keeps an intact image; one whose image the conversion took keeps its
// picture until the newer frame is painted. A key-frame flush that drops the newer frame
// then has the shown one converted again, and a paint after a resize draws it, where it
// used to be left with neither image nor picture (nothing painted until the host's next
// picture, which a still desktop never sends).
TEST_F(VideoSurfaceTest, TheShownFrameStaysPaintableWhenTheFrameAfterItIsFlushed) {
  const PicturePtr red = solidPicture(64, 32, kRed);
  surface_->enqueue(red);
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_GT(red.use_count(), 1);  // kept to convert again at another size
  surface_->enqueue(solidPicture(64, 32, kBlue));
  surface_->waitForConverter();
  EXPECT_TRUE(surface_->hasPendingFrame());
  EXPECT_GT(red.use_count(), 1);  // blue was converted into red's image

  surface_->flushAtKeyFrame();
  widget_->resize(96, 48);
  processEvents();
  surface_->waitForConverter();
  const uint64_t paints = surface_->paints();
  widget_->repaint();
  EXPECT_EQ(surface_->paints(), paints + 1);
  EXPECT_EQ(surface_->framesPainted(), 1u);
  EXPECT_FALSE(surface_->hasPendingFrame());
  const QImage shown = surface_->lastPaintedImage();
  EXPECT_EQ(shown.size(), QSize(96, 48));
  EXPECT_TRUE(near(centreOf(shown), kRgbRed));
  EXPECT_TRUE(near(centreOf(widget_->grab().toImage()), kRgbRed));

  // Once a newer frame is painted, red's picture goes.
  surface_->enqueue(solidPicture(64, 32, kGreen));
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_EQ(surface_->framesPainted(), 2u);
  EXPECT_EQ(red.use_count(), 1);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbGreen));
}

TEST_F(VideoSurfaceTest, FitConvertsAtTheWidgetSizeAndOnceAgainAfterAResize) {
  widget_->resize(128, 64);
  processEvents();
  ASSERT_EQ(surface_->targetSize(), QSize(128, 64));
  surface_->enqueue(solidPicture(64, 32, kRed));
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_EQ(surface_->lastPaintedImage().size(), QSize(128, 64));

  widget_->resize(32, 16);
  processEvents();
  // The shown picture is converted again at the new size, off the GUI thread.
  surface_->waitForConverter();
  widget_->repaint();
  widget_->repaint();
  EXPECT_EQ(surface_->lastPaintedImage().size(), QSize(32, 16));
  EXPECT_EQ(surface_->conversions(), 2u);
  EXPECT_EQ(surface_->framesPainted(), 1u);
  EXPECT_TRUE(near(centreOf(widget_->grab().toImage()), kRgbRed));
}

TEST_F(VideoSurfaceTest, OriginalSizePaintsOnePixelPerPixelFromTheTopLeft) {
  widget_->setScaleMode(VideoSurfaceWidget::ScaleMode::Original);
  widget_->resize(128, 64);
  processEvents();
  surface_->enqueue(solidPicture(64, 32, kBlue));
  surface_->waitForConverter();
  const QImage shown = widget_->grab().toImage();
  EXPECT_EQ(surface_->lastPaintedImage().size(), QSize(64, 32));
  EXPECT_TRUE(near(shown.pixel(10, 10), kRgbBlue));
  EXPECT_TRUE(near(shown.pixel(63, 31), kRgbBlue));
  EXPECT_TRUE(near(shown.pixel(100, 50), QColor(0, 0, 0)));
  EXPECT_TRUE(near(shown.pixel(10, 50), QColor(0, 0, 0)));
}

TEST_F(VideoSurfaceTest, ImagesAlreadyInRgbAreShownScaledToFit) {
  QImage monitor(16, 8, QImage::Format_RGB32);
  monitor.fill(QColor(0, 255, 0));
  surface_->enqueueImage(monitor);
  const QImage shown = widget_->grab().toImage();
  EXPECT_EQ(surface_->conversions(), 0u);
  EXPECT_TRUE(near(shown.pixel(0, 0), kRgbGreen));
  EXPECT_TRUE(near(shown.pixel(63, 31), kRgbGreen));
}

// Split mode: one decoded desktop, three windows. Each surface is handed the same picture
// with its own rectangle and converts only that part, at its widget's size; every window
// paints every frame it is handed, and a rectangle reaching past the picture is clipped.
TEST(VideoSurfaceParts, EachWindowConvertsItsOwnPartOfOneSharedPicture) {
  struct Window {
    QRect crop;
    QColor colour;
    std::shared_ptr<VideoSurface> surface = std::make_shared<VideoSurface>();
    std::unique_ptr<VideoSurfaceWidget> widget;
  };
  std::vector<Window> windows(3);
  windows[0].crop = QRect(0, 0, 32, 32);
  windows[0].colour = kRgbRed;
  windows[1].crop = QRect(32, 0, 32, 32);
  windows[1].colour = kRgbGreen;
  windows[2].crop = QRect(64, 0, 64, 32);  // half of it past the picture's right edge
  windows[2].colour = kRgbBlue;
  for (Window& w : windows) {
    w.widget = std::make_unique<VideoSurfaceWidget>(w.surface);
    w.surface->setPaintsUnscaledPictures(false);
    w.widget->resize(32, 32);
    w.widget->show();
  }
  processEvents();
  constexpr int kFrames = 4;
  for (int frame = 0; frame < kFrames; ++frame) {
    const PicturePtr desktop =
        makePicture(96, 32, [](int x, int) { return x < 32 ? kRed : (x < 64 ? kGreen : kBlue); });
    for (Window& w : windows) {
      w.surface->enqueue(desktop, w.crop);
    }
    for (Window& w : windows) {
      w.surface->waitForConverter();
      w.widget->repaint();
    }
  }
  for (const Window& w : windows) {
    EXPECT_EQ(w.surface->framesPainted(), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(w.surface->conversions(), static_cast<uint64_t>(kFrames));
    const QImage painted = w.surface->lastPaintedImage();
    EXPECT_EQ(painted.size(), QSize(32, 32));
    EXPECT_TRUE(near(painted.pixel(0, 0), w.colour)) << w.crop.x();
    EXPECT_TRUE(near(painted.pixel(31, 31), w.colour)) << w.crop.x();
  }
}

// The painter that converts in its own way gets the shared picture itself, not a copy,
// with the part it shows; a part wholly outside the picture shows nothing.
TEST(VideoSurfaceParts, UnconvertedPartsShareThePicture) {
  VideoSurface surface;
  surface.setConvertsPictures(false);
  const PicturePtr desktop = solidPicture(96, 32, kRed);
  surface.enqueue(desktop, QRect(80, -8, 32, 32));
  const VideoSurface::Frame frame = surface.frameForPaint();
  EXPECT_EQ(frame.picture, desktop);
  EXPECT_EQ(frame.crop, QRect(80, 0, 16, 24));
  surface.enqueue(desktop, QRect(96, 0, 32, 32));
  surface.enqueue(nullptr, QRect(0, 0, 8, 8));
  EXPECT_FALSE(surface.hasPendingFrame());
  EXPECT_EQ(surface.picturesEnqueued(), 1u);
}

TEST_F(VideoSurfaceTest, FramesFromTheReaderThreadGetPaintedNewestFirst) {
  std::thread reader([this] {
    for (int i = 0; i < 20; ++i) {
      surface_->enqueue(solidPicture(64, 32, i == 19 ? kBlue : kRed));
    }
  });
  reader.join();
  surface_->waitForConverter();
  while (surface_->hasPendingFrame()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_FALSE(surface_->hasPendingFrame());
  EXPECT_GE(surface_->framesPainted(), 1u);
  EXPECT_LE(surface_->framesPainted(), 20u);
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
}

TEST_F(VideoSurfaceTest, WidgetMayGoWhileTheReaderEnqueues) {
  std::atomic<bool> stop = false;
  std::atomic<int> enqueued = 0;
  std::thread reader([&] {
    while (!stop) {
      surface_->enqueue(solidPicture(64, 32, kRed));
      ++enqueued;
    }
  });
  while (enqueued < 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  widget_.reset();
  const int atReset = enqueued;
  while (enqueued < atReset + 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  stop = true;
  reader.join();
  processEvents();
  EXPECT_TRUE(surface_->hasPendingFrame());
}

// A frame that is ready as it comes (in RGB already, or one the painter converts itself) is
// newer than a picture the converter is still busy with: the older one never takes its
// place, whichever of the two the converter saw first.
TEST(VideoSurfaceOrder, AnOlderConversionNeverReplacesANewerReadyFrame) {
  VideoSurface surface;
  surface.setTargetSize(QSize(64, 32));
  surface.enqueue(solidPicture(640, 320, kRed));  // scaled: converted on the thread
  QImage green(64, 32, QImage::Format_RGB32);
  green.fill(kRgbGreen);
  surface.enqueueImage(green);
  surface.waitForConverter();
  VideoSurface::Frame frame = surface.frameForPaint();
  EXPECT_EQ(frame.image.constBits(), green.constBits());
  frame.image = QImage();
  surface.notePainted(frame);
  EXPECT_FALSE(surface.hasPendingFrame());
}

// The software painter's own conversion: a picture shown at its own size goes from the
// decoder's planes straight into the window's backing store, where the widget lies in it,
// with no RGB image of the surface's and nothing for the converter thread. The first two
// tests also run on a screen of two device pixels per pixel (platform_media_hidpi_test):
// the pictures then have the widget's size in device pixels.
class VideoSurfaceDirect : public ::testing::Test {
 protected:
  static constexpr QPoint kAt{32, 16};
  const QColor kBackground{255, 255, 0};

  void SetUp() override {
    window_.resize(160, 96);
    QPalette palette = window_.palette();
    palette.setColor(QPalette::Window, kBackground);
    window_.setPalette(palette);
    window_.setAutoFillBackground(true);
    widget_ = new VideoSurfaceWidget(surface_, &window_);
    widget_->setGeometry(QRect(kAt, QSize(64, 32)));
    window_.show();
    // On an X server the window is exposed (and painted) a while after it is shown: done
    // before a test's first frame, so that its paints are the frames' alone.
    while (!window_.windowHandle()->isExposed()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    processEvents();
    imagesBefore_ = FrameConverter::imagesAlive();
  }

  // What the window system gets: the window's backing store, at a point in pixels.
  QRgb stored(QPoint p) {
    auto* image = dynamic_cast<QImage*>(window_.backingStore()->paintDevice());
    const int s = scale();
    return image ? image->pixel(p.x() * s, p.y() * s) : QRgb(0);
  }

  int scale() const { return static_cast<int>(std::lround(window_.devicePixelRatioF())); }

  // A picture of the widget's device size: `left` up to its middle, `right` after it.
  PicturePtr picture(Yuv left, Yuv right) const {
    const int s = scale();
    return makePicture(64 * s, 32 * s,
                       [left, right, s](int x, int) { return x < 32 * s ? left : right; });
  }

  void paintNext(const PicturePtr& picture) {
    const uint64_t painted = surface_->framesPainted();
    surface_->enqueue(picture);
    while (surface_->framesPainted() == painted) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  }

  std::shared_ptr<VideoSurface> surface_ = std::make_shared<VideoSurface>();
  QWidget window_;
  VideoSurfaceWidget* widget_ = nullptr;
  int imagesBefore_ = 0;
};

TEST_F(VideoSurfaceDirect, APictureAtItsOwnSizeGoesStraightIntoTheBackingStore) {
  paintNext(picture(kRed, kBlue));
  paintNext(picture(kGreen, kRed));
  EXPECT_EQ(widget_->directPaints(), 2u);
  EXPECT_EQ(widget_->indirectPaints(), 0u);
  EXPECT_EQ(surface_->conversions(), 0u);
  EXPECT_EQ(FrameConverter::imagesAlive(), imagesBefore_);
  // The widget's place in the window, and nothing around it.
  EXPECT_TRUE(near(stored(kAt), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(31, 31)), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(32, 0)), kRgbRed));
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbRed));
  for (QPoint outside : {kAt - QPoint(1, 0), kAt - QPoint(0, 1), kAt + QPoint(64, 0),
                         kAt + QPoint(64, 31), kAt + QPoint(0, 32), QPoint(159, 95)}) {
    EXPECT_TRUE(near(stored(outside), kBackground)) << outside.x() << "," << outside.y();
  }
  // What the surface reports as shown is what was painted.
  EXPECT_TRUE(near(surface_->lastPaintedImage().pixel(0, 0), kRgbGreen));
}

// A new frame's arrival posts one call to the GUI thread, and that call paints it and hands
// it to the window system: no further pass of the event loop stands between the two.
TEST_F(VideoSurfaceDirect, ANewFrameIsPaintedByTheCallItsArrivalPosts) {
  paintNext(picture(kRed, kRed));
  const uint64_t painted = surface_->framesPainted();
  surface_->enqueue(picture(kGreen, kBlue));
  QCoreApplication::sendPostedEvents(widget_, QEvent::MetaCall);
  EXPECT_EQ(surface_->framesPainted(), painted + 1);
  EXPECT_TRUE(near(stored(kAt), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbBlue));
}

// A frame another paint took first (an expose, a resize) is on screen: the call its arrival
// posted paints nothing more.
TEST_F(VideoSurfaceDirect, AFrameAnotherPaintTookIsNotPaintedAgain) {
  paintNext(picture(kRed, kRed));
  surface_->enqueue(picture(kGreen, kBlue));
  widget_->repaint();
  const uint64_t paints = surface_->paints();
  const uint64_t direct = widget_->directPaints();
  QCoreApplication::sendPostedEvents(widget_, QEvent::MetaCall);
  EXPECT_EQ(surface_->paints(), paints);
  EXPECT_EQ(widget_->directPaints(), direct);
  EXPECT_TRUE(near(stored(kAt), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbBlue));
}

// A frame that comes while the window is shown but not yet exposed (mapped on the X server,
// its expose still on the way) is not painted into a window nobody sees: it waits for the
// expose, and is painted then.
TEST(VideoSurfaceExposure, AFrameWaitsForTheWindowToBeExposed) {
  auto surface = std::make_shared<VideoSurface>();
  QWidget window;
  window.resize(160, 96);
  auto* widget = new VideoSurfaceWidget(surface, &window);
  widget->setGeometry(QRect(QPoint(32, 16), QSize(64, 32)));
  window.show();
  surface->enqueue(solidPicture(64, 32, kGreen));
  QCoreApplication::sendPostedEvents(widget, QEvent::MetaCall);
  if (!window.windowHandle()->isExposed()) {
    EXPECT_EQ(surface->framesPainted(), 0u);
    EXPECT_EQ(widget->directPaints(), 0u);
  }
  while (surface->framesPainted() == 0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_TRUE(window.windowHandle()->isExposed());
  auto* image = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
  ASSERT_NE(image, nullptr);
  const int s = static_cast<int>(std::lround(window.devicePixelRatioF()));
  EXPECT_TRUE(near(image->pixel(QPoint(32, 16) * s), kRgbGreen));
  EXPECT_TRUE(near(image->pixel(QPoint(95, 47) * s), kRgbGreen));
}

// A paint of part of the widget (an overlay's update, an expose) writes only that part,
// through the painter; the next whole paint goes straight in again.
TEST_F(VideoSurfaceDirect, APartialPaintWritesOnlyItsPart) {
  paintNext(picture(kBlue, kBlue));
  surface_->enqueue(picture(kGreen, kGreen));
  widget_->repaint(QRect(0, 0, 16, 8));
  EXPECT_EQ(widget_->indirectPaints(), 1u);
  EXPECT_TRUE(near(stored(kAt), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(15, 7)), kRgbGreen));
  EXPECT_TRUE(near(stored(kAt + QPoint(16, 8)), kRgbBlue));
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbBlue));
  widget_->repaint();
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbGreen));
  EXPECT_EQ(widget_->directPaints(), 2u);
}

// Pictures to scale, and widths the conversion cannot write without running past the row,
// go to the converter thread as before; the shown picture is converted there once when the
// window takes another size, and straight in again when it is back at the picture's size.
TEST_F(VideoSurfaceDirect, ScaledPicturesAndOddWidthsGoThroughTheConverter) {
  paintNext(solidPicture(64, 32, kBlue));
  widget_->resize(128, 64);
  processEvents();
  surface_->waitForConverter();
  widget_->repaint();
  EXPECT_EQ(surface_->conversions(), 1u);
  EXPECT_TRUE(near(stored(kAt + QPoint(127, 63)), kRgbBlue));
  paintNext(solidPicture(64, 32, kRed));
  EXPECT_EQ(surface_->conversions(), 2u);
  EXPECT_TRUE(near(stored(kAt + QPoint(127, 63)), kRgbRed));

  widget_->resize(48, 32);
  processEvents();
  surface_->waitForConverter();
  paintNext(solidPicture(48, 32, kGreen));
  EXPECT_EQ(surface_->conversions(), 4u);  // red again at 48 x 32, then green
  EXPECT_TRUE(near(stored(kAt + QPoint(47, 31)), kRgbGreen));
  EXPECT_EQ(widget_->directPaints(), 1u);

  widget_->resize(64, 32);
  processEvents();
  paintNext(solidPicture(64, 32, kBlue));
  EXPECT_EQ(widget_->directPaints(), 2u);
  EXPECT_TRUE(near(stored(kAt + QPoint(63, 31)), kRgbBlue));
}

// The first frames of a session come while the window that shows them is still being made
// and mapped. Each waits for a paint to take the one before it instead of replacing it, for
// a while after the first one came; time here is a virtual clock's, which only the tests
// move. Both ways a picture is painted: straight into the window at its own size, and
// through the converter thread when the window shows it at another size.
class VideoSurfaceFirstFrames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    previous_ = dispatch::Clock::sharedHandle();
    dispatch::Clock::setShared(clock_);
    widget_ = std::make_unique<VideoSurfaceWidget>(surface_);
    widget_->resize(64, 32);
    widget_->show();
  }
  void TearDown() override {
    if (reader_.joinable()) {
      widget_.reset();  // lets a held picture go
      reader_.join();
    }
    dispatch::Clock::setShared(previous_);
  }

  PicturePtr picture(Yuv colour) const {
    return GetParam() ? solidPicture(128, 64, colour) : solidPicture(64, 32, colour);
  }

  // Hands `colours` to the surface from a reader thread of its own, as the decoder does;
  // the one at `keyFrame` is a key frame, before which the decoder flushes the surface.
  void startReader(std::vector<Yuv> colours, std::size_t keyFrame = SIZE_MAX) {
    reader_ = std::thread([this, colours = std::move(colours), keyFrame] {
      for (std::size_t i = 0; i < colours.size(); ++i) {
        if (i == keyFrame) {
          surface_->flushAtKeyFrame();
        }
        surface_->enqueue(picture(colours[i]));
      }
      readerDone_ = true;
    });
  }

  // Handles no event until the reader has either handed over every picture or waits with
  // one; false when neither happened within a long time (a hang).
  bool untilTheReaderWaitsOrEnds() {
    for (int i = 0; i < 20000; ++i) {
      if (readerDone_ || surface_->holdsAPicture()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Handles events until a frame more than `before` has been painted; false when none came
  // within a long time (a hang).
  bool untilPaintedMoreThan(uint64_t before) {
    for (int i = 0; i < 20000; ++i) {
      if (surface_->framesPainted() > before) {
        return true;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::shared_ptr<dispatch::VirtualClock> clock_ = std::make_shared<dispatch::VirtualClock>();
  std::shared_ptr<dispatch::Clock> previous_;
  std::shared_ptr<VideoSurface> surface_ = std::make_shared<VideoSurface>();
  std::unique_ptr<VideoSurfaceWidget> widget_;
  std::thread reader_;
  std::atomic<bool> readerDone_ = false;
};

TEST_P(VideoSurfaceFirstFrames, EachPictureWaitsForAPaintAndEveryOneIsPainted) {
  const std::vector<Yuv> colours = {kRed, kGreen, kBlue, kWhite, kRed, kBlue};
  startReader(colours);
  // The window paints only once the reader has gone as far as it can without a paint: had
  // it replaced the pictures not painted yet, only the last would be painted.
  for (int round = 0; surface_->framesPainted() < colours.size(); ++round) {
    ASSERT_LT(round, 100);
    ASSERT_TRUE(untilTheReaderWaitsOrEnds()) << "the reader neither waits nor ends";
    const bool readerEnded = readerDone_;
    surface_->waitForConverter();
    ASSERT_TRUE(untilPaintedMoreThan(surface_->framesPainted())) << "no paint came";
    if (readerEnded && !surface_->hasPendingFrame()) {
      break;
    }
  }
  reader_.join();
  EXPECT_EQ(surface_->framesPainted(), colours.size());
  EXPECT_FALSE(surface_->hasPendingFrame());
  EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
}

// The hold ends for good once its time is up from the first picture, or at once when the
// window is hidden: a window that never paints holds the reader once, not at every picture.
TEST_P(VideoSurfaceFirstFrames, TheHoldEndsWithItsTimeOrWhenTheWindowIsHidden) {
  enum class End { Time, Hidden };
  for (const End end : {End::Time, End::Hidden}) {
    SCOPED_TRACE(end == End::Time ? "its time is up" : "the window is hidden");
    surface_ = std::make_shared<VideoSurface>();
    widget_ = std::make_unique<VideoSurfaceWidget>(surface_);
    widget_->resize(64, 32);
    widget_->show();
    readerDone_ = false;
    clock_->advance(std::chrono::milliseconds(1));
    startReader({kRed, kGreen, kBlue, kWhite});
    ASSERT_TRUE(untilTheReaderWaitsOrEnds());
    ASSERT_FALSE(readerDone_) << "the second picture did not wait";
    EXPECT_EQ(surface_->picturesEnqueued(), 1u);
    if (end == End::Time) {
      clock_->advance(VideoSurface::kFirstFramesHold - std::chrono::milliseconds(1));
      EXPECT_TRUE(surface_->holdsAPicture());
      clock_->advance(std::chrono::milliseconds(1));
    } else {
      widget_->hide();
    }
    // No event is handled and the clock stands still: the rest go without waiting.
    reader_.join();
    EXPECT_EQ(surface_->picturesEnqueued(), 4u);
    EXPECT_EQ(surface_->framesPainted(), 0u);
    widget_->show();
    surface_->waitForConverter();
    ASSERT_TRUE(untilPaintedMoreThan(0)) << "no paint came";
    EXPECT_EQ(surface_->framesPainted(), 1u);
    EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), QColor(255, 255, 255)));
  }
}

// Tells the process's decoder load that the decoder waits between pictures (`busy` false)
// or decodes them back to back, on times of its own after any a real decoder reported.
void reportDecoderLoad(bool busy) {
  using namespace std::chrono;
  static auto at = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()) + hours(1);
  for (int i = 0; i < 12; ++i) {
    const nanoseconds start = at + (busy ? nanoseconds(0) : milliseconds(15));
    at = start + milliseconds(1);
    DecoderLoad::process().decoded(start, at);
  }
}

// Once the first frames' hold is over, a picture that finds the one before it unpainted
// waits a little for its paint, so that a painter held up for a moment paints both; no
// more often than the spacing allows, never for longer than the catch-up hold, and never
// behind a decoder that is the bottleneck. A key frame's flush gives it the same wait.
TEST_P(VideoSurfaceFirstFrames, AfterTheFirstFramesALatePaintIsStillWaitedForAWhile) {
  using std::chrono::milliseconds;
  reportDecoderLoad(false);
  surface_->enqueue(picture(kRed));
  surface_->waitForConverter();
  ASSERT_TRUE(untilPaintedMoreThan(0));
  clock_->advance(VideoSurface::kFirstFramesHold);
  uint64_t painted = surface_->framesPainted();
  // Hands `colours` over with no event handled, so the first stays unpainted; true when
  // the last one waited for it.
  const auto handOver = [&](std::vector<Yuv> colours, std::size_t keyFrame = SIZE_MAX) {
    readerDone_ = false;
    startReader(std::move(colours), keyFrame);
    EXPECT_TRUE(untilTheReaderWaitsOrEnds());
    return !readerDone_;
  };
  // Paints until the reader is done and nothing is left; the frames painted meanwhile.
  const auto paintAll = [&] {
    for (int round = 0; round < 100 && (!readerDone_ || surface_->hasPendingFrame()); ++round) {
      surface_->waitForConverter();
      if (surface_->hasPendingFrame()) {
        EXPECT_TRUE(untilPaintedMoreThan(surface_->framesPainted()));
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    const uint64_t now = surface_->framesPainted();
    return now - std::exchange(painted, now);
  };
  {
    SCOPED_TRACE("a late paint is waited for, and both pictures are painted");
    ASSERT_TRUE(handOver({kGreen, kBlue}));
    EXPECT_EQ(paintAll(), 2u);
    EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
  }
  {
    SCOPED_TRACE("within the spacing the newest replaces it");
    EXPECT_FALSE(handOver({kWhite, kRed}));
    EXPECT_EQ(paintAll(), 1u);
  }
  {
    SCOPED_TRACE("the wait ends with the catch-up hold");
    clock_->advance(VideoSurface::kCatchUpSpacing);
    ASSERT_TRUE(handOver({kGreen, kBlue}));
    clock_->advance(VideoSurface::kCatchUpHold - milliseconds(1));
    EXPECT_TRUE(surface_->holdsAPicture());
    clock_->advance(milliseconds(1));
    reader_.join();
    readerDone_ = true;
    EXPECT_EQ(paintAll(), 1u);
    EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
  }
  {
    SCOPED_TRACE("a key frame's flush waits alike, and both pictures are painted");
    clock_->advance(VideoSurface::kCatchUpSpacing);
    ASSERT_TRUE(handOver({kWhite, kBlue}, 1));
    EXPECT_EQ(paintAll(), 2u);
    EXPECT_TRUE(near(centreOf(surface_->lastPaintedImage()), kRgbBlue));
  }
  {
    SCOPED_TRACE("within the spacing a key frame's flush drops it");
    EXPECT_FALSE(handOver({kWhite, kBlue}, 1));
    EXPECT_EQ(paintAll(), 1u);
  }
  {
    SCOPED_TRACE("a decoder that is the bottleneck does not wait");
    clock_->advance(VideoSurface::kCatchUpSpacing);
    reportDecoderLoad(true);
    EXPECT_FALSE(handOver({kWhite, kRed}));
    EXPECT_EQ(paintAll(), 1u);
    reportDecoderLoad(false);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         VideoSurfaceFirstFrames,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughTheConverter" : "StraightIntoTheWindow";
                         });

// What the hand-over of frames in bands checks before it writes into the window's backing
// store without the window's own paint: anything shown over the video would be written over.
TEST(VideoSurfaceCover, OnlyWidgetsShownOverTheVideoCoverIt) {
  QWidget window;
  window.resize(400, 300);
  auto* screen = new QWidget(&window);  // the screen view: the video and its overlays
  screen->setGeometry(0, 0, 400, 260);
  auto* video = new VideoSurfaceWidget(std::make_shared<VideoSurface>(), screen);
  video->setGeometry(screen->rect());
  auto* overlay = new QWidget(screen);  // stacked above the video, over a corner of it
  overlay->setGeometry(10, 10, 50, 50);
  auto* under = new QWidget(screen);  // under the video
  under->setGeometry(0, 0, 400, 260);
  under->lower();
  auto* beside = new QWidget(&window);  // the window's bar, below the screen view
  beside->setGeometry(0, 260, 400, 40);
  window.show();

  EXPECT_TRUE(VideoSurfaceWidget::coveredByOthers(*video)) << "an overlay above it";
  overlay->hide();
  EXPECT_FALSE(VideoSurfaceWidget::coveredByOthers(*video)) << "a hidden overlay";
  overlay->show();
  overlay->move(400, 10);
  EXPECT_FALSE(VideoSurfaceWidget::coveredByOthers(*video)) << "an overlay beside it";
  overlay->move(10, 10);
  overlay->stackUnder(video);
  EXPECT_FALSE(VideoSurfaceWidget::coveredByOthers(*video)) << "an overlay moved under it";

  // Above one of its ancestors, over part of it.
  auto* popupInWindow = new QWidget(&window);
  popupInWindow->setGeometry(100, 100, 80, 80);
  popupInWindow->show();
  EXPECT_TRUE(VideoSurfaceWidget::coveredByOthers(*video)) << "above the screen view";
  popupInWindow->lower();
  EXPECT_FALSE(VideoSurfaceWidget::coveredByOthers(*video)) << "below the screen view";

  auto* child = new QWidget(video);
  child->setGeometry(0, 0, 20, 20);
  child->show();
  EXPECT_TRUE(VideoSurfaceWidget::coveredByOthers(*video)) << "a child of its own";
}

}  // namespace
}  // namespace platform::media
