// The monitor texts read into records, the monitor titles, the fit rule, the monitor
// button's image and the saved window places, each as a table of cases.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/store/PlistFile.h"
#include "platform/ui/Screens.h"
#include "session/features/monitors/HLVMonitorLayout.h"
#include "session/features/monitors/HLVSaveCoordinates.h"
#include "session/features/monitors/HLVViewerResolutionHandler.h"
#include "tests/support/TestSupport.h"

namespace session::monitors {
namespace {

// Each entry has the form width*height*mode*display, and the fifth member compared below is the
// menu text built from the first two fields. That text is what HLVMonitors later uses to find the
// record again.
TEST(ResolutionLists, EntriesBecomeRecordsInOrder) {
  const auto list = parsedResolutionString("1920*1080*12*1,1280*720*3*1,1024*768*5*2");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (HLVResolution{1920, 1080, 12, 1, "1920 X 1080"}));
  EXPECT_EQ(list[1].stringOfResolution(), "1280*720*3*1");
  EXPECT_EQ(list[2].displayId, 2);

  struct Case {
    const char* text;
    std::size_t records;
  };
  const Case cases[] = {
      {"", 0},
      {"1920*1080*12", 0},                      // fewer than four fields
      {"1920*1080*12*1,,1280*720", 1},          // empty and short entries skipped
      {"a*b*c*d", 1},                           // non-digits count as 0
      {"-5*99999999999999999999*1*1", 1},       // held within 32-bit range
      {"1*1*1*1*1*1", 1},                       // extra fields ignored
  };
  // Only record counts are checked here, so "a*b*c*d" passes as one record of zeros rather than
  // being dropped like an entry that lacks fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsedResolutionString(c.text).size(), c.records);
  }
  // The overlong height saturates at the largest 32-bit value instead of wrapping to a negative or
  // arbitrary one.
  EXPECT_EQ(parsedResolutionString("-5*99999999999999999999*1*1")[0].height, 2147483647);
  std::string many;
  // A thousand valid entries go in, more than one list may hold. The trailing comma adds an empty
  // entry, which is skipped as above.
  for (int i = 0; i < 1000; ++i)
    many += "1*1*1*1,";
  EXPECT_EQ(parsedResolutionString(many).size(), kMaxResolutionsPerList);
}

// The handler is a process-wide singleton, so it is reset both before and after; lists left behind
// would leak into whichever test runs next. The first setter splits entries by their fourth field,
// while the New variant puts them all in the first screen's list.
TEST(ResolutionLists, HandlerSplitsByHostKindAndPicksTheLastMatch) {
  auto& h = HLVViewerResolutionHandler::shared();
  h.resetForTests();
  h.setHostDimensionIntoStruct("1920*1080*12*1,1280*720*3*1,1024*768*5*2");
  EXPECT_EQ(h.lists()->screenOneResolArray.size(), 2u);
  EXPECT_EQ(h.lists()->screenTwoResolArray.size(), 1u);
  EXPECT_EQ(h.resolutionForMenu("1024 X 768", 2)->modeNum, 5);
  // A lookup searches only the list of the screen it is given: 1024 X 768 belongs to display 2, so
  // screen 1 doesn't find it, and screen 3 has no list at all.
  EXPECT_FALSE(h.resolutionForMenu("1024 X 768", 1));
  EXPECT_FALSE(h.resolutionForMenu("1920 X 1080", 3));
  h.setHostDimensionIntoStructNew("1920*1080*12*1,1280*720*3*1,1024*768*5*2");
  EXPECT_EQ(h.lists()->screenOneResolArray.size(), 3u);
  EXPECT_TRUE(h.lists()->screenTwoResolArray.empty());
  // Both entries produce the menu text "1280 X 720", so the text alone can't tell them apart; the
  // later one, mode 9, wins over mode 3.
  h.setHostDimensionIntoStructNew("1280*720*3*1,1280*720*9*1");
  EXPECT_EQ(h.resolutionForMenu("1280 X 720", 1)->modeNum, 9);
  h.resetForTests();
}

TEST(MonitorTitles, CountsAndNumbers) {
  EXPECT_TRUE(monitorTitles(1, true, true).empty());
  EXPECT_EQ(monitorTitles(3, true, true),
            (std::vector<std::string>{"Monitor1", "Monitor2", "Monitor3",
                                      "All Monitors (One Window)",
                                      "All Monitors (Multiple Windows)"}));
  // The first flag admits the combined titles at all and the second adds the multiple-windows one.
  // With the first off, the second has no effect, as the next case shows.
  EXPECT_EQ(monitorTitles(2, true, false).back(), "All Monitors (One Window)");
  EXPECT_EQ(monitorTitles(2, false, true), (std::vector<std::string>{"Monitor1", "Monitor2"}));
  EXPECT_EQ(monitorTitles(100000, true, true).size(), std::size_t(kMaxMonitors) + 2);
  EXPECT_TRUE(monitorTitles(-4, true, true).empty());

  // Zero means "not a single monitor". Everything after the prefix must be digits and must fit, so
  // "Monitor2x" and the overlong number give 0 instead of a partly read value.
  const std::pair<const char*, int> numbers[] = {
      {"Monitor1", 1},  {"Monitor9", 9}, {"Monitor10", 10}, {"Monitor12", 12},
      {"All Monitors (One Window)", 0}, {"All Monitors (Multiple Windows)", 0},
      {"Monitor", 0},   {"Monitor2x", 0}, {"", 0}, {"Monitor99999999999999", 0}};
  for (const auto& [title, n] : numbers) {
    SCOPED_TRACE(title);
    EXPECT_EQ(monitorNumberOfTitle(title), n);
  }
}

TEST(MonitorLayout, RectanglesMoveSoTheDesktopStartsAtZero) {
  struct Case {
    const char* name;
    std::vector<std::string> layout;
    int count;
    std::vector<std::tuple<int, int, int, std::int64_t, std::string>> records;  // n, x, y, w, name
  };
  // A layout holds count rectangles followed by count names. In the three-monitor case the
  // smallest x is -1920 and the smallest y is -200, so each rectangle moves by +1920 and +200: the
  // first goes from 0,0 to 1920,200 and the second from 1920,-200 to 3840,0. A skipped rectangle
  // still uses up its number and name, which is why the survivor in that case is monitor 2 named
  // "B".
  const Case cases[] = {
      {"negative origin on the left",
       {"-1920*0*1920*1080", "0*0*2560*1440", "Left", "Main"},
       2,
       {{1, 0, 0, 1920, "Left"}, {2, 1920, 0, 2560, "Main"}}},
      {"three side by side, one above",
       {"0*0*1920*1080", "1920*-200*1920*1080", "-1920*0*1920*1080"},
       3,
       {{1, 1920, 200, 1920, ""}, {2, 3840, 0, 1920, ""}, {3, 0, 200, 1920, ""}}},
      {"fewer items than monitors", {"0*0*800*600"}, 3, {{1, 0, 0, 800, ""}}},
      {"no monitors", {"0*0*800*600"}, 0, {}},
      {"an item with three fields is skipped",
       {"0*0*800", "800*0*800*600", "A", "B"},
       2,
       {{2, 800, 0, 800, "B"}}},
      {"negative or zero sizes are skipped", {"0*0*-800*600", "0*0*0*0"}, 2, {}},
      {"huge counts are bounded", {"0*0*1*1"}, 1 << 30, {{1, 0, 0, 1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto specs = buildLayout(c.layout, {}, c.count);
    ASSERT_EQ(specs.size(), c.records.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const auto& [n, x, y, w, name] = c.records[i];
      EXPECT_EQ(specs[i].screenNumber, n);
      EXPECT_EQ(specs[i].bounds.x, x);
      EXPECT_EQ(specs[i].bounds.y, y);
      EXPECT_EQ(specs[i].bounds.width, w);
      EXPECT_EQ(specs[i].deviceName, name);
    }
  }
  // Resolution lists come from the monitor/resolution items 3 and on.
  const auto specs = buildLayout({"0*0*1920*1080", "1920*0*1280*720"},
                                 {"2", "0", "3200*1080", "1920*1080*1*1", "1280*720*2*2"}, 2);
  // Counting from zero, item 3 belongs to monitor 1 and item 4 to monitor 2. The mode numbers 1
  // and 2 show that the lists weren't swapped.
  EXPECT_EQ(specs[0].resolutions.size(), 1u);
  EXPECT_EQ(specs[1].resolutions[0].modeNum, 2);
  EXPECT_TRUE(buildLayout({"0*0*1*1"}, {"1"}, 1)[0].resolutions.empty());
  EXPECT_EQ(monitorWindowTitle("Studio", 2, "DELL"), "Studio - Monitor 2 - DELL");
  EXPECT_EQ(monitorWindowTitle("Studio", 3, ""), "Studio - Monitor 3");
}

TEST(MonitorLayout, CropsStayInsideTheDecodedPicture) {
  struct Case {
    HLVScreenResols rect;
    std::optional<HLVScreenResols> expected;
  };
  // The picture is 5760 by 1080. The second rectangle would end at 3840 + 2560 = 6400, so its
  // width is cut to 1920. The fourth starts at -100,-50, and only the 100 by 50 part inside the
  // picture remains. In the last one, x plus width doesn't fit in 32 bits, yet it must still be
  // found to lie outside.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, HLVScreenResols{0, 0, 1920, 1080}},
      {{3840, 0, 2560, 1440}, HLVScreenResols{3840, 0, 1920, 1080}},  // past the edges
      {{6000, 0, 100, 100}, std::nullopt},                             // outside
      {{-100, -50, 200, 100}, HLVScreenResols{0, 0, 100, 50}},
      {{2147483647, 0, 2147483647, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = clampToPicture(c.rect, 5760, 1080);
    // This has to be an ASSERT: the checks below dereference the expected value whenever a result
    // came back.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->x, c.expected->x);
      EXPECT_EQ(got->y, c.expected->y);
      EXPECT_EQ(got->width, c.expected->width);
      EXPECT_EQ(got->height, c.expected->height);
    }
  }
}

TEST(FitRule, WindowsNeverGrowAndSitTwoThirdsDown) {
  struct Case {
    const char* name;
    HLVRect visible;
    std::int64_t w, h;
    bool full;
    HLVRect expected;
  };
  const HLVRect frame{0, 0, 1920, 1080};
  // The window is 38 higher than its picture. An 800 by 600 picture gives 638, centred at x =
  // (1920 - 800) / 2 = 560, with two thirds of the spare 1050 - 638 = 412 above it, rounded down
  // to 274. Scaling to the height first takes the 38 away: 1000 - 38 = 962 is half of 1924, so the
  // width halves to 960.
  const Case cases[] = {
      {"fits as it is", {0, 0, 1920, 1050}, 800, 600, false, {560, 274, 800, 638}},
      {"scaled to the width", {0, 0, 1000, 1050}, 2000, 500, false, {0, 508, 1000, 288}},
      {"scaled to the height", {0, 40, 1920, 1000}, 1920, 1924, false, {480, 40, 960, 1000}},
      {"full screen uses the whole frame", {0, 0, 1920, 1050}, 3840, 2160, true,
       {0, 0, 1920, 1080}},
      {"second screen's offset", {1920, 0, 1280, 1024}, 640, 480, false, {2240, 337, 640, 518}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HLVRect r = getScaledSizeOfView(c.w, c.h, c.full, frame, c.visible);
    // The half-unit tolerance is tight enough to tell 274 from the unrounded 274.67.
    EXPECT_NEAR(r.x, c.expected.x, 0.5);
    EXPECT_NEAR(r.y, c.expected.y, 0.5);
    EXPECT_NEAR(r.width, c.expected.width, 0.5);
    EXPECT_NEAR(r.height, c.expected.height, 0.5);
  }
}

TEST(MonitorButton, ImageFollowsCountAndMonitor) {
  // With two monitors the image names the other one, where a click would lead. With three or four
  // it names the current one, and for monitor 0 or five monitors there is no image.
  const std::tuple<int, int, std::optional<std::string>> cases[] = {
      {1, 1, "monitor1"},        {2, 1, "monitor2"},       {2, 2, "monitor1"},
      {2, 0, std::nullopt},      {3, 1, "arrow-monitor1"}, {4, 4, "arrow-monitor4"},
      {5, 5, std::nullopt},      {3, 0, std::nullopt},
  };
  for (const auto& [n, c, image] : cases)
    EXPECT_EQ(monitorIconFor(n, c), image) << n << " monitors, current " << c;
}

// Places are looked up by the connected host's id and checked against the screens, and both live
// in shared objects that outlast a test. SetUp therefore fixes them to one host and two adjoining
// screens, the second spanning x 1920 to 3200, and TearDown undoes both.
class SavedPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setConnectedHostMachineId("MID-7");
    platform::ui::Screens::setScreensForTests(std::vector<platform::ui::ScreenInfo>{
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1050}},
        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}});
  }
  void TearDown() override {
    platform::ui::Screens::setScreensForTests(std::nullopt);
    HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setConnectedHostMachineId("");
  }
  halvane::test::ScopedRoot root;
};

TEST_F(SavedPlacesTest, ARectanglePerWindowPerHost) {
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(1, true));
  // The first two rectangles lie on the first and second screen; the third lies on neither and is
  // stored all the same, since the screens are only consulted when a place is read.
  ASSERT_TRUE(HLVSaveCoordinates::setPreviousCoordinatesForMachine(
      "MID-7", {{10, 20, 800, 600}, {2000, 100, 640, 480}, {9000, 9000, 300, 200}}));
  ASSERT_TRUE(HLVSaveCoordinates::setPreviousCoordinatesForMachine("OTHER", {{1, 2, 3, 4}}));
  const auto read = platform::store::PlistFile(HLVSaveCoordinates::filePath()).read();
  ASSERT_EQ(read.status, platform::store::PlistFile::ReadStatus::Ok);
  // Saving for "OTHER" afterwards must leave this host's array whole. Array position is the
  // monitor number minus one, so index 1 is monitor 2.
  const auto* mine = read.root.find("MID-7")->asArray();
  ASSERT_EQ(mine->size(), 3u);
  EXPECT_EQ((*mine)[1].find("X")->asReal(), 2000.0);
  EXPECT_EQ((*mine)[1].find("Height")->asReal(), 480.0);
  EXPECT_TRUE(read.root.find("OTHER"));

  EXPECT_TRUE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(1, true));
  EXPECT_TRUE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(2, true));
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(3, true));  // off screen
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(4, true));  // none saved
  // Monitor numbers start at 1. The second argument is split mode, without which no saved place is
  // used.
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(0, true));
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(1, false));
  EXPECT_EQ(HLVSaveCoordinates::getRectForMonitor(2)->x, 2000);
  // With no screen attached, even a rectangle that was accepted a moment ago is refused.
  platform::ui::Screens::setScreensForTests(std::vector<platform::ui::ScreenInfo>{});
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(1, true));
}

TEST_F(SavedPlacesTest, AnUnreadableFileIsLeftAlone) {
  const std::string path = HLVSaveCoordinates::filePath();
  halvane::test::writeFile(path, "not a property list");
  // Saving merges into the existing file, so one that can't be parsed makes the save fail rather
  // than be replaced, and its bytes stay as they were.
  EXPECT_FALSE(HLVSaveCoordinates::setPreviousCoordinatesForMachine("MID-7", {{1, 2, 3, 4}}));
  EXPECT_EQ(halvane::test::readFile(path), "not a property list");
  EXPECT_FALSE(HLVSaveCoordinates::previousCoordinatesForMachine("MID-7"));
  EXPECT_FALSE(HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(1, true));
  // Entries of the wrong shape read as nothing saved for that window.
  platform::store::PropertyList root = platform::store::PropertyList::dict();
  platform::store::PropertyList::Array array{platform::store::PropertyList("junk")};
  root.set("MID-7", platform::store::PropertyList(array));
  ASSERT_TRUE(platform::store::PlistFile(path).write(root));
  EXPECT_FALSE(HLVSaveCoordinates::getRectForMonitor(1));
  // By now the file is a readable property list, so this refusal comes from the empty host id
  // alone.
  EXPECT_FALSE(HLVSaveCoordinates::setPreviousCoordinatesForMachine("", {{1, 2, 3, 4}}));
}

}  // namespace
}  // namespace session::monitors
