/*
 * Checks the monitor window together with the renderer that feeds it and the connection manager it
 * reports to. Monitor objects supply the bounds and numbers a real container would, and pictures
 * are read back from the display layers as a paint would take them. ManagerFixture supplies the
 * manager, the main queue, the notification center and a replaced process exit, so that even a
 * close can be followed to its end.
 */
#include "session/engine/media/HLVDualWindowVC.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "platform/media/MediaTestSupport.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/vImageRGBCropping.h"

namespace session::test {
namespace {

namespace mt = platform::media::test;

// A container with fixed answers. It does not own the window; with a null window the tests expect
// the monitor's picture on the main layer.
class Monitor : public HLVContainerWindowLink {
 public:
  Monitor(HLVScreenResols b, int n, HLVDualWindowVC* w) : bounds(b), number(n), window(w) {}
  HLVScreenResols boundInfo() const override { return bounds; }
  int screenNumber() const override { return number; }
  HLVDualWindowVC* windowUI() const override { return window; }
  HLVScreenResols bounds;
  int number;
  HLVDualWindowVC* window;
};

// The frame the layer's window paints next, as a paint takes it (a copy of its pixels).
QImage pendingImage(HLVDisplayLayer& layer) {
  // The picture passes through a converter first, so the wait is needed before a frame can be
  // taken.
  layer.surface()->waitForConverter();
  platform::media::VideoSurface::Frame frame = layer.surface()->frameForPaint();
  const QImage image = frame.image.copy();
  // The frame's own reference to the pixels is dropped before the paint is reported, leaving just
  // the deep copy for the caller.
  frame.image = QImage();
  layer.surface()->notePainted(frame);
  return image;
}

TEST_F(ManagerFixture, RendererSendsEachMonitorItsPartOfTheDesktop) {
  HLVDisplayLayer::resetForTests();
  // A 3840 x 1080 desktop: red on the left monitor, blue on the right one.
  const auto picture =
      mt::makePicture(3840, 1080, [](int x, int) { return x < 1920 ? mt::kRed : mt::kBlue; });
  HLVDualWindowVC second(QSize(960, 540));
  Monitor left({0, 0, 1920, 1080}, 1, nullptr);
  Monitor right({1920, 0, 1920, 1080}, 2, &second);
  // Both results must be 1920 x 1080 although the second window was made for 960 x 540: the size
  // comes from the monitor's bounds, not from the window.
  vImageRGBCropping::ConvertAndRenderImageBuffer(picture, {&left, &right});

  const QImage main = pendingImage(HLVDisplayLayer::mainLayer());
  const QImage other = pendingImage(second.displayLayer());
  ASSERT_EQ(main.size(), QSize(1920, 1080));
  ASSERT_EQ(other.size(), QSize(1920, 1080));
  // The two outer corners and the centre. Point (0, 0) of the right picture is desktop column
  // 1920, the first blue one, so a cut that is off by several columns would show red there.
  for (QPoint p : {QPoint(0, 0), QPoint(1919, 1079), QPoint(960, 540)}) {
    EXPECT_TRUE(mt::near(main.pixel(p), Qt::red, 6)) << p.x();
    EXPECT_TRUE(mt::near(other.pixel(p), Qt::blue, 6)) << p.x();
  }
}

TEST_F(ManagerFixture, RendererCutsOrSkipsMonitorsOutsideThePicture) {
  HLVDisplayLayer::resetForTests();
  const auto picture = mt::solidPicture(1920, 1080, mt::kGreen);
  HLVDualWindowVC second(QSize(960, 540));
  HLVDualWindowVC third(QSize(960, 540));
  Monitor reaching({1600, 0, 1920, 1080}, 2, &second);  // 320 columns inside
  Monitor outside({4000, 0, 1920, 1080}, 3, &third);
  // 2^40 does not fit in 32 bits, so these bounds have to be cut to the picture before they are
  // narrowed.
  Monitor huge({0, 0, std::int64_t(1) << 40, std::int64_t(1) << 40}, 1, nullptr);
  // The monitor outside the picture comes first, which shows that skipping it does not stop the
  // ones after it.
  vImageRGBCropping::ConvertAndRenderImageBuffer(picture, {&outside, &reaching, &huge});
  EXPECT_FALSE(pendingImage(second.displayLayer()).isNull());
  EXPECT_TRUE(pendingImage(third.displayLayer()).isNull());
  EXPECT_FALSE(pendingImage(HLVDisplayLayer::mainLayer()).isNull());
  // No picture at all: nothing anywhere, and no crash.
  vImageRGBCropping::ConvertAndRenderImageBuffer(nullptr, {&reaching});
}

class HideCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide)
      ++hides;
    // False lets the event go on to the window, so counting does not change what is counted.
    return false;
  }
  int hides = 0;
};

TEST_F(ManagerFixture, MonitorWindowIsTakenDownOnce) {
  HLVDualWindowVC window(QSize(1000, 700));
  Monitor monitor({1920, 0, 1280, 1024}, 2, &window);
  window.setScreenDetails(&monitor);
  window.configureViewer();
  window.setWindowOnScreen(nullptr);
  EXPECT_TRUE(window.isVisible());
  // Without a toolbar the window takes exactly the monitor's size, which is above the 820 x 590
  // minimum.
  EXPECT_EQ(window.size(), QSize(1280, 1024));
  EXPECT_EQ(window.objectName(), QString::fromLatin1(HLVDualWindowVC::kIdentifier));
  HideCounter counter;
  // Installed after the window is shown, so that just the hides of the two calls below are
  // counted.
  window.installEventFilter(&counter);
  window.removeWindowFromDisplay();
  window.removeWindowFromDisplay();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.isWindowReleased());
  EXPECT_EQ(counter.hides, 1);
}

// A monitor window's toolbar comes on top of the monitor's picture, as the session
// window's does: the picture keeps the monitor's own size, so its part of the desktop is
// converted without scaling and is not squeezed by the bar.
TEST_F(ManagerFixture, MonitorWindowsToolbarSitsAboveThePicture) {
  // A fixed size hint makes the expected heights exact: 30 is added to each picture height.
  class Bar : public QWidget {
   public:
    QSize sizeHint() const override { return {200, 30}; }
  };
  HLVDualWindowVC window(QSize(1000, 700));
  Monitor monitor({1920, 0, 1280, 1024}, 2, &window);
  window.setScreenDetails(&monitor);
  // The window becomes the bar's parent in setToolBar and deletes it.
  auto* bar = new Bar;
  window.setToolBar(bar);
  EXPECT_EQ(window.size(), QSize(1000, 730));
  EXPECT_EQ(bar->parentWidget(), &window);
  window.configureViewer();
  window.setWindowOnScreen(nullptr);
  // Lets pending resize events arrive, so that the content and the layer's target have their final
  // sizes.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(1280, 1054));
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 1280, 30));
  EXPECT_EQ(window.windowContent()->geometry(), QRect(0, 30, 1280, 1024));
  ASSERT_NE(window.windowContent()->videoWidget(), nullptr);
  // The layer aims at the picture area alone: 1054 less the 30 of the bar.
  EXPECT_EQ(window.displayLayer().targetSize(), QSize(1280, 1024));
  window.removeWindowFromDisplay();
}

TEST_F(ManagerFixture, FullScreenAsksForTheMonitorsSizeAndKeyWindowSelectsIt) {
  std::vector<platform::store::PropertyList> requests;
  HLVViewerConnectionManager::WindowSizingHooks hooks;
  // The hook records the requests instead of acting on them, and refers to the local vector.
  hooks.setDisplaySize = [&](const platform::store::PropertyList& r) { requests.push_back(r); };
  manager->setWindowSizingHooks(hooks);
  HLVDualWindowVC window(QSize(1000, 700));
  Monitor monitor({1920, 0, 2560, 1440}, 2, &window);
  window.setScreenDetails(&monitor);
  window.windowWillEnterFullScreen();
  EXPECT_TRUE(window.isFullScreen());
  // The size request is queued on the main queue and does not reach the hook until the queue runs.
  mainQueue->runPending();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get("isFullScreeen").integerValue(), 1);
  // The host monitor's 2560 x 1440 is asked for, not the window's 1000 x 700.
  EXPECT_EQ(requests[0].get("monitorwidth").integerValue(), 2560);
  EXPECT_EQ(requests[0].get("monitorheight").integerValue(), 1440);
  window.windowDidExitFullScreen();
  EXPECT_FALSE(window.isFullScreen());
  // 2 + 4 + 1024 + 2048 = 3078.
  EXPECT_EQ(HLVDualWindowVC::kFullScreenPresentationOptions, 3078);

  // Starts from another monitor than the window's, so that the later change to 2 can be seen.
  manager->setCurrentMonitor(1);
  window.windowDidBecomeKey();  // not in split-screen mode: nothing changes
  EXPECT_EQ(manager->currentMonitor(), 1);
  manager->setIsSplitScreenEnabled(true);
  window.windowDidBecomeKey();
  EXPECT_EQ(manager->currentMonitor(), 2);
}

TEST_F(ManagerFixture, ClosingAMonitorWindowEndsTheSessionLikeTheMainWindow) {
  struct Case {
    std::string sessionType;
    bool ordane;
    std::vector<std::string> names;
    std::string hostName;
  };
  // Session type "1" is instant access: it has its own stop notification and a third one at the
  // end. For type "2" the ordane flag changes just the name of the first notification.
  const std::vector<Case> cases = {
      {"1",
       false,
       {"stopProgressForInstantAccess", "kHLVSoundPlayerQuit", "instantAccessOnce"},
       "guest"},
      {"2", false, {"stopProgress", "kHLVSoundPlayerQuit"}, "Studio"},
      {"2", true, {"stopProgressViewer", "kHLVSoundPlayerQuit"}, "Studio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessionType + (c.ordane ? " ordane" : ""));
    center->clear();
    exitStatus.reset();
    state().setSessionType(c.sessionType);
    state().setIsOrdane(c.ordane);
    state().setUserName("guest");
    state().setConnectedHostName("Studio");
    // The delegate keeps counting across the cases, so each close is measured against the count
    // before it.
    const int closingBefore = delegate.sentClosing;
    HLVDualWindowVC window(QSize(1000, 700));
    // The close event is ignored and leads to windowShouldClose, which returns here because the
    // exit is replaced.
    window.close();  // the close request goes the whole way
    std::vector<std::string> names;
    for (const auto& n : center->posted())
      names.push_back(n.name);
    // The whole list is compared, so a missing, extra or reordered notification fails the case.
    EXPECT_EQ(names, c.names);
    ASSERT_FALSE(center->posted().empty());
    // Instant access reports the user name set above, the other sessions the connected host's
    // name.
    EXPECT_EQ(text(center->posted()[0], "hostName"), c.hostName);
    EXPECT_EQ(text(center->posted()[0], "id"), "4");
    EXPECT_EQ(text(center->posted()[0], "sessionType"), c.sessionType == "1" ? "1" : "2");
    EXPECT_EQ(delegate.sentClosing, closingBefore + 1);
    // The status was reset at the top of the loop, so 0 can only come from this close.
    EXPECT_EQ(exitStatus, 0);
  }
}

}  // namespace
}  // namespace session::test
