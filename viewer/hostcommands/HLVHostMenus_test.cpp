/*
 * Tests the menus of the host list: which items a role, a computer's state and the groups lead to,
 * which computers a click is about, and how a list of items becomes a working QMenu. computerMenu,
 * menuFacts, groupMenu and menuTarget are checked by their return values alone, without a window.
 * The last two tests build menus through makeMenu and drive them by trigger, keys and mouse,
 * reading the choice back from the callback.
 */
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <functional>

#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVHostMenuItemView.h"
#include "viewer/hostcommands/HLVHostMenus.h"

namespace viewer::hostcommands {
namespace {

using I = HLVMenuItem;
// Separators are ordinary entries of the expected lists, which are compared whole, so a missing,
// doubled or trailing one fails the test.
constexpr I S = I::separator;

// A null status or OS leaves that field unset, which is a case of its own and not the same as an
// empty string. The default id "m1" is the one the case table treats as this computer.
HLVHost computer(const char* status, const char* os, const char* id = "m1") {
  HLVHost h;
  h.host_name = "PC";
  h.machine_id = id;
  if (status)
    h.host_status = status;
  if (os)
    h.host_os = os;
  return h;
}

// Each row turns into one HLVMenuFacts and a list of equal computers, and gives the complete menu
// expected for them, in order.
TEST(ComputerMenu, CaseTable) {
  struct Case {
    const char* what;
    // Null leaves the role unset; the "no role" row then expects an empty menu, even for an online
    // computer and with groups present.
    const char* role;
    // As the row labels tell, "1" is online, "0" offline and "2" in session. Null means that no
    // status is known.
    const char* status;
    // As the row labels tell, "1" is Windows, "2" Mac and "6" Linux. With null a Sub User still
    // gets restart, but not the safe mode item.
    const char* os;
    bool thisComputer;
    // The row that sets this differs from "SU online Windows" in nothing else, and loses both
    // restart items.
    bool rebootForbidden;
    // Adds the move item in the Super Admin and Admin Sub User rows; the User and Sub User rows
    // set it too and expect no move.
    bool userGroups;
    // How many copies of the computer are selected. Above one, move is the only item left, and
    // without user groups the menu is empty.
    int count;
    // The order depends on the role: move comes after rename for a Super Admin, but before it for
    // an Admin Sub User.
    std::vector<I> items;
  };
  // Some rows differ in a single fact to pin down one rule. A Super Admin on this computer has no
  // restart with OS "2", yet keeps both restart items with OS "1".
  const std::vector<Case> cases = {
      {"SA online Windows", "Super Admin", "1", "1", false, false, false, 1,
       {I::renameComputer, S, I::restart, S, I::restartInSafeMode, S, I::removeComputer}},
      {"SA online Windows, groups", "Super Admin", "1", "1", false, false, true, 1,
       {I::renameComputer, S, I::move, S, I::restart, S, I::restartInSafeMode, S,
        I::removeComputer}},
      {"SA online Mac", "Super Admin", "1", "2", false, false, true, 1,
       {I::renameComputer, S, I::move, S, I::restart, S, I::removeComputer}},
      {"SA this computer", "Super Admin", "1", "2", true, false, false, 1,
       {I::renameComputer, S, I::removeComputer}},
      {"SA this computer on Windows keeps restarts", "Super Admin", "1", "1", true, false, false, 1,
       {I::renameComputer, S, I::restart, S, I::restartInSafeMode, S, I::removeComputer}},
      {"User online Linux", "User", "1", "6", false, false, true, 1,
       {I::renameComputer, S, I::removeComputer}},
      {"User never moves", "User", "0", "2", false, false, true, 1, {I::removeComputer}},
      {"ASU online Windows", "Admin Sub User", "1", "1", false, false, false, 1,
       {I::renameComputer, S, I::restart, S, I::restartInSafeMode}},
      {"ASU online Linux, groups", "Admin Sub User", "1", "6", false, false, true, 1,
       {I::move, S, I::renameComputer}},
      {"ASU this computer", "Admin Sub User", "1", "2", true, false, false, 1,
       {I::renameComputer, S, I::restart}},
      {"ASU offline, groups", "Admin Sub User", "0", "2", false, false, true, 1, {I::move}},
      {"SU online Windows", "Sub User", "1", "1", false, false, true, 1,
       {I::restart, S, I::restartInSafeMode}},
      {"SU reboot forbidden", "Sub User", "1", "1", false, true, true, 1, {}},
      {"SU online Linux", "Sub User", "1", "6", false, false, false, 1, {}},
      {"SU online other", "Sub User", "1", nullptr, false, false, false, 1, {I::restart}},
      {"SA offline, groups", "Super Admin", "0", "1", false, false, true, 1,
       {I::move, S, I::removeComputer}},
      {"SA in session, groups", "Super Admin", "2", "2", false, false, true, 1, {I::move}},
      {"SA no status", "Super Admin", nullptr, "2", false, false, false, 1, {}},
      {"no role", nullptr, "1", "1", false, false, true, 1, {}},
      {"SA two computers, groups", "Super Admin", "1", "1", false, false, true, 2, {I::move}},
      {"SA two computers, no groups", "Super Admin", "1", "1", false, false, false, 2, {}},
      {"ASU three computers", "Admin Sub User", "0", "2", false, false, true, 3, {I::move}},
  };
  for (const auto& c : cases) {
    HLVMenuFacts f;
    // A std::string must not be built from a null pointer, so the missing role is left unset
    // instead of assigned.
    if (c.role)
      f.role = c.role;
    // The host's machine_id is "m1", so "m1" here makes it this computer and "other" makes it a
    // remote one.
    f.uniqueId = c.thisComputer ? "m1" : "other";
    f.remoteRebootForbidden = c.rebootForbidden;
    f.hasUserGroups = c.userGroups;
    const std::vector<HLVHost> computers(static_cast<std::size_t>(c.count),
                                         computer(c.status, c.os));
    // The label names the failing row, and EXPECT rather than ASSERT lets the remaining rows still
    // run.
    EXPECT_EQ(computerMenu(computers, f), c.items) << c.what;
  }
}

// hasUserGroups is false while the list holds just the two built-in groups, and true as soon as
// one other group is among them.
TEST(ComputerMenu, FactsFromPreferencesAndGroups) {
  UserPreferences p;
  p.UserType = "Sub User";
  p.uniqueId = "me";
  p.isRemoteRebootDisabled = true;
  HLVHostGroup recently, def, none, sales;
  // Built-in groups are recognised by their localized names, so the test takes these from the same
  // string table instead of spelling them out.
  recently.team_name = localizedString("RECENTLY_ACCESSED");
  def.team_name = localizedString("DEFAULT");
  sales.team_name = "Sales";
  auto f = menuFacts(p, {recently, def});
  EXPECT_EQ(f.role, "Sub User");
  EXPECT_EQ(f.uniqueId, "me");
  EXPECT_TRUE(f.remoteRebootForbidden);
  EXPECT_FALSE(f.hasUserGroups);
  EXPECT_TRUE(menuFacts(p, {recently, none}).hasUserGroups);  // a nameless group counts
  EXPECT_TRUE(menuFacts(p, {def, sales}).hasUserGroups);
  // Without preferences there is no role, and the group menu is then not offered although a user
  // group exists.
  const auto missing = menuFacts(std::nullopt, {sales});
  EXPECT_FALSE(missing.role);
  EXPECT_FALSE(offersGroupMenu(missing));
}

// The built-in groups can be neither renamed nor deleted. A group without a name is not taken for
// a built-in one and gets the full menu.
TEST(GroupMenu, BuiltInGroupsOnlyCreate) {
  HLVHostGroup def, recently, sales, nameless;
  def.team_name = localizedString("DEFAULT");
  recently.team_name = localizedString("RECENTLY_ACCESSED");
  sales.team_name = "Sales";
  const std::vector<I> full = {I::renameGroup, I::deleteGroup, S, I::createGroup};
  EXPECT_EQ(groupMenu(def), std::vector<I>{I::createGroup});
  EXPECT_EQ(groupMenu(recently), std::vector<I>{I::createGroup});
  EXPECT_EQ(groupMenu(sales), full);
  EXPECT_EQ(groupMenu(nameless), full);
}

TEST(MenuTarget, ClickedRowOrTheSelection) {
  // rows: 0 group, 1 A, 2 B, 3 group, 4 C
  std::vector<HLVHost> hosts = {computer("1", "2", "a"), computer("1", "2", "b"),
                                computer("1", "2", "c")};
  // Returns null for group rows and for unknown rows, which is how menuTarget learns that a row
  // holds no computer. The pointers lead into hosts, so that vector must stay unchanged while they
  // are in use.
  auto at = [&](int row) -> const HLVHost* {
    switch (row) {
      case 1: return &hosts[0];
      case 2: return &hosts[1];
      case 4: return &hosts[2];
      default: return nullptr;
    }
  };
  // Row 2 is part of the selection, so all of it is taken. The selection order 4, 1, 2 comes back
  // in row order as a, b, c, and with several computers no single selectedHost is set.
  auto t = menuTarget(2, {4, 1, 2}, at);
  ASSERT_EQ(t.computers.size(), 3u);
  EXPECT_EQ(t.computers[0].machine_id, "a");
  EXPECT_EQ(t.computers[2].machine_id, "c");
  EXPECT_FALSE(t.selectedHost);
  // Outside the selection: that row alone.
  t = menuTarget(4, {1, 2}, at);
  ASSERT_EQ(t.computers.size(), 1u);
  EXPECT_EQ(t.selectedHost->machine_id, "c");
  // A selection of a group row and one computer: the menu and its actions are for it.
  t = menuTarget(2, {0, 2}, at);
  ASSERT_EQ(t.computers.size(), 1u);
  ASSERT_TRUE(t.selectedHost);
  EXPECT_EQ(t.selectedHost->machine_id, "b");
  // A group row with nothing selected yields neither computers nor a selected host.
  t = menuTarget(0, {}, at);
  EXPECT_TRUE(t.computers.empty());
  EXPECT_FALSE(t.selectedHost);
}

TEST(ComputerMenu, BecomesAQMenuWithSeparators) {
  std::vector<I> chosen;
  auto menu = makeMenu({I::renameComputer, S, I::removeComputer},
                       [&](I item) { chosen.push_back(item); });
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), localizedString("RENAME_COMPUTER"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(menu->title().toStdString(), localizedString("HOST_LIST_MENU"));
  // trigger() reaches the callback without the menu being shown. The separator takes up index 1,
  // so removeComputer is at index 2.
  actions[2]->trigger();
  EXPECT_EQ(chosen, std::vector<I>{I::removeComputer});
}

// Each item is an item view showing its title; it is highlighted and chosen alike with the
// keyboard (as a person walks the menu) and the mouse.
TEST(ComputerMenu, ItemsAreItemViewsChosenByKeyboardOrClick) {
  // Keys go where the application sends them: to the focused widget, else the menu.
  const auto press = [](QMenu& menu, Qt::Key key) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : &menu;
    QTest::keyClick(to, key);
  };
  // One way to choose the middle item. Both ways get the menu and the item's view, though the
  // keyboard needs only the first and the mouse only the second.
  struct Way {
    const char* what;
    std::function<void(QMenu&, HLVHostMenuItemView&)> choose;
  };
  const Way ways[] = {
      {"keys",
       [&press](QMenu& menu, HLVHostMenuItemView&) {
         // The menu opens under the pointer, as a right click opens it: the pointer resting
         // on the first item does not hold the keyboard's choice there.
         QCursor::setPos(menu.actionGeometry(menu.actions()[0]).center() + menu.pos());
         // Delivers the events caused by the moved pointer before the first key, so that they
         // cannot arrive between two key presses.
         QApplication::processEvents();
         // The separators are passed over.
         press(menu, Qt::Key_Down);
         // Rename is the first stop and restart the second, because the separator between them is
         // not a stop.
         press(menu, Qt::Key_Down);
         press(menu, Qt::Key_Return);
       }},
      {"click",
       [](QMenu&, HLVHostMenuItemView& view) {
         QTest::mouseClick(&view, Qt::LeftButton, {}, view.rect().center());
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    std::vector<I> chosen;
    auto menu = makeMenu({I::renameComputer, S, I::restart, S, I::removeComputer},
                         [&](I item) { chosen.push_back(item); });
    std::vector<HLVHostMenuItemView*> views;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator())
        continue;
      auto* item = qobject_cast<QWidgetAction*>(action);
      // qobject_cast gives null for another type, so each cast is asserted before its result is
      // used.
      ASSERT_NE(item, nullptr);
      auto* view = qobject_cast<HLVHostMenuItemView*>(item->defaultWidget());
      ASSERT_NE(view, nullptr);
      ASSERT_NE(view->titleLabel(), nullptr);
      EXPECT_EQ(view->titleLabel()->text(), action->text());
      views.push_back(view);
    }
    // Five actions hold two separators, leaving three views: views[1] is restart, which is
    // actions()[2].
    ASSERT_EQ(views.size(), 3u);
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    EXPECT_EQ(views[1]->enclosingMenu(), menu.get());
    menu->setActiveAction(menu->actions()[2]);
    // Renders the view at once instead of waiting for a paint event, before its highlight is read.
    views[1]->grab();
    EXPECT_TRUE(views[1]->isHighlighted());
    EXPECT_TRUE(views[1]->effectView()->isVisible());
    EXPECT_FALSE(views[0]->isHighlighted());
    // The menu is closed and opened again so that the choice starts from a fresh popup, not from
    // the action activated by hand above.
    menu->hide();
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    // The release of the right click that opened the menu lands on an item: not a choice.
    QTest::mouseRelease(views[0], Qt::RightButton, {}, views[0]->rect().center());
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu->isVisible());
    way.choose(*menu, *views[1]);
    EXPECT_EQ(chosen, std::vector<I>{I::restart});
    // A choice also closes the menu, unlike the stray right-button release before it.
    EXPECT_FALSE(menu->isVisible());
  }
}

}  // namespace
}  // namespace viewer::hostcommands
