/*
 * Exercises the shell delegate inside the test process, without claiming the single instance and
 * without showing its window. A test prepares preference files, defaults or environment variables,
 * launches a delegate, then drives it by posting notifications or calling its commands. Results
 * are read back from the property list files, the recorded banners and alerts, the log and the
 * widgets on screen. The preferences, module loader, notification centre and user defaults are
 * shared state, so the order in which they are replaced before a launch and restored afterwards
 * matters. A call to run() stands between a trigger and its check, because the reactions are
 * queued.
 */
#include "viewer/shell/AppDelegate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>

#include <QProcess>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Banner.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/shell/HLVAboutHalvaneViewController.h"
#include "viewer/shell/HLVMainWindow.h"
#include "viewer/shell/HLVSoundPermissionViewController.h"
#include "viewer/shell/HLVUserNotificationManager.h"
#include "viewer/signin/SignInTestSupport.h"

#include <QApplication>
#include "viewer/shell/ShellTestSupport.h"

// POSIX leaves this declaration to the program; spawnStub passes it on so that the child inherits
// the test's environment.
extern char** environ;

namespace viewer::test {
namespace {

using Json = nlohmann::json;

// Pairs a value with its stored type in the form the Python fixture reads and prints. Comparing
// these pairs tells integer 0 from boolean false: t("i", 0) and t("b", false) are different
// objects, so a key rewritten with the wrong type fails a check.
Json t(const char* type, Json v) {
  return Json{{"t", type}, {"v", v}};
}

// Owns the delegate under test and the doubles it talks to. Some tests call TearDown and SetUp
// themselves to start afresh between rounds, so both must work repeatedly and with no delegate
// launched yet.
class AppDelegateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The banner and alert doubles are in place before any delegate exists, so what a launch
    // itself shows is recorded too.
    banner_ = std::make_shared<platform::ui::RecordingBanner>();
    platform::ui::Banner::setShared(banner_);
    alerts_ = std::make_shared<platform::ui::ScriptedAlerts>();
    platform::ui::Alerts::setShared(alerts_);
    // Nothing answers here: the external address fails at once.
    noBackend_ =
        std::make_unique<halvane::test::ScopedEnv>("HALVANE_ORIGIN_JSP", "https://127.0.0.1:9");
  }
  void TearDown() override {
    // There is no delegate when a test never launched one, or when a looping test tears down
    // before its first round. Otherwise the address lookup must be over before the delegate goes
    // and the environment and shared services below are restored.
    if (delegate_) {
      delegate_->waitForExternalIp();
      delegate_.reset();
    }
    noBackend_.reset();
    // The move of old passwords at start may still be queued.
    EXPECT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
    // The shared doubles go only now, after the delegate and the pending password move, since
    // either may still be using them.
    platform::store::SecretStore::setSharedForTests(nullptr);
    platform::ui::Alerts::setShared(nullptr);
    platform::ui::Banner::setShared(nullptr);
    HLVShellServices::setShared(nullptr);
    ShellTest::TearDown();
  }

  // Starts a new delegate and carries out what its start-up queued before returning. The new
  // delegate is built before the assignment destroys an old one, so a test that relaunches must
  // reset delegate_ first or two would overlap.
  AppDelegate& launch() {
    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Options{false, false});
    delegate_->applicationDidFinishLaunching();
    run();
    return *delegate_;
  }

  // Runs the Python property list script in a process of its own and returns its exit code, with
  // its standard output in out if given. Going through another program keeps the checks
  // independent of the property list code the delegate uses.
  static int fixture(const std::vector<std::string>& args, std::string* out = nullptr) {
    QProcess p;
    QStringList list{QString::fromStdString(halvane::test::sourceDir() +
                                            "/viewer/shell/testdata/plist_fixture.py")};
    for (const auto& a : args)
      list << QString::fromStdString(a);
    p.start(halvane::test::kPython, list);
    p.waitForFinished(60000);
    if (out)
      *out = p.readAllStandardOutput().toStdString();
    return p.exitCode();
  }
  // ASSERT needs a function returning void, and a failure leaves only this helper: the calling
  // test is marked as failed but goes on.
  static void writePlist(const std::string& path, const Json& spec) {
    ASSERT_EQ(fixture({"write", path, spec.dump()}), 0);
  }
  // Returns a value, so it can use only EXPECT. If the script printed nothing, the parse throws,
  // which also fails the test.
  static Json readPlist(const std::string& path) {
    std::string out;
    EXPECT_EQ(fixture({"read", path}, &out), 0);
    return Json::parse(out);
  }
  // Both paths are asked for at each call, so they follow the preference managers through a
  // repeated SetUp.
  std::string userFile() { return prefs().userPrefPlist(); }
  std::string viewerFile() { return HLVViewerPrefManager::shared().viewerPrefPlist(); }

  std::shared_ptr<platform::ui::RecordingBanner> banner_;
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts_;
  std::unique_ptr<halvane::test::ScopedEnv> noBackend_;
  std::unique_ptr<AppDelegate> delegate_;
};

// A password an older file holds in clear moves to the keyring at start, off the GUI
// thread: a locked keyring holds the move, not the window.
TEST_F(AppDelegateTest, StartUpMovesOldPasswordsToTheKeyringWithoutWaitingForIt) {
  // Two stores are kept apart: the gated one, shared by the program, can hold a caller up, while
  // accounts is where the moved password must arrive.
  auto secrets = std::make_shared<platform::store::MemorySecretStore>();
  auto gate = std::make_shared<GatedSecretStore>(secrets);
  auto accounts = std::make_shared<platform::store::MemorySecretStore>();
  signin::HLVAccountPassword::setStoreForTests(accounts);
  platform::store::SecretStore::setSharedForTests(gate);
  // The gate is closed before the launch, so the first keyring call made by the start-up blocks.
  gate->setOpen(false);
  // "YWNjdC1wdw==" is "acct-pw" in Base64, as the file keeps it.
  writePlist(userFile(), {{"LoggedInUsername", t("s", "a@b.co")},
                          {"LoggedInPassword", t("s", "YWNjdC1wdw==")}});
  launch();
  // The launch has returned while a keyring call is still held, which proves that the move runs on
  // another thread.
  ASSERT_TRUE(gate->holdsACall());
  // The file must keep the password until the keyring has accepted it; removing it earlier would
  // lose it if the move failed or the program ended.
  EXPECT_EQ(readPlist(userFile()).value("LoggedInPassword", Json()), t("s", "YWNjdC1wdw=="));
  gate->setOpen(true);
  // The move must be complete before the test store is taken away and before either place is
  // inspected.
  ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  signin::HLVAccountPassword::setStoreForTests(nullptr);
  EXPECT_EQ(accounts->peek("a@b.co"), "acct-pw");
  EXPECT_FALSE(readPlist(userFile()).contains("LoggedInPassword"));
}

// One row of the start-up table: what both files hold before the launch, what they must hold after
// it, and the text expected under "sleep" in the first notification. Keys missing from the "after"
// objects are not compared.
struct StartCase {
  const char* name;
  Json user, viewer;
  Json userAfter, viewerAfter;  // keys that must hold exactly these typed values
  const char* sleep;
};

TEST_F(AppDelegateTest, StartUpBringsThePreferenceFilesIntoAKnownState) {
  // The rows show which values survive. A timeout drops to a whole multiple of 60: 150 becomes
  // 120, 59 becomes 0 and 60 stays. A sleepEnabled of 1 is announced as "1" and 2 as "0".
  // isAutoUpdateState goes back to 1 and isLockOnSessionEnd to 0 whatever was stored. "optimize
  // quality" is replaced by "Automatic" while "Optimize Speed" is kept, and a string "yes" where a
  // boolean belongs becomes false.
  const std::vector<StartCase> cases = {
      {"empty files",
       Json::object(),
       Json::object(),
       {{"inactivityTimeOut", t("i", 0)},
        {"removeWallpaperCheckBoxState", t("i", 1)},
        {"disableAnimationCheckboxState", t("i", 1)},
        {"enablingLANCheckBoxState", t("i", 1)},
        {"UseBlackAndWhiteMenuBarIcon", t("i", 0)},
        {"UserLevelNotificationIsActive", t("b", false)},
        {"isAutoUpdateState", t("i", 1)},
        {"StartSuiteWhileRestart", t("i", 1)},
        {"isRemoteCursorInSync", t("i", 1)},
        {"sleepEnabled", t("i", 1)},
        {"RememberMe", t("i", 1)},
        {"isFTAllowed", t("s", "1")},
        {"AllowMacLogin", t("b", false)},
        {"IsMachineAssigned", t("b", false)}},
       {{"isLockOnSessionEnd", t("i", 0)},
        {"displayquality", t("s", "Automatic")},
        {"isRemoteCursorInSync", t("i", 1)},
        {"isSoundEnable", t("i", 1)}},
       "1"},
      {"stored values kept",
       {{"uniqueId", t("s", "keep-me")},
        {"inactivityTimeOut", t("i", 150)},
        {"removeWallpaperCheckBoxState", t("i", 0)},
        {"UseBlackAndWhiteMenuBarIcon", t("i", 1)},
        {"UserLevelNotificationIsActive", t("b", true)},
        {"sleepEnabled", t("i", 2)},
        {"RememberMe", t("i", 0)},
        {"AllowMacLogin", t("b", true)},
        {"isAutoUpdateState", t("i", 0)},
        {"someoneElsesKey", t("s", "untouched")}},
       {{"displayquality", t("s", "optimize quality")}, {"isLockOnSessionEnd", t("i", 1)}},
       {{"uniqueId", t("s", "keep-me")},
        {"inactivityTimeOut", t("i", 120)},
        {"removeWallpaperCheckBoxState", t("i", 0)},
        {"UseBlackAndWhiteMenuBarIcon", t("i", 1)},
        {"UserLevelNotificationIsActive", t("b", true)},
        {"sleepEnabled", t("i", 2)},
        {"RememberMe", t("i", 0)},
        {"AllowMacLogin", t("b", true)},
        {"isAutoUpdateState", t("i", 1)},
        {"someoneElsesKey", t("s", "untouched")}},
       {{"displayquality", t("s", "Automatic")}, {"isLockOnSessionEnd", t("i", 0)}},
       "0"},
      {"edges",
       {{"inactivityTimeOut", t("i", 59)}, {"UserLevelNotificationIsActive", t("s", "yes")}},
       {{"displayquality", t("s", "Optimize Speed")}},
       {{"inactivityTimeOut", t("i", 0)}, {"UserLevelNotificationIsActive", t("b", false)}},
       {{"displayquality", t("s", "Optimize Speed")}},
       "1"},
      {"a minute stays",
       {{"inactivityTimeOut", t("i", 60)}},
       Json::object(),
       {{"inactivityTimeOut", t("i", 60)}},
       Json::object(),
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row fresh doubles and preferences. The first TearDown closes the SetUp that the
    // framework ran, and the framework's own TearDown closes the last row.
    TearDown();
    SetUp();
    writePlist(userFile(), c.user);
    writePlist(viewerFile(), c.viewer);
    launch();
    // The lookup works on its own thread and may write the user file, so it has to end before the
    // files are read.
    delegate_->waitForExternalIp();
    const Json user = readPlist(userFile());
    const Json viewer = readPlist(viewerFile());
    // A missing key reads as null here, so it shows up as a mismatch under its own name instead of
    // throwing.
    for (const auto& [key, value] : c.userAfter.items())
      EXPECT_EQ(user.value(key, Json()), value) << key;
    for (const auto& [key, value] : c.viewerAfter.items())
      EXPECT_EQ(viewer.value(key, Json()), value) << key;
    EXPECT_FALSE(user.contains("externalIp"));  // nothing answered
    // The viewer file always gets this computer's address, when there is one.
    if (viewer.contains("uniqueId") && !c.user.contains("uniqueId")) {
      // A row that stored its own uniqueId is left out: it keeps "keep-me", which need not equal
      // the address in the viewer file.
      EXPECT_EQ(user["uniqueId"], viewer["uniqueId"]);
    }
    const auto notes = center_->posted();
    // Stops the test before the indexing below if fewer than two notifications were posted. Their
    // order is part of the check: the sleep state comes before the sign-in state.
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "sleepState");
    ASSERT_NE(notes[0].userInfo.find("sleep"), nullptr);
    EXPECT_EQ(*notes[0].userInfo.find("sleep")->asString(), c.sleep);
    EXPECT_EQ(notes[1].name, "ViewerLoggedState");
  }
}

TEST_F(AppDelegateTest, TheExternalAddressIsWrittenWhenItComes) {
  ASSERT_TRUE(halvane::test::testCa().ok);
  // The fake back end is reached over https, so the client has to be told of the test authority
  // that vouches for it.
  halvane::test::ScopedEnv ca("HALVANE_CA_FILE", halvane::test::testCa().caFile);
  platform::http::Client::setShared(platform::http::makeCurlClient());
  Json s;
  s["/hlvnew/getRemoteIP"] = Json::array({Json{{"body", R"({"remoteIp":"203.0.113.7"})"}}});
  halvane::test::FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  // Overrides the dead address from SetUp for this test. It is declared after the backend, so it
  // is undone first, while the server still exists.
  halvane::test::ScopedEnv origin("HALVANE_ORIGIN_JSP", backend.origin());
  launch();  // returns without the answer
  // Without this wait the file could be read before the lookup thread has written the address.
  delegate_->waitForExternalIp();
  EXPECT_EQ(readPlist(userFile())["externalIp"], t("s", "203.0.113.7"));
  platform::http::Client::setShared(nullptr);
}

TEST_F(AppDelegateTest, AFinishedUpdateGivesOneBannerOnce) {
  // Leaves the mark of a finished update. The launch must show one banner and turn the mark into
  // "Fail", so that the next launch finds nothing to announce.
  platform::store::UserDefaults::standard().setObject("UPDATE_SUCCESS",
                                                      platform::store::PropertyList("Success"));
  launch();
  ASSERT_EQ(banner_->delivered().size(), 1u);
  EXPECT_EQ(banner_->delivered()[0].informativeText, localizedString("UPDATE_SUCCESS"));
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("UPDATE_SUCCESS"), "Fail");
  delegate_->waitForExternalIp();
  // Imitates a program restart: the old delegate goes first, then the module loader forgets its
  // state. The banner recorder and the user defaults stay, so a count of one covers both launches.
  delegate_.reset();
  HLVModuleLoader::resetSharedForTests();
  launch();
  EXPECT_EQ(banner_->delivered().size(), 1u);
}

TEST_F(AppDelegateTest, BannersHonourTheUsersChoiceUnlessOverridden) {
  // Five calls, two banners. A choice that was never stored, one that is off and a file that can't
  // be read all count as no; a stored yes or a true last argument lets the banner through.
  HLVUserNotificationManager::showNotification("T", "absent", false);
  prefs().setShowDesktopNotifications(false);
  HLVUserNotificationManager::showNotification("T", "off", false);
  HLVUserNotificationManager::showNotification("T", "forced", true);
  prefs().setShowDesktopNotifications(true);
  HLVUserNotificationManager::showNotification("T", "on", false);
  halvane::test::writeFile(userFile(), "garbage");
  HLVUserNotificationManager::showNotification("T", "unreadable", false);
  std::vector<std::string> texts;
  for (const auto& b : banner_->delivered())
    texts.push_back(b.informativeText);
  EXPECT_EQ(texts, (std::vector<std::string>{"forced", "on"}));
}

TEST_F(AppDelegateTest, CancelDragAndDropTakesOnlyADecimalProcessId) {
  launch();
  auto& ft = HLVFileTransferManager::shared();
  // The manager is shared by the whole process, so a value left by another test is cleared first.
  // Zero then means that no cancel got through.
  ft.lastCancelled = 0;
  center_->post("CancelDragAndDropManually", "abc");
  run();
  EXPECT_EQ(ft.lastCancelled.load(), 0);
  center_->post("CancelDragAndDropManually", "1234");
  run();
  EXPECT_EQ(ft.lastCancelled.load(), 1234);
}

TEST_F(AppDelegateTest, ARejectedCertificateLogsOutWithItsMessage) {
  // Signs in before the launch, so that there is a token and a session for the rejected
  // certificate to end.
  prefs().setIsUserLoggedIn(true);
  prefs().setViewerToken(std::string("tok"));
  launch();
  platform::store::PropertyList info;
  // The address carries a token in its query, so that the log can be searched for it at the end.
  info.set("url", platform::store::PropertyList("wss://broker.example/x?token=secret"));
  // The odd spelling is the notification's actual name; post and observer must agree on it letter
  // for letter.
  center_->post("SSL_INAVALID", {}, info);
  run();
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
  EXPECT_EQ(loader().currentVisibleController(), HLVController::login);
  ASSERT_NE(loginPane(), nullptr);
  EXPECT_EQ(loginPane()->errorToDisplay(), localizedString("SSL_CERT_FAILED"));
  // Log lines may still be waiting to be written, and searching the file before they are would
  // prove nothing.
  HLVLogger::shared().flush();
  EXPECT_EQ(halvane::test::readFile(HLVLogger::logFilePath()).find("secret"), std::string::npos);
}

// Starts a copy of sleep that lasts 300 seconds, long enough to outlive the test's polling. The
// caller must check for a positive id, then kill and reap the child itself. The argument strings
// live in args, which outlasts the spawn call that reads them.
pid_t spawnStub(const std::string& path) {
  std::vector<std::string> args{path, "300"};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  return pid;
}

TEST_F(AppDelegateTest, CloseHostFileTransferKillsOnlyTheConfiguredHelper) {
  halvane::test::TempDir dir;
  // The configured name is a prefix of the other one and contains spaces, so matching by prefix or
  // splitting at blanks would hit the wrong process or none.
  const std::string helper = dir.path() + "/Host FT Helper";
  const std::string other = dir.path() + "/Host FT Helper2";
  std::filesystem::copy_file("/bin/sleep", helper);
  std::filesystem::copy_file("/bin/sleep", other);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  std::filesystem::permissions(other, std::filesystem::perms::owner_all);
  halvane::test::ScopedEnv name("HALVANE_HOST_FT_HELPER", "Host FT Helper");
  const pid_t a = spawnStub(helper);
  const pid_t b = spawnStub(other);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  launch();
  // The exec may still be under way; post until the helper has gone.
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended. The loop
  // therefore posts until the helper is gone, for at most 2000 rounds of 10 ms, about 20 seconds
  // of sleeping.
  pid_t done = 0;
  for (int i = 0; i < 2000 && done == 0; ++i) {
    center_->post("CLOSE_HOST_FT");
    run();
    done = waitpid(a, &status, WNOHANG);
    if (done == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done, a);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(waitpid(b, &status, WNOHANG), 0);  // the other program still runs
  // The survivor is this test's own child: it is killed and reaped here, or it would sleep on for
  // minutes.
  kill(b, SIGKILL);
  waitpid(b, &status, 0);
}

TEST_F(AppDelegateTest, TerminationForgetsTheSignInOnlyWithoutRememberMe) {
  for (int remember : {0, 1}) {
    SCOPED_TRACE(remember);
    TearDown();
    SetUp();
    launch();
    // Both values are set after the launch, so the start-up's own handling of the preferences
    // can't change them before the termination.
    prefs().setIsUserLoggedIn(true);
    prefs().setRememberMe(remember);
    delegate_->applicationWillTerminate();
    EXPECT_EQ(prefs().getPreferences()->LoggedInState, remember == 1);
    // A missing or non-boolean entry counts as true and fails, so the termination must really have
    // stored false.
    EXPECT_FALSE(platform::store::UserDefaults::standard()
                     .objectForKey("hostRemovedError")
                     .asBoolean()
                     .value_or(true));
  }
}

TEST_F(AppDelegateTest, QuitAsksWithTheTextForThisComputersRole) {
  launch();
  // The answers are queued before the question is asked. 1001 is the second button and declines;
  // 1000 is the first and confirms, so of the two quits only the second adds to terminations_.
  alerts_->queueResponse(1001);
  delegate_->quitHalvane();
  run();
  // Configuring this computer for access between the two quits is what changes the text of the
  // second question.
  prefs().setIsUserConfigured(true);
  alerts_->queueResponse(1000);
  delegate_->quitHalvane();
  run();
  const auto records = alerts_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].alert.informativeText, localizedString("QUIT_HALVANE_ALERT"));
  EXPECT_EQ(records[1].alert.informativeText, localizedString("QUIT_HALVANE_USER_ALERT"));
  EXPECT_EQ(terminations_, 1);  // only the confirmed one; no host service: at once
}

// The tray's Disable takes the one disable path: it asks on the main window, checks the state
// again, records that the user switched the host off, and a second Disable while the first
// is under way asks nothing.
TEST_F(AppDelegateTest, TheTraysDisableTakesTheOneDisablePath) {
  platform::system::Reachability::setFactory([](const std::string& address) {
    return std::make_shared<platform::system::ScriptedReachability>(
        address, platform::system::Reachability::kReachable);
  });
  // The manager is reset after the factory is replaced, so that it starts again with the scripted,
  // reachable network. The end of the test undoes both in the same order.
  HLVNetworkManager::resetForTests();
  launch();
  // The delegate was launched without showing its window, so the loader is given it by hand; the
  // question is asked on that window.
  loader().mainWindow = delegate_->mainWindow();
  prefs().setIsUserConfigured(true);
  alerts_->queueResponse(1000);
  delegate_->confirmDisableAccess();
  run();
  ASSERT_EQ(alerts_->records().size(), 1u);
  EXPECT_EQ(alerts_->records()[0].alert.messageText, "Halvane Confirmation");
  EXPECT_TRUE(prefs().isclickedDisable());
  // Read as an optional: the ASSERT separates a key that was never written from one written as
  // false.
  const auto disabled =
      platform::store::UserDefaults::standard().objectForKey("selfHostDisabled").asBoolean();
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(*disabled);
  // No answer is queued for this call; the alert count staying at one shows that it asked nothing.
  delegate_->confirmDisableAccess();
  run();
  EXPECT_EQ(alerts_->records().size(), 1u);
  platform::system::Reachability::setFactory(nullptr);
  HLVNetworkManager::resetForTests();
}

// Quitting as a host says so at once, ends within its bound whatever the back end does,
// and a second Quit meanwhile asks nothing and starts nothing.
TEST_F(AppDelegateTest, AQuitAsAHostShowsItselfAndASecondQuitIsIgnored) {
  launch();
  // The window has been shown once, as the program's first pane does.
  loader().mainWindow = delegate_->mainWindow();
  // Makes this computer a host, whose quit has work to do first and doesn't terminate at once.
  prefs().setIsServiceEnabled(true);
  alerts_->queueResponse(1000);
  delegate_->quitHalvane();
  run();
  QWidget* window = HLVModuleLoader::shared().mainWindow.data();
  ASSERT_NE(window, nullptr);
  // Checked before the clock moves: the user must see that the quit is under way while it still
  // waits.
  EXPECT_FALSE(window->isEnabled());
  EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("quitting")));
  delegate_->quitHalvane();
  run();
  EXPECT_EQ(alerts_->records().size(), 1u);
  // Time here is the test's own clock, moved one second per round. The first run() lets queued
  // work set its timers, and the second handles those that the step made due.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    run();
    clock_->advance(std::chrono::milliseconds(1000));
    run();
    return terminations_ > 0;
  }));
  // A further minute passes so that a timer left over from the quit would fire and show up as a
  // second termination.
  clock_->advance(std::chrono::milliseconds(60000));
  run();
  EXPECT_EQ(terminations_, 1);
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

TEST_F(AppDelegateTest, AboutShowsNameVersionAndReleaseDate) {
  {
    // The inner braces destroy this window before the release date is stored, so it is checked
    // purely in the state without one.
    HLVAboutHalvaneViewController bare;  // no release date stored: the layout's texts stay
    EXPECT_TRUE(bare.versionInfo->text().isEmpty());
  }
  prefs().setHalvaneRelaseDate(std::string("2020-07-01"));
  const auto version = HLVSuiteUtil::appVersion();
  const auto name = HLVSuiteUtil::appName();
  ASSERT_TRUE(version && name);
  HLVAboutHalvaneViewController about;
  EXPECT_EQ(about.versionInfo->text().toStdString(),
            localizedString("VERSION") + " " + *version + "(2020-07-01)");
  EXPECT_EQ(about.appDisplayName->text().toStdString(), *name);
  EXPECT_EQ(about.rightsInfo->text().toStdString(), localizedString("ALL_RIGHTS_RESERVED"));
}

TEST_F(AppDelegateTest, TheSoundPermissionRequestShowsOneWindow) {
  launch();
  // Looks through all top-level widgets of the process instead of asking the delegate, so a stray
  // second window would be counted too. Hidden ones are ignored.
  const auto shown = [] {
    std::vector<QWidget*> found;
    for (auto* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HLVSoundPermissionViewController" && w->isVisible())
        found.push_back(w);
    return found;
  };
  EXPECT_TRUE(shown().empty());
  center_->post("KEXTALLOWDIALOG");
  run();
  ASSERT_EQ(shown().size(), 1u);
  auto* first = dynamic_cast<HLVSoundPermissionViewController*>(shown().front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->titleLabel->text().toStdString(), localizedString("SOUND_PERMISSION_TITLE"));
  EXPECT_EQ(first->messageLabel->text().toStdString(), localizedString("SOUND_PERMISSION_MSG"));
  EXPECT_EQ(first->okButton->text().toStdString(), localizedString("OK_BUTTON_TITLE"));
  EXPECT_EQ(first->okButton->accessibleName(), "okButton");

  // A second request replaces the window: still one on the screen.
  QPointer<QWidget> watched(first);
  // The guarded pointer turns null only when the first window is destroyed, so the check below
  // tells a replaced window from one merely hidden.
  center_->post("KEXTALLOWDIALOG");
  run();
  EXPECT_FALSE(watched);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown().front(), delegate_->soundPermissionWindow());

  auto* second = dynamic_cast<HLVSoundPermissionViewController*>(shown().front());
  ASSERT_NE(second, nullptr);
  second->okButton->click();
  EXPECT_TRUE(shown().empty());
  HLVLogger::shared().flush();
  EXPECT_NE(
      halvane::test::readFile(HLVLogger::logFilePath()).find("Sound permission window closed"),
      std::string::npos);
}

TEST_F(AppDelegateTest, ASoundPermissionRequestFromAnotherProgramArrivesOverTheBus) {
  // The real bus centre has to be in place before the launch, because the delegate registers its
  // observers during start-up.
  platform::notify::DistributedCenter::setShared(platform::notify::makeDBusDistributedCenter());
  launch();
  const auto shownWindow = [this] {
    QWidget* w = delegate_->soundPermissionWindow();
    return w && w->isVisible();
  };
  ASSERT_FALSE(shownWindow());
  // The host-side sound component's post: no object, an empty userInfo. The bus may take
  // our subscription after a first post, so the poster repeats it until told to stop.
  QProcess poster;
  // Passes the script's error output through to the test's own, where a failed import or bus
  // connection can be read.
  poster.setProcessChannelMode(QProcess::ForwardedChannels);
  // Each round waits up to 0.1 second for standard input, then posts again. The signal carries the
  // name, an empty object and an empty dictionary, matching the signature "ssa{sv}".
  poster.start(halvane::test::kPython,
               {"-c",
                "import select, sys, dbus, dbus.lowlevel\n"
                "bus = dbus.SessionBus()\n"
                "while not select.select([sys.stdin], [], [], 0.1)[0]:\n"
                "    m = dbus.lowlevel.SignalMessage('/com/halvane/Notifications',"
                " 'com.halvane.Notifications', 'Posted')\n"
                "    m.append('KEXTALLOWDIALOG', '', dbus.Dictionary({}, signature='sv'),"
                " signature='ssa{sv}')\n"
                "    bus.send_message(m)\n"
                "    bus.flush()\n"});
  ASSERT_TRUE(poster.waitForStarted(30000));
  // Delivered on the main queue once the bus hands it over; the bound only stops a broken
  // test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both calls are needed: the first lets Qt take in what the bus delivers, the second runs what
  // that put on the main queue.
  while (!shownWindow() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run();
  }
  // Closing the pipe makes the script's standard input readable at end of file, which ends its
  // loop and lets it exit with 0.
  poster.closeWriteChannel();
  EXPECT_TRUE(poster.waitForFinished(30000));
  EXPECT_EQ(poster.exitCode(), 0);
  EXPECT_TRUE(shownWindow());
}

TEST_F(AppDelegateTest, TheAboutCommandOpensANewWindowEachTime) {
  launch();
  const auto windows = [] {
    int n = 0;
    for (auto* w : QApplication::topLevelWidgets())
      n += w->objectName() == "HLVAboutHalvaneViewController" && w->isVisible();
    return n;
  };
  delegate_->abouteHalvane();
  EXPECT_EQ(windows(), 1);
  delegate_->abouteHalvane();
  // Deferred deletions wait for an event loop that this test doesn't run, so they are carried out
  // by hand before the windows are counted again.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(windows(), 1);
}

}  // namespace
}  // namespace viewer::test

#include "platform/ui/StatusItem.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/shell/HLVMainWindow.h"
#include "viewer/statusbar/HLVStatusBarWindowController.h"

namespace viewer::test {
namespace {

TEST_F(AppDelegateTest, ClosingTheWindowHidesItAndAReopenRaisesIt) {
  launch();
  HLVMainWindow* window = delegate_->mainWindow();
  ASSERT_NE(window, nullptr);
  // The status item is up, in the signed-out look.
  auto& statusBar = HLVStatusBarWindowController::shared();
  ASSERT_TRUE(statusBar.isAwake());
  EXPECT_EQ(statusBar.statusItem()->toolTip().toStdString(),
            HLVConstants::StatusBar::signInToHLVViewerTooltip.text());
  // Without a tray there would be no way back: closing asks whether to quit.
  platform::ui::StatusItem::setAvailabilityForTests([] { return false; });
  // The launch left the window hidden, so it is shown first; otherwise the visibility checks after
  // closing would mean nothing.
  window->show();
  alerts_->queueResponse(platform::ui::Alerts::kFirstButton + 1);  // Cancel
  // False means the close was refused. With no tray the user is asked about quitting, and Cancel
  // must leave the window on screen.
  EXPECT_FALSE(window->close());
  run();
  ASSERT_EQ(alerts_->count(), 1u);
  EXPECT_EQ(alerts_->records()[0].alert.informativeText, localizedString("QUIT_HALVANE_ALERT"));
  EXPECT_TRUE(window->isVisible());
  // With one, the window only hides.
  platform::ui::StatusItem::setAvailabilityForTests([] { return true; });
  // Tells hiding from destruction: the reopen further down needs the same window object to be
  // still alive.
  QPointer<HLVMainWindow> alive(window);
  EXPECT_FALSE(window->close());  // refused: the window only hides
  platform::ui::StatusItem::setAvailabilityForTests(nullptr);
  EXPECT_TRUE(alive);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(delegate_->applicationShouldHandleReopen());
  EXPECT_TRUE(window->isVisible());
  // Gathers the named actions below the window, since the menu entries are recognised by object
  // name and not by their displayed text.
  const QStringList menu = [&] {
    QStringList names;
    for (auto* a : window->findChildren<QAction*>())
      if (!a->objectName().isEmpty())
        names << a->objectName();
    return names;
  }();
  for (const char* item : {"aboutMenuItem", "preferencesMenuItem", "sendErrorReportMenuItem",
                           "helpMenuItem", "quitMenuItem"})
    EXPECT_TRUE(menu.contains(item)) << item;
}

TEST_F(AppDelegateTest, PreferencesFromTheMenuShowThePreferencesPane) {
  launch();
  // The pane is changed by queued work, so the visible controller is looked at only after run().
  delegate_->openPreferences();
  run();
  EXPECT_EQ(loader().currentVisibleController(), HLVController::preferences);
  EXPECT_TRUE(loader().hostList);  // made, not shown
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

TEST_F(AppDelegateTest, StartUpDoesNotWaitForTheExternalAddress) {
  ASSERT_TRUE(halvane::test::testCa().ok);
  halvane::test::ScopedEnv ca("HALVANE_CA_FILE", halvane::test::testCa().caFile);
  platform::http::Client::setShared(platform::http::makeCurlClient());
  Json s;
  // "hold" makes the fake back end take the request and keep it unanswered, so the lookup is still
  // open while the start-up's results are checked.
  s["/hlvnew/getRemoteIP"] = Json::array({Json{{"hold", true}}});
  {
    halvane::test::FakeBackend backend(s.dump());
    ASSERT_TRUE(backend.started());
    halvane::test::ScopedEnv origin("HALVANE_ORIGIN_JSP", backend.origin());
    launch();  // the back end never answers, and the start-up still completes
    const Json user = readPlist(userFile());
    EXPECT_EQ(user["IsMachineAssigned"], t("b", false));
    EXPECT_FALSE(user.contains("externalIp"));
    EXPECT_EQ(loader().currentVisibleController(), HLVController::login);
  }  // the back end goes away; the request fails
  // Leaving the block took the server away, so the held request fails and this wait can end; a
  // failed lookup must write no address.
  delegate_->waitForExternalIp();
  EXPECT_FALSE(readPlist(userFile()).contains("externalIp"));
  platform::http::Client::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test
