/*
 * Drives a module loader step by step through a main queue that the tests run by hand. A test
 * writes the account's state into the preferences, builds the window with mainView(), asks for a
 * pane, a strip or a log-out, and then calls run(), because pane switches and log-outs are queued
 * and show nothing before that. What came of it is read from the loader, the window, the
 * preferences and the posted notifications. Password removals happen apart from that queue, so
 * checks on them wait with finishPending() first. Tests that replace the shared HTTP client, the
 * reachability factory or the shell services clear them again before they end.
 */
#include "viewer/shell/HLVModuleLoader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/http/Client.h"

#include "platform/store/SecretStore.h"
#include "platform/system/Reachability.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/controls/HLVBGView.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/shell/ShellTestSupport.h"
#include "viewer/signin/HLVSignInStore.h"
#include "viewer/signin/SignInTestSupport.h"

namespace viewer::test {
namespace {

using B = HLVBottomController;
using C = HLVController;

// Puts an in-memory secret store with the passwords of two accounts behind the sign-in code.
// signIn() uses ann's name; bob's entry is there to show that a log-out removes one account's
// password and not the whole store.
class ModuleLoaderTest : public ShellTest {
 protected:
  // Table tests call TearDown() and SetUp() themselves between rows, so the pair has to work more
  // than once within a single test.
  void SetUp() override {
    ShellTest::SetUp();
    accountPasswords = std::make_shared<platform::store::MemorySecretStore>();
    signin::HLVAccountPassword::setStoreForTests(accountPasswords);
    ASSERT_TRUE(accountPasswords->set("ann@example.com", "ann's password"));
    ASSERT_TRUE(accountPasswords->set("bob@example.com", "bob's password"));
  }
  void TearDown() override {
    // A removal still queued would otherwise reach the real Secret Service.
    EXPECT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
    signin::HLVAccountPassword::setStoreForTests(nullptr);
    ShellTest::TearDown();
  }
  // The tests keep this handle to peek at what is left after the code under test has worked on the
  // same store.
  std::shared_ptr<platform::store::MemorySecretStore> accountPasswords;
};

// The account's state and the requests come first, the expected result after them. Requests are
// made in order and the checks look at the end state, so a row with two requests tests what the
// second does to the strip left by the first.
struct SwitchCase {
  const char* name;
  std::optional<bool> loggedIn;
  std::optional<std::string> userType;
  std::vector<C> requests;
  C pane;
  B strip;
  // The rows give plain numbers instead of kSignupHeight and kStripHeight, so changing either
  // constant fails the test until the rows are changed on purpose.
  int height;
  const char* paneClass;
};

// The strip follows from pane and account together: preferences show the sign-up strip when signed
// out and none when signed in, and the host list shows the set-up strip except to an "Admin Sub
// User". Some panes leave the strip as it was: signed out, login brings the sign-up strip at
// height 56 and the one-time pane after it still has 56. The error report takes the strip away, so
// a host list at 32 drops to 0.
TEST_F(ModuleLoaderTest, PaneStripAndHeightFollowTheRequestAndTheAccount) {
  const std::vector<SwitchCase> cases = {
      {"sign-in",
       false,
       std::nullopt,
       {C::login},
       C::login,
       B::signup,
       56,
       "HLVLoginViewController"},
      {"host list, user",
       true,
       "User",
       {C::hostList},
       C::hostList,
       B::configureNow,
       32,
       "HLVHostListViewController"},
      {"host list, super admin",
       true,
       "Super Admin",
       {C::hostList},
       C::hostList,
       B::configureNow,
       32,
       "HLVHostListViewController"},
      {"host list, admin sub user",
       true,
       "Admin Sub User",
       {C::hostList},
       C::hostList,
       B::none,
       0,
       "HLVHostListViewController"},
      {"preferences signed out",
       false,
       std::nullopt,
       {C::preferences},
       C::preferences,
       B::signup,
       56,
       "HLVPreferencesViewController"},
      {"preferences signed in",
       true,
       "User",
       {C::preferences},
       C::preferences,
       B::none,
       0,
       "HLVPreferencesViewController"},
      {"one-time access signed out keeps the strip",
       false,
       std::nullopt,
       {C::login, C::provideOneTimeAccess},
       C::provideOneTimeAccess,
       B::signup,
       56,
       "HLVInstantAccessViewController"},
      {"one-time access signed in",
       true,
       "User",
       {C::connectUsingOneTimeID},
       C::connectUsingOneTimeID,
       B::configureNow,
       32,
       "HLVConnectInstantAccessViewController"},
      {"error report",
       true,
       "User",
       {C::hostList, C::sendErrorReport},
       C::sendErrorReport,
       B::none,
       0,
       "HLVSendErrorReportViewController"},
      {"set-up pane leaves the strip",
       true,
       "User",
       {C::hostList, C::unattendedLogin},
       C::unattendedLogin,
       B::configureNow,
       32,
       "HLVUnattendedLoginViewController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp() and will run TearDown() once more at the end, so
    // tearing down first keeps the calls paired while giving the row a fresh loader, window and
    // preferences.
    TearDown();
    SetUp();
    if (c.loggedIn)
      prefs().setIsUserLoggedIn(c.loggedIn);
    // The account goes in before the first request, since the switch picks the strip from it.
    prefs().setUserType(c.userType);
    mainView();
    for (C r : c.requests) {
      loader().loadViewController(r);
      // Finishing a switch before the next request makes the second one start from a pane that is
      // really shown.
      run();
    }
    EXPECT_EQ(loader().currentVisibleController(), c.pane);
    EXPECT_EQ(loader().currentVisibleBottomController(), c.strip);
    EXPECT_EQ(mainView().bottomContainerHeight(), c.height);
    ASSERT_NE(shownPane(), nullptr);
    // Comparing object names lets one table column cover pane classes that have no common type
    // beyond QWidget.
    EXPECT_EQ(shownPane()->objectName().toStdString(), c.paneClass);
  }
}

// Signed out, the sign-in pane has already brought the sign-up strip, so both repeated requests
// name what is visible. They must be dropped before anything is queued; the end state alone could
// not tell that from a needless rebuild, hence the check on the queue's length.
TEST_F(ModuleLoaderTest, AskingForTheVisiblePaneDoesNothing) {
  mainView();
  loader().loadViewController(C::login);
  run();
  loader().loadViewController(C::login);
  loader().loadBottomViewController(B::signup);
  EXPECT_EQ(queue_->pending(), 0);
}

// Holds every request unanswered until the test answers them.
class HeldRequests : public platform::http::Client {
 public:
  // A synchronous caller would block if it were held, so it gets an empty response at once.
  // Holding applies to performAsync().
  platform::http::Response perform(const platform::http::Request&) override { return {}; }
  void performAsync(const platform::http::Request&,
                    std::function<void(platform::http::Response)> done) override {
    // Requests may be issued from other threads while the test counts or answers them on its own.
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(done));
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // Each held request fails as if the back end were unreachable.
  void failAll() {
    // The callbacks are moved out under the lock and called after it is released. A callback may
    // send another request, and performAsync() would then lock this non-recursive mutex a second
    // time on the same thread. Such a new request lands in the emptied list and waits for the next
    // failAll().
    std::vector<std::function<void(platform::http::Response)>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (auto& done : held)
      done(platform::http::Response{false, 0, {}, {}, "unreachable"});
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(platform::http::Response)>> held_;
};

TEST_F(ModuleLoaderTest, TheSetUpPaneCannotBeLeftWhileItWorks) {
  // Every address counts as reachable, so the result does not depend on the network of the
  // computer running the test. The factory is set before the network manager is reset, and cleared
  // in the same order at the end.
  platform::system::Reachability::setFactory([](const std::string& address) {
    return std::make_shared<platform::system::ScriptedReachability>(
        address, platform::system::Reachability::kReachable);
  });
  HLVNetworkManager::resetForTests();
  auto backend = std::make_shared<HeldRequests>();
  platform::http::Client::setShared(backend);
  prefs().setViewerToken(std::string("token-1"));
  prefs().setIsUserLoggedIn(true);
  prefs().setLoggedInUserName(std::string("ann@example.com"));
  prefs().setUserType(std::string("User"));
  mainView();
  loader().loadViewController(C::unattendedLogin);
  run();
  ASSERT_TRUE(loader().unattendedLogin);
  auto* pane = loader().unattendedLogin.data();
  pane->computerNameTextField()->setText(QStringLiteral("build-box"));
  pane->personalKeyTextField()->setText(QStringLiteral("good-key"));
  pane->confirmKeyTextField()->setText(QStringLiteral("good-key"));
  pane->enableNowAction();
  // With the back end holding its answers the pane stays busy for as long as the test needs. If
  // the action had not started, the refusals below would prove nothing.
  ASSERT_TRUE(pane->actionInProgress());
  ASSERT_GT(backend->count(), 0u);

  // Asked from the main thread: refused at once.
  const int queued = queue_->pending();
  loader().loadViewController(C::login);
  EXPECT_EQ(queue_->pending(), queued);
  // Asked from elsewhere: refused when the request reaches the main thread.
  std::thread([] { HLVModuleLoader::shared().loadViewController(C::preferences); }).join();
  // A request from another thread cannot be judged there, because panes belong to the main thread;
  // it is queued first and turned down here.
  run();
  EXPECT_EQ(loader().currentVisibleController(), C::unattendedLogin);

  backend->failAll();
  // The failure may need several rounds of the main queue to reach the pane, so the queue is run
  // between checks. The loader's QPointer is read anew each time because the pane may be deleted
  // when its work ends; the raw pointer from above is not used past this point.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(20);
    return !loader().unattendedLogin || !loader().unattendedLogin->actionInProgress();
  }));
  run();
  // The same request that was refused above now goes through, so the refusal depended on the
  // running action and not on the pane as such.
  loader().loadViewController(C::login);
  run();
  EXPECT_EQ(loader().currentVisibleController(), C::login);
  platform::http::Client::setShared(nullptr);
  platform::system::Reachability::setFactory(nullptr);
  HLVNetworkManager::resetForTests();
}

TEST_F(ModuleLoaderTest, AConnectPaneInProgressStaysUnderTheNextOne) {
  platform::system::Reachability::setFactory([](const std::string& address) {
    return std::make_shared<platform::system::ScriptedReachability>(
        address, platform::system::Reachability::kReachable);
  });
  HLVNetworkManager::resetForTests();
  auto backend = std::make_shared<HeldRequests>();
  platform::http::Client::setShared(backend);
  mainView();
  loader().loadViewController(C::connectUsingOneTimeID);
  run();
  // A QPointer turns null if the pane is deleted, which the last check of this test relies on.
  QPointer<HLVConnectInstantAccessViewController> connect =
      loader().connectUsingOneTimeID.data();
  connect->accessIdComboBox->setEditText(QStringLiteral("555666777"));
  connect->keyTextField->setText(QStringLiteral("4821"));
  connect->connectAction();
  ASSERT_TRUE(connect->isConnectionInProgress());
  loader().loadViewController(C::provideOneTimeAccess);
  run();
  // The visible pane is now the other one, yet the connecting pane has not been moved to the
  // parking widget: a connection under way keeps it in the main container.
  EXPECT_EQ(connect->parentWidget(), mainView().mainContainerView);
  connect->closeAction();
  run();
  ASSERT_FALSE(connect->isConnectionInProgress());
  // The requests of the closed connection are answered late, when the pane is no longer
  // connecting; it must still be usable afterwards.
  backend->failAll();
  run();
  platform::http::Client::setShared(nullptr);
  platform::system::Reachability::setFactory(nullptr);
  HLVNetworkManager::resetForTests();
  // Showing the idle pane and leaving it again gives the loader the chance to take it out. This
  // time nothing is in progress, so its parent changes.
  loader().loadViewController(C::connectUsingOneTimeID);
  run();
  loader().loadViewController(C::login);
  run();
  EXPECT_NE(connect->parentWidget(), mainView().mainContainerView);
  EXPECT_TRUE(connect);  // made once, kept
}

TEST_F(ModuleLoaderTest, TheSignInPaneIsNewAfterEachDepartureUnlessSingleSignOnLoads) {
  mainView();
  loader().loadViewController(C::login, false, "first message");
  run();
  ASSERT_NE(loginPane(), nullptr);
  EXPECT_EQ(loginPane()->errorToDisplay(), "first message");
  QPointer<QWidget> first = loader().login.data();
  loader().loadViewController(C::provideOneTimeAccess);
  run();
  // Leaving the sign-in pane deletes it instead of parking it, unlike the connect pane.
  EXPECT_FALSE(loader().login);
  loader().loadViewController(C::login);
  run();
  ASSERT_NE(loginPane(), nullptr);
  // The deletion has already turned `first` null, so a new pane that happens to get the old
  // address cannot be mistaken for the old one.
  EXPECT_NE(loader().login.data(), first.data());
  // The message belonged to the first request; a pane made without one must not inherit it.
  EXPECT_EQ(loginPane()->errorToDisplay(), std::nullopt);

  // While single sign-on loads, leaving must keep the pane, since deleting it would cut off the
  // sign-in. Had it been deleted, `loading` would be null below and differ from the new pane.
  StandInLoginPane::ssoLoading = true;
  QPointer<QWidget> loading = loader().login.data();
  loader().loadViewController(C::provideOneTimeAccess);
  run();
  loader().loadViewController(C::login);
  run();
  EXPECT_EQ(loader().login.data(), loading.data());
}

TEST_F(ModuleLoaderTest, TheTrustedDeviceBannerClosesAfterTenTicks) {
  mainView();
  loader().loadViewController(C::login);
  run();
  loader().loadBottomViewController(B::trustedInfo);
  run();
  EXPECT_EQ(mainView().bottomContainerHeight(), 32);
  EXPECT_FALSE(mainView().deviceTrustedInfo->isHidden());
  clock_->advance(std::chrono::seconds(9));
  run();
  EXPECT_FALSE(mainView().deviceTrustedInfo->isHidden());
  // The countdown starts at 10 and loses one a second, so nine seconds leave 1 and the banner is
  // still up.
  EXPECT_EQ(mainView().timeoutCount(), 1);
  clock_->advance(std::chrono::seconds(1));
  run();
  EXPECT_TRUE(mainView().deviceTrustedInfo->isHidden());
  // The tenth tick closes the banner and puts the count back to 10 for the next one, so 0 is not
  // what is left here.
  EXPECT_EQ(mainView().timeoutCount(), 10);
  // After the banner closes, the loader's record reads none while the container has the sign-up
  // height again. Code that needs to know what is on screen cannot rely on the record alone here.
  EXPECT_EQ(loader().currentVisibleBottomController(), B::none);
  EXPECT_EQ(mainView().bottomContainerHeight(), 56);  // the sign-up strip is back
  clock_->advance(std::chrono::seconds(30));          // the timer is gone
  EXPECT_EQ(mainView().timeoutCount(), 10);
}

TEST_F(ModuleLoaderTest, ClosingTheTrustedBannerEarlyResetsTheCountdown) {
  mainView();
  loader().loadBottomViewController(B::trustedInfo);
  run();
  clock_->advance(std::chrono::seconds(4));
  // The ticks come from advance() itself, without a run(): 10 less 4 seconds is 6.
  EXPECT_EQ(mainView().timeoutCount(), 6);
  mainView().closeTrsutedInfo();
  run();
  EXPECT_TRUE(mainView().deviceTrustedInfo->isHidden());
  // Without the reset, the next banner would start at 6 and close after six seconds instead of
  // ten.
  EXPECT_EQ(mainView().timeoutCount(), 10);
}

// Writes a signed-in account straight into the preferences without going through a sign-in.
// `configured` says whether this computer serves as a host, which helps decide between the full
// and the short log-out.
void signIn(HLVUserPrefManager& p, bool configured) {
  p.setViewerToken(std::string("token-1"));
  p.setIsUserLoggedIn(true);
  p.setIsMachineAssigned(true);
  p.setLoggedInUserName(std::string("ann@example.com"));
  p.setIsUserConfigured(configured);
  p.setUserType(std::string("User"));
}

// The computer is a host, but neither the changed-password nor the changed-settings flag is set,
// so the log-out takes the full path.
TEST_F(ModuleLoaderTest, FullLogOutClearsTheAccountAndAnnouncesIt) {
  signIn(prefs(), true);
  mainView();
  loader().loadViewController(C::hostList);
  run();
  ASSERT_TRUE(loader().hostList);
  // From here to the search text, each value is moved away from what the log-out should leave
  // behind; otherwise the checks below would pass even if it did nothing.
  loader().hostList->registerForNotifications();
  loader().hostList->setViewType(HLVConstants::HostList::ViewType::onlineComputers);
  loader().shouldAutoLogin = true;
  mainView().searchField->setText("abc");
  loader().logoutOfApplication("Signed out elsewhere");
  // Queued before the log-out's sequence ran: FIFO puts it before the log-out's own switch.
  loader().loadViewController(C::preferences);
  run();
  const auto p = prefs().getPreferences();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->viewerToken, "");
  EXPECT_EQ(p->LoggedInState, false);
  EXPECT_EQ(p->IsMachineAssigned, false);
  EXPECT_EQ(p->LoggedInUsername, "");
  // The last user's name outlives the log-out although the current one is emptied.
  EXPECT_EQ(p->LastLoggedInUserName, "ann@example.com");
  // The signed-out account's password leaves the Secret Service; another account's stays.
  ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  EXPECT_FALSE(accountPasswords->peek("ann@example.com"));
  EXPECT_EQ(accountPasswords->peek("bob@example.com"), "bob's password");
  EXPECT_EQ(p->ConfiguredState, false);  // this computer's host service was disabled
  EXPECT_FALSE(loader().shouldAutoLogin);
  EXPECT_TRUE(mainView().searchField->text().isEmpty());
  EXPECT_EQ(posted(), std::vector<std::string>{"ViewerLoggedState"});
  // The pane was emptied and stopped listening.
  EXPECT_EQ(loader().hostList->viewType(), HLVConstants::HostList::ViewType::groups);
  EXPECT_FALSE(loader().hostList->observersRegistered());
  // The preferences pane exists, so the request queued behind the log-out was carried out. The
  // log-out's own switch came after it and had the last word, which leaves the sign-in pane
  // visible.
  EXPECT_TRUE(loader().preferences);
  EXPECT_EQ(loader().currentVisibleController(), C::login);
  EXPECT_EQ(terminations_, 0);
}

// A locked keyring holds the password's removal on its prompt, not the window: the sign-in
// pane is back while the removal still waits, and the password goes once the keyring opens.
TEST_F(ModuleLoaderTest, TheFullLogOutNeverWaitsForALockedKeyring) {
  // The gate stands in front of the fixture's store. Peeking at the inner store bypasses it, so
  // the test can look at the password while the removal is held.
  auto gate = std::make_shared<GatedSecretStore>(accountPasswords);
  signin::HLVAccountPassword::setStoreForTests(gate);
  gate->setOpen(false);
  signIn(prefs(), false);
  mainView();
  loader().logoutOfApplication(std::nullopt);
  run();
  EXPECT_EQ(loader().currentVisibleController(), C::login);
  EXPECT_EQ(prefs().getPreferences()->LoggedInUsername, "");
  // The removal is waiting at the gate at this moment, which proves that the sign-in pane came
  // back without it.
  ASSERT_TRUE(gate->holdsACall());
  EXPECT_EQ(accountPasswords->peek("ann@example.com"), "ann's password");
  // The gate must open before finishPending(), here and in TearDown(), or the wait would run into
  // its 60 second limit.
  gate->setOpen(true);
  ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  EXPECT_FALSE(accountPasswords->peek("ann@example.com"));
  EXPECT_EQ(gate->calls(), std::vector<std::string>{"remove ann@example.com"});
}

TEST_F(ModuleLoaderTest, TheLogOutMessageIsOnTheNewSignInPane) {
  signIn(prefs(), false);
  mainView();
  loader().logoutOfApplication("Your password changed");
  run();
  EXPECT_EQ(loader().currentVisibleController(), C::login);
  ASSERT_NE(loginPane(), nullptr);
  EXPECT_EQ(loginPane()->errorToDisplay(), "Your password changed");
}

// On a configured host either flag alone is enough for the short path, so the two passes set one
// each. The account is marked signed out, while its token, name, password and host service stay in
// place.
TEST_F(ModuleLoaderTest, ShortLogOutKeepsTokensAndHostServiceAndPostsNothing) {
  for (int flag = 0; flag < 2; ++flag) {
    SCOPED_TRACE(flag);
    TearDown();
    SetUp();
    signIn(prefs(), true);
    if (flag == 0)
      prefs().setIsPasswordChanged(true);
    else
      prefs().setIsUserSettingsChanged(true);
    mainView();
    loader().logoutOfApplication(std::nullopt);
    run();
    const auto p = prefs().getPreferences();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->viewerToken, "token-1");
    EXPECT_EQ(p->LoggedInUsername, "ann@example.com");
    // This computer stays the account's host: the account keeps its password too.
    ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
    EXPECT_EQ(accountPasswords->peek("ann@example.com"), "ann's password");
    EXPECT_EQ(p->ConfiguredState, true);
    EXPECT_EQ(p->LoggedInState, false);
    // The log-out uses the flags up. If one stayed set, the next log-out on this host would be
    // short again and keep the token.
    EXPECT_FALSE(prefs().isPasswordChanged());
    EXPECT_FALSE(prefs().isUserSettingsChanged());
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(loader().currentVisibleController(), C::login);
  }
}

// The second row has the changed-password flag but no host service, so it still takes the full
// path and clears the broker flag. The third has both, takes the short path and keeps it.
TEST_F(ModuleLoaderTest, OnlyTheFullLogOutForgetsThatTheBrokerSocketMustClose) {
  struct Row {
    const char* name;
    bool configured, passwordChanged, flagAfter;
  };
  const std::vector<Row> rows = {
      {"full path, host", true, false, false},
      {"full path, not a host", false, true, false},
      {"short path", true, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    signIn(prefs(), r.configured);
    prefs().setIsPasswordChanged(r.passwordChanged);
    prefs().setNeedToCloseWS(true);
    mainView();
    // The manager is shared and its counter need not start at zero, so the row compares against
    // the value before its own log-out.
    const int resetsBefore = HLVHostListManager::shared().resets;
    HLVHostListManager::shared().isConnectionON = true;
    loader().logoutOfApplication(std::nullopt);
    EXPECT_TRUE(prefs().needToCloseWS());  // nothing before the queued sequence runs
    run();
    EXPECT_EQ(prefs().needToCloseWS(), r.flagAfter);
    // Both paths empty the directory and stop the broker socket.
    EXPECT_EQ(HLVHostListManager::shared().resets, resetsBefore + 1);
    EXPECT_FALSE(HLVHostListManager::shared().isConnectionON);
  }
}

// A changed password shortens the log-out only where this computer is a host. Without that, the
// token is cleared and the change is announced as in any full log-out.
TEST_F(ModuleLoaderTest, APasswordChangeWithoutHostServiceTakesTheFullPath) {
  signIn(prefs(), false);
  prefs().setIsPasswordChanged(true);
  mainView();
  loader().logoutOfApplication(std::nullopt);
  run();
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
  EXPECT_EQ(posted(), std::vector<std::string>{"ViewerLoggedState"});
}

TEST_F(ModuleLoaderTest, LogOutBeforeTheHostListWasEverShownIsSafe) {
  signIn(prefs(), false);
  mainView();
  loader().loadViewController(C::login);
  run();
  ASSERT_FALSE(loader().hostList);
  // The log-out empties the host list pane when there is one. Here the pointer is null, so that
  // step has to be skipped, and no pane may be made just to be emptied.
  loader().logoutOfApplication(std::nullopt);
  run();
  EXPECT_FALSE(loader().hostList);
  EXPECT_EQ(prefs().getPreferences()->LoggedInState, false);
}

TEST_F(ModuleLoaderTest, UnreadablePreferencesCountAsSignedOutAndNotConfigured) {
  mainView();
  // The file is spoiled after the window exists, so the requests below are what meet it. With no
  // readable sign-in the preferences pane gets the sign-up strip, and with no readable host
  // setting the log-out takes the full path.
  halvane::test::writeFile(prefs().userPrefPlist(), "not a property list");
  loader().loadViewController(C::preferences);
  run();
  EXPECT_EQ(loader().currentVisibleBottomController(), B::signup);
  loader().logoutOfApplication(std::nullopt);
  run();
  EXPECT_EQ(posted(), std::vector<std::string>{"ViewerLoggedState"});
  // Clearing the account must not write over a file that could not be read; its content stays as
  // it was.
  EXPECT_EQ(halvane::test::readFile(prefs().userPrefPlist()), "not a property list");
}

}  // namespace
}  // namespace viewer::test

#include "viewer/webservice/HLVJSPManager.h"

namespace viewer::test {
namespace {

// The end of the program releases the loader while web completions may still come: an
// expired-token answer whose log-out was queued before the release, and one that arrives
// on a web thread after it. Neither reaches the released loader (ASan would see it) nor
// makes a new one on the web thread.
TEST_F(ModuleLoaderTest, WebCompletionsDuringTheEndNeitherReachNorRemakeTheLoader) {
  // The test holds its own reference, so the services can still be called after the shared pointer
  // to them has been cleared.
  auto services = std::make_shared<HLVShellServicesForLoader>();
  HLVShellServices::setShared(services);
  signIn(prefs(), false);
  mainView();
  std::thread([] {
    jsp::applyTokenExpiry(HLVErrorList{{std::string("Error: No such Active Token Found")}});
  }).join();
  // The log-out is now queued but has not run. The release below has to happen in exactly this
  // state.
  ASSERT_GT(queue_->pending(), 0);
  main_.reset();
  HLVShellServices::setShared(nullptr);
  HLVModuleLoader::releaseShared();
  // The queued log-out runs with its loader gone and has to end without effect.
  run();
  // existing() is used because shared() would make the very loader whose absence is being checked.
  EXPECT_EQ(HLVModuleLoader::existing(), nullptr);
  // A completion that still holds the shell's services when the loader has gone.
  std::thread([services] {
    services->logoutOfApplication("late");
    services->reloadViewsAfterAccountRefresh();
    services->removeHostWithMachineId(std::string("self-id"));
    // Without a loader the question about the visible pane is answered with none.
    EXPECT_EQ(services->currentVisibleController(), HLVController::none);
  }).join();
  run();
  EXPECT_EQ(HLVModuleLoader::existing(), nullptr);
  EXPECT_TRUE(posted().empty());
}

// Follows the whole chain: the back end's error answer goes to the web layer, from there through
// the shared shell services to the loader, and the queued full log-out clears the token and posts
// the notification.
TEST_F(ModuleLoaderTest, TheWebClientsExpiredTokenAnswerLogsOutThroughTheShell) {
  HLVShellServices::setShared(std::make_shared<HLVShellServicesForLoader>());
  signIn(prefs(), false);
  mainView();
  jsp::applyTokenExpiry(HLVErrorList{{std::string("Error: No such Active Token Found")}});
  run();
  HLVShellServices::setShared(nullptr);
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
  EXPECT_EQ(posted(), std::vector<std::string>{"ViewerLoggedState"});
  ASSERT_NE(loginPane(), nullptr);
  // The back end's error text is not passed on as a message, so the new sign-in pane shows none.
  EXPECT_EQ(loginPane()->errorToDisplay(), std::nullopt);
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

TEST_F(ModuleLoaderTest, TheDirectorysRemovalOfThisComputerReachesTheHostList) {
  platform::system::Reachability::setFactory([](const std::string& address) {
    return std::make_shared<platform::system::ScriptedReachability>(
        address, platform::system::Reachability::kReachable);
  });
  HLVNetworkManager::resetForTests();
  HLVShellServicesForLoader services;
  signIn(prefs(), true);
  prefs().setMachineId(std::string("self-id"));
  mainView();
  services.removeHostWithMachineId(std::string("self-id"));  // no pane yet: nothing
  run();
  // Makes the host list pane without showing it, and at once, so no run() is needed before the
  // pointer is checked.
  loader().setHostlistController();
  ASSERT_TRUE(loader().hostList);
  // An id other than the one stored for this computer must leave the pane's state alone.
  services.removeHostWithMachineId(std::string("another-id"));
  run();
  EXPECT_FALSE(loader().hostList->isHostRemoved());
  services.removeHostWithMachineId(std::string("self-id"));
  run();
  EXPECT_TRUE(loader().hostList->isHostRemoved());
  // The removal switches always-on access off at once: no question, and the switch is
  // marked under way.
  EXPECT_TRUE(prefs().isclickedDisable());
  // Nothing in this test completes the switch-off, so the mark is taken back by hand.
  prefs().setIsclickedDisable(false);
  platform::system::Reachability::setFactory(nullptr);
  HLVNetworkManager::resetForTests();
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

TEST_F(ModuleLoaderTest, TheProvideTabStandsBesideTheSignInPaneAndConnectAfterSignIn) {
  mainView();
  loader().loadViewController(HLVController::login);
  run();
  EXPECT_FALSE(mainView().oneTimeAccessControlsView->isHidden());
  EXPECT_FALSE(mainView().provideOneTimeAccessView->isHidden());
  EXPECT_TRUE(mainView().connectOneTimeAccessView->isHidden());
  EXPECT_EQ(mainView().provideOneTimeAccessButton->accessibleName(), "provideOneTimeAccessButton");
  loader().loadViewController(HLVController::provideOneTimeAccess);
  run();
  EXPECT_NE(dynamic_cast<HLVInstantAccessViewController*>(shownPane()), nullptr);

  // Signing in changes the preferences and nothing on screen; the tabs catch up at the next pane
  // switch.
  signIn(prefs(), false);
  loader().loadViewController(HLVController::connectUsingOneTimeID);
  run();
  EXPECT_FALSE(mainView().connectOneTimeAccessView->isHidden());
  EXPECT_NE(dynamic_cast<HLVConnectInstantAccessViewController*>(shownPane()), nullptr);
}

TEST_F(ModuleLoaderTest, TheSuitesDisableActionBringsBackTheListsSocketAndTheSetUpStrip) {
  mainView();
  loader().setHostlistController();
  ASSERT_TRUE(loader().hostList);
  // The pane hears the suite's notification only after registering, so without this the signed-out
  // check below would pass for the wrong reason.
  loader().hostList->registerForNotifications();
  // Signed out: ignored.
  center_->post("DisableAction", {}, [] {
    platform::store::PropertyList info = platform::store::PropertyList::dict();
    info.set("isInstantAccess", platform::store::PropertyList::integer(0));
    return info;
  }());
  run();
  EXPECT_FALSE(prefs().needToCloseWS());
  signIn(prefs(), false);
  loader().loadViewController(HLVController::hostList);
  run();
  // The set-up strip came with the host list. It is taken away by hand so that its return can be
  // put down to the notification.
  loader().loadBottomViewController(HLVBottomController::none);
  run();
  ASSERT_EQ(loader().currentVisibleBottomController(), HLVBottomController::none);
  center_->post("DisableAction");
  run();
  EXPECT_TRUE(prefs().needToCloseWS());
  EXPECT_EQ(loader().currentVisibleBottomController(), HLVBottomController::configureNow);
  HLVHostListManager::resetSharedForTests();
  prefs().setNeedToCloseWS(false);
}

}  // namespace
}  // namespace viewer::test

#include <QTextDocument>

#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVGroupDialogs.h"
#include "viewer/hostlist/HLVKeyPrompt.h"
#include "viewer/hostlist/HLVToast.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"

namespace viewer::test {
namespace {

// What a user reads in a label or a tool tip: markup is read as markup only where Qt
// takes the text for rich text.
QString shown(const QString& text, Qt::TextFormat format) {
  // Plain text is returned untouched, and so is automatic text that does not look like markup.
  // Anything else is rendered: as rich text "<b>x</b>" reads as "x", while the escaped
  // "&lt;b&gt;x&lt;/b&gt;" reads as "<b>x</b>". A window may therefore pass either by using plain
  // text or by escaping.
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

// Names and texts from the back end, the broker and the host-side suite reach these
// windows; markup in them is shown as written, in the control and in its tool tip.
TEST_F(ModuleLoaderTest, OutsideTextIsShownAsWrittenInEveryWindowThatShowsIt) {
  // A bold pair and an image both vanish from the visible text once they are rendered, so a label
  // that treats the name as markup cannot end with this string.
  const QString markup = QStringLiteral("<b>x</b><img src=/nonexistent>");
  const std::string written = markup.toStdString();
  signIn(prefs(), false);
  HLVHostGroup sales;
  sales.team_name = written;
  sales.team_id = "3";
  HLVHost computer;
  computer.host_name = written;
  computer.machine_id = "m1";
  computer.group_info = "3";
  computer.host_status = "1";
  // `open` hands back the window together with its label. The label belongs to the window, so it
  // may be used only while the returned owner is alive.
  struct Row {
    const char* window;
    const char* control;
    std::function<std::pair<std::unique_ptr<QWidget>, QLabel*>()> open;
    bool toolTip;  // the control also shows the text as its tool tip
  };
  const Row rows[] = {
      {"personal key", "windowTitleLabel",
       [&] {
         // This window takes the computer's name from the preferences, so the name is stored
         // before the window is made.
         auto record = prefs().getPreferences();
         record->HostDescription = written;
         prefs().writeUserPreference(record);
         auto w = std::make_unique<ChangePersonalKeyViewController>();
         w->show();
         // The label is fetched before the pair is built, because moving `w` into the pair leaves
         // it null.
         QLabel* l = w->windowTitleLabel();
         return std::pair<std::unique_ptr<QWidget>, QLabel*>(std::move(w), l);
       },
       true},
      {"move to group", "titleLabel",
       [&] {
         auto w = std::make_unique<groups::HLVAssignGroupViewController>(
             nullptr, groups::DirectoryLists{[&] { return std::vector<HLVHostGroup>{sales}; },
                                             [&] { return std::vector<HLVHost>{computer}; }});
         w->selectedHosts = std::vector<HLVHost>{computer};
         w->show();
         QLabel* l = w->titleLabel;
         return std::pair<std::unique_ptr<QWidget>, QLabel*>(std::move(w), l);
       },
       true},
      {"delete group", "headerField",
       [&] {
         auto w = std::make_unique<groups::HLVDeleteGroupViewController>();
         w->toBeDeletedGroup = sales;
         w->show();
         QLabel* l = w->headerField;
         return std::pair<std::unique_ptr<QWidget>, QLabel*>(std::move(w), l);
       },
       false},
      {"key prompt", "hostNameLabel",
       [&] {
         auto* w = new HLVHostKeyViewContoller(computer, {}, nullptr, [](auto) {});
         // The unique_ptr below owns the window. If it also deleted itself on closing, it would be
         // destroyed twice.
         w->setAttribute(Qt::WA_DeleteOnClose, false);
         QLabel* l = w->hostNameLabel;
         return std::pair<std::unique_ptr<QWidget>, QLabel*>(std::unique_ptr<QWidget>(w), l);
       },
       true},
      {"toast", "label",
       [&] {
         auto view = std::make_unique<QWidget>();
         view->resize(400, 300);
         // The toast becomes part of the plain widget, which is returned as the owner and takes
         // the toast with it.
         QLabel* l = HLVToastView::showToast(view.get(), written, true)->label();
         return std::pair<std::unique_ptr<QWidget>, QLabel*>(std::move(view), l);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window) + ", " + row.control);
    auto [window, label] = row.open();
    ASSERT_TRUE(label);
    const QString seen = shown(label->text(), label->textFormat());
    // Some labels put words of their own before the name, so the end of the text is compared; a
    // tool tip has to match the name exactly.
    EXPECT_TRUE(seen.endsWith(markup)) << seen.toStdString();
    if (row.toolTip)
      EXPECT_EQ(shown(label->toolTip(), Qt::AutoText), markup);
    // The window goes first, then the queue runs, so that work it left behind is finished before
    // the next row opens its own.
    window.reset();
    run();
  }
}

}  // namespace
}  // namespace viewer::test
