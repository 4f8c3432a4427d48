// The status item, the update check and the update window on the offscreen platform:
// the menu's validation table, the look on "ViewerLoggedState", every action through a
// recording shell, the version rule, the one update window and its buttons, and the
// reminder file. The main queue and the clock are the test's.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/KeyedArchive.h"
#include "platform/system/Reachability.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Banner.h"
#include "platform/ui/StatusItem.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVPopOverViewController.h"
#include "viewer/core/controls/HLVTextField.h"
#include "viewer/statusbar/HLVStatusBarRules.h"
#include "viewer/statusbar/HLVStatusBarWindowController.h"
#include "viewer/statusbar/HLVUpgradeViewController.h"

namespace viewer {
namespace {

using platform::store::PropertyList;
using statusbar::VersionOrder;

// Each row feeds one window and account state to the rules and lists which of the three commands
// should show. With the window hidden only Launch shows, whatever the account. With it visible, a
// signed-in "Super Admin" or "User" gets Enable or Disable depending on whether the computer is
// configured. A "Sub User", an absent type or a signed-out account gets neither.
TEST(StatusBarRules, MenuValidation) {
  struct Case {
    bool visible, configured, loggedIn;
    std::optional<std::string> userType;
    bool launchShown, enableShown, disableShown;
  };
  const std::vector<Case> cases = {
      {true, false, true, "Super Admin", false, true, false},
      {false, false, true, "Super Admin", true, false, false},
      {true, true, true, "User", false, false, true},
      {true, false, true, "Sub User", false, false, false},
      {true, true, true, "Sub User", false, false, false},
      {true, false, false, "User", false, false, false},
      {true, false, true, std::nullopt, false, false, false},
      {false, true, true, "User", true, false, false},
  };
  for (const auto& c : cases) {
    // The first three values are all bool and are passed by position, so swapping two of them
    // would still compile. The order must stay visible, configured, signed in, then account type.
    const auto s = statusbar::validateMenu({c.visible, c.configured, c.loggedIn, c.userType});
    // The label leaves out the configured and signed-in flags, so "Sub User visible" and "User
    // visible" each stand for two rows. After a failure, compare the expected values to find the
    // right one.
    const std::string what = c.userType.value_or("none") + (c.visible ? " visible" : " hidden");
    EXPECT_EQ(!s.launch.hidden, c.launchShown) << what;
    // Launch is enabled exactly when the window is not visible, the same condition that shows it.
    // The other two entries are likewise expected to be enabled only when shown.
    EXPECT_EQ(s.launch.enabled, !c.visible) << what;
    EXPECT_EQ(!s.enable.hidden, c.enableShown) << what;
    EXPECT_EQ(s.enable.enabled, c.enableShown) << what;
    EXPECT_EQ(!s.disable.hidden, c.disableShown) << what;
    EXPECT_EQ(s.disable.enabled, c.disableShown) << what;
  }
}

TEST(StatusBarRules, VersionsCompareComponentByComponent) {
  struct Case {
    std::string own, latest;
    VersionOrder order;
  };
  // The noNumber rows cover empty components, signs, spaces, letters and digits outside ASCII. The
  // very long components exceed a 64-bit integer and must still be ordered correctly, so a
  // conversion to a machine integer would not do. A string of 300 digits is refused although every
  // character is a digit.
  const std::vector<Case> cases = {
      {"1.9.5", "1.10.0", VersionOrder::older},
      {"2.0", "1.9.9", VersionOrder::sameOrNewer},  // deleting dots would offer 1.9.9
      {"3.1.0", "3.1", VersionOrder::sameOrNewer},
      {"3.1", "3.1.0.1", VersionOrder::older},
      {"7.6.25", "7.6.25", VersionOrder::sameOrNewer},
      {"1.2", "1.2b", VersionOrder::noNumber},
      {"1.2", "", VersionOrder::noNumber},
      {"1.2", "1..2", VersionOrder::noNumber},
      {"1.2", "1.2.", VersionOrder::noNumber},
      {"1.2", "-1.3", VersionOrder::noNumber},
      {"1.2", "+1.3", VersionOrder::noNumber},
      {"1.2", " 1.3", VersionOrder::noNumber},
      {"1.2", "\xd9\xa1.\xd9\xa3", VersionOrder::noNumber},  // Arabic-Indic digits
      {"1.2", "1.99999999999999999999999999999", VersionOrder::older},
      {"1.99999999999999999999999999999", "1.100000000000000000000000000000",
       VersionOrder::older},
      {"1.02", "1.2", VersionOrder::sameOrNewer},
      {"1.2", std::string(300, '9'), VersionOrder::noNumber},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusbar::compareVersions(c.own, c.latest), c.order) << c.own << " / " << c.latest;
}

// Sets the process's time zone to UTC for the body of a test and puts the previous setting back
// afterwards. The environment is shared by the whole process, so a zone left behind would reach
// the tests that run later.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied before setenv runs, because the pointer getenv returned may no longer be
    // valid once the variable is changed.
    if (tz)
      saved_ = tz;
    // Kept apart from the text so that a TZ that was set but empty is restored as empty, and one
    // that was absent is removed again.
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own copy of the zone; tzset makes it read the changed variable.
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Builds a moment from calendar fields read in the zone in force at the time of the call. The
  // month is given as 1 to 12 and the year in full, while std::tm counts months from 0 and years
  // from 1900: 2026 and 12 become 126 and 11.
  static std::chrono::system_clock::time_point at(int year, int month, int day, int h, int m) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    // A negative value lets mktime work out for itself whether daylight saving applies, instead of
    // taking the caller's word for it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LocalTime, ReminderDelaysAndMoments) {
  namespace S = HLVConstants::StatusBar;
  // The delay is looked up by the list's wording, in seconds: ten days is 10 * 86400 = 864000.
  // Text that matches no entry, such as a bare "3" or an empty string, falls back to one day
  // rather than to three or to none.
  const std::vector<std::pair<std::string, double>> delays = {
      {S::oneDay.text(), 86400},    {S::twoDay.text(), 172800},  {S::threeDay.text(), 259200},
      {S::fourDay.text(), 345600},  {S::fiveDay.text(), 432000}, {S::tenDay.text(), 864000},
      {S::fifteenDay.text(), 1296000}, {"3", 86400},             {"", 86400},
  };
  for (const auto& [text, seconds] : delays)
    EXPECT_EQ(statusbar::reminderDelay(text), seconds) << text;
  // Ten days after 25 December 2026, 23:30, is 4 January 2027, 23:30, so both month and year roll
  // over. The result holds calendar values as people write them: January is 1 and the year has
  // four digits.
  const auto m = statusbar::reminderMoment(at(2026, 12, 25, 23, 30),
                                           statusbar::reminderDelay(S::tenDay.text()));
  ASSERT_TRUE(m);
  EXPECT_EQ((std::vector<int>{m->date, m->month, m->year, m->hour, m->min, m->sec}),
            (std::vector<int>{4, 1, 2027, 23, 30, 0}));
  // A delay that is not a number yields no moment at all, so callers have to test the result
  // before using it.
  EXPECT_FALSE(statusbar::reminderMoment(at(2026, 1, 1, 0, 0), std::nan("")));
}

// ---- the controller ----

class RecordingShell : public HLVStatusBarShell {
 public:
  // The window belongs to this object; callers get a plain pointer that is good only while the
  // shell lives.
  QWidget* mainWindow() override { return &window; }
  // Shows the window as well as noting the call, so a later look at the window's visibility finds
  // it as it would be after a real activation.
  void bringMainWindowToFront() override {
    calls.push_back("front");
    window.show();
  }
  void showPane(HLVController item, bool hideBottom) override {
    // The pane is noted by its enum value, so the expected "pane 5 hide" and "pane 7" change if
    // the enum is renumbered.
    calls.push_back("pane " + std::to_string(static_cast<int>(item)) + (hideBottom ? " hide" : ""));
  }
  void openPreferences() override { calls.push_back("preferences"); }
  void disableAccess() override { calls.push_back("disable"); }
  void quit() override { calls.push_back("quit"); }
  QWidget window;
  std::vector<std::string> calls;
};

// Answers every request with status 200 and a body carrying the version the test has set, and
// keeps the requested addresses in order.
class VersionHttp : public platform::http::Client {
 public:
  platform::http::Response perform(const platform::http::Request& request) override {
    urls.push_back(request.url);
    platform::http::Response r;
    r.ok = true;
    r.status = 200;
    // The version goes into the JSON without escaping, so a test must not set one with quotes or
    // backslashes.
    r.body = "{\"versionNumber\":\"" + version + "\"}";
    return r;
  }
  // Calls the completion before returning, on the caller's thread. Once the request has been made,
  // only work put on the main queue is still outstanding.
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    done(perform(request));
  }
  std::string version;
  std::vector<std::string> urls;
};

// Runs the real controller against replaced services: a main queue that moves only when told to, a
// clock that is set, and recorders for notifications, requests, opened addresses and banners.
// Tests act on the controller, drain the queue, then read the recorders.
class StatusBarTest : public LocalTime {
 protected:
  // The replacements go in before the controller is made, so it finds them from its first call.
  // The shell is set before awakeFromNib, and the queue is drained last so that each test starts
  // with nothing pending.
  void SetUp() override {
    LocalTime::SetUp();
    HLVUserPrefManager::resetSharedForTests();
    HLVLogger::resetForTests();
    platform::dispatch::MainQueue::setShared(queue_);
    platform::dispatch::Clock::setShared(clock_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::http::Client::setShared(http_);
    platform::system::Workspace::setShared(workspace_);
    platform::ui::Banner::setShared(banner_);
    HLVStatusBarWindowController::resetSharedForTests();
    // The preference file's folder has to exist before the preferences are loaded on the next
    // line.
    std::filesystem::create_directories(
        std::filesystem::path(HLVUserPrefManager::shared().userPrefPlist()).parent_path());
    ASSERT_TRUE(HLVUserPrefManager::shared().getPreferences());
    bar().setShell(shell_);
    bar().awakeFromNib();
    queue_->runPending();
  }
  // The controller goes first, while the replaced services it may still use are in place. The
  // queue is then drained, the services are cleared, and the time zone is restored at the very
  // end.
  void TearDown() override {
    HLVStatusBarWindowController::resetSharedForTests();
    queue_->runPending();
    // Objects passed to deleteLater are destroyed only when their event is delivered. No event
    // loop runs between tests, so the events are sent by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::ui::Banner::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
    platform::http::Client::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    platform::system::Reachability::setFactory(nullptr);
    HLVNetworkManager::resetForTests();
    HLVLogger::resetForTests();
    HLVUserPrefManager::resetSharedForTests();
    LocalTime::TearDown();
  }
  static HLVStatusBarWindowController& bar() { return HLVStatusBarWindowController::shared(); }
  // Drains the queue after posting, so the observers' main-thread work is done when this returns.
  void post(const std::string& name, PropertyList info = {}) {
    center_->post(name, {}, std::move(info));
    queue_->runPending();
  }
  static std::string logText() {
    // Buffered lines have to reach the file before it is read. If no log file exists, the result
    // is empty text.
    HLVLogger::shared().flush();
    const auto path = HLVLogger::logFilePath();
    return std::filesystem::exists(path) ? halvane::test::readFile(path) : "";
  }
  void setNetwork(bool reachable) {
    // The factory is installed before the network manager is reset, so the state read next comes
    // from the scripted object and not from one obtained earlier.
    platform::system::Reachability::setFactory([reachable](const std::string& address) {
      return std::make_shared<platform::system::ScriptedReachability>(
          address, reachable ? platform::system::Reachability::kReachable
                             : platform::system::Reachability::Flags{});
    });
    HLVNetworkManager::resetForTests();
  }
  std::vector<std::string> banners() const {
    std::vector<std::string> out;
    for (const auto& b : banner_->delivered())
      out.push_back(b.informativeText);
    return out;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  halvane::test::ScopedRoot root_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock_ =
      std::make_shared<platform::dispatch::VirtualClock>(LocalTime::at(2026, 12, 25, 23, 30));
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_ =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<VersionHttp> http_ = std::make_shared<VersionHttp>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace_ =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::ui::RecordingBanner> banner_ =
      std::make_shared<platform::ui::RecordingBanner>();
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
};

TEST_F(StatusBarTest, TheLookFollowsTheSignedInStateTheSessionAndBlackAndWhite) {
  namespace S = HLVConstants::StatusBar;
  auto* item = bar().statusItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->toolTip().toStdString(), S::signInToHLVViewerTooltip.text());
  EXPECT_EQ(bar().iconName(), "Offline-viewer-icon");
  EXPECT_EQ(item->menu(), bar().statusMenu());
  auto& prefs = HLVUserPrefManager::shared();
  // Changing the preference is not what the test relies on to update the look; the posted
  // notification makes the controller read it again.
  prefs.setIsUserLoggedIn(true);
  post(HLVNotificationNames::loggedState);
  EXPECT_EQ(item->toolTip().toStdString(), S::loggedInTooltip.text());
  EXPECT_EQ(bar().iconName(), "Online-viewer-icon");
  prefs.setIsUserLoggedIn(false);
  post(HLVNotificationNames::loggedState);
  EXPECT_EQ(bar().iconName(), "Offline-viewer-icon");
  EXPECT_EQ(item->toolTip().toStdString(), S::signInToHLVViewerTooltip.text());

  PropertyList active = PropertyList::dict();
  active.set("isSessionActive", PropertyList(true));
  post(HLVNotificationNames::userSessionState, active);
  EXPECT_TRUE(bar().isInSession);
  // The flag arrives as a boolean the first time and as the integer 0 here; both forms must be
  // understood.
  active.set("isSessionActive", PropertyList(0));
  post(HLVNotificationNames::userSessionState, active);
  EXPECT_FALSE(bar().isInSession);
  prefs.setUseBlackAndWhiteMenuBar(1);
  bar().changeMenuIcon();
  EXPECT_TRUE(bar().iconIsBlackAndWhite());
}

TEST_F(StatusBarTest, TheMenuIsValidatedBeforeItOpens) {
  auto& prefs = HLVUserPrefManager::shared();
  prefs.setIsUserLoggedIn(true);
  prefs.setUserType(std::string("Super Admin"));
  shell_->window.show();
  // Emitting the signal by hand runs the validation without opening a popup. The window is
  // visible, the account is a signed-in "Super Admin" and setup has not been done, so Enable is
  // the command offered.
  emit bar().statusMenu()->aboutToShow();
  EXPECT_FALSE(bar().launchHalvaneItem->isVisible());
  EXPECT_FALSE(bar().launchHalvaneSeparatorItem->isVisible());
  EXPECT_TRUE(bar().enableHalvaneItem->isVisible());
  EXPECT_TRUE(bar().enableHalvaneItem->isEnabled());
  EXPECT_FALSE(bar().disableHalvaneItem->isVisible());
  shell_->window.hide();
  emit bar().statusMenu()->aboutToShow();
  EXPECT_TRUE(bar().launchHalvaneItem->isVisible());
  EXPECT_TRUE(bar().launchHalvaneItem->isEnabled());
  EXPECT_FALSE(bar().enableHalvaneItem->isVisible());
}

TEST_F(StatusBarTest, EveryMenuCommandReachesItsTarget) {
  auto& prefs = HLVUserPrefManager::shared();
  // Returns whether an entry with that title exists, not whether its action had any effect. The
  // effects are checked further down, in the list of shell calls and the opened addresses.
  auto trigger = [](const char* title) {
    for (QAction* a : HLVStatusBarWindowController::shared().statusMenu()->actions())
      if (a->text() == title) {
        a->trigger();
        return true;
      }
    return false;
  };
  ASSERT_TRUE(trigger("Launch Halvane"));
  ASSERT_TRUE(trigger("Halvane Web Access"));
  ASSERT_TRUE(trigger("Halvane Help"));
  ASSERT_TRUE(trigger("Send Error Report"));
  ASSERT_TRUE(trigger("Preferences..."));
  prefs.setUserType(std::string("User"));
  prefs.setIsUserConfigured(true);
  ASSERT_TRUE(trigger("Enable Halvane"));  // set up already: only the window
  // The computer is still marked as configured from the step before, so only the account type
  // differs. This time the command goes on from the window to pane 5, with the bottom strip
  // hidden.
  prefs.setUserType(std::string("Super Admin"));
  ASSERT_TRUE(trigger("Enable Halvane"));
  setNetwork(false);
  ASSERT_TRUE(trigger("Disable Halvane"));  // offline: nothing
  setNetwork(true);
  ASSERT_TRUE(trigger("Disable Halvane"));
  ASSERT_TRUE(trigger("Proxy Settings..."));
  ASSERT_TRUE(trigger("Quit Halvane"));
  // In order: Launch gives "front"; the error report "front", "pane 7"; Preferences "front",
  // "preferences"; the first Enable "front"; the second "front", "pane 5 hide"; then "disable" and
  // "quit". The offline Disable and the proxy settings add nothing here.
  EXPECT_EQ(shell_->calls,
            (std::vector<std::string>{"front", "front", "pane 7", "front", "preferences", "front",
                                      "front", "pane 5 hide", "disable", "quit"}));
  ASSERT_EQ(workspace_->openedURLs.size(), 2u);
  EXPECT_NE(workspace_->openedURLs[0].find("/hlvnew/login"), std::string::npos);
  EXPECT_NE(workspace_->openedURLs[1].find("/help/"), std::string::npos);
  ASSERT_NE(bar().proxySettingsWindow(), nullptr);
  EXPECT_TRUE(bar().proxySettingsWindow()->isVisible());
}

TEST_F(StatusBarTest, TheProxyWindowIsOneWindowShownAgain) {
  bar().openProxySettings();
  // A QPointer turns null when its object is destroyed, so the later check that it is still set
  // proves that closing only hid the window.
  QPointer<HLVProxySettingsViewController> first = bar().proxySettingsWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  first->close();
  EXPECT_FALSE(first->isVisible());
  bar().openProxySettings();
  ASSERT_TRUE(first);
  EXPECT_EQ(bar().proxySettingsWindow(), first.data());
  EXPECT_TRUE(first->isVisible());
}

// Choosing the error report from the menu while it is already on screen: the old error
// line goes and the cursor lands in the first empty field.
TEST_F(StatusBarTest, TheErrorReportOpensClearedWithTheCursorInTheFirstEmptyField) {
  auto& prefs = HLVUserPrefManager::shared();
  prefs.setIsUserLoggedIn(true);
  prefs.setLoggedInUserName(std::string("ann@example.com"));
  // The window is the pane's parent and deletes it, so the test does not.
  auto* pane = new HLVSendErrorReportViewController(&shell_->window);
  shell_->window.show();
  queue_->runPending();
  ASSERT_EQ(pane->emailTextField()->text().toStdString(), "ann@example.com");
  // Sets up what the command has to undo: the cursor in the last field and an error line on
  // display.
  pane->messageTextField()->setFocus();
  pane->show("Enter a valid e-mail address");
  queue_->runPending();
  ASSERT_FALSE(pane->errorLabel()->text().isEmpty());
  ASSERT_EQ(pane->focusedField(), static_cast<QWidget*>(pane->messageTextField()));
  bar().sendErrorReport();
  queue_->runPending();
  EXPECT_TRUE(pane->errorLabel()->text().isEmpty());
  // The e-mail field was filled from the signed-in name, so the first empty field is the contact
  // number. The recording shell merely notes the pane switch, so it is not what cleared the pane.
  EXPECT_EQ(pane->focusedField(), static_cast<QWidget*>(pane->contactNoTextField()));
  EXPECT_EQ(shell_->calls.back(), "pane 7");
}

TEST_F(StatusBarTest, UpdateChecks) {
  struct Case {
    std::string own, latest;
    bool startUpOpens, onDemandOpens, onDemandBanner;
    std::string startUpLog;
  };
  const std::vector<Case> cases = {
      {"1.9.5", "1.10.0", true, true, false, ""},
      {"3.1.0", "3.1", false, false, true, "Your version of Halvane is up-to-date"},
      {"1.2", "1.2b", false, false, false, "Halvane could not fetch latest version"},
      {"1.2", "", false, false, false, ""},
  };
  // Each row is tried through both checks with a fresh controller each time; otherwise a window
  // opened by the start-up check would count for the on-demand one. Neither controller is
  // awakened, as the checks do not need the status item.
  for (const auto& c : cases) {
    HLVStatusBarWindowController::resetSharedForTests();
    HLVLogger::resetForTests();
    bar().setShell(shell_);
    bar().checkIfUpdateRequired(c.latest, c.own);
    // The window is opened on the main queue, so it does not exist until the queue has run.
    queue_->runPending();
    EXPECT_EQ(bar().upgradeWindow() != nullptr, c.startUpOpens) << c.latest;
    // An empty expectation means the log is not examined for that row, not that it has to be
    // empty.
    if (!c.startUpLog.empty())
      EXPECT_NE(logText().find(c.startUpLog), std::string::npos) << c.latest;
    HLVStatusBarWindowController::resetSharedForTests();
    // The banner recorder lives through the whole loop, so only the increase counts: the 3.1.0 row
    // adds one and the others add none.
    const auto before = banners().size();
    bar().answerOnDemandCheck(c.latest, c.own);
    queue_->runPending();
    EXPECT_EQ(bar().upgradeWindow() != nullptr, c.onDemandOpens) << c.latest;
    EXPECT_EQ(banners().size() - before, c.onDemandBanner ? 1u : 0u) << c.latest;
  }
  EXPECT_EQ(banners().back(), HLVConstants::StatusBar::hlvIsUpToDate.text());
  // A missing own version: the start-up check logs, the on-demand one stays silent.
  HLVLogger::resetForTests();
  // With no own version there is nothing to compare, and the start-up check logs the same line as
  // for a malformed announced version.
  bar().checkIfUpdateRequired("1.0", std::nullopt);
  EXPECT_NE(logText().find("Halvane could not fetch latest version"), std::string::npos);
}

TEST_F(StatusBarTest, LocalUpgradeAsksTheVersionServiceAndReusesTheOneWindow) {
  http_->version = "999.0";
  post(HLVNotificationNames::halvaneLocalUpgrade);
  // The answer to the version request is handled through the queue as well, so it is drained once
  // more before the window is looked for.
  queue_->runPending();
  ASSERT_EQ(http_->urls.size(), 1u);
  EXPECT_NE(http_->urls[0].find("v1/getOSVersion/mac"), std::string::npos);
  QWidget* window = bar().upgradeWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->geometry().topRight(), available.topRight());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // Closing keeps the window object, and the next check has to show that same object again instead
  // of making a second one.
  window->close();
  bar().checkForUpdates();
  queue_->runPending();
  EXPECT_EQ(bar().upgradeWindow(), window);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(StatusBarTest, TheUpdateWindowsButtons) {
  bar().checkIfUpdateRequired("999.0");
  queue_->runPending();
  auto* view = bar().upgradeViewController();
  ASSERT_NE(view, nullptr);
  // isHidden tells whether this view itself was hidden, regardless of whether the window around it
  // is on screen.
  EXPECT_TRUE(view->suiteOptionView->isHidden());
  EXPECT_EQ(view->downloadButton->titleColor(), QColor(24, 150, 198));
  // The heading: the title in white over the top bar's blue.
  auto* header = view->findChild<HLVGradientView*>("headerView");
  auto* title = view->findChild<HLVTextField*>("titleField");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(header->topColor(), HLVColors::suiteTopViewStartColor());
  EXPECT_EQ(title->parentWidget(), header);
  EXPECT_EQ(title->palette().color(QPalette::Text), QColor(Qt::white));
  EXPECT_TRUE(title->isReadOnly());
  EXPECT_EQ(title->focusPolicy(), Qt::NoFocus) << "the default button keeps the focus";

  // Update posts the download notification, shows a banner and closes the window. Download, tried
  // next, opens a web address instead; the count of posted notifications staying at one shows that
  // it does not start the updater too.
  view->updateButton->click();
  ASSERT_EQ(center_->posted().size(), 1u);
  EXPECT_EQ(center_->posted()[0].name, HLVNotificationNames::startDownload);
  EXPECT_EQ(banners().back(), localizedString("UPDATING"));
  EXPECT_FALSE(bar().upgradeWindow()->isVisible());

  bar().showUpgradeWindow();
  queue_->runPending();
  view->downloadButton->click();
  ASSERT_EQ(workspace_->openedURLs.size(), 1u);
  EXPECT_NE(workspace_->openedURLs[0].find("HalvaneViewer"), std::string::npos);
  EXPECT_FALSE(bar().upgradeWindow()->isVisible());
  EXPECT_EQ(center_->posted().size(), 1u);

  bar().showUpgradeWindow();
  queue_->runPending();
  view->laterButton->click();
  QPointer<HLVPopover> first = view->popover;
  ASSERT_TRUE(first);
  ASSERT_NE(first->contentViewController(), nullptr);
  EXPECT_EQ(first->contentViewController()->typeOfPopover(), HLVPopOver::PopOverType::upgradeList);
  // A second click replaces the popover with a new one. Closing the popover afterwards also closes
  // the update window.
  view->laterButton->click();
  ASSERT_TRUE(view->popover);
  EXPECT_NE(view->popover.data(), first.data());
  view->closePopover();
  EXPECT_FALSE(bar().upgradeWindow()->isVisible());
}

TEST_F(StatusBarTest, TheReminderFileHoldsTheMomentAndAFailureIsLogged) {
  namespace S = HLVConstants::StatusBar;
  // The wording is turned into 864000 seconds and added to the test clock's time, which carries 25
  // December over to 4 January. The file holds separate integers for each calendar field rather
  // than one timestamp.
  bar().setSelectedDayForUpdate(S::tenDay.text());
  std::ifstream in(bar().dateFilePath(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(platform::store::KeyedArchive::unarchiveIntegerDictionary(bytes.str()),
            (std::map<std::string, std::int64_t>{{"date", 4}, {"month", 1}, {"year", 2027},
                                                  {"hour", 23}, {"min", 30}, {"sec", 0}}));
  EXPECT_NE(logText().find("Update date is updated in updatedate.xml file"), std::string::npos);
  // The popover's row 1 is two days.
  bar().setSelectedDayForUpdate(1);
  // Two days after the 25th is the 27th, so rows count from 0, and the new choice replaces the
  // earlier one in the same file.
  std::ifstream again(bar().dateFilePath(), std::ios::binary);
  std::stringstream second;
  second << again.rdbuf();
  EXPECT_EQ(platform::store::KeyedArchive::unarchiveIntegerDictionary(second.str())->at("date"),
            27);
  // A folder that cannot be made: logged, nothing else.
  std::filesystem::remove_all(std::filesystem::path(bar().dateFilePath()).parent_path());
  // A plain file now has the folder's name, so the folder cannot be created. The delay itself is
  // valid, which leaves the write as the only cause of the false result.
  std::ofstream(std::filesystem::path(bar().dateFilePath()).parent_path()) << "in the way";
  EXPECT_FALSE(bar().setDate(86400));
  EXPECT_NE(logText().find("Update date to be set in updatedate.xml file failed due to some reason"),
            std::string::npos);
}

}  // namespace
}  // namespace viewer
