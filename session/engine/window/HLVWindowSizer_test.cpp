/*
 * Checks how the session window is sized, first as pure geometry and then on real Qt widgets. The
 * geometry tests hand getViewerSize a request and a made-up screen and compare bottom-up
 * rectangles. The widget tests build a sizer on a manager and a window content, with doubles for
 * the screen, the features and the remote-size hook, then read back widget sizes, titles, prompts
 * and posted notifications. Split-screen tests add a monitor window reached through a fake
 * container. The last tests install a whole HLVSessionVideo, so that requests travel through the
 * manager.
 */
#include "session/engine/window/HLVWindowSizer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/media/MediaTestSupport.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/window/HLVSessionVideo.h"

namespace session::test {
namespace {

using platform::store::PropertyList;

// Width and height are those of the remote screen, not of the window. Full screen travels as an
// integer, 0 or 1, and the full-screen rows below depend on the exact spelling of its key.
PropertyList request(std::int64_t w, std::int64_t h, int fullScreen = 0) {
  auto r = PropertyList::dict();
  r.set("monitorwidth", PropertyList::integer(w));
  r.set("monitorheight", PropertyList::integer(h));
  r.set("isFullScreeen", PropertyList::integer(fullScreen));
  return r;
}

// A 1440 x 900 main screen whose top 23 pixels hold the top panel.
const HLVWindowSizer::Screen kScreen{QRect(0, 0, 1440, 900), QRect(0, 23, 1440, 877)};

// Both directions shrink by one factor, the smallest of 1, the width ratio and the height ratio.
// The vertical place follows from the free height: the first case leaves 877 - 848 = 29 rows, and
// two thirds of them put the bottom edge at about 19.
TEST(WindowSizerGeometry, ScalesDownNeverUpAndSitsAtTwoThirds) {
  struct Case {
    std::int64_t w, h;
    int fullScreen;
    HLVRect expected;  // bottom-up
  };
  // The full-screen rows measure against all 900 rows: 1080 * 0.75 = 810 high leaves 90 free, so
  // the bottom edge sits at 60. In the last row (877 - 38) / 2000 = 0.4195, which gives a width of
  // 419.5 and uses up all 877 rows, so y is 0.
  const std::vector<Case> cases = {
      // min(1440/1920, (877-38)/1080) = 0.75: 1440 x (810 + 38).
      {1920, 1080, 0, {0, 19, 1440, 848}},
      // Smaller than the screen: scale 1, centred, bottom edge at 2/3 of the free height.
      {800, 600, 0, {320, 159, 800, 638}},
      // Full screen: the whole frame, no title bar.
      {1920, 1080, 1, {0, 60, 1440, 810}},
      {1280, 720, 1, {80, 120, 1280, 720}},
      // Taller than wide: the height decides.
      {1000, 2000, 0, {1440 / 2 - 209, 0, 419.5, 877}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const HLVRect r = HLVWindowSizer::getViewerSize(request(c.w, c.h, c.fullScreen), kScreen);
    EXPECT_NEAR(r.width, c.expected.width, 0.01);
    EXPECT_NEAR(r.height, c.expected.height, 0.01);
    // The left edge has to be a whole number although (1440 - 419.5) / 2 is 510.25, hence the
    // tolerance of 1 on the position while the sizes are held to 0.01.
    EXPECT_EQ(r.x, std::floor(r.x));
    EXPECT_NEAR(r.x, c.expected.x, 1);
    EXPECT_NEAR(r.y, c.expected.y, 1);
  }
  // Bottom-up to Qt: the 848-high window 19 points above the bottom of a 900-high screen.
  EXPECT_EQ(HLVWindowSizer::toQt({0, 19, 1440, 848}, kScreen), QRect(0, 33, 1440, 848));
  // The way back gives the same frame: 900 - 33 - 848 = 19.
  EXPECT_EQ(HLVWindowSizer::fromQt(QRect(0, 33, 1440, 848), kScreen), (HLVRect{0, 19, 1440, 848}));
}

// Both inputs must still end in a usable rectangle. A remote size of 0 x 0 leaves nothing to
// divide the screen by; the expected result is an empty picture, with the 38 rows of the title bar
// as the whole height.
TEST(WindowSizerGeometry, MissingScreenOrSizeGivesNoNegativeOrEndlessWindow) {
  const HLVRect none = HLVWindowSizer::getViewerSize(request(1920, 1080), std::nullopt);
  EXPECT_GE(none.width, 0);
  EXPECT_GE(none.height, 0);
  const HLVRect zero = HLVWindowSizer::getViewerSize(request(0, 0), kScreen);
  EXPECT_EQ(zero.width, 0);
  EXPECT_EQ(zero.height, 38);
}

// A monitor container of the multi-monitor controller, as the features provide it.
class FakeContainer : public HLVContainerWindowLink {
 public:
  HLVScreenResols boundInfo() const override { return bounds; }
  int screenNumber() const override { return number; }
  HLVDualWindowVC* windowUI() const override { return window; }
  std::string deviceName() const override { return device; }
  bool isOriginalDisplay() const override { return original; }
  void setIsOriginalDisplay(bool v) override { original = v; }
  HLVScreenResols bounds{1920, 0, 1920, 1080};
  // Matches the monitor the split-screen tests make current; a test about another monitor has to
  // change it.
  int number = 2;
  HLVDualWindowVC* window = nullptr;
  std::string device = "DELL U2720";
  bool original = false;
};

class TitleFeatures : public RecordingFeatures {
 public:
  // Finds a container by its screen number, null when none matches. The returned pointer owns
  // nothing (it aliases an empty shared_ptr), so a test's local container is not deleted through
  // it and must stay alive while the sizer may ask for it.
  std::shared_ptr<HLVContainerWindowLink> containerWindowForMonitor(int monitor) override {
    for (auto* c : containers)
      if (c->screenNumber() == monitor)
        return std::shared_ptr<HLVContainerWindowLink>(std::shared_ptr<void>(), c);
    return nullptr;
  }
  void setTitleString(const std::string& t) override { titles.push_back(t); }
  void setWindowLabel(const std::string& t) override { labels.push_back(t); }
  void showUpdatePopover(int state) override { popovers.push_back(state); }
  void removeLastVisibleToolbarItem() override { ++removedItems; }
  std::vector<HLVContainerWindowLink*> containers;
  std::vector<std::string> titles, labels;
  std::vector<int> popovers;
  int removedItems = 0;
};

class WindowSizerTest : public ManagerFixture {
 protected:
  // The doubles are in place before the sizer is made, and kScreen replaces the real screen, so
  // the expected pixels do not depend on the machine that runs the tests.
  void SetUp() override {
    ManagerFixture::SetUp();
    // Windows without decoration: frames and client areas coincide.
    HLVWindowFrame::setDecorationSource([](const QWidget&) { return QMargins(); });
    HLVFeatureServices::setShared(titleFeatures);
    state().setConnectedHostName("Studio");
    content = new HLVWindowContent;
    view = new QWidget;
    content->setScreenView(view, layer.surface());
    state().hlvWindow()->setContentWidget(content);
    HLVWindowSizer::Hooks hooks;
    hooks.mainScreen = [] { return kScreen; };
    hooks.setOriginalSize = [this](QWidget* v, QSize s) { told.emplace_back(v, s); };
    sizer = std::make_unique<HLVWindowSizer>(*manager, *content, hooks);
  }
  // The sizer goes first because it holds references to the manager and the content. The shared
  // features and the decoration source are set through static calls, so without the resets here
  // they would still be in force for the next test.
  void TearDown() override {
    sizer.reset();
    HLVFeatureServices::setShared(nullptr);
    HLVWindowFrame::setDecorationSource(nullptr);
    ManagerFixture::TearDown();
  }
  HLVSessionWindow& window() { return *state().hlvWindow(); }

  std::shared_ptr<TitleFeatures> titleFeatures = std::make_shared<TitleFeatures>();
  HLVDisplayLayer layer;
  HLVWindowContent* content = nullptr;
  QWidget* view = nullptr;
  std::unique_ptr<HLVWindowSizer> sizer;
  // The calls of the setOriginalSize hook in order: the view and the remote size it was told.
  std::vector<std::pair<QWidget*, QSize>> told;
};

// The frame is the 1440 x 848 one of the geometry test, so the client area is 848 - 38 = 810 high.
// The hook still gets the unscaled 1920 x 1080.
TEST_F(WindowSizerTest, ScaleToFitSizesAndPlacesTheMainWindow) {
  sizer->setDisplaySize(request(1920, 1080));
  EXPECT_EQ(window().size(), QSize(1440, 810));  // the frame less the title bar
  EXPECT_EQ(window().geometry().topLeft(), QPoint(0, 33));
  EXPECT_EQ(view->size(), QSize(1440, 810));
  EXPECT_EQ(content->videoWidget()->size(), QSize(1440, 810));
  EXPECT_EQ(content->videoWidget()->scaleMode(),
            platform::media::VideoSurfaceWidget::ScaleMode::Fit);
  EXPECT_FALSE(content->isOriginal());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(view, QSize(1920, 1080)));
  EXPECT_EQ(titleFeatures->titles, std::vector<std::string>{"Studio"});
  EXPECT_TRUE(manager->isUpdateNeeded());
  // No frame decoded yet and no sound support: the toolbar's last item goes.
  EXPECT_EQ(titleFeatures->removedItems, 1);
}

// The window spans the screen while the view inside it is narrower. The 315 spare columns are
// halved in integers, so the view starts at x 157; the height is used up, so y is 0.
TEST_F(WindowSizerTest, FullScreenKeepsThePictureShapeInTheMiddle) {
  state().setIsFullScreen(true);
  window().resize(1440, 900);
  sizer->setDisplaySize(request(1280, 1024));
  // min(1440/1280, 900/1024) = 0.8789: 1125 x 900.
  EXPECT_EQ(view->size(), QSize(1125, 900));
  EXPECT_EQ(view->pos(), QPoint((1440 - 1125) / 2, 0));
}

// 1280 x 720 stays below the 1440 columns and the 877 - 38 = 839 rows there are, so neither
// direction gets a scroll bar even though the window is 10 narrower than the view.
TEST_F(WindowSizerTest, OriginalSizeUsesAScrollViewOnlyWhereNeeded) {
  sizer->setOriginalWindowSize(request(1280, 720));
  ASSERT_TRUE(content->isOriginal());
  QScrollArea* scroll = content->scrollArea();
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scroll->widget(), view);
  EXPECT_EQ(view->size(), QSize(1280, 720));
  // 10 points narrower than the remote screen, as high as the unscaled window.
  EXPECT_EQ(window().size(), QSize(1270, 720));
  EXPECT_EQ(content->videoWidget()->scaleMode(),
            platform::media::VideoSurfaceWidget::ScaleMode::Original);

  // Now both directions exceed the visible screen: the window takes the 1440 x 839 there is, and
  // the view keeps its full size behind scroll bars.
  sizer->setOriginalWindowSize(request(2560, 1440));
  scroll = content->scrollArea();
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(view->size(), QSize(2560, 1440));
  EXPECT_EQ(window().size(), QSize(1440, 877 - 38));

  // Back to scale to fit: the screen view leaves the scroll view.
  sizer->setDisplaySize(request(2560, 1440));
  EXPECT_FALSE(content->isOriginal());
  EXPECT_EQ(view->parentWidget(), content);
}

// The commands take the remote size from the scale-fit width and height in the state, which is why
// the view becomes 1600 x 900. The sizing is done when they return, so its result can be read at
// once.
TEST_F(WindowSizerTest, MenuCommandsDecideWhatTheNextResizeDoes) {
  state().setScaleFitWidth(1600);
  state().setScaleFitHeight(900);
  sizer->originalSize();
  EXPECT_TRUE(sizer->isOrignalSizeDisplaySet());
  EXPECT_TRUE(content->isOriginal());
  EXPECT_EQ(view->size(), QSize(1600, 900));
  sizer->scaleToFit();
  EXPECT_FALSE(sizer->isOrignalSizeDisplaySet());
  EXPECT_FALSE(content->isOriginal());
}

// Each row pairs a state of the version exchange with what sizing makes of it: 1 and 2 show a
// popover carrying the same number, 3 posts one localUpgrade instead, and 7 shows nothing and is
// set back to 0.
TEST_F(WindowSizerTest, UpdatePromptsFollowTheVersionExchange) {
  struct Case {
    int updateRequired;
    std::vector<int> popovers;
    bool updateNeeded;
    int localUpgrade;
    int after;
  };
  const std::vector<Case> cases = {
      {1, {1}, false, 0, 1}, {2, {2}, true, 0, 2}, {3, {}, true, 1, 3}, {7, {}, true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updateRequired);
    titleFeatures->popovers.clear();
    // Drops the notifications of earlier rows, as the count below is per row. The manager is kept,
    // so the second row also shows the flag turning true after the first left it false.
    center->clear();
    manager->setUpdateRequired(c.updateRequired);
    sizer->setDisplaySize(request(1280, 720));
    EXPECT_EQ(titleFeatures->popovers, c.popovers);
    EXPECT_EQ(manager->isUpdateNeeded(), c.updateNeeded);
    EXPECT_EQ(static_cast<int>(posted("localUpgrade").size()), c.localUpgrade);
    EXPECT_EQ(manager->updateRequired(), c.after);
  }
}

// Session type "1" puts the logged-in name alone in all three titles. With type "2" and the
// delegate's split at 9999, the title joins host name, monitor number and device name; an empty
// device name takes its dash with it.
TEST_F(WindowSizerTest, TitlesForInstantAccessAndForAllMonitors) {
  state().setSessionType("1");
  manager->setLoggedInUseName("guest@example.com");
  sizer->setDisplaySize(request(1280, 720));
  EXPECT_EQ(window().windowTitle(), QStringLiteral("guest@example.com"));
  EXPECT_EQ(titleFeatures->labels, std::vector<std::string>{"guest@example.com"});
  EXPECT_EQ(titleFeatures->titles.back(), "guest@example.com");

  state().setSessionType("2");
  delegate.split = 9999;
  FakeContainer first;
  first.number = 1;
  titleFeatures->containers = {&first};
  sizer->setDisplaySize(request(1280, 720));
  EXPECT_EQ(titleFeatures->titles.back(), "Studio - Monitor 1 - DELL U2720");
  first.device.clear();
  sizer->setDisplaySize(request(1280, 720));
  EXPECT_EQ(titleFeatures->titles.back(), "Studio - Monitor 1");
}

// The request goes to the window of the container whose number is the current monitor, so the main
// window has to keep its size and the remote size is told to the monitor window's own view.
TEST_F(WindowSizerTest, SplitScreenSizesTheCurrentMonitorsWindow) {
  HLVDualWindowVC dual(QSize(960, 540));
  dual.configureViewer();
  FakeContainer second;
  second.window = &dual;
  dual.setScreenDetails(&second);
  titleFeatures->containers = {&second};
  manager->setIsSplitScreenEnabled(true);
  manager->setCurrentMonitor(2);
  const QSize mainBefore = window().size();

  sizer->setDisplaySize(request(1920, 1080));
  EXPECT_EQ(dual.size(), QSize(1440, 810));
  EXPECT_EQ(window().size(), mainBefore);
  EXPECT_EQ(told.back().first, dual.contentView());

  // Set on the container only: in split-screen mode the answer comes from the current monitor, not
  // from the main content, which stays scaled.
  second.original = true;
  EXPECT_TRUE(sizer->isOrignalSizeDisplaySet());
  sizer->setOriginalWindowSize(request(1920, 1080));
  EXPECT_TRUE(dual.windowContent()->isOriginal());
  EXPECT_FALSE(content->isOriginal());
}

// A monitor window carries its toolbar above the picture: sizing it leaves the picture its
// monitor's shape instead of squeezing it under the bar.
TEST_F(WindowSizerTest, SplitScreenKeepsTheMonitorsPictureShapeUnderItsToolbar) {
  HLVDualWindowVC dual(QSize(960, 540));
  dual.configureViewer();
  dual.setToolBar(new QLabel("toolbar"));
  FakeContainer second;
  second.window = &dual;
  dual.setScreenDetails(&second);
  titleFeatures->containers = {&second};
  manager->setIsSplitScreenEnabled(true);
  manager->setCurrentMonitor(2);

  // The picture takes 810 of the 877 - 38 = 839 rows, which leaves 29 for the toolbar. Within
  // those the width still decides the scale, so the picture stays 1440 wide.
  sizer->setDisplaySize(request(1920, 1080));
  // With a bar of height 0 the next check would show nothing about the toolbar, so the test stops
  // here in that case.
  ASSERT_GT(dual.chromeHeight(), 0);
  EXPECT_EQ(dual.size().height(), dual.contentView()->height() + dual.chromeHeight());
  EXPECT_EQ(dual.contentView()->size(), QSize(1440, 810));
}

// Follows requests from the manager through the installed video to the sizer, and the answer about
// the unscaled display back the same way.
TEST_F(ManagerFixture, InstalledVideoTakesTheManagersSizingRequests) {
  auto video = HLVSessionVideo::install(*manager);
  ASSERT_NE(state().hlvView(), nullptr);
  EXPECT_EQ(state().hlvWindow()->contentWidget(), video->content());
  state().setScaleFitWidth(640);
  state().setScaleFitHeight(360);
  // What the message loop does on a resolution change.
  manager->setDisplaySize(request(640, 360));
  EXPECT_EQ(state().hlvView()->size(), QSize(640, 360));
  EXPECT_FALSE(manager->isOrignalSizeDisplaySet());
  video->sizer().originalSize();
  EXPECT_TRUE(manager->isOrignalSizeDisplaySet());
  manager->setOriginalWindowSize(request(800, 600));
  EXPECT_EQ(state().hlvView()->size(), QSize(800, 600));

  HLVSessionThreadBodies bodies;
  video->fillSessionThreadBodies(bodies);
  EXPECT_TRUE(bodies.startTimers && bodies.sendViewerNameToHost && bodies.flushDisplayLayer);
  // Once the video object is gone, a 1 x 1 request that still got through would show as a changed
  // size. The view outlives the video, so it can still be read.
  video.reset();
  manager->setDisplaySize(request(1, 1));  // no longer forwarded
  EXPECT_EQ(state().hlvView()->size(), QSize(800, 600));
}

}  // namespace
}  // namespace session::test

namespace session::test {
namespace {

// The banner comes from queued work, so the reconnection work is drained and the main queue run
// before anything is looked at.
TEST_F(ManagerFixture, ReconnectionBannerShowsOverTheVideo) {
  auto video = HLVSessionVideo::install(*manager);
  manager->setDisplaySize(request(640, 360));
  QWidget* view = state().hlvView();
  ASSERT_NE(view, nullptr);
  manager->reconnectionView();
  drainReconnectionWork();  // its waits pass on the virtual clock
  mainQueue->runPending();

  QWidget* banner = manager->reconnectionTextLayer();
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->parentWidget(), view);
  const auto children = view->children();
  // Qt paints sibling widgets in the order of their parent's child list, so a higher index puts
  // the banner above the video.
  EXPECT_GT(children.indexOf(banner), children.indexOf(video->content()->videoWidget()));
  // What the window shows there is the red band, not the picture below it.
  const QImage shown = state().hlvWindow()->grab().toImage();
  // The grabbed image is in window coordinates, so a point just inside the banner's corner is
  // mapped to the window before its pixel is read.
  const QPoint inBand = banner->mapTo(state().hlvWindow(), QPoint(5, 5));
  EXPECT_TRUE(platform::media::test::near(shown.pixel(inBand), Qt::red, 10));
}

}  // namespace
}  // namespace session::test
