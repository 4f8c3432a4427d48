#include "session/engine/launch/HLVVAppDelegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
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

namespace session {
namespace {

using platform::store::PlistFile;
using platform::store::PropertyList;

class RecordingFeatures : public HLVFeatureServices {
 public:
  int fetchBucketCalls = 0;
  int hideForceQuitCalls = 0;
  std::vector<std::string> switchedTo;
  std::vector<std::string> monitors;
  void fetchBucketIdAndAWSId() override { ++fetchBucketCalls; }
  void hideForceQuitButton() override { ++hideForceQuitCalls; }
  void switchingMonitorCommon(const std::string& name) override { switchedTo.push_back(name); }
  std::vector<std::string> monitorArray() const override { return monitors; }
};

// The session's manager with its connection start recorded instead of run: these tests are
// about start-up, not about reaching a host.
class RecordingManager : public HLVViewerConnectionManager {
 public:
  void startConnection() override { ++starts; }
  void startConnectionFirstTime() override { ++firstStarts; }
  int starts = 0;
  int firstStarts = 0;
};

std::string encode(const nlohmann::json& j) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : j.dump()) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

nlohmann::json record(std::initializer_list<std::pair<const std::string, nlohmann::json>> extra = {}) {
  nlohmann::json j = {{"host_name", "Studio"},   {"user_name", "ana"},      {"password", "pw"},
                      {"host_key", "key"},       {"session_type", "2"},     {"host_os", "2"},
                      {"host_version", "7.6.25"}, {"host_machineid", "MID-1"}};
  for (const auto& [k, v] : extra) j[k] = v;
  return j;
}

class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    platform::store::UserDefaults::resetStandard();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVForMac"));
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    platform::system::Workspace::setShared(workspace);
    HLVFeatureServices::setShared(features);
    setExitHookForTests([this](int status) { exitStatus = status; });
  }

  void TearDown() override {
    if (delegate) {
      finishStartThread();
      delegate.reset();
    }
    setExitHookForTests(nullptr);
    HLVFeatureServices::setShared(nullptr);
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    platform::store::UserDefaults::resetStandard();
  }

  // Lets the start thread past its one-second wait and waits for it.
  void finishStartThread() {
    for (int i = 0; i < 500 && clock->sleepers() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
  }

  void launch(std::optional<std::string> text) {
    delegate = std::make_unique<HLVVAppDelegate>(std::move(text));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    delegate->applicationDidFinishLaunching();
  }

  std::vector<std::string> viewerLogMessages() {
    HLVLogger::flushAll();
    const std::string text = halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      const auto sep = line.find(" : ");
      if (sep != std::string::npos) {
        std::string message = line.substr(sep + 3);
        if (!message.empty() && message.back() == ' ') message.pop_back();
        messages.push_back(message);
      }
      pos = end + 1;
    }
    return messages;
  }

  static bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& line : lines) {
      if (at < wanted.size() && line == wanted[at]) ++at;
    }
    return at == wanted.size();
  }

  HLVViewerAppInitializer& state() { return HLVViewerAppInitializer::sharedHLVViewerAppInitializer(); }

  halvane::test::ScopedRoot root;
  // Installed where the main program starts it: its preference files are the shared ones.
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH", HLVViewerAppInitializer::kViewerBundlePath};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
  std::unique_ptr<HLVVAppDelegate> delegate;
  std::optional<int> exitStatus;
};

TEST_F(DelegateTest, ExitsQuietlyWithoutAUsableArgument) {
  const std::vector<std::optional<std::string>> texts = {
      std::nullopt, std::string("not json"), encode({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}})};
  for (const auto& text : texts) {
    exitStatus.reset();
    center->clear();
    launch(text);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(center->posted().empty());
    EXPECT_EQ(HLVViewerConnectionManager::SharedController(), nullptr);
    delegate.reset();
  }
  EXPECT_TRUE(inOrder(viewerLogMessages(), {"Accessibility for HLVViewer is enabled", "Viewer STart"}));
}

TEST_F(DelegateTest, StartsTheSessionInOrder) {
  platform::store::UserDefaults::standard().setObject("awsSecretKey", std::string("old"));
  launch(encode(record()));
  ASSERT_FALSE(exitStatus.has_value());
  ASSERT_NE(HLVViewerConnectionManager::SharedController(), nullptr);
  finishStartThread();

  auto* manager = HLVViewerConnectionManager::SharedController();
  EXPECT_EQ(manager->loggedInUseName(), "ana");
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

  EXPECT_TRUE(inOrder(viewerLogMessages(),
                      {"Accessibility for HLVViewer is enabled", "Viewer STart",
                       "isPowerOptionNeed value:1", "Host : Halvane Version : 7.6.25 ",
                       "calling fetchBucketIdAndAWSId from didfinishlaunch",
                       "Viewer launched Not from web", "HLVViewer : old implementaion"}));
  for (const auto& line : viewerLogMessages()) {
    EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  }
}

TEST_F(DelegateTest, SessionClockCountsSeconds) {
  launch(encode(record()));
  clock->advance(std::chrono::seconds(3725));
  EXPECT_EQ(delegate->getFormattedString(), "01:02:05");
}

TEST_F(DelegateTest, RegisterViewerChoosesTheConnectionStart) {
  struct Case {
    bool web, loggedIn, appRunning;
    const char* withProxy;
    const char* expectedLine;
  } cases[] = {
      {false, false, false, "withProxy", "HLVViewer : new implementaion"},
      {false, true, true, "", "HLVViewer : old implementaion"},
      {true, true, true, "withProxy", "new implementaion"},
      {true, true, false, "withProxy", "Not new implementaion"},
      {true, false, true, "withProxy", "Not new implementaion"},
  };
  for (const auto& c : cases) {
    HLVLogger::resetForTests();
    std::filesystem::remove(HLVLogger::instanceViewer().logFilePath());
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    state().setIsViewerLaunchedFromWeb(c.web);
    state().setIsHostUpdatedProxy(c.withProxy);
    HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLoggedIn(c.loggedIn);
    workspace->running = c.appRunning ? std::vector<std::string>{"Halvane.app"}
                                      : std::vector<std::string>{};
    RecordingManager manager;
    std::thread t([&] { state().registerViewer(manager); });
    while (clock->sleepers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock->advance(std::chrono::seconds(1));
    t.join();
    const auto lines = viewerLogMessages();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.expectedLine) != lines.end())
        << c.expectedLine;
  }
}

TEST_F(DelegateTest, AbortForThisHostReportsAndExits) {
  launch(encode(record()));
  center->clear();
  platform::notify::Notification note{names::kConnectionAborted, "", PropertyList::dict()};
  note.userInfo.set("hostName", std::string("Studio"));
  delegate->closeViewerApponAbort(note);
  EXPECT_EQ(exitStatus, 0);
  EXPECT_TRUE(state().isViewerClosed());
  const auto posted = center->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "stopProgressViewer");
  EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList("Studio"));
  EXPECT_EQ(posted[0].userInfo.get("id"), PropertyList("3"));
  EXPECT_EQ(posted[0].userInfo.get("sessionType"), PropertyList("2"));
}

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

TEST_F(DelegateTest, AbortArrivesThroughTheDistributedCenter) {
  launch(encode(record({{"session_type", "1"}})));
  center->clear();
  PropertyList info = PropertyList::dict();
  info.set("hostName", std::string("ana"));  // instant access: matched by user name
  center->post(names::kConnectionAborted, "", info);
  mainQueue->runPending();
  EXPECT_EQ(exitStatus, 0);
  const auto posted = center->posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].name, "stopProgressViewer");
  EXPECT_EQ(posted[1].userInfo.get("hostName"), PropertyList("Studio"));
}

TEST_F(DelegateTest, ClosingTheWindowReportsAndMarksTheWebList) {
  struct Case {
    const char* sessionType;
    const char* bundlePath;
    std::vector<std::string> names;
    const char* hostName;
    const char* reportedType;
  } cases[] = {
      {"1", "/opt/elsewhere/HalvaneView.app", {"stopProgressForInstantAccess", "kHLVSoundPlayerQuit", "instantAccessOnce"}, "ana", "1"},
      {"2", HLVViewerAppInitializer::kViewerBundlePath, {"stopProgressViewer", "kHLVSoundPlayerQuit"}, "Studio", "2"},
      {"7", "/opt/elsewhere/HalvaneView.app", {"stopProgress", "kHLVSoundPlayerQuit"}, "Studio", "2"},
  };
  for (const auto& c : cases) {
    halvane::test::ScopedEnv bundle("HALVANE_BUNDLE_PATH", c.bundlePath);
    exitStatus.reset();
    launch(encode(record({{"session_type", c.sessionType}})));
    center->clear();
    state().windowShouldClose();
    EXPECT_EQ(exitStatus, 0);
    const auto posted = center->posted();
    ASSERT_EQ(posted.size(), c.names.size()) << c.sessionType;
    for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].name, c.names[i]);
    EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList(c.hostName));
    EXPECT_EQ(posted[0].userInfo.get("id"), PropertyList("4"));
    EXPECT_EQ(posted[0].userInfo.get("sessionType"), PropertyList(c.reportedType));
    finishStartThread();
    delegate.reset();
  }
  const PlistFile list(platform::Paths::resolve(platform::Paths::home() +
                                                "/Library/HLVWebLauncher/viewrlist.plist"));
  const auto read = list.read();
  ASSERT_EQ(read.status, PlistFile::ReadStatus::Ok);
  EXPECT_EQ(read.root.get("MID-1"), PropertyList("0"));
}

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
    EXPECT_EQ(delegate->fileTransferMenuItem()->isEnabled(), c.enabled) << c.userType << c.ftAllowed;
    finishStartThread();
    delegate.reset();
  }
}

TEST_F(DelegateTest, LinuxHostHidesWhatItCannotDo) {
  launch(encode(record({{"host_os", "6"}})));
  for (QAction* item : delegate->itemsHiddenForLinuxHost()) EXPECT_FALSE(item->isVisible());
  EXPECT_FALSE(delegate->utilitiesMenuPresent());
  EXPECT_EQ(features->hideForceQuitCalls, 1);
  EXPECT_EQ(features->fetchBucketCalls, 0);
}

TEST_F(DelegateTest, UncaughtExceptionTellsTheMainProgram) {
  launch(encode(record({{"session_type", "1"}})));
  state().setFtConnection(true);
  center->clear();
  HLVVAppDelegate::uncaughtExceptionHandler();
  const auto posted = center->posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].name, "refreshHostList");
  EXPECT_EQ(posted[1].name, "stopProgressViewer");
  EXPECT_EQ(posted[1].userInfo.get("hostName"), PropertyList("ana"));
  EXPECT_EQ(posted[1].userInfo.get("id"), PropertyList("3"));
  EXPECT_EQ(posted[2].name, "ViewerCloseAfterReconnection");
}

TEST(MonitorKeysTest, ChoosesTheNextOrPreviousMonitor) {
  const std::vector<std::string> monitors = {"Monitor1", "Monitor2", "Monitor3"};
  struct Case {
    std::string current;
    int key;
    std::optional<std::size_t> expected;
  } cases[] = {{"", 2, 1},           {"Monitor3", 2, 0},         {"Monitor2", 1, 0},
               {"Monitor1", 1, {}},  {"", 1, {}},                {"Elsewhere", 2, {}},
               {"Monitor2", 3, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey(monitors, c.current, c.key), c.expected)
        << c.current << " key " << c.key;
  }
  EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey({}, "", 2), std::nullopt);
}

}  // namespace
}  // namespace session
