// The whole video path inside one process: the fake host streams an ffmpeg-made stream
// over the direct link, the set-up and the message loop run as in a session, and the
// pictures end on the session window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <functional>
#include <future>

#include "platform/media/MediaTestSupport.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/protocol/MessageLoopTestSupport.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/window/HLVSessionVideo.h"
#include "tests/fixtures/H264Fixture.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using halvane::test::fixturePath;
using halvane::test::readBinaryFile;
using halvane::test::hostmsg::FrameForm;

class VideoPathTest : public LoopFixture {
 protected:
  // An address of this test's own, so that other tests' hosts may run at the same time.
  static inline const std::string kHostAddress = halvane::test::testLoopback(214);

  void TearDown() override {
    if (manager)
      finishManager();
    host.reset();
    loop.reset();
    sessionVideo.reset();
    LoopFixture::TearDown();
  }

  // `beforeStream` runs once the main window's layer is fresh, before the host streams.
  void startVideoSession(FakeHostScript script, const std::function<void()>& beforeStream = {}) {
    HLVDisplayLayer::resetForTests();
    if (beforeStream)
      beforeStream();
    sessionVideo = HLVSessionVideo::install(*manager);
    HLVSessionThreadBodies bodies;
    hooks.videoFrameReader = sessionVideo->videoFrameReader();
    loop = installMessageLoop(*manager, bodies, hooks);
    sessionVideo->fillSessionThreadBodies(bodies);
    manager->setSessionThreadBodies(bodies);
    HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(100);
    host = std::make_unique<FakeHost>(std::move(script));
    ASSERT_TRUE(host->listen(kHostAddress, kHostPort)) << host->error();
    manager->setReadNWriter(connectTo(kHostAddress, kHostPort));
    ASSERT_TRUE(onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); }));
  }

  // Waits as waitFor() does, the session window painting meanwhile as the program's does:
  // a session's first pictures wait for the window's paints.
  bool waitPainting(const std::function<bool()>& pred) {
    return waitFor([&] {
      QCoreApplication::processEvents();
      return pred();
    });
  }

  std::uint64_t pictures() const {
    return HLVDisplayLayer::mainLayer().surface()->picturesEnqueued();
  }

  std::unique_ptr<HLVSessionVideo> sessionVideo;
};

TEST_F(VideoPathTest, StreamedFramesEndOnTheSessionWindow) {
  const auto stream = readBinaryFile(fixturePath("slices8_640x360.h264"));
  ASSERT_FALSE(stream.empty());
  const auto units = halvane::test::splitAccessUnits(stream);
  FakeHostScript script;
  script.major = 7;  // the protocol of hosts that send type-63 frames
  script.minor = 6;
  script.monitorText = "1||1||640*360||640*360";
  halvane::test::StreamOptions options;
  options.annexB = stream;
  options.form = FrameForm::Type63;  // packet headers and big-endian lengths
  options.fps = 0;
  options.packetsPerFrame = 3;
  script.stream = options;
  startVideoSession(script);

  ASSERT_TRUE(waitPainting([&] { return pictures() >= units.size(); }))
      << pictures() << " of " << units.size() << " pictures";
  EXPECT_TRUE(host->connections().at(0).faults.empty());
  mainQueue->runPending();

  // The set-up sized the window for the host's 640 x 360 screen and the last picture is
  // what the window shows.
  HLVSessionWindow* window = state().hlvWindow();
  ASSERT_NE(window, nullptr);
  QWidget* view = state().hlvView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(640, 360));
  HLVDisplayLayer::mainLayer().surface()->waitForConverter();
  const QImage shown = window->grab().toImage();
  const QImage last = HLVDisplayLayer::mainLayer().surface()->lastPaintedImage();
  ASSERT_EQ(last.size(), QSize(640, 360));
  const QPoint offset = view->mapTo(window, QPoint(0, 0));
  for (QPoint p : {QPoint(20, 20), QPoint(320, 180), QPoint(600, 340), QPoint(100, 300)}) {
    EXPECT_TRUE(platform::media::test::near(shown.pixel(p + offset), QColor(last.pixel(p)), 4))
        << p.x() << "," << p.y();
  }
  EXPECT_EQ(sessionVideo->decoder()->decoderSessionsCreated(), 1);
}

// The session ends while its pictures wait for a paint that never comes: the window shows
// (its first frames' hold is on), the GUI thread never paints and the clock never moves,
// so the hold never ends by itself. Ending the session, as the program's exit does (the
// manager stops and joins the reader), still returns at once.
TEST_F(VideoPathTest, TheSessionEndsWhilePicturesWaitForAPaint) {
  const auto stream = readBinaryFile(fixturePath("baseline_640x360.h264"));
  ASSERT_FALSE(stream.empty());
  FakeHostScript script;
  script.major = 7;
  script.minor = 6;
  script.monitorText = "1||1||640*360||640*360";
  halvane::test::StreamOptions options;
  options.annexB = stream;
  options.form = FrameForm::Type63;
  options.fps = 0;
  options.repeat = 0;  // until the link ends
  script.stream = options;
  std::shared_ptr<platform::media::VideoSurface> surface;
  startVideoSession(script, [&] {
    surface = HLVDisplayLayer::mainLayer().surface();
    surface->setHoldsFirstFrames(true);  // as a shown window does
  });
  ASSERT_TRUE(waitFor([&] { return surface->holdsAPicture(); }));

  drainReconnectionWork();
  mainQueue->runPending();
  auto ended = std::async(std::launch::async, [this] { manager.reset(); });
  bool returned = false;
  for (int i = 0; i < 200 && !returned; ++i) {
    mainQueue->runPending();
    returned = ended.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
  }
  EXPECT_TRUE(returned) << "the session's end waits on a paint";
  if (!returned)
    surface->setHoldsFirstFrames(false);  // to end the test at all
  while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    mainQueue->runPending();
  mainQueue->runPending();
}

TEST_F(VideoPathTest, ResolutionChangeResizesTheWindowAndTheDecoder) {
  const auto small = readBinaryFile(fixturePath("baseline_320x240.h264"));
  const auto large = readBinaryFile(fixturePath("baseline_640x360.h264"));
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  FakeHostScript script;
  script.major = 7;
  script.minor = 6;
  script.monitorText = "1||1||320*240||320*240";
  startVideoSession(script);
  mainQueue->runPending();
  QWidget* view = state().hlvView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(320, 240));

  std::uint64_t expected = 0;
  for (const auto& m : halvane::test::hostmsg::videoMessages(small, FrameForm::Type64)) {
    send(m);
    ++expected;
  }
  ASSERT_TRUE(waitPainting([&] { return pictures() >= expected; }));
  // The host's screen changes: the window follows, then the new stream decodes.
  send(halvane::test::hostmsg::resolutionChange(640, 360, 0));
  for (const auto& m : halvane::test::hostmsg::videoMessages(large, FrameForm::Type64)) {
    send(m);
    ++expected;
  }
  ASSERT_TRUE(waitPainting([&] { return pictures() >= expected; }));
  mainQueue->runPending();
  EXPECT_EQ(view->size(), QSize(640, 360));
  EXPECT_EQ(state().scaleFitWidth(), 640);
  EXPECT_EQ(sessionVideo->decoder()->decoderSessionsCreated(), 2);
  HLVDisplayLayer::mainLayer().surface()->waitForConverter();
  // Shown at the window's new size: converted to it, or handed to the painter, which
  // converts a picture of the window's own size itself.
  const auto frame = HLVDisplayLayer::mainLayer().surface()->frameForPaint();
  const QSize shown = frame.image.isNull() && frame.picture
                          ? QSize(frame.picture->width(), frame.picture->height())
                          : frame.image.size();
  EXPECT_EQ(shown, QSize(640, 360));
}

}  // namespace
}  // namespace session::test
