/*
 * Checks how the main view, its bar, popovers, menus and window react to the sign-in state, the
 * user type, the chosen filter and the network. The usual path is to store preferences, call a
 * method of the view or operate a control, call run() for queued work, then read the widgets, the
 * loader's visible controller or the preferences again. Tables whose rows need a new fixture call
 * TearDown() and SetUp() by hand and take mainView() afresh in each round. Appearance, alerts and
 * storyboard scenes are shared beyond one test, so a test that replaces them sets them back.
 */
#include "viewer/shell/HLVMainViewController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>

#include <functional>
#include <set>

#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/OutsideText.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/ContrastTestSupport.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVImageView.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/groups/HLVGroupScenes.h"
#include "viewer/shell/HLVMainWindow.h"
#include "viewer/settings/HLVPreferencesViewController.h"
#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/shell/ShellTestSupport.h"

namespace viewer::test {
namespace {

// Only the id and the name vary. Status and operating system are the same for each host, so a test
// tells two of them apart by name or id.
HLVHost host(const char* id, const char* name) {
  HLVHost h;
  h.machine_id = std::string(id);
  h.host_name = std::string(name);
  h.host_status = std::string("1");
  h.host_os = std::string("2");
  return h;
}

// The computers the pane's groups show.
std::vector<std::string> listed(const HLVHostListViewController& pane) {
  // Goes group by group, so the result keeps the order of filteredGroups() and names a host once
  // for each group that holds it. A group without hosts adds nothing; a host without a name adds
  // an empty string, which keeps the count right.
  std::vector<std::string> out;
  for (const auto& g : pane.filteredGroups())
    for (const auto& h : g.hosts.value_or(std::vector<HLVHost>{}))
      out.push_back(h.host_name.value_or(""));
  return out;
}

using C = HLVController;

// Adds nothing to ShellTest but a suite name. SetUp() and TearDown() are the inherited ones, which
// several tests below call between table rows.
class MainViewTest : public ShellTest {};

// One start-up situation and what must follow from it. The fields down to marker are put in place
// before viewDidLoad(), and the rest are compared after it. An empty optional means that the
// preference is absent, which is a different case from a stored 0 or false.
struct StartDecision {
  const char* name;
  std::optional<bool> loggedIn;
  std::optional<std::int64_t> rememberMe, autoInstall;
  bool marker;
  C pane;
  // Expected value of the loader's shouldAutoLogin flag. In the rows below it is true exactly
  // where the host list is the first pane.
  bool autoLogin;
  std::optional<bool> loggedInAfter;
  std::optional<std::int64_t> rememberAfter, autoInstallAfter;
  // True if the stored list of signed-in users, which starts with one name, must end up empty.
  bool usersEmptied;
};

// A tool that knows the windows' outlets finds each control a person operates under that
// name over the accessibility interface: window, the outlets it names, the names found.
TEST_F(MainViewTest, EachWindowsControlsCarryTheirOutletNames) {
  struct Row {
    const char* window;
    // A factory rather than a finished widget, so each window is built only when its row is
    // reached and is destroyed before the next one is made.
    std::function<std::unique_ptr<QWidget>()> make;
    std::vector<const char*> outlets;
  };
  const Row rows[] = {
      {"main window",
       [] { return std::make_unique<HLVMainViewController>(); },
       {"topView", "alwaysOnRemoteAccessButton", "viewTypeDisclosureButton",
        "oneTimeAccessControlsView", "provideOneTimeAccessButton", "connectUsingOneTimeIDButton",
        "searchField", "addGroupButton", "groupCollapseExpandButton", "helpButton",
        "deviceTrustedInfo", "trustedDevicesButton", "profileImageView", "profileButton",
        "internetInfoLabelView", "mainContainerView", "bottomContainerView"}},
      {"preferences pane",
       [] { return std::make_unique<HLVPreferencesViewController>(); },
       {"removeWallpaperDuringSession", "disableAnimationDuringSession", "lockOnSessionEnd",
        "enableLAN", "useBlackAndWhiteMenuBar", "disableSleepMode", "showDesktopNotifications",
        "shouldLaunchHalvaneWithSystem", "shouldRememberPersonalKey", "allowMacLogin",
        "inActivityTimeoutSliderViewer", "minutesLabelViewer", "displayQualityIndex",
        "backButton"}},
      {"proxy window",
       [] { return std::make_unique<HLVProxySettingsViewController>(); },
       {"splitView", "noProxyRadioBtn", "autoProxyRadioBtn", "manualProxyRadioBtn",
        "serverFieldValue", "portFieldValue", "usernameFieldValue", "passwordFieldValue",
        "proxyServerRequiresPassword", "errorFieldValue", "okAction"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    const std::unique_ptr<QWidget> window = row.make();
    std::set<std::string> found;
    // findChildren() searches the whole tree below the window but leaves out the window itself.
    // Widgets without an accessible name share one empty entry, which matches no outlet.
    for (const QWidget* w : window->findChildren<QWidget*>())
      found.insert(w->accessibleName().toStdString());
    // A set holds a name at most once, so 1 means present and 0 means missing, however many
    // widgets carry it.
    for (const char* outlet : row.outlets)
      EXPECT_EQ(found.count(outlet), 1u) << outlet;
  }
}

// Two rows to trace: with RememberMe 0, AutoInstall 1 and the marker, the login pane comes up,
// AutoInstall drops to 0 and the user list stays. With AutoInstall 0 instead, the same pane comes
// up but the user list is emptied. An absent RememberMe counts as remembered, and with the marker
// it is also stored as 1.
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
    // The body starts with a fixture already set up, so each round tears that one down and builds
    // a new one. The pairs stay balanced, since the framework's closing TearDown() ends the last
    // round. Without this a row would start from the preferences and the pane that the row before
    // it left.
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(c.loggedIn);
    // Skipped rather than given a default, because an absent value and a stored 0 lead to
    // different panes.
    if (c.rememberMe)
      prefs().setRememberMe(*c.rememberMe);
    prefs().setAutoInstall(c.autoInstall);
    // One name gives usersEmptied something to detect; a list that started empty would look the
    // same either way.
    prefs().setLoggedInUsers(std::vector<std::string>{"ann"});
    const std::string marker =
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac/install.txt");
    if (c.marker)
      halvane::test::writeFile(marker, "");
    mainView().viewDidLoad();
    run();
    // Holds for each row, whether or not the marker was written: the start that finds a marker
    // uses it up.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(loader().currentVisibleController(), c.pane);
    EXPECT_EQ(loader().shouldAutoLogin.load(), c.autoLogin);
    // Read again after the start because the start may rewrite them: a stored sign-in of true
    // becomes false in the rows that end at the login pane.
    const auto p = prefs().getPreferences();
    EXPECT_EQ(p->LoggedInState, c.loggedInAfter);
    EXPECT_EQ(p->RememberMe, c.rememberAfter);
    EXPECT_EQ(p->AutoInstall, c.autoInstallAfter);
    EXPECT_EQ(p->loggedInUsers->empty(), c.usersEmptied);
  }
}

TEST_F(MainViewTest, TheBarStartsSignedOutAndARememberedSignInShowsOnlyItsProfile) {
  for (bool remembered : {false, true}) {
    SCOPED_TRACE(remembered ? "remembered sign-in" : "signed out");
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(remembered);
    // The name is stored in both rounds, so where the profile stays hidden it is the sign-in flag
    // that hides it and not a missing name.
    prefs().setLoggedInUserName(std::string("ann@example.com"));
    auto& v = mainView();
    // The checks follow with no run() between, so they see what viewDidLoad() sets by itself.
    v.viewDidLoad();
    // Before any sign-in answer: what a signed-out user cannot use is not offered.
    for (QWidget* w : std::initializer_list<QWidget*>{v.viewTypeDisclosureButton, v.searchField,
                                                      v.addGroupButton, v.groupCollapseExpandButton,
                                                      v.groupCollapseExpandLineView,
                                                      v.oneTimeAccessControlsView})
      EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(v.profileButton->isHidden(), !remembered);
    EXPECT_EQ(v.profileImageView->isHidden(), !remembered);
    EXPECT_FALSE(v.alwaysOnRemoteAccessButton->isHidden());
    EXPECT_EQ(v.alwaysOnRemoteAccessButton->text().toStdString(),
              localizedString("ALWAYS_ON_REMOTE_ACCESS"));
  }
}

// What the bar draws: its background pixel against each title's colour, in both appearances.
TEST_F(MainViewTest, TheBarTitlesReadOnTheBarInBothAppearances) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TearDown();
    SetUp();
    // Set before the views are set up, so that titles and background take their colours from the
    // same appearance.
    platform::ui::Appearance::setDarkForTests(dark);
    prefs().setIsUserLoggedIn(true);
    // This user type shows the add-group and collapse buttons, which the loop below requires to be
    // visible.
    prefs().setUserType(std::string("Super Admin"));
    prefs().setLoggedInUserName(std::string("ann@example.com"));
    auto& v = mainView();
    v.setupViews();
    v.updateViewsForLogin();
    run();
    v.resize(HLVMainWindow::kDefaultSize);
    // Grabbing renders the bar into an image, so the background is the colour really painted. The
    // pixel one step in from the top left corner stands for the whole bar.
    const QImage bar = v.topView->grab().toImage();
    const QColor background = bar.pixelColor(1, 1);
    for (HLVButton* b : {v.alwaysOnRemoteAccessButton, v.profileButton, v.addGroupButton,
                         v.groupCollapseExpandButton, v.helpButton}) {
      EXPECT_FALSE(b->isHidden()) << b->objectName().toStdString();
      // The title's colour comes from the button's attributes and not from the image, where
      // smoothed letter edges would blend it with the background.
      EXPECT_GE(contrastRatio(b->titleAttributes().color, background), kBodyTextContrast)
          << b->objectName().toStdString();
      // The whole title fits: nothing is cut to an ellipsis.
      EXPECT_GE(b->sizeHint().width(),
                QFontMetrics(b->titleAttributes().font).horizontalAdvance(b->text()))
          << b->objectName().toStdString();
    }
    // The forced appearance is static and would carry over into later rounds and tests; nullopt
    // ends it.
    platform::ui::Appearance::setDarkForTests(std::nullopt);
  }
}

// At the window's default width, signed in with an account name of the usual length, the
// bar's titles show whole and no lower than their font is tall; only the account's name may
// give way. (Also run on Xvfb, whose fonts and screen are a desktop's.)
TEST_F(MainViewTest, TheBarsTitlesShowWholeAtTheDefaultWidth) {
  prefs().setIsUserLoggedIn(true);
  prefs().setUserType(std::string("Super Admin"));
  prefs().setLoggedInUserName(std::string("demo@halvane.test"));
  // The widths under test come from the layout inside a real window. The empty braces give it no
  // menu actions, which this test does not use.
  HLVMainWindow window({});
  HLVMainViewController& v = *window.content();
  // The window brings its own view, so the loader is pointed at that one instead of the fixture's.
  loader().mainViewController = &v;
  v.setupViews();
  v.updateViewsForLogin();
  run();
  window.show();
  window.resize(HLVMainWindow::kDefaultSize);
  // Show, resize and layout events have to be handled before a width or height is read.
  QApplication::processEvents();
  // What follows measures the fit at the default width, so a window that came out at another width
  // ends the test here.
  ASSERT_EQ(window.width(), HLVMainWindow::kDefaultSize.width());
  // The tabs as the module loader titles them: signed in the connect tab shows, signed out
  // the provide tab.
  v.provideOneTimeAccessButton->setText(QStringLiteral("Provide One-Time Access"));
  v.connectUsingOneTimeIDButton->setText(QStringLiteral("Connect Using One-Time ID"));
  // Signed in comes first because the calls above already put the view in that state. The second
  // round signs out in the same window.
  for (const bool signedIn : {true, false}) {
    SCOPED_TRACE(signedIn ? "signed in" : "signed out");
    if (!signedIn) {
      prefs().setIsUserLoggedIn(false);
      v.updateViewsForLogout();
      run();
    }
    // Signing out hides the whole group of one-time controls, so it is shown again and the tab
    // that belongs to this state is chosen by hand.
    v.oneTimeAccessControlsView->show();
    v.provideOneTimeAccessView->setVisible(!signedIn);
    v.connectOneTimeAccessView->setVisible(signedIn);
    QApplication::processEvents();
    const QRect bar = v.topView->rect();
    for (HLVButton* b :
         {v.alwaysOnRemoteAccessButton, v.provideOneTimeAccessButton, v.connectUsingOneTimeIDButton,
          v.addGroupButton, v.groupCollapseExpandButton, v.helpButton}) {
      // A button hidden in this state has no layout to judge. The checks after the loop say which
      // tabs must be visible, so this skip cannot pass over those.
      if (!b->isVisibleTo(&window))
        continue;
      SCOPED_TRACE(b->objectName().toStdString());
      // elidedText() gives the text back unchanged if it fits the width and a shortened one if
      // not, so comparing its result with the title tests the fit.
      const QFontMetrics metrics(b->titleAttributes().font);
      // What the button draws is its whole title.
      EXPECT_EQ(metrics.elidedText(b->text(), Qt::ElideRight, b->width()), b->text())
          << b->width() << " px for " << metrics.horizontalAdvance(b->text());
      EXPECT_GE(b->height(), metrics.height());
      // And the bar shows all of the button.
      const QRect onBar(b->mapTo(v.topView, QPoint(0, 0)), b->size());
      // mapTo() gave the button's corner in the bar's coordinates, so a button pushed past an edge
      // fails here even if it is wide enough for its own title.
      EXPECT_TRUE(bar.contains(onBar)) << onBar.x() << "," << onBar.y() << " " << onBar.width()
                                       << "x" << onBar.height();
    }
    EXPECT_TRUE(v.alwaysOnRemoteAccessButton->isVisibleTo(&window));
    EXPECT_EQ(v.connectUsingOneTimeIDButton->isVisibleTo(&window), signedIn);
    EXPECT_EQ(v.provideOneTimeAccessButton->isVisibleTo(&window), !signedIn);
    if (!signedIn)
      continue;
    // The account's name is there, whole or elided, and no lower than its font.
    const QFontMetrics name(v.profileButton->titleAttributes().font);
    EXPECT_TRUE(v.profileButton->isVisibleTo(&window));
    // The name may be cut, but at least four letters and an ellipsis must fit.
    EXPECT_GE(v.profileButton->width(), name.horizontalAdvance(QStringLiteral("demo\u2026")));
    EXPECT_GE(v.profileButton->height(), name.height());
  }
}

using Store = platform::store::PropertyList;

// Takes Store values instead of integers, so that a case can put a string where a number belongs.
Store sizeRecord(Store width, Store height) {
  Store s = Store::dict();
  s.set("width", std::move(width));
  s.set("height", std::move(height));
  return s;
}

// A remembered size counts only if it is plausible; otherwise the default is used. The result is
// cut to the screen but not below the minimum. So 1800 by 1000 on a 1280 by 800 screen gives 1280
// by 800, a remembered 300 by 200 gives the default and not the minimum, and a 300 by 300 screen
// still gives the minimum. With an empty QRect nothing is cut.
TEST_F(MainViewTest, TheWindowOpensAtTheRememberedSizeOrOneThatShowsEveryColumn) {
  const QRect big(0, 0, 2560, 1440);
  const QSize def = HLVMainWindow::kDefaultSize;
  const struct {
    const char* name;
    Store remembered;
    QRect available;
    QSize expected;
  } cases[] = {
      {"nothing remembered", Store(), big, def},
      {"remembered", sizeRecord(Store::integer(1200), Store::integer(700)), big, {1200, 700}},
      {"below the minimum", sizeRecord(Store::integer(300), Store::integer(200)), big, def},
      {"not a size", sizeRecord(Store(std::string("wide")), Store::integer(700)), big, def},
      {"absurd", sizeRecord(Store::integer(1000000), Store::integer(700)), big, def},
      {"small screen", Store(), QRect(0, 0, 800, 600), {800, 600}},
      {"remembered on a smaller screen now",
       sizeRecord(Store::integer(1800), Store::integer(1000)),
       QRect(0, 0, 1280, 800),
       {1280, 800}},
      {"screen below the minimum", Store(), QRect(0, 0, 300, 300), HLVMainWindow::kMinimumSize},
      {"screen unknown", Store(), QRect(), def},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HLVMainWindow::openingSize(c.remembered, c.available), c.expected) << c.name;
  // Every column: the name column keeps room beside the actions and status columns.
  EXPECT_GE(def.width(), 260 + 160 + 300);
}

TEST_F(MainViewTest, TheUsersWindowSizeComesBackAtTheNextStart) {
  const QSize chosen(700, 580);  // fits the offscreen screen
  {
    // The enclosing block destroys this window before the second one is built, so the size can
    // reach that one only through the stored settings.
    HLVMainWindow window({});
    window.resize(window.minimumSize());  // as the start-up does before the first show
    window.show();
    const QRect available = window.screen()->availableGeometry();
    EXPECT_EQ(window.size(), HLVMainWindow::openingSize(Store(), available));
    // The window was put at its minimum above, so a greater width proves that show() applied the
    // opening size.
    EXPECT_GT(window.width(), window.minimumWidth());
    window.resize(chosen);
    window.close();  // only hides it
  }
  platform::store::UserDefaults::resetStandard();  // as a new run reads the file again
  HLVMainWindow next({});
  // Shrinking the new window first rules out that it merely kept a size it was built with; show()
  // has to apply the stored 700 by 580.
  next.resize(next.minimumSize());
  next.show();
  EXPECT_EQ(next.size(), chosen);
}

// What the bar must show for one user type, where an empty type is a preference that is not set.
// lineOffset is compared even where the line is hidden: 10 for "Sub User", 0 for "User".
struct Look {
  std::optional<std::string> type;
  bool addGroup, collapse, line;
  int lineOffset;
};

// A missing type gets the same look as "Sub User": the collapse button, but neither the add-group
// button nor the line.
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
    // Signing out first hides the controls, so what shows later was shown by
    // updateViewsForLogin(). The run() after each call lets its queued work finish before the next
    // step.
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
    // The same view goes back to the signed-out look, so the change is covered in both directions.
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
  // Read before another run(), so it shows that updateViewsForLogin() queued nothing at all. The
  // run() after the log-out had already emptied the queue.
  EXPECT_EQ(queue_->pending(), 0);
  EXPECT_TRUE(v.searchField->isHidden());
}

TEST_F(MainViewTest, LongNamesAreCutAfterFortySevenCharacters) {
  auto& v = mainView();
  const std::string fifty(50, 'a');
  // Those 51 characters take 53 bytes in UTF-8. A name of 50 characters is shown whole, while this
  // one becomes its first 47 and an ellipsis, 48 in all.
  const std::string fiftyOne = std::string(49, 'b') + "\xc3\xa9\xc3\xa9";  // 51 characters
  prefs().setLoggedInUserName(fifty);
  v.showProfile();
  EXPECT_EQ(v.profileButton->text().toStdString(), fifty);
  prefs().setLoggedInUserName(fiftyOne);
  v.showProfile();
  EXPECT_EQ(v.profileButton->text(), QString(47, 'b') + QChar(0x2026));
  // The whole name, shown as written.
  EXPECT_EQ(v.profileButton->toolTip(), platform::ui::plainToolTip(QString::fromStdString(fiftyOne)));
}

// A filter's name goes in front of the word for computers in the tab's title. "All Computers" is
// the exception and brings back the tab's own title.
TEST_F(MainViewTest, TheFilterTitlesTheAlwaysOnTab) {
  auto& v = mainView();
  v.viewTypeChange("Online");  // no host list yet: nothing
  EXPECT_EQ(loader().currentVisibleController(), C::none);
  // The call that did nothing above takes effect once there is a host list controller.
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

// The tag is the state: 0 offers to expand, 1 offers to collapse. Symbol and tool tip describe the
// next click, so after expanding, the button shows the minus and the collapse text.
TEST_F(MainViewTest, CollapseAndExpandToggleTheButtonState) {
  auto& v = mainView();
  v.setupViews();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 0);
  EXPECT_EQ(v.groupCollapseExpandButton->text(), QStringLiteral("\u229E"));  // a boxed plus
  v.collapseExpandGroup();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 1);
  EXPECT_EQ(v.groupCollapseExpandButton->toolTip().toStdString(), localizedString("COLLAPSE_ALL"));
  EXPECT_EQ(v.groupCollapseExpandButton->property("imageName").toString(), "group_collapse");
  EXPECT_EQ(v.groupCollapseExpandButton->text(), QStringLiteral("\u229F"));  // a boxed minus
  v.collapseExpandGroup();
  EXPECT_EQ(v.groupCollapseExpandButton->property("tag").toInt(), 0);
  EXPECT_EQ(v.groupCollapseExpandButton->toolTip().toStdString(), localizedString("EXPAND_ALL"));
  EXPECT_EQ(v.groupCollapseExpandButton->text(), QStringLiteral("\u229E"));
}

TEST_F(MainViewTest, NetworkDownAndUp) {
  auto& v = mainView();
  prefs().setIsUserLoggedIn(true);
  auto& manager = HLVHostListManager::shared();
  // The manager is shared, so its flag gets a known start; that it stays true then shows that the
  // string below was ignored.
  manager.isConnectionON = true;
  v.monitorNetwork(platform::store::PropertyList("yes"));  // not a Boolean: ignored
  run();
  EXPECT_TRUE(manager.isConnectionON);
  v.monitorNetwork(platform::store::PropertyList(false));
  run();
  EXPECT_FALSE(manager.isConnectionON);
  EXPECT_FALSE(v.internetInfoLabelView->isHidden());
  // With the user details marked as fetched, coming back online must start the connection, which
  // the last check finds in the log.
  v.isUserDetailsFetched = true;
  v.monitorNetwork(platform::store::PropertyList(true));
  run();
  EXPECT_TRUE(v.internetInfoLabelView->isHidden());
  // Lines that the logger still holds must reach the file before it is read.
  HLVLogger::shared().flush();
  const auto log = halvane::test::readFile(HLVLogger::logFilePath());
  EXPECT_NE(log.find("suite : handleNetworkChange vailable  false"), std::string::npos);
  EXPECT_NE(log.find("hostListManager: initiateConnection"), std::string::npos);
}

// "all hold" is the only row that stops the access. Each of the others differs from it in one
// input, so a failure points to the condition that was not respected.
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
    // Starts as true, so that a stop shows as a change to false.
    prefs().setEnableThroughInst(true);
    platform::store::PropertyList info;
    // A key is written only if the row has a value, so an empty optional tests a message that
    // lacks the key and not one that says false.
    if (r.active)
      info.set("isSessionActive", platform::store::PropertyList(*r.active));
    if (r.negotiated)
      info.set("NegotiationSuccess", platform::store::PropertyList(*r.negotiated));
    if (r.disable)
      info.set("disableinstantAccess", platform::store::PropertyList(*r.disable));
    v.userSessionState(info);
    // The in-session flag follows the message in each row, whether or not the access is stopped.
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
  // Logging out of a computer with a key and this flag asks first; the next test stores only a
  // token and gets no question.
  prefs().setIsUserConfigured(true);
  // 1001 declines and 1000 accepts. After the first answer the key and the token are still stored;
  // after the second both are empty. Each answer is queued before the logout() that asks for it.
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
  // One question for each logout(). ASSERT is used because the next line reads the first record.
  ASSERT_EQ(alerts->count(), 2u);
  EXPECT_EQ(alerts->records()[0].alert.informativeText, localizedString("LOG_OUT_WARNING_MSG"));
  // The alerts are shared by the whole program, so the scripted ones are taken out before another
  // test runs.
  platform::ui::Alerts::setShared(nullptr);
}

TEST_F(MainViewTest, LogOutOfAnUnconfiguredComputerDoesNotAsk) {
  auto alerts = std::make_shared<platform::ui::ScriptedAlerts>();
  platform::ui::Alerts::setShared(alerts);
  // The removal of this token shows that the log-out went through without a question and did not
  // just stop early.
  prefs().setViewerToken(std::string("tok"));
  mainView().logout();
  run();
  EXPECT_EQ(alerts->count(), 0u);
  EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
  platform::ui::Alerts::setShared(nullptr);
}

// The rows of the popover now open, and a choice of one of them as a click would make it.
std::vector<std::string> popoverRows(HLVMainViewController& v) {
  // With no popover open the result is an empty list, so a caller's comparison fails instead of
  // following a null pointer.
  if (!v.popover || !v.popover->contentViewController())
    return {};
  return v.popover->contentViewController()->dataSourceArray().value_or(std::vector<std::string>{});
}
void choose(HLVMainViewController& v, int row) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_TRUE(v.popover);
  // Making a choice also closes the popover, so a second choice needs the menu to be opened again.
  v.popover->contentViewController()->popoverTable()->selectRow(row);
}

TEST_F(MainViewTest, TheProfileMenuOffersTheErrorReportAndTheLogOut) {
  // The order matters, because choose() picks by index: 0 is the error report, 1 the log-out. All
  // four user types get the same rows.
  const std::vector<std::string> rows = {localizedString("SEND_ERROR_REPORT"),
                                         localizedString("LOGOUT")};
  for (const char* type : {"User", "Super Admin", "Admin Sub User", "Sub User"}) {
    SCOPED_TRACE(type);
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(true);
    prefs().setUserType(std::string(type));
    prefs().setViewerToken(std::string("tok"));
    auto& v = mainView();
    v.profileButtonAction();
    ASSERT_TRUE(v.popover);
    EXPECT_TRUE(v.popover->isVisible());
    EXPECT_EQ(v.popover->contentViewController()->typeOfPopover(), HLVPopOver::PopOverType::logout);
    EXPECT_EQ(popoverRows(v), rows);

    // The error report: its pane, the popover gone, still signed in.
    choose(v, 0);
    // Checked before run(): the popover must go in the same call that makes the choice, while the
    // pane is checked after the queued work.
    EXPECT_FALSE(v.popover);
    run();
    EXPECT_EQ(loader().currentVisibleController(), C::sendErrorReport);
    EXPECT_EQ(prefs().getPreferences()->viewerToken, "tok");

    // The log-out: this computer is not a host, so no question, and the account is gone.
    v.profileButtonAction();
    choose(v, 1);
    EXPECT_FALSE(v.popover);
    run();
    EXPECT_EQ(prefs().getPreferences()->viewerToken, "");
    EXPECT_EQ(loader().currentVisibleController(), C::login);
    // The list must hold this one name and nothing else, so a second notification would fail as
    // well.
    EXPECT_EQ(posted(), std::vector<std::string>{"ViewerLoggedState"});
  }
}

TEST_F(MainViewTest, OpeningAMenuClosesTheOneOpenBefore) {
  auto& v = mainView();
  v.profileButtonAction();
  // A QPointer turns null when its object is destroyed, which tells a deleted popover from one
  // that is merely hidden.
  QPointer<HLVPopover> first = v.popover;
  v.alwaysOnRemoteAccessDisclosureAction();
  // An object released with deleteLater() lives until its DeferredDelete event is delivered.
  // Sending only events of this type does that without handling other posted events.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  ASSERT_TRUE(v.popover);
  EXPECT_EQ(v.popover->contentViewController()->typeOfPopover(), HLVPopOver::PopOverType::list);
  v.closePopover();
  EXPECT_FALSE(v.popover);
}

TEST_F(MainViewTest, TheFilterMenuRowsFollowTheUserTypeAndReachTheHostList) {
  using VT = HLVConstants::HostList::ViewType;
  struct Choice {
    const char* type;
    int row;
    VT viewType;
    std::string tab;
  };
  const std::string own = localizedString("ALWAYS_ON_REMOTE_ACCESS");
  const std::string computers = " " + localizedString("COMPUTERS");
  // Row 0 depends on the user type: all computers for "User", groups for the others. Rows 1 to 3
  // offer the same filters to each type. Row 0 keeps the tab's own title, while the other rows put
  // the filter's name into it.
  const std::vector<Choice> choices = {
      {"Super Admin", 0, VT::groups, own},
      {"Super Admin", 1, VT::onlineComputers, "Online" + computers},
      {"Admin Sub User", 2, VT::inSessionComputers, "In Session" + computers},
      {"Sub User", 3, VT::offlineComputers, "Offline" + computers},
      {"User", 0, VT::allComputers, own},
      {"User", 1, VT::onlineComputers, "Online" + computers},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(std::string(c.type) + " row " + std::to_string(c.row));
    TearDown();
    SetUp();
    prefs().setIsUserLoggedIn(true);
    prefs().setUserType(std::string(c.type));
    auto& v = mainView();
    loader().setHostlistController();
    // Start from another filter, so that the choice shows.
    loader().hostList->setViewType(VT::allComputers);
    // Row 0 of "User" leads to all computers itself, so the list starts from groups here.
    // Otherwise the check below would pass without the choice doing anything.
    if (c.viewType == VT::allComputers)
      loader().hostList->setViewType(VT::groups);
    v.alwaysOnRemoteAccessDisclosureAction();
    const std::string first = std::string(c.type) == "User" ? localizedString("ALL_COMPUTERS")
                                                            : localizedString("GROUPS");
    EXPECT_EQ(popoverRows(v), (std::vector<std::string>{first, localizedString("ONLINE"),
                                                        localizedString("IN_SESSION"),
                                                        localizedString("OFFLINE")}));
    choose(v, c.row);
    EXPECT_FALSE(v.popover);
    // Filter and title are read before run(), so both must change during the choice itself.
    EXPECT_EQ(loader().hostList->viewType(), c.viewType);
    EXPECT_EQ(v.alwaysOnRemoteAccessButton->text().toStdString(), c.tab);
    run();
    EXPECT_EQ(loader().currentVisibleController(), C::hostList);
  }
}

TEST_F(MainViewTest, AFilterChoiceWithoutAHostListChangesNothing) {
  auto& v = mainView();
  v.alwaysOnRemoteAccessDisclosureAction();
  // The menu opens and a row can be picked as usual, but without a host list controller neither
  // the title nor the pane may change.
  choose(v, 1);
  run();
  EXPECT_EQ(v.alwaysOnRemoteAccessButton->text().toStdString(),
            localizedString("ALWAYS_ON_REMOTE_ACCESS"));
  EXPECT_EQ(loader().currentVisibleController(), C::none);
}

TEST_F(MainViewTest, TheSignedInLookHandsTheSearchToTheHostList) {
  prefs().setIsUserLoggedIn(true);
  prefs().setUserType(std::string("Super Admin"));
  auto& v = mainView();
  loader().setHostlistController();
  auto& pane = *loader().hostList;
  // The hooks supply fixed data, with the same two hosts in the groups and in the plain list.
  pane.list().hooks.groupsProvider = [] {
    std::vector<HLVHostGroup> groups(1);
    groups[0].team_id = std::string("1");
    groups[0].team_name = std::string("Team");
    groups[0].hosts = {host("m1", "lab-1"), host("m2", "office")};
    return groups;
  };
  pane.list().hooks.computersProvider = [] {
    return std::vector<HLVHost>{host("m1", "lab-1"), host("m2", "office")};
  };
  // Any filter other than groups will do; it makes the change by updateViewsForLogin() visible.
  pane.setViewType(HLVConstants::HostList::ViewType::offlineComputers);
  v.updateViewsForLogin();
  run();
  EXPECT_EQ(pane.viewType(), HLVConstants::HostList::ViewType::groups);
  EXPECT_EQ(v.searchField->searchDelegate(), loader().hostList.data());
  pane.updateHostList();
  run();
  // Both names must be listed before the search, or the narrowing checks below would prove
  // nothing.
  ASSERT_EQ(listed(pane), (std::vector<std::string>{"lab-1", "office"}));
  // The field's text narrows the list, as typed and on Enter.
  v.searchField->setText("lab");
  run();
  EXPECT_EQ(listed(pane), std::vector<std::string>{"lab-1"});
  // Emitted directly, as a press of Enter would do. The list must stay narrowed.
  emit v.searchField->returnPressed();
  run();
  EXPECT_EQ(listed(pane), std::vector<std::string>{"lab-1"});
  v.updateViewsForLogout();
  run();
  EXPECT_EQ(v.searchField->searchDelegate(), nullptr);
  // No longer the host list's: neither the text nor Enter reaches it.
  v.searchField->setText("off");
  emit v.searchField->returnPressed();
  run();
  EXPECT_EQ(listed(pane), std::vector<std::string>{"lab-1"});
}

// The top bar's add-group button and the window's Edit Groups… item open the group windows
// of the running program, each application-modal; closing one ends it.
TEST_F(MainViewTest, AddGroupAndEditGroupsOpenTheGroupWindows) {
  prefs().setIsUserLoggedIn(true);
  prefs().setUserType(std::string("Super Admin"));
  HLVMainWindow::MenuActions actions;
  HLVMainWindow* opened = nullptr;
  // The action must exist before the window that takes it, yet has to reach that window. It
  // captures the pointer by reference, and the pointer is filled in right after the window is
  // built, before the action is triggered.
  actions.editGroups = [&opened] { opened->content()->editGroups(); };
  HLVMainWindow window(std::move(actions));
  opened = &window;
  auto& v = *window.content();
  struct Case {
    const char* opener;
    const char* className;
  };
  for (const Case c : {Case{"addGroupButton", "HLVAddGroupViewController"},
                       Case{"editGroupsAction", "HLVCreateGroupViewController"}}) {
    if (std::string(c.opener) == "addGroupButton")
      v.addGroupButton->click();
    else
      window.findChild<QAction*>(c.opener)->trigger();
    run();
    QWidget* shown = QApplication::activeModalWidget();
    ASSERT_NE(shown, nullptr) << c.opener;
    // className() includes the namespaces, so the prefix is put in front of the short name before
    // comparing.
    EXPECT_STREQ(shown->metaObject()->className(),
                 (std::string("viewer::groups::") + c.className).c_str());
    EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal) << c.opener;
    EXPECT_TRUE(shown->isVisible()) << c.opener;
    // Closing has to destroy the window and not just hide it, and this pointer turns null when
    // that happens.
    QPointer<QWidget> watched(shown);
    shown->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched) << c.opener;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.opener;
  }
}

// Edit Groups… is offered where the group menus are: signed in, as "Super Admin" or
// "Admin Sub User"; elsewhere the item is hidden and the action opens nothing.
TEST_F(MainViewTest, EditGroupsIsOfferedOnlyWhereTheGroupMenusAre) {
  HLVMainWindow::MenuActions actions;
  HLVMainWindow* shownIn = nullptr;
  actions.editGroups = [&shownIn] { shownIn->content()->editGroups(); };
  HLVMainWindow window(std::move(actions));
  shownIn = &window;
  auto* action = window.findChild<QAction*>("editGroupsAction");
  ASSERT_NE(action, nullptr);
  auto* menu = window.findChild<QMenu*>("applicationMenu");
  ASSERT_NE(menu, nullptr);
  struct Case {
    bool signedIn;
    const char* role;
    bool offered;
  };
  for (const Case c : {Case{false, "Super Admin", false}, Case{true, "User", false},
                       Case{true, "Sub User", false}, Case{true, "Admin Sub User", true},
                       Case{true, "Super Admin", true}}) {
    SCOPED_TRACE(std::string(c.role) + (c.signedIn ? " signed in" : " signed out"));
    prefs().setIsUserLoggedIn(c.signedIn);
    prefs().setUserType(std::string(c.role));
    // Emitted by hand, as opening the menu would do, so that the item's visibility is worked out
    // for this row's preferences.
    emit menu->aboutToShow();
    EXPECT_EQ(action->isVisible(), c.offered);
    // Triggered even where the item is hidden, so that the action's own refusal is tested and not
    // only the menu.
    action->trigger();
    run();
    QWidget* shown = QApplication::activeModalWidget();
    EXPECT_EQ(shown != nullptr, c.offered);
    // A window left open would still be the active modal widget in the next row and be taken for
    // one that row had opened.
    if (shown) {
      shown->close();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// The tray's commands are in the window's application menu as well, so that a desktop
// without a tray reaches them; enabling and disabling show as the tray's rule says.
TEST_F(MainViewTest, TheApplicationMenuCarriesTheTraysCommands) {
  // Each action adds a word of its own, so the last entry tells which one ran.
  std::vector<std::string> ran;
  HLVMainWindow::MenuActions actions;
  actions.proxySettings = [&] { ran.push_back("proxy"); };
  actions.checkForUpdates = [&] { ran.push_back("updates"); };
  actions.webAccess = [&] { ran.push_back("web"); };
  actions.enableAccess = [&] { ran.push_back("enable"); };
  actions.disableAccess = [&] { ran.push_back("disable"); };
  statusbar::MenuState state;
  // Here {false, true} belongs to the item that must show and {true, false} to the one that must
  // not.
  state.enable = {false, true};
  state.disable = {true, false};
  // Captures state by reference, so a later change to the variable is what the menu gets the next
  // time it asks.
  actions.menuState = [&] { return state; };
  HLVMainWindow window(std::move(actions));
  auto* menu = window.findChild<QMenu*>("applicationMenu");
  ASSERT_NE(menu, nullptr);
  struct Entry {
    const char* name;
    const char* title;
    const char* ran;
  };
  for (const Entry& e : {Entry{"openProxySettings", "Proxy Settings…", "proxy"},
                         Entry{"checkForUpdates", "Check for Updates…", "updates"},
                         Entry{"halvaneWebAccess", "Halvane Web Access", "web"},
                         Entry{"enableHalvaneItem", "Enable Halvane", "enable"},
                         Entry{"disableHalvaneItem", "Disable Halvane", "disable"}}) {
    SCOPED_TRACE(e.name);
    auto* action = window.findChild<QAction*>(e.name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text().toStdString(), e.title);
    EXPECT_TRUE(menu->actions().contains(action));
    action->trigger();
    // back() on an empty vector is undefined, so the test stops here if the action ran nothing.
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back(), e.ran);
  }
  // Opening the menu asks the rule each time.
  emit menu->aboutToShow();
  EXPECT_TRUE(window.findChild<QAction*>("enableHalvaneItem")->isVisible());
  EXPECT_FALSE(window.findChild<QAction*>("disableHalvaneItem")->isVisible());
  // With the two states swapped, the items must swap as well; an answer kept from the first
  // opening would fail.
  state.enable = {true, false};
  state.disable = {false, true};
  emit menu->aboutToShow();
  EXPECT_FALSE(window.findChild<QAction*>("enableHalvaneItem")->isVisible());
  EXPECT_TRUE(window.findChild<QAction*>("disableHalvaneItem")->isVisible());
}

TEST_F(MainViewTest, AGroupWindowRunsModally) {
  // Puts a plain widget in place of the scene's window, recognisable by its object name. The test
  // then covers how addGroup() shows a window, whatever that window contains.
  HLVStoryboards::addusersBoardSB().registerInitialController([] {
    auto w = std::make_unique<QWidget>();
    w->setObjectName("groupWindow");
    return w;
  });
  auto& v = mainView();
  v.addGroup();
  QWidget* shown = nullptr;
  // The window is looked up by name among all top-level widgets, and isVisible() passes over one
  // that was made but not shown.
  for (auto* w : QApplication::topLevelWidgets())
    if (w->objectName() == "groupWindow" && w->isVisible())
      shown = w;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
  QPointer<QWidget> watched(shown);
  shown->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(watched);
  // Back to the group windows the program ships.
  groups::registerGroupScenes();
}

TEST_F(MainViewTest, CollapseAndExpandReachTheHostList) {
  auto& v = mainView();
  loader().setHostlistController();
  auto& pane = *loader().hostList;
  // Two groups with one host each, so that the checks can tell all groups opened from only the
  // first.
  pane.list().hooks.groupsProvider = [] {
    std::vector<HLVHostGroup> groups(2);
    groups[0].team_id = std::string("1");
    groups[0].team_name = std::string("One");
    groups[0].hosts = {host("m1", "a")};
    groups[1].team_id = std::string("2");
    groups[1].team_name = std::string("Two");
    groups[1].hosts = {host("m2", "b")};
    return groups;
  };
  pane.list().hooks.computersProvider = [] {
    return std::vector<HLVHost>{host("m1", "a"), host("m2", "b")};
  };
  pane.updateHostList();
  run();
  ASSERT_EQ(pane.filteredGroups().size(), 2u);
  // Reads the state of each top-level row from the outline view itself, one entry for each group
  // in the model's order, anew at each call.
  const auto expanded = [&] {
    std::vector<bool> out;
    auto* model = pane.outlineView->model();
    for (int g = 0; g < model->rowCount(); ++g)
      out.push_back(pane.outlineView->isExpanded(model->index(g, 0)));
    return out;
  };
  // Puts the button in its starting state, tag 0, so the first toggle expands the groups and the
  // second collapses them.
  v.setupViews();
  v.collapseExpandGroup();
  run();
  EXPECT_EQ(expanded(), (std::vector<bool>{true, true}));
  v.collapseExpandGroup();
  run();
  EXPECT_EQ(expanded(), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace viewer::test
