// The monitor-layout messages 17 to 20 from the fake host through the loop: what they
// store, what they resize, and what they hand to the monitor code.
#include "session/engine/protocol/MessageLoopTestSupport.h"

#include "session/engine/state/HLVSessionWindow.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using platform::store::PropertyList;

// Fixture for the layout tests: it takes the place of the window sizing hooks and turns each
// sizing request into one line of text. The call records of the features and the video side keep
// growing, so a test sees only what came after the marks set by start(). The usual order is
// start(), send(), sync(), then the checks, because sync() lets the loop work through what was
// sent before.
class MonitorLayoutTest : public LoopFixture {
 protected:
  MonitorLayoutTest() : LoopFixture(halvane::test::testLoopback(114)) {}
  void SetUp() override {
    LoopFixture::SetUp();
    // The hooks capture this and write into sizings, so the manager must not call them after the
    // fixture is gone.
    HLVViewerConnectionManager::WindowSizingHooks sizing;
    sizing.setDisplaySize = [this](const PropertyList& size) { sized("display", size); };
    sizing.setOriginalWindowSize = [this](const PropertyList& size) { sized("original", size); };
    sizing.isOrignalSizeDisplaySet = [this] { return originalSizeSet.load(); };
    manager->setWindowSizingHooks(sizing);
  }

  // Must run before the first send() of a test. The sync() comes before the marks are taken, so
  // that calls caused by the session start itself fall before them and don't show up in a test's
  // expected lists.
  void start() {
    startSession();
    sync();
    featureMark = loopFeatures->calls().size();
    videoMark = video->calls().size();
    // The hooks append under the same mutex, so a late sizing request can't collide with the
    // clearing.
    std::lock_guard lock(sizingMutex);
    sizings.clear();
  }

  // Sizing requests since start(), as "display 1920x1080".
  std::vector<std::string> sizingCalls() {
    std::lock_guard lock(sizingMutex);
    return sizings;
  }
  std::vector<std::string> featureCalls() const { return loopFeatures->since(featureMark); }
  // What the layout messages asked of the video side. The frames finished before every
  // message of another kind are the loop's own matter (HLVMessageLoop_test).
  std::vector<std::string> videoCalls() const {
    // One local copy, so that begin() and end() below belong to the same vector.
    const auto all = video->calls();
    std::vector<std::string> calls;
    // videoMark counts the unfiltered calls, so the skip has to happen on the full list, before
    // the "finishFrames" entries are left out.
    std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(videoMark), all.end(),
                 std::back_inserter(calls),
                 [](const std::string& c) { return c != "finishFrames"; });
    return calls;
  }
  std::string primary() const {
    const auto* v = delegate.connectionInfo().find("Primary");
    return v && v->asString() ? *v->asString() : "<none>";
  }
  // With nothing scaled, the original size and the scale-fit size must agree after a layout
  // message, so one pair of numbers checks all four values.
  void expectRemoteSize(std::int64_t w, std::int64_t h) {
    EXPECT_EQ(state().originalWidth(), w);
    EXPECT_EQ(state().originalHeight(), h);
    EXPECT_EQ(state().scaleFitWidth(), w);
    EXPECT_EQ(state().scaleFitHeight(), h);
  }

  // Answer of the isOrignalSizeDisplaySet hook. Atomic because a test may change it while the loop
  // is asking.
  std::atomic<bool> originalSizeSet{false};
  // Lengths of the two call records when start() ended; entries from these indexes on belong to
  // the test.
  std::size_t featureMark = 0, videoMark = 0;

 private:
  // Builds one entry from the hook's name and the two size properties: kind "display" with
  // monitorwidth 1920 and monitorheight 1080 becomes "display 1920x1080".
  void sized(const std::string& kind, const PropertyList& size) {
    std::lock_guard lock(sizingMutex);
    sizings.push_back(kind + " " + std::to_string(size.get("monitorwidth").integerValue()) + "x" +
                      std::to_string(size.get("monitorheight").integerValue()));
  }
  std::mutex sizingMutex;
  std::vector<std::string> sizings;
};

// The same message takes one of two paths: the display hook at first, the original-size hook once
// the manager is set to original display.
TEST_F(MonitorLayoutTest, ResolutionChangeResizesTheWindow) {
  start();
  send(hostmsg::resolutionChange(1920, 1080, 0));
  sync();
  EXPECT_EQ(sizingCalls(), (std::vector<std::string>{"display 1920x1080"}));
  expectRemoteSize(1920, 1080);
  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"freeBuffer", "resolutionChanged"}));
  EXPECT_EQ(featureCalls(),
            (std::vector<std::string>{"changeMonitorSelection", "addSubMenuFor", "changeMenu"}));
  EXPECT_TRUE(logged("HLVViewer(Studio) : doFreeContext:START"));

  // originalSizeSet stays false here, so it is the manager's own flag that moves the second
  // request to the other hook.
  manager->setIsOriginalDisplay(true);
  send(hostmsg::resolutionChange(1280, 720, 0));
  sync();
  // The list still holds the first request, as only start() clears it.
  EXPECT_EQ(sizingCalls(), (std::vector<std::string>{"display 1920x1080", "original 1280x720"}));
}

// Covers a zero width and a height with all 32 bits set. The empty video list shows that the drop
// comes before the buffer is freed, so the current picture stays usable.
TEST_F(MonitorLayoutTest, ResolutionChangeOfImpossibleSizesIsDropped) {
  start();
  send(hostmsg::resolutionChange(0, 1080, 0));
  send(hostmsg::resolutionChange(1920, 0xFFFFFFFF, 0));
  sync();
  EXPECT_TRUE(sizingCalls().empty());
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_TRUE(logged("HLVViewer(Studio) : resolution change to 0 x 1080 dropped"));
}

// The text has four fields split by "||": monitor count 2, chosen monitor 0, total size 3840*1080
// and the sizes of the single monitors. Monitor 0 takes the total size for the window, and the
// feature side gets all fields joined by commas.
TEST_F(MonitorLayoutTest, SwitchToMonitorZeroShowsTheExtendedDesktop) {
  start();
  send(hostmsg::monitorText(18, "2||0||3840*1080||1920*1080,1280*720"));
  sync();
  EXPECT_EQ(manager->currentMonitor(), 0);
  EXPECT_EQ(manager->numberOfMonitors(), 2);
  EXPECT_EQ(primary(), "3840 X 1080");
  EXPECT_EQ(featureCalls(),
            (std::vector<std::string>{"switchedFromMultiMonitor:0", "baseOrigin:0,0",
                                      "extendedSize:3840x1080", "multiMonitorCount:2",
                                      "resolutionArray:2,0,3840*1080,1920*1080,1280*720",
                                      "changeMenu", "changeMonitorSelection"}));
  EXPECT_EQ(sizingCalls(), (std::vector<std::string>{"display 3840x1080"}));
  expectRemoteSize(3840, 1080);
  // A switch flushes the video before freeing the buffer, which a plain resolution change does
  // not, and it flushes the audio once as well.
  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"flush", "freeBuffer", "resolutionChanged"}));
  EXPECT_EQ(audioFlushes, 1);
}

// The size field has a third part here, "1280*1024*1"; only the first two reach the window and the
// "Primary" entry. Instead of the extended-size calls, the extra windows are closed and then
// released, and only the list of the last field is passed on as new dimensions.
TEST_F(MonitorLayoutTest, SwitchToAnotherMonitorClosesTheExtraWindows) {
  start();
  send(hostmsg::monitorText(18, "3||2||1280*1024*1||1280*1024,1024*768"));
  sync();
  EXPECT_EQ(manager->currentMonitor(), 2);
  EXPECT_EQ(manager->numberOfMonitors(), 3);
  EXPECT_EQ(primary(), "1280 X 1024");
  EXPECT_EQ(featureCalls(), (std::vector<std::string>{
                                "switchedFromMultiMonitor:0", "baseOrigin:0,0", "closeAllWindows",
                                "releaseWindows", "dimensionsNew:1280*1024,1024*768",
                                "addSubMenuFor", "changeMenu", "changeMonitorSelection"}));
  EXPECT_EQ(sizingCalls(), (std::vector<std::string>{"display 1280x1024"}));
}

// In split-screen mode the new remote size is still stored, but no sizing hook is called. The
// feature side gets one more call than in the extended-desktop case, splitResolutions, with the
// same fields as resolutionArray.
TEST_F(MonitorLayoutTest, SwitchInSplitScreenModeKeepsTheWindowSize) {
  start();
  delegate.split = 9999;
  send(hostmsg::monitorText(18, "2||1||1920*1080||1920*1080"));
  sync();
  EXPECT_TRUE(sizingCalls().empty());
  expectRemoteSize(1920, 1080);
  EXPECT_EQ(
      featureCalls(),
      (std::vector<std::string>{
          "switchedFromMultiMonitor:0", "baseOrigin:0,0", "extendedSize:1920x1080",
          "multiMonitorCount:2", "resolutionArray:2,1,1920*1080,1920*1080",
          "splitResolutions:2,1,1920*1080,1920*1080", "changeMenu", "changeMonitorSelection"}));
}

TEST_F(MonitorLayoutTest, MalformedMonitorTextsAreDropped) {
  start();
  // Read before the bad texts go out, so the check below proves that none of them moved the
  // selection.
  const int monitor = manager->currentMonitor();
  // In turn: too few fields, a monitor count of 70, a width of zero and a height of 40000. Each
  // must be dropped as a whole, even where its other fields are readable.
  for (const char* bad : {"2||1", "70||1||800*600||", "2||1||0*600||", "2||1||800*40000||"})
    send(hostmsg::monitorText(18, bad));
  send(hostmsg::monitorText(19, ""));
  send(hostmsg::monitorText(19, "65"));
  sync();
  EXPECT_EQ(manager->currentMonitor(), monitor);
  EXPECT_TRUE(sizingCalls().empty());
  int dropped18 = 0, dropped19 = 0;
  // Counts lines rather than looking for one, since each bad text must leave its own: four for
  // message 18 and two for message 19. Each comparison adds 1 when it holds and 0 otherwise.
  for (const auto& line : viewerLogMessages()) {
    dropped18 += line == "HLVViewer(Studio) : monitor switch text malformed: dropped";
    dropped19 += line == "HLVViewer(Studio) : monitor count text malformed: dropped";
  }
  EXPECT_EQ(dropped18, 4);
  EXPECT_EQ(dropped19, 2);
}

// Going from one monitor count to another runs the same three rebuild steps whether the count
// rises to 2 or falls to 1, and neither direction resizes the window.
TEST_F(MonitorLayoutTest, MonitorsAddedOrRemovedRebuildTheMonitorMenus) {
  start();
  send(hostmsg::monitorText(19, "2||1||1920*1080||"));
  // Without this sync() the second text could be handled before the count of 2 is read.
  sync();
  EXPECT_EQ(manager->numberOfMonitors(), 2);
  send(hostmsg::monitorText(19, "1||1||1920*1080||"));
  sync();
  EXPECT_EQ(manager->numberOfMonitors(), 1);
  const std::vector<std::string> rebuilt = {"addSubMenuForMonitors", "changeVieweForSideBar",
                                            "changeMonitorIcon"};
  // Each text gives one "monitors:" entry followed by the three rebuild calls, so eight calls are
  // expected in this order.
  std::vector<std::string> want = {"monitors:2|1|1"};
  want.insert(want.end(), rebuilt.begin(), rebuilt.end());
  want.push_back("monitors:1|1|1");
  want.insert(want.end(), rebuilt.begin(), rebuilt.end());
  EXPECT_EQ(featureCalls(), want);
  EXPECT_TRUE(sizingCalls().empty());
}

// Without split-screen mode the old windows are closed and released and the new layout is parsed,
// but nothing is shown, resized or marked as split.
TEST_F(MonitorLayoutTest, ScreenLayoutOutsideSplitScreenModeOnlyReplacesTheWindows) {
  start();
  send(hostmsg::monitorText(20, "2||0||0||1920||1080"));
  sync();
  EXPECT_EQ(featureCalls(),
            (std::vector<std::string>{"dimensionArray:2,0,0,1920,1080", "closeAllWindows",
                                      "releaseWindows", "parseScreenInfo:2,0,0,1920,1080"}));
  EXPECT_FALSE(manager->isSplitScreenEnabled());
  EXPECT_TRUE(sizingCalls().empty());
}

TEST_F(MonitorLayoutTest, ScreenLayoutInSplitScreenModeShowsThePrimaryWindow) {
  // The primary window that the fake feature side reports: origin 1920,0 and size 1280x1024. The
  // text sent below is only "layout", so the origin, size and resolution list expected later come
  // from here.
  loopFeatures->primary = HLVPrimaryWindowInfo{{1920, 0, 1280, 1024}, {"1280*1024", "800*600"}};
  loopFeatures->savedRect = HLVRect{40, 50, 900, 700};
  start();
  delegate.split = 9999;
  // Starts on monitor 2, so the later check for 1 proves that the layout message changed the
  // selection.
  manager->setCurrentMonitor(2);
  // Sends the sizing request to the original-size hook; with false the request would be a
  // "display" one.
  originalSizeSet = true;
  send(hostmsg::monitorText(20, "layout"));
  sync();
  EXPECT_TRUE(manager->isSplitScreenEnabled());
  EXPECT_EQ(manager->currentMonitor(), 1);
  EXPECT_EQ(primary(), "1280 X 1024");
  EXPECT_EQ(sizingCalls(), (std::vector<std::string>{"original 1280x1024"}));
  expectRemoteSize(1280, 1024);
  // The order matters: old windows go before the layout is parsed, and the new windows are shown
  // last, after the menus and the selection are up to date.
  EXPECT_EQ(featureCalls(),
            (std::vector<std::string>{"dimensionArray:layout", "closeAllWindows", "releaseWindows",
                                      "parseScreenInfo:layout", "baseOrigin:1920,0",
                                      "screenNumber:1", "screenResolutions:1280*1024,800*600",
                                      "changeMenu", "changeMonitorSelection", "showAllWindows"}));
  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"freeBuffer", "resolutionChanged"}));
  // Monitor 1's window where the user left it.
  EXPECT_EQ(state().windowRect(), (HLVRect{40, 50, 900, 700}));
  // The saved rectangle must reach the real window too, not just the stored state.
  EXPECT_EQ(HLVWindowFrame::frameOf(*state().hlvWindow()), (HLVRect{40, 50, 900, 700}));
}

// Two ways to have no usable primary window: none reported at all, and one with a width of 0. Both
// leave split-screen mode on and the window size alone; the second also leaves a log line with the
// refused size.
TEST_F(MonitorLayoutTest, ScreenLayoutWithoutAPrimaryWindowOnlyMarksSplitScreen) {
  start();
  delegate.split = 9999;
  send(hostmsg::monitorText(20, "x"));
  sync();
  EXPECT_TRUE(manager->isSplitScreenEnabled());
  loopFeatures->primary = HLVPrimaryWindowInfo{{0, 0, 0, 768}, {}};
  send(hostmsg::monitorText(20, "y"));
  sync();
  EXPECT_TRUE(manager->isSplitScreenEnabled());
  EXPECT_TRUE(sizingCalls().empty());
  EXPECT_TRUE(logged("HLVViewer(Studio) : screen layout with a primary window of 0 x 768 dropped"));
}

}  // namespace
}  // namespace session::test
