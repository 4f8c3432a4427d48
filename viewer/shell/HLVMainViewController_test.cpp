#include "viewer/shell/HLVMainViewController.h"

#include <gtest/gtest.h>

#include "platform/system/Paths.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVImageView.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/shell/ShellTestSupport.h"

namespace viewer::test {
namespace {

using C = HLVController;

class MainViewTest : public ShellTest {};

struct StartDecision {
  const char* name;
  std::optional<bool> loggedIn;
  std::optional<std::int64_t> rememberMe, autoInstall;
  bool marker;
  C pane;
  bool autoLogin;
  std::optional<bool> loggedInAfter;
  std::optional<std::int64_t> rememberAfter, autoInstallAfter;
  bool usersEmptied;
};

TEST_F(MainViewTest, TheFirstPaneFollowsTheRememberedSignIn) {
  const std::vector<StartDecision> cases = {
      {"remembered, RememberMe absent", true, std::nullopt, std::nullopt, false, C::hostList, true,
       true, std::nullopt, std::nullopt, false},
      {"not remembered", true, 0, std::nullopt, false, C::login, false, false, 0, std::nullopt,
       false},
      {"signed out", false, 1, std::nullopt, false, C::login, false, false, 1, std::nullopt, false},
      {"installer, auto install", true, 0, 1, true, C::login, false, false, 0, 0, false},
      {"installer, auto install, remembered", true, 1, 1, true, C::hostList, true, true, 1, 0,
       false},
      {"installer overrides the sign-in", true, 0, 0, true, C::login, false, false, 0, 0, true},
      {"installer, RememberMe absent becomes 1", true, std::nullopt, std::nullopt, true,
       C::hostList, true, true, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(c.loggedIn);
    if (c.rememberMe)
      prefs().setRememberMe(*c.rememberMe);
    prefs().setAutoInstall(c.autoInstall);
    prefs().setLoggedInUsers(std::vector<std::string>{"ann"});
    const std::string marker =
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac/install.txt");
    if (c.marker)
      halvane::test::writeFile(marker, "");
    mainView().viewDidLoad();
    run();
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(loader().currentVisibleController(), c.pane);
    EXPECT_EQ(loader().shouldAutoLogin.load(), c.autoLogin);
    const auto p = prefs().getPreferences();
    EXPECT_EQ(p->LoggedInState, c.loggedInAfter);
    EXPECT_EQ(p->RememberMe, c.rememberAfter);
    EXPECT_EQ(p->AutoInstall, c.autoInstallAfter);
    EXPECT_EQ(p->loggedInUsers->empty(), c.usersEmptied);
  }
}

struct Look {
  std::optional<std::string> type;
  bool addGroup, collapse, line;
  int lineOffset;
};

TEST_F(MainViewTest, TheSignedInLookDependsOnTheUserType) {
  const std::vector<Look> looks = {
      {"User", false, false, false, 0},         {"Super Admin", true, true, true, 48},
      {"Admin Sub User", true, true, true, 48}, {"Sub User", false, true, false, 10},
      {std::nullopt, false, true, false, 10},
  };
  for (const auto& l : looks) {
    SCOPED_TRACE(l.type.value_or("none"));
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(true);
    prefs().setUserType(l.type);
    prefs().setLoggedInUserName(std::string("ann@example.com"));
    auto& v = mainView();
    v.updateViewsForLogout();
    run();
    v.updateViewsForLogin();
    run();
    EXPECT_EQ(!v.addGroupButton->isHidden(), l.addGroup);
    EXPECT_EQ(!v.groupCollapseExpandButton->isHidden(), l.collapse);
    EXPECT_EQ(!v.groupCollapseExpandLineView->isHidden(), l.line);
    EXPECT_EQ(v.groupCollapseExpandLineViewLeftConstraint, l.lineOffset);
    EXPECT_FALSE(v.searchField->isHidden());
    EXPECT_FALSE(v.oneTimeAccessControlsView->isHidden());
    EXPECT_TRUE(v.provideOneTimeAccessView->isHidden());
    EXPECT_EQ(v.profileButton->text(), "ann@example.com");
    v.updateViewsForLogout();
    run();
    EXPECT_TRUE(v.profileButton->isHidden());
    EXPECT_TRUE(v.searchField->isHidden());
    EXPECT_TRUE(v.addGroupButton->isHidden());
    EXPECT_TRUE(v.oneTimeAccessControlsView->isHidden());
  }
}

TEST_F(MainViewTest, SignedOutTheSignedInLookIsNotApplied) {
  prefs().setIsUserLoggedIn(false);
  auto& v = mainView();
  v.updateViewsForLogout();
  run();
  v.updateViewsForLogin();
  EXPECT_EQ(queue_->pending(), 0);
  EXPECT_TRUE(v.searchField->isHidden());
}

TEST_F(MainViewTest, LongNamesAreCutAfterFortySevenCharacters) {
  auto& v = mainView();
  const std::string fifty(50, 'a');
  const std::string fiftyOne = std::string(49, 'b') + "\xc3\xa9\xc3\xa9";  // 51 characters
  prefs().setLoggedInUserName(fifty);
  v.showProfile();
  EXPECT_EQ(v.profileButton->text().toStdString(), fifty);
  prefs().setLoggedInUserName(fiftyOne);
  v.showProfile();
  EXPECT_EQ(v.profileButton->text(), QString(47, 'b') + QChar(0x2026));
  EXPECT_EQ(v.profileButton->toolTip().toStdString(), fiftyOne);
}

TEST_F(MainViewTest, TheFilterTitlesTheAlwaysOnTab) {
  auto& v = mainView();
  v.viewTypeChange("Online");  // no host list yet: nothing
  EXPECT_EQ(loader().currentVisibleController(), C::none);
  loader().setHostlistController();
  v.viewTypeChange("Online");
  run();
  EXPECT_EQ(v.alwaysOnRemoteAccessButton->text().toStdString(),
            "Online " + localizedString("COMPUTERS"));
  EXPECT_EQ(loader().currentVisibleController(), C::hostList);
  v.viewTypeChange("All Computers");
  EXPECT_EQ(v.alwaysOnRemoteAccessButton->text().toStdString(),
            localizedString("ALWAYS_ON_REMOTE_ACCESS"));
}

TEST_F(MainViewTest, CollapseAndExpandToggleTheButtonState) {
  auto& v = mainView();
  v.setupViews();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 0);
  v.collapseExpandGroup();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 1);
  EXPECT_EQ(v.groupCollapseExpandButton->toolTip().toStdString(), localizedString("COLLAPSE_ALL"));
  EXPECT_EQ(v.groupCollapseExpandButton->property("imageName").toString(), "group_collapse");
  v.collapseExpandGroup();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 0);
  EXPECT_EQ(v.groupCollapseExpandButton->toolTip().toStdString(), localizedString("EXPAND_ALL"));
}

TEST_F(MainViewTest, NetworkDownAndUp) {
  auto& v = mainView();
  prefs().setIsUserLoggedIn(true);
  auto& manager = HLVHostListManager::shared();
  manager.isConnectionON = true;
  v.monitorNetwork(platform::store::PropertyList("yes"));  // not a Boolean: ignored
  run();
  EXPECT_TRUE(manager.isConnectionON);
  v.monitorNetwork(platform::store::PropertyList(false));
  run();
  EXPECT_FALSE(manager.isConnectionON);
  EXPECT_FALSE(v.internetInfoLabelView->isHidden());
  v.isUserDetailsFetched = true;
  v.monitorNetwork(platform::store::PropertyList(true));
  run();
  EXPECT_TRUE(v.internetInfoLabelView->isHidden());
  HLVLogger::shared().flush();
  const auto log = halvane::test::readFile(HLVLogger::logFilePath());
  EXPECT_NE(log.find("suite : handleNetworkChange vailable  false"), std::string::npos);
  EXPECT_NE(log.find("hostListManager: initiateConnection"), std::string::npos);
}

TEST_F(MainViewTest, OneTimeAccessStopsOnlyWhenEveryConditionHolds) {
  struct Row {
    const char* name;
    std::optional<bool> active, negotiated, disable;
    bool enabled;
    std::optional<std::string> type;
    bool inSession, stops;
  };
  const std::vector<Row> rows = {
      {"session running", true, true, true, true, "Instant", true, false},
      {"all hold", false, true, true, true, "Instant", false, true},
      {"not instant", false, true, true, true, "Permanent", false, false},
      {"not enabled", false, true, true, false, "Instant", false, false},
      {"no negotiation", false, false, true, true, "Instant", false, false},
      {"no disable asked", false, true, std::nullopt, true, "Instant", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    auto& v = mainView();
    prefs().setIsInstanstAccessEnabled(r.enabled);
    prefs().setConnectionType(r.type);
    prefs().setEnableThroughInst(true);
    platform::store::PropertyList info;
    if (r.active)
      info.set("isSessionActive", platform::store::PropertyList(*r.active));
    if (r.negotiated)
      info.set("NegotiationSuccess", platform::store::PropertyList(*r.negotiated));
    if (r.disable)
      info.set("disableinstantAccess", platform::store::PropertyList(*r.disable));
    v.userSessionState(info);
    EXPECT_EQ(prefs().isInstantAccessInSession(), r.inSession);
    EXPECT_EQ(prefs().enableThroughInst(), !r.stops);
  }
}

TEST_F(MainViewTest, LogOutOfAConfiguredComputerAsksAndForgetsItsKey) {
  auto alerts = std::make_shared<platform::ui::ScriptedAlerts>();
  platform::ui::Alerts::setShared(alerts);
  auto& v = mainView();
  prefs().setIsUserLoggedIn(true);
  prefs().setViewerToken(std::string("tok"));
  prefs().setHostKey(std::string("secret-key"));
  prefs().setConfirmHostKey(std::string("secret-key"));
  prefs().setIsPersonalKeySet(true);
  prefs().setIsUserConfigured(true);
  alerts->queueResponse(1001);
  v.logout();
  run();
  EXPECT_EQ(prefs().getPreferences()->hostKey, "secret-key");
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "tok");
  alerts->queueResponse(1000);
  v.logout();
  run();
  const auto p = prefs().getPreferences();
  EXPECT_EQ(p->hostKey, "");
  EXPECT_EQ(p->confirmhostKey, "");
  EXPECT_EQ(p->isPersonalKeySet, false);
  EXPECT_EQ(p->viewerToken, "");
  ASSERT_EQ(alerts->count(), 2u);
  EXPECT_EQ(alerts->records()[0].alert.informativeText, localizedString("LOG_OUT_WARNING_MSG"));
  platform::ui::Alerts::setShared(nullptr);
}

TEST_F(MainViewTest, LogOutOfAnUnconfiguredComputerDoesNotAsk) {
  auto alerts = std::make_shared<platform::ui::ScriptedAlerts>();
  platform::ui::Alerts::setShared(alerts);
  prefs().setViewerToken(std::string("tok"));
  mainView().logout();
  run();
  EXPECT_EQ(alerts->count(), 0u);
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
  platform::ui::Alerts::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test
