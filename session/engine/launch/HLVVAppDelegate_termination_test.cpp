// The application delegate's reactions to the system: sleep, network change and the
// several-monitors notice, with the platform's scripted stand-ins.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/Reachability.h"
#include "platform/system/SleepWatcher.h"
#include "platform/system/Workspace.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/connection/HLVViewerWebSockBroker.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using platform::system::Reachability;
using platform::system::ScriptedReachability;
using std::chrono::seconds;

// A loopback port that nobody listens on.
int closedPort() {
  // The port in the zeroed address is 0, which makes the kernel choose a free one at bind;
  // getsockname then tells which. Closing the socket without ever listening leaves a number where
  // a connection is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Percent-encodes the JSON text as the launch argument: letters and digits pass through, and each
// other byte becomes % and two hex digits. For example '{' is 0x7B, so the high half picks '7',
// the low half picks 'B', and the result is "%7B".
std::string encode(const nlohmann::json& j) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, because a negative char would be out of range for isalnum and would index
  // the hex table wrongly after the shift.
  for (unsigned char c : j.dump()) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

class DelegateSystemEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    platform::store::UserDefaults::resetStandard();
    for (const char* dir :
         {"/Library/Application Support/HLVForMac", "/Library/Application Support/HLVViewForMac"}) {
      platform::Paths::ensureDirectory(platform::Paths::resolve(dir));
    }
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    platform::system::Workspace::setShared(workspace);
    platform::system::SleepWatcher::setShared(sleepWatcher);
    // Keeps the object the delegate is given, so that a case can change its flags later. It starts
    // out as reachable.
    Reachability::setFactory([this](const std::string& address) {
      target = std::make_shared<ScriptedReachability>(address, Reachability::kReachable);
      return target;
    });
    // Records the status instead of ending the test process. The lock is there because an exit may
    // be asked for on another thread than the one reading the list.
    setExitHookForTests([this](int status) {
      std::lock_guard lock(exitMutex);
      exits.push_back(status);
    });
  }

  void TearDown() override {
    delegate.reset();
    HLVViewerWebSockBroker::resetForTests();
    Reachability::setFactory(nullptr);
    platform::system::SleepWatcher::setShared(nullptr);
    setExitHookForTests(nullptr);
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    platform::store::UserDefaults::resetStandard();
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
  }

  // Starts a session whose broker cannot be reached, and lets its connection path run
  // until it gives up and ends the application, so that only the delegate is left.
  void launchAndLetThePathGiveUp() {
    // The broker address points at a port without a listener, so the connection attempts are
    // refused and the path gives up.
    nlohmann::json record = {{"host_name", "Studio"},
                             {"user_name", "ana"},
                             {"password", "pw"},
                             {"host_key", "key"},
                             {"session_type", "2"},
                             {"host_os", "2"},
                             {"host_version", "7.6.25"},
                             {"host_machineid", "MID-1"},
                             {"connection_broker", "127.0.0.1:" + std::to_string(closedPort())}};
    delegate = std::make_unique<HLVVAppDelegate>(encode(record));
    delegate->applicationDidFinishLaunching();
    // Each round delivers the queued main-thread work and then moves the clock, as the virtual
    // time passes only when told to. Without both, a thread waiting on either would never get to
    // the closing notification.
    ASSERT_TRUE(halvane::test::waitFor([&] {
      mainQueue->runPending();
      moveTimeOn();
      return posted("CONNECTING_ROW");
    }));
    // Runs what the last round left in the queue before waiting for the start thread to end.
    mainQueue->runPending();
    delegate->joinStartThread();
    // The listing client's thread goes on trying the broker after the path has given up;
    // it changes the client's attempt count, which the cases set and read, until it ends.
    ASSERT_TRUE(halvane::test::waitFor([&] {
      moveTimeOn();
      return logged(HLVLogger::instanceViewer(), "HLVVIEWER: end listening");
    }));
    // Giving up has itself posted notifications and recorded an exit. Both lists are emptied so
    // that a case sees only what its own event causes; the sleep case, for one, expects exactly
    // one status.
    center->clear();
    std::lock_guard lock(exitMutex);
    exits.clear();
  }

  // Lets the pause a thread is in pass.
  void moveTimeOn() {
    // Time stands still while no thread sleeps, so the waiting loops do not run the clock ahead of
    // threads that are still working.
    if (clock->sleepers() > 0)
      clock->advance(seconds(1));
  }

  bool posted(const std::string& name) const {
    const auto all = center->posted();
    return std::any_of(all.begin(), all.end(), [&](const auto& n) { return n.name == name; });
  }

  // Returns a copy made under the lock, so the caller can compare it while other threads may still
  // add to the list.
  std::vector<int> exitStatuses() {
    std::lock_guard lock(exitMutex);
    return exits;
  }

  // Reads the log back as bare messages. Each line is cut after its first " : " only, so a message
  // may contain that separator itself: "HLVViewer : BEFORE EXIT" comes back whole. Lines without
  // the separator are left out, and one trailing blank is dropped. The flush comes first so that
  // lines still waiting to be written are in the file.
  static std::vector<std::string> logMessages(HLVLogger& logger) {
    HLVLogger::flushAll();
    const std::string text = halvane::test::readFile(logger.logFilePath());
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      // A last line without a newline runs to the end of the text; the position then passes the
      // end and the loop stops.
      if (end == std::string::npos)
        end = text.size();
      const std::string line = text.substr(pos, end - pos);
      const auto sep = line.find(" : ");
      if (sep != std::string::npos) {
        std::string message = line.substr(sep + 3);
        if (!message.empty() && message.back() == ' ')
          message.pop_back();
        messages.push_back(message);
      }
      pos = end + 1;
    }
    return messages;
  }
  // Compares whole messages, so a line that merely contains the wanted text does not count.
  static bool logged(HLVLogger& logger, const std::string& message) {
    const auto all = logMessages(logger);
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  static void clearViewerLog() {
    // Flushed before the file is emptied; otherwise lines of the case before could be written
    // afterwards and be taken for this one's.
    HLVLogger::flushAll();
    halvane::test::writeFile(HLVLogger::instanceViewer().logFilePath(), "");
  }

  static HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }

  // Declared first and so destroyed last: the other members are gone before the test's root is.
  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  // The address the delegate should watch; the network case expects to find it on the scripted
  // object.
  halvane::test::ScopedEnv watchAddress{"HALVANE_NETWORK_WATCH_ADDRESS", "203.0.113.77"};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::system::ManualSleepWatcher> sleepWatcher =
      std::make_shared<platform::system::ManualSleepWatcher>();
  // Null until the delegate asks the factory for a reachability object.
  std::shared_ptr<ScriptedReachability> target;
  std::unique_ptr<HLVVAppDelegate> delegate;
  std::mutex exitMutex;
  std::vector<int> exits;
};

// The exit hook only records the status, so the delegate lives on after the announcement and the
// case can check what else it did.
TEST_F(DelegateSystemEventsTest, SleepEndsTheProcessAtOnceReportingNothing) {
  launchAndLetThePathGiveUp();
  ASSERT_EQ(sleepWatcher->observerCount(), 1u);

  sleepWatcher->postWillSleep();
  EXPECT_EQ(exitStatuses(), std::vector<int>{15});
  // Anything posted by way of the main queue would show only after this run, so the check for
  // silence comes after it.
  mainQueue->runPending();
  EXPECT_TRUE(center->posted().empty());
  EXPECT_TRUE(logged(HLVLogger::instance(), "HLVViewer : BEFORE EXIT"));

  // A delegate that is gone hears no more announcements.
  delegate.reset();
  EXPECT_EQ(sleepWatcher->observerCount(), 0u);
}

// Drives the delegate's callback through the flag changes and tells from the broker's attempt
// count whether the socket was closed.
TEST_F(DelegateSystemEventsTest, NetworkComingBackClosesTheListingSocket) {
  launchAndLetThePathGiveUp();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->address(), "203.0.113.77");
  EXPECT_TRUE(target->isScheduled());

  auto& broker = HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker();
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  struct Case {
    const char* name;
    Reachability::Flags flags;
    bool signedIn;
    bool fromWeb;
    bool closes;
    std::vector<std::string> lines;
  };
  // The start that hostLabel() gives a line. It holds a " : " of its own, which the log reader
  // keeps because it cuts only at the first one.
  const std::string host = "HLVViewer(" + state().hostNameForViewerLog() + ") : ";
  // The order matters: starting from the factory's reachable state, each entry has other flags
  // than the one before, so each is a real change. The entry "and back" only returns to
  // unreachable between two reachable cases, and checks no log line.
  const Case cases[] = {
      {"unreachable", 0, true, false, false, {host + "networkChangeHappend : 0"}},
      {"reachable",
       Reachability::kReachable,
       true,
       false,
       true,
       {host + "networkChangeHappend : 1", "networkChangeHappend-isuserLogedIn:1",
        "Close listing websocket called because it is not weblauncher viewer"}},
      {"connection required",
       Reachability::kReachable | Reachability::kConnectionRequired,
       true,
       false,
       false,
       {host + "networkChangeHappend : 0"}},
      {"unreachable again", 0, true, false, false, {host + "networkChangeHappend : 0"}},
      {"web launch, nobody signed in",
       Reachability::kReachable,
       false,
       true,
       false,
       {host + "networkChangeHappend : 1", "networkChangeHappend-isuserLogedIn:0",
        "Close listing websocket not calling from networkChangeHappend duet to viewer launced "
        "from web"}},
      {"and back", 0, false, true, false, {}},
      {"other launch, nobody signed in",
       Reachability::kReachable,
       false,
       false,
       true,
       {"networkChangeHappend-isuserLogedIn:0",
        "Close listing websocket called because it is not weblauncher viewer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearViewerLog();
    // A mark to tell the outcomes apart: closing leaves -1, and a change that closes nothing
    // leaves the 5.
    broker.setNumberOfattempt(5);
    prefs.setUserLoggedIn(c.signedIn);
    state().setIsViewerLaunchedFromWeb(c.fromWeb);
    // The checks follow without a run of the main queue, so the callback has to do its work within
    // this call. The sign-in and launch settings are therefore made before it.
    target->setFlags(c.flags);
    // Closing stops the current listing client for good.
    EXPECT_EQ(broker.numberOfattempt(), c.closes ? -1 : 5);
    for (const auto& line : c.lines)
      EXPECT_TRUE(logged(HLVLogger::instanceViewer(), line)) << line;
  }
}

// Follows one notice through its life: held back by the count, held back by the saved choice,
// shown, shown again with a new count, and finally silenced by the checkbox.
TEST_F(DelegateSystemEventsTest, SeveralMonitorsNotice) {
  launchAndLetThePathGiveUp();
  const auto viewer = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref();

  // The manager knows of one monitor until the host says otherwise: nothing to say.
  center->post("MultipleMonitorPresent");
  // The posted notification reaches the delegate here, when the queue runs; the direct calls below
  // skip that step and give the count themselves.
  mainQueue->runPending();
  delegate->showMultipleMonitorAlertFor(1);
  // The window is built only when it is to be shown, so a null pointer proves that both the
  // notification and the direct call stopped early.
  EXPECT_EQ(delegate->multipleMonitorAlertWindow(), nullptr);

  viewer.setmultipleMonitorAlert("YES");
  delegate->showMultipleMonitorAlertFor(2);
  EXPECT_EQ(delegate->multipleMonitorAlertWindow(), nullptr);
  EXPECT_TRUE(logged(HLVLogger::instanceViewer(),
                     "Multiple monitor alert window will not show because you selected dont aks "
                     "again"));

  viewer.setmultipleMonitorAlert("NO");
  delegate->showMultipleMonitorAlertFor(3);
  // This pointer is used to the end of the case, which relies on the delegate reusing the same
  // dialog after it is closed.
  QDialog* window = delegate->multipleMonitorAlertWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(delegate->multipleMonitorLabel()->text(), "3");
  EXPECT_EQ(window->windowTitle().toStdString(), state().hostNameForViewerLog());

  // Closed without "don't ask again": it shows next time.
  window->findChild<QPushButton*>()->click();
  EXPECT_FALSE(window->isVisible());
  // The box was not ticked, so closing leaves the stored "NO" untouched.
  EXPECT_EQ(viewer.multipleMonitorAlert(), "NO");
  delegate->showMultipleMonitorAlertFor(2);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(delegate->multipleMonitorLabel()->text(), "2");

  // Ticking alone stores nothing; the choice is saved by the close that follows.
  delegate->multipleMonitorDontAskAgainButton()->setChecked(true);
  delegate->closeMultipleMonitorAlertWindow();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(viewer.multipleMonitorAlert(), "YES");
  // The window exists by now, so this shows that the saved choice also stops a reused window and
  // not only the building of a new one.
  delegate->showMultipleMonitorAlertFor(2);
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace session
