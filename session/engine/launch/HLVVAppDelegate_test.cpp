/*
 * Drives the delegate from launch text through to connection start, abort, window close and exit,
 * checking what it leaves behind: exit status, posted notifications, log lines and shared state.
 * Time moves only when a test advances the clock, so code that sleeps runs on a second thread
 * while the test waits for the sleeper, steps the clock and joins. The launch state and the shared
 * connection manager outlive a single launch, so table tests reset the delegate, the state or the
 * exit status between rows. Most tests clear the center after launching, so that the posts they
 * count belong to the step under test.
 */
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"

#include <gtest/gtest.h>

#include "session/engine/connection/HLVBufferSocketReader.h"

#include <QAction>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestSupport.h"

namespace session::test {
namespace {

using platform::store::PlistFile;
using platform::store::PropertyList;

// Covers no text at all, text that is not JSON, and a JSON object with four keys, one short of the
// five a launch needs. All three must end with status 0, since a non-zero status or a post would
// tell other programs that something had been started.
TEST_F(DelegateTest, ExitsQuietlyWithoutAUsableArgument) {
  const std::vector<std::optional<std::string>> texts = {
      std::nullopt, std::string("not json"), encode({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}})};
  for (const auto& text : texts) {
    // The pass before leaves a 0 here; without the reset the next pass would succeed even if the
    // delegate never exited.
    exitStatus.reset();
    center->clear();
    launch(text);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(center->posted().empty());
    EXPECT_EQ(HLVViewerConnectionManager::SharedController(), nullptr);
    delegate.reset();
  }
  EXPECT_TRUE(
      inOrder(viewerLogMessages(), {"Accessibility for HLVViewer is enabled", "Viewer STart"}));
}

TEST_F(DelegateTest, StartsTheSessionInOrder) {
  // Seeded with a value so that the check further down can tell that the launch overwrote it.
  platform::store::UserDefaults::standard().setObject("awsSecretKey", std::string("old"));
  launch(encode(record()));
  ASSERT_FALSE(exitStatus.has_value());
  ASSERT_NE(HLVViewerConnectionManager::SharedController(), nullptr);
  // The connection starts on a thread of its own, so the start counter is read only after that
  // thread has finished.
  finishStartThread();

  auto* manager = HLVViewerConnectionManager::SharedController();
  EXPECT_EQ(manager->loggedInUseName(), "ana");
  // The cast is unchecked: it holds only while the fixture makes the shared controller a
  // RecordingManager.
  EXPECT_EQ(static_cast<RecordingManager*>(manager)->starts, 1);
  EXPECT_EQ(manager->connectedHostDesc(), "Studio");
  EXPECT_EQ(state().connectionManagerRef(), manager);
  EXPECT_TRUE(delegate->isPowerOptionNeed());
  EXPECT_EQ(features->fetchBucketCalls, 1);
  EXPECT_TRUE(delegate->sendKeyCombination()->isChecked());
  EXPECT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isSendKeyCombination());
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("awsSecretKey"), "");
  EXPECT_EQ(delegate->ipAddress(), "NULL");
  EXPECT_EQ(delegate->port(), -1);

  EXPECT_TRUE(inOrder(
      viewerLogMessages(),
      {"Accessibility for HLVViewer is enabled", "Viewer STart", "isPowerOptionNeed value:1",
       "Host : Halvane Version : 7.6.25 ", "calling fetchBucketIdAndAWSId from didfinishlaunch",
       "Viewer launched Not from web", "HLVViewer : old implementaion"}));
  // Guards the password against reaching the log. The search is for a bare substring, so a new log
  // line that happens to contain these two letters in a row fails here too.
  for (const auto& line : viewerLogMessages()) {
    EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  }
}

// 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, which covers all three fields and
// their zero padding.
TEST_F(DelegateTest, SessionClockCountsSeconds) {
  launch(encode(record()));
  clock->advance(std::chrono::seconds(3725));
  EXPECT_EQ(delegate->getFormattedString(), "01:02:05");
}

// Outside the web launch the proxy text alone decides: the first row takes the first-time start
// though nobody is logged in and the program is not running. From the web, login, running program
// and proxy text must all hold; the last three rows each switch off one of them and fall back to
// the plain start.
TEST_F(DelegateTest, RegisterViewerChoosesTheConnectionStart) {
  struct Case {
    bool web, loggedIn, appRunning;
    const char* withProxy;
    bool firstTime;  // startConnectionFirstTime, else startConnection
    const char* expectedLine;
  } cases[] = {
      {false, false, false, "withProxy", true, "HLVViewer : new implementaion"},
      {false, true, true, "", false, "HLVViewer : old implementaion"},
      {true, true, true, "withProxy", true, "new implementaion"},
      {true, true, false, "withProxy", false, "Not new implementaion"},
      {true, false, true, "withProxy", false, "Not new implementaion"},
      {true, true, true, "", false, "Not new implementaion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedLine);
    HLVLogger::resetForTests();
    // Several rows expect the same line, so a log kept from an earlier row would let a later one
    // pass without having written anything.
    std::filesystem::remove(HLVLogger::instanceViewer().logFilePath());
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    state().setIsViewerLaunchedFromWeb(c.web);
    state().setIsHostUpdatedProxy(c.withProxy);
    HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLoggedIn(c.loggedIn);
    workspace->running =
        c.appRunning ? std::vector<std::string>{"Halvane.app"} : std::vector<std::string>{};
    RecordingManager manager;
    // registerViewer sleeps on the test clock, so it needs its own thread. Advancing before it
    // sleeps would let its second begin after the step, and the join would never return; hence the
    // wait for one sleeper first.
    std::thread t([&] { state().registerViewer(manager); });
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    t.join();
    // What ran, and the line that says so.
    EXPECT_EQ(manager.firstStarts, c.firstTime ? 1 : 0);
    EXPECT_EQ(manager.starts, c.firstTime ? 0 : 1);
    EXPECT_EQ(state().connectionManagerRef(), &manager);
    // Whole lines are compared, because "Not new implementaion" contains "new implementaion" and a
    // substring search would confuse the two outcomes.
    const auto lines = viewerLogMessages();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.expectedLine) != lines.end());
    // The manager is local to this pass, so the shared state must let go of its address before the
    // object dies.
    state().setConnectionManagerRef(nullptr);
  }
}

// The first connection's second is counted from the program's start, so the start-up runs
// inside it; a reconnection waits a whole second; a start-up longer than the second leaves
// no wait at all.
TEST_F(DelegateTest, TheFirstWaitIsCountedFromTheProgramsStart) {
  using std::chrono::milliseconds;
  // stillWaitingAfter is one millisecond short of the wait that should remain. After a start-up of
  // 400 ms, 1000 - 400 = 600 remain, so 599 must not be enough and the next millisecond must be.
  // Zero stands for no wait at all.
  struct Case {
    const char* name;
    std::optional<milliseconds> startUpBefore;  // set: the first wait, counted from then
    milliseconds stillWaitingAfter;             // advanced, the start has not come yet
  } cases[] = {
      {"start-up of 400 ms", milliseconds(400), milliseconds(599)},
      {"a reconnection", std::nullopt, milliseconds(999)},
      {"start-up of 1500 ms", milliseconds(1500), milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLVViewerAppInitializer::resetForTests();
    if (c.startUpBefore) {
      // The mark is set before the clock moves, so the advance that follows counts as start-up
      // time already spent.
      state().setFirstWaitCountedFrom(clock->elapsed());
      clock->advance(*c.startUpBefore);
    }
    RecordingManager manager;
    std::thread t([&] { state().registerViewer(manager); });
    // With a start-up longer than the second there is never a sleeper to wait for; the join below
    // returning without any further advance is the proof that no wait took place.
    if (c.stillWaitingAfter.count() > 0) {
      ASSERT_TRUE(clock->waitForSleepers(1, 60000));
      clock->advance(c.stillWaitingAfter);
      EXPECT_EQ(clock->sleepers(), 1);
      // The two counters are added because this test is about when the start comes, not which kind
      // of start is chosen.
      EXPECT_EQ(manager.starts + manager.firstStarts, 0);
      clock->advance(milliseconds(1));
    }
    t.join();
    EXPECT_EQ(manager.starts + manager.firstStarts, 1);
    // Whatever the first call waited, the next one (a reconnection) waits a whole second.
    if (c.startUpBefore) {
      // Shows that the mark serves one call only: were it kept, the second call would find its
      // second long past and start at once. The same manager is used, so the total goes from 1 to
      // 2.
      std::thread again([&] { state().registerViewer(manager); });
      ASSERT_TRUE(clock->waitForSleepers(1, 60000));
      clock->advance(milliseconds(999));
      EXPECT_EQ(clock->sleepers(), 1);
      clock->advance(milliseconds(1));
      again.join();
      EXPECT_EQ(manager.starts + manager.firstStarts, 2);
    }
    state().setConnectionManagerRef(nullptr);
  }
}

// The program ran (its libraries loaded) before the shared clock was first asked: the
// moment the first wait counts from lies before the clock's own start.
TEST_F(DelegateTest, TheFirstWaitMayCountFromBeforeTheClocksStart) {
  using std::chrono::milliseconds;
  HLVViewerAppInitializer::resetForTests();
  const milliseconds from(-300);
  state().setFirstWaitCountedFrom(from);
  // Counting from -300 ms means 300 ms are spent before the clock reads zero. With the clock at 0
  // this gives 1000 - 300 = 700, so the start must still be pending after 699 and come with the
  // next one.
  const milliseconds left = milliseconds(1000) - (clock->elapsed() - from);
  // With 1 ms or less left, the first advance below would be zero or negative and the check for an
  // early start would prove nothing.
  ASSERT_GT(left.count(), 1);
  RecordingManager manager;
  std::thread t([&] { state().registerViewer(manager); });
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(left - milliseconds(1));
  EXPECT_EQ(clock->sleepers(), 1);
  EXPECT_EQ(manager.starts + manager.firstStarts, 0);
  clock->advance(milliseconds(1));
  t.join();
  EXPECT_EQ(manager.starts + manager.firstStarts, 1);
  state().setConnectionManagerRef(nullptr);
}

// Runs the same two records through both ways in: as an argument the record is encoded, on
// standard input it is plain JSON. The limit of five keys must hold for both.
TEST_F(DelegateTest, FiveKeysAreEnoughFourAreNot) {
  const nlohmann::json five = {{"host_name", "Studio"},
                               {"user_name", "ana"},
                               {"password", "pw"},
                               {"host_key", "key"},
                               {"session_type", "2"}};
  nlohmann::json four = five;
  four.erase("password");
  struct Case {
    const char* name;
    LaunchText text;
    bool proceeds;
  };
  const Case cases[] = {
      {"five keys, argument", encode(five), true},
      {"five keys, standard input", LaunchText(five.dump(), LaunchSource::StandardInput), true},
      {"four keys, argument", encode(four), false},
      {"four keys, standard input", LaunchText(four.dump(), LaunchSource::StandardInput), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exitStatus.reset();
    launch(c.text);
    if (c.proceeds) {
      EXPECT_FALSE(exitStatus.has_value());
      ASSERT_NE(HLVViewerConnectionManager::SharedController(), nullptr);
      finishStartThread();
      EXPECT_EQ(
          static_cast<RecordingManager*>(HLVViewerConnectionManager::SharedController())->starts,
          1);
      EXPECT_EQ(state().connectedHostName(), "Studio");
    } else {
      EXPECT_EQ(exitStatus, 0);
      EXPECT_EQ(HLVViewerConnectionManager::SharedController(), nullptr);
    }
    // The next row starts from nothing: the four-key rows expect no shared controller, although
    // the rows before them created one.
    delegate.reset();
    HLVViewerAppInitializer::resetForTests();
  }
}

TEST_F(DelegateTest, AbortForThisHostRunsTheWholeTermination) {
  launch(encode(record()));
  finishStartThread();
  // The link starts with nothing to read and keeps what is written to it, so the message sent to
  // the host at termination can be compared byte for byte.
  auto link = std::make_shared<HLVBufferSocketReader>(std::vector<std::uint8_t>{});
  delegate->connectionManager()->setReadNWriter(link);
  // Puts an item of the program's own type on the pasteboard, so that finding it empty afterwards
  // shows the termination cleared it.
  pasteboard->writeItems({{{HLVViewerAppInitializer::kCustomPasteboardType, {'x'}}}});
  center->clear();
  platform::notify::Notification note{names::kConnectionAborted, "", PropertyList::dict()};
  note.userInfo.set("hostName", std::string("Studio"));
  delegate->closeViewerApponAbort(note);  // observers run on the main thread
  EXPECT_EQ(exitStatus, 0);
  EXPECT_TRUE(state().isViewerClosed());
  EXPECT_EQ(link->written(), (std::vector<std::uint8_t>{123}));
  EXPECT_TRUE(pasteboard->itemTypes().empty());
  const auto posted = center->posted();
  std::vector<std::string> postedNames;
  for (const auto& n : posted)
    postedNames.push_back(n.name);
  // Never connected: the abort's own report is the only stop-progress.
  EXPECT_EQ(postedNames, (std::vector<std::string>{"stopProgressViewer", "kHLVSoundPlayerQuit",
                                                   "CONNECTING_ROW"}));
  // The report carries the session's own details, although the incoming note held only the host
  // name. Its id is "3" for an abort, where closing the window reports "4".
  EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList("Studio"));
  EXPECT_EQ(posted[0].userInfo.get("id"), PropertyList("3"));
  EXPECT_EQ(posted[0].userInfo.get("sessionType"), PropertyList("2"));
  EXPECT_EQ(posted[0].userInfo.get("machine_id"), PropertyList("MID-1"));
  EXPECT_TRUE(inOrder(viewerLogMessages(), {"HLVViewer() : applicationWillTerminate",
                                            "HLVViewer() : send Msg To Host"}));
}

// The note has no machine id, so the name decides: "Other" is not the connected "Studio", and the
// session must neither exit, be marked closed nor post anything.
TEST_F(DelegateTest, AbortForAnotherHostLeavesTheSessionAlone) {
  launch(encode(record()));
  center->clear();
  platform::notify::Notification note{names::kConnectionAborted, "", PropertyList::dict()};
  note.userInfo.set("hostName", std::string("Other"));
  delegate->closeViewerApponAbort(note);
  EXPECT_FALSE(exitStatus.has_value());
  EXPECT_FALSE(state().isViewerClosed());
  EXPECT_TRUE(center->posted().empty());
}

TEST_F(DelegateTest, AbortCarryingAMachineIdEndsOnlyThatComputersSession) {
  struct Case {
    const char* hostName;
    const char* machineId;
    bool ends;
  };
  // Two computers named "Studio": the id decides, whatever the name says.
  for (const Case& c : {Case{"Studio", "MID-2", false}, Case{"Other", "MID-1", true},
                        Case{"Studio", "MID-1", true}}) {
    SCOPED_TRACE(std::string(c.hostName) + " " + c.machineId);
    launch(encode(record()));
    finishStartThread();
    delegate->connectionManager()->setReadNWriter(
        std::make_shared<HLVBufferSocketReader>(std::vector<std::uint8_t>{}));
    center->clear();
    platform::notify::Notification note{names::kConnectionAborted, "", PropertyList::dict()};
    note.userInfo.set("hostName", std::string(c.hostName));
    note.userInfo.set("machine_id", std::string(c.machineId));
    delegate->closeViewerApponAbort(note);
    EXPECT_EQ(exitStatus.has_value(), c.ends);
    EXPECT_EQ(state().isViewerClosed(), c.ends);
    if (!c.ends)
      EXPECT_TRUE(center->posted().empty());
    // The fixture is torn down and rebuilt by hand, because a row that ended its session leaves
    // the state closed, which the next row would otherwise inherit. The exit status is cleared
    // separately.
    TearDown();
    SetUp();
    exitStatus.reset();
  }
}

// Unlike the tests that call the handler directly, this one checks the subscription itself, from
// the post to the exit.
TEST_F(DelegateTest, AbortArrivesThroughTheDistributedCenter) {
  launch(encode(record({{"session_type", "1"}})));
  center->clear();
  PropertyList info = PropertyList::dict();
  info.set("hostName", std::string("ana"));  // instant access: matched by user name
  center->post(names::kConnectionAborted, "", info);
  // The handler's work is queued for the main thread, so nothing has happened until the queue is
  // run.
  mainQueue->runPending();
  EXPECT_EQ(exitStatus, 0);
  const auto posted = center->posted();
  // The test's own abort post is recorded too and takes index 0, which is why four posts are
  // expected and the delegate's begin at 1.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[1].name, "stopProgressViewer");
  EXPECT_EQ(posted[1].userInfo.get("hostName"), PropertyList("Studio"));
  EXPECT_EQ(posted[2].name, "kHLVSoundPlayerQuit");
  EXPECT_EQ(posted[3].name, "CONNECTING_ROW");
}

// Session type 1 reports the user name as host name and adds a third post, while type 7 goes out
// as type 2 under the name "stopProgress". The order of the posts is part of the check.
TEST_F(DelegateTest, ClosingTheWindowReportsAndMarksTheWebList) {
  struct Case {
    const char* sessionType;
    const char* bundlePath;
    std::vector<std::string> names;
    const char* hostName;
    const char* reportedType;
  } cases[] = {
      {"1",
       "/opt/elsewhere/HalvaneView.app",
       {"stopProgressForInstantAccess", "kHLVSoundPlayerQuit", "instantAccessOnce"},
       "ana",
       "1"},
      {"2",
       HLVViewerAppInitializer::kViewerBundlePath,
       {"stopProgressViewer", "kHLVSoundPlayerQuit"},
       "Studio",
       "2"},
      {"7",
       "/opt/elsewhere/HalvaneView.app",
       {"stopProgress", "kHLVSoundPlayerQuit"},
       "Studio",
       "2"},
  };
  for (const auto& c : cases) {
    // The path is in force for one pass and must be set before the launch that is to see it.
    halvane::test::ScopedEnv bundle("HALVANE_BUNDLE_PATH", c.bundlePath);
    exitStatus.reset();
    launch(encode(record({{"session_type", c.sessionType}})));
    center->clear();
    state().windowShouldClose();
    EXPECT_EQ(exitStatus, 0);
    const auto posted = center->posted();
    ASSERT_EQ(posted.size(), c.names.size()) << c.sessionType;
    for (std::size_t i = 0; i < posted.size(); ++i)
      EXPECT_EQ(posted[i].name, c.names[i]);
    EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList(c.hostName));
    EXPECT_EQ(posted[0].userInfo.get("id"), PropertyList("4"));
    EXPECT_EQ(posted[0].userInfo.get("sessionType"), PropertyList(c.reportedType));
    finishStartThread();
    delegate.reset();
  }
  // Read once after all the rows: closing must have left the entry for the session's machine at
  // "0" in the web launcher's list.
  const PlistFile list(platform::Paths::resolve(platform::Paths::home() +
                                                "/Library/HLVWebLauncher/viewrlist.plist"));
  const auto read = list.read();
  ASSERT_EQ(read.status, PlistFile::ReadStatus::Ok);
  EXPECT_EQ(read.root.get("MID-1"), PropertyList("0"));
}

// A list that cannot be parsed must not be replaced by a fresh one, since that would drop whatever
// the file held. The failure shows only in the log, and the close still goes through.
TEST_F(DelegateTest, UnreadableWebListIsLeftAlone) {
  const std::string path =
      platform::Paths::resolve(platform::Paths::home() + "/Library/HLVWebLauncher/viewrlist.plist");
  halvane::test::writeFile(path, "not a property list");
  launch(encode(record()));
  state().windowShouldClose();
  EXPECT_EQ(halvane::test::readFile(path), "not a property list");
  const auto lines = viewerLogMessages();
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "status1:0") != lines.end());
}

// Only the combination of "Sub User" and "0" disables the item. The other two rows change one
// value each, showing that neither is enough alone.
TEST_F(DelegateTest, FileTransferMenuFollowsRestrictions) {
  struct Case {
    const char* userType;
    const char* ftAllowed;
    bool enabled;
  } cases[] = {{"Sub User", "0", false}, {"Sub User", "YES", true}, {"Admin", "0", true}};
  for (const auto& c : cases) {
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType(c.userType);
    prefs.setIsFTAllowed(c.ftAllowed);
    launch(encode(record()));
    EXPECT_EQ(delegate->fileTransferMenuItem()->isEnabled(), c.enabled)
        << c.userType << c.ftAllowed;
    finishStartThread();
    delegate.reset();
  }
}

// An ordinary record makes one bucket request at launch, as the start-up test shows; for this host
// there must be none.
TEST_F(DelegateTest, LinuxHostHidesWhatItCannotDo) {
  launch(encode(record({{"host_os", "6"}})));
  for (QAction* item : delegate->itemsHiddenForLinuxHost())
    EXPECT_FALSE(item->isVisible());
  EXPECT_FALSE(delegate->utilitiesMenuPresent());
  EXPECT_EQ(features->hideForceQuitCalls, 1);
  EXPECT_EQ(features->fetchBucketCalls, 0);
}

TEST_F(DelegateTest, UncaughtExceptionTellsTheMainProgram) {
  launch(encode(record({{"session_type", "1"}})));
  state().setFtConnection(true);
  center->clear();
  // The handler is static and gets no arguments, so it has to find the session's details in shared
  // state. For session type 1 it reports the user name "ana" as host name, with the abort id "3".
  HLVVAppDelegate::uncaughtExceptionHandler();
  const auto posted = center->posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].name, "refreshHostList");
  EXPECT_EQ(posted[1].name, "stopProgressViewer");
  EXPECT_EQ(posted[1].userInfo.get("hostName"), PropertyList("ana"));
  EXPECT_EQ(posted[1].userInfo.get("id"), PropertyList("3"));
  EXPECT_EQ(posted[2].name, "ViewerCloseAfterReconnection");
}

// Key 2 moves forward and wraps, so "Monitor3" gives index 0; key 1 moves back and stops at the
// first, so "Monitor1" gives nothing. An empty current name counts as the first monitor: key 2
// then gives 1 and key 1 nothing. Unknown names and other keys give nothing.
TEST(MonitorKeysTest, ChoosesTheNextOrPreviousMonitor) {
  const std::vector<std::string> monitors = {"Monitor1", "Monitor2", "Monitor3"};
  struct Case {
    std::string current;
    int key;
    std::optional<std::size_t> expected;
  } cases[] = {{"", 2, 1},  {"Monitor3", 2, 0},   {"Monitor2", 1, 0}, {"Monitor1", 1, {}},
               {"", 1, {}}, {"Elsewhere", 2, {}}, {"Monitor2", 3, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey(monitors, c.current, c.key), c.expected)
        << c.current << " key " << c.key;
  }
  // With no monitors there is no index to give, even for the pair of empty name and key 2 that
  // gives 1 above.
  EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey({}, "", 2), std::nullopt);
}

}  // namespace
}  // namespace session::test
