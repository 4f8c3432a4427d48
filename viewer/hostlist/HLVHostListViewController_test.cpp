// The pane itself: its view (tool tips, hover, row text, selection, empty states, the
// disclosure cursor, the menu click), its observers and the reset of every flow.
#include "viewer/hostlist/HostListPaneTestSupport.h"

namespace viewer {
namespace {

// What a tool tip shows for its text: Qt takes anything that looks like markup as rich text.
QString shownToolTip(const QVariant& tip) {
  const QString text = tip.toString();
  if (!Qt::mightBeRichText(text))
    return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

TEST_F(PaneTest, ToolTipsShowComputerAndGroupNamesAsWritten) {
  const std::string markup = "<b>x</b><img src=\"file:///etc/passwd\">";
  dir_.set({{"1", {host("m1", markup.c_str(), "1", "1"), host("m2", "Tom & Jerry", "1", "1")}}});
  dir_.groups[0].team_name = "<i>Lab</i> &amp;";
  directoryUpdate();
  expandAll();
  QAbstractItemModel* model = pane_->outlineView->model();
  std::map<QString, QString> tips;
  for (int g = 0; g < model->rowCount(); ++g) {
    const QModelIndex group = model->index(g, 0);
    tips[group.data(Qt::DisplayRole).toString()] = shownToolTip(group.data(Qt::ToolTipRole));
    for (int r = 0; r < model->rowCount(group); ++r) {
      const QModelIndex row = model->index(r, 0, group);
      tips[row.data(Qt::DisplayRole).toString()] = shownToolTip(row.data(Qt::ToolTipRole));
    }
  }
  for (const QString& name : {QString::fromStdString(markup), QStringLiteral("Tom & Jerry"),
                              QStringLiteral("<i>Lab</i> &amp;")}) {
    ASSERT_EQ(tips.count(name), 1u) << name.toStdString();
    EXPECT_EQ(tips[name], name);
  }
}

// A secondary click asks for the menu of the row under the pointer, also below the header.
TEST_F(PaneTest, SecondaryClickAsksForTheMenuOfTheRowUnderThePointer) {
  std::vector<int> asked;
  pane_->rows().hooks.onContextMenu = [&](int row, const QPoint&) { asked.push_back(row); };
  pane_->resize(800, 400);
  pane_->show();
  settle();
  for (const char* id : {"a", "b"}) {
    const int row = rowOf(id);
    const auto item = pane_->itemAtRow(row);
    auto* model = pane_->outlineView->model();
    const QRect r = pane_->outlineView->visualRect(
        model->index(item.host, 0, model->index(item.group, 0)));
    QContextMenuEvent event(QContextMenuEvent::Mouse, r.center(),
                            pane_->outlineView->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(pane_->outlineView->viewport(), &event);
    ASSERT_FALSE(asked.empty()) << id;
    EXPECT_EQ(asked.back(), row) << id;
  }
}

// The pointing hand shows over a group row's disclosure arrow, and only there.
TEST_F(PaneTest, AGroupsDisclosureArrowShowsThePointingHand) {
  pane_->resize(800, 400);
  pane_->show();
  settle();
  auto* outline = pane_->outlineView;
  QWidget* viewport = outline->viewport();
  auto* model = outline->model();
  const QRect group = outline->visualRect(model->index(0, 0));
  const QPoint arrow(group.left() - outline->indentation() / 2, group.center().y());
  const auto move = [&](const QPoint& at) {
    QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  move(arrow);
  EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
  const auto item = pane_->itemAtRow(rowOf("a"));
  const QRect host = outline->visualRect(model->index(item.host, 0, model->index(item.group, 0)));
  move(host.center());
  EXPECT_NE(viewport->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PaneTest, SelectionOnlyForAdminRoles) {
  struct Case {
    std::optional<std::string> role;
    bool selectable;
  };
  for (const auto& c : std::vector<Case>{{"Super Admin", true},
                                         {"Admin Sub User", true},
                                         {"User", false},
                                         {"Sub User", false},
                                         {std::nullopt, false}}) {
    prefs_.UserType = c.role;
    pane_->selectRows({0, rowOf("a"), rowOf("b")});
    EXPECT_EQ(shown("a")->isSelected, c.selectable) << c.role.value_or("none");
    EXPECT_EQ(shown("b")->isSelected, c.selectable) << c.role.value_or("none");
    EXPECT_FALSE(pane_->filteredGroups()[0].isSelected);
  }
}

TEST_F(PaneTest, SelectionSurvivesAnUpdateButNotTyping) {
  pane_->selectRows({rowOf("a"), rowOf("b")});
  directoryUpdate();
  EXPECT_TRUE(shown("a")->isSelected);
  EXPECT_TRUE(shown("b")->isSelected);
  EXPECT_EQ(pane_->outlineView->selectionModel()->selectedRows().size(), 2);
  search_ = "a";
  pane_->searchDidEnter();
  settle();
  EXPECT_FALSE(shown("a")->isSelected);
}

TEST_F(PaneTest, EmptyStates) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::vector<HLVHost>>> directory;
    const char* view;
    std::string search;
    std::optional<std::string> role;
    const char* noComputersField;  // nullptr: hidden
    const char* searchResultField;
  };
  const std::vector<Case> cases = {
      {"empty directory, User", {}, "All Computers / Groups", "", "User", "none-yet", nullptr},
      {"empty directory, Super Admin",
       {{"1", {}}},
       "All Computers / Groups",
       "",
       "Super Admin",
       "none-yet",
       nullptr},
      {"empty directory, Sub User",
       {},
       "All Computers / Groups",
       "",
       "Sub User",
       nullptr,
       "none-yet"},
      {"search without result",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "All Computers / Groups",
       "zz",
       "User",
       nullptr,
       "no-search"},
      {"search without result, empty directory",
       {},
       "All Computers",
       "zz",
       "User",
       nullptr,
       "no-search"},
      {"status view matching nothing",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "Offline",
       "",
       "User",
       nullptr,
       "none"},
      {"status view, search matching nothing",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "Online",
       "zz",
       "User",
       nullptr,
       "none"},
  };
  for (const auto& c : cases) {
    dir_.set(c.directory);
    prefs_.UserType = c.role;
    search_ = c.search;
    directoryUpdate();
    pane_->viewTypeChanged(c.view);
    settle();
    EXPECT_TRUE(pane_->outlineView->isHidden()) << c.name;
    if (c.noComputersField) {
      EXPECT_FALSE(pane_->noComputersView->isHidden()) << c.name;
      EXPECT_FALSE(pane_->noComputersField->isHidden()) << c.name;
      EXPECT_EQ(pane_->noComputersField->text().toStdString(), c.noComputersField) << c.name;
      EXPECT_TRUE(pane_->searchResultField->isHidden()) << c.name;
    } else {
      EXPECT_TRUE(pane_->noComputersField->isHidden() || pane_->noComputersView->isHidden())
          << c.name;
      EXPECT_FALSE(pane_->searchResultField->isHidden()) << c.name;
      EXPECT_EQ(pane_->searchResultField->text().toStdString(), c.searchResultField) << c.name;
    }
  }
  dir_.set({{"1", {host("a", "Alpha", "1", "1")}}});
  search_.clear();
  pane_->viewTypeChanged("All Computers / Groups");
  directoryUpdate();
  EXPECT_FALSE(pane_->outlineView->isHidden());
  EXPECT_TRUE(pane_->searchResultField->isHidden());
  EXPECT_TRUE(pane_->noComputersView->isHidden());
}

TEST_F(PaneTest, HoverShowsButtonsOnlyOnAnIdleRow) {
  expandAll();
  pane_->highlight(rowOf("c"));
  auto* op = cellWidget("c", 1);
  ASSERT_NE(op, nullptr);
  EXPECT_NE(op->findChild<QPushButton*>("connectButton"), nullptr);
  pane_->unHighlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1), nullptr);
  // Delta is in session: its end-session button is painted without the pointer and real
  // under it.
  EXPECT_EQ(cellWidget("d", 1), nullptr);
  pane_->highlight(rowOf("d"));
  ASSERT_NE(cellWidget("d", 1), nullptr);
  EXPECT_NE(cellWidget("d", 1)->findChild<QPushButton*>("endSessionButton"), nullptr);
  pane_->unHighlight(rowOf("d"));
  // A busy row keeps its look through hover and leave.
  pane_->connectRow(rowOf("c"), ConnectionType::remoteAccess);
  settle();
  pane_->highlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1)->findChild<QPushButton*>("connectButton"), nullptr);
  pane_->unHighlight(rowOf("c"));
  EXPECT_NE(cellWidget("c", 1)->findChild<QLabel*>("connectingLabel"), nullptr);
  // The row's connect button starts a session.
  pane_->highlight(rowOf("a"));
  cellWidget("a", 1)->findChild<QPushButton*>("connectButton")->click();
  ASSERT_EQ(connects_.size(), 2u);
  EXPECT_EQ(connects_[1],
            (std::pair<std::string, ConnectionType>{"a", ConnectionType::remoteAccess}));
}

// A computer's name is drawn by its row's text field: grey while the computer is offline,
// in the label colour otherwise, and the whole name as a tool tip where the cell cuts it.
TEST_F(PaneTest, RowNamesAreTextFieldsInTheirColourWithTheWholeNameWhereCut) {
  const std::string longName = "Build machine " + std::string(60, 'W') + " end";
  dir_.set({{"1", {host("on", "Online box", "1", "1"), host("off", "Offline box", "0", "1"),
                   host("long", longName.c_str(), "1", "1")}}});
  directoryUpdate();
  expandAll();
  pane_->resize(900, 400);
  pane_->show();
  pane_->outlineView->header()->resizeSection(0, 260);
  QApplication::processEvents();
  QWidget* viewport = pane_->outlineView->viewport();
  const QImage image = viewport->grab().toImage();
  const auto nameRect = [&](const char* id) {
    const auto item = pane_->itemAtRow(rowOf(id));
    auto* model = pane_->outlineView->model();
    return pane_->outlineView->visualRect(model->index(item.host, 0, model->index(item.group, 0)));
  };
  // The darkest grey of the name's text (antialiasing draws lighter pixels around it).
  const auto darkest = [&](const QRect& r) {
    int least = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left() + 30; x <= r.right(); ++x) {  // right of the icon
        const QColor c = image.pixelColor(x, y);
        least = std::min(least, (c.red() + c.green() + c.blue()) / 3);
      }
    return least;
  };
  EXPECT_NEAR(darkest(nameRect("off")), 119, 12);
  const QColor label = HLVColors::hlvLabelColor();
  EXPECT_NEAR(darkest(nameRect("on")), (label.red() + label.green() + label.blue()) / 3, 40);
  EXPECT_LT(darkest(nameRect("on")), 80);

  // Over the cut name its whole text shows; over a name that fits, only the row's own tip.
  const auto tipAt = [&](const char* id) {
    QToolTip::hideText();
    const QPoint at = nameRect(id).center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_TRUE(tipAt("long").contains(QString::fromStdString(longName)));
  EXPECT_EQ(shownToolTip(tipAt("on")), QStringLiteral("Online box"));
  QToolTip::hideText();
}

TEST_F(PaneTest, ObserversRegisteredOncePerSignIn) {
  int passwordChanges = 0;
  pane_->signIn.passwordChangedError = [&] { ++passwordChanges; };
  pane_->registerForNotifications();
  pane_->registerForNotifications();  // the main window's updates after sign-in
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 1);

  pane_->removeObservers();  // log-out
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 1);
  dir_.set({});
  platform::notify::LocalCenter::shared().post(N::hostListUpdate);
  settle();
  EXPECT_EQ(pane_->filteredAllComputers().size(), 4u);  // no refresh while signed out

  pane_->registerForNotifications();  // next sign-in
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 2);
}

// The wake reaches the shell's sign-in duties once per wake, and only while signed in.
TEST_F(PaneTest, AWakeReachesTheSignInDutiesOnlyWhileSignedIn) {
  for (const bool registered : {true, false}) {
    int wakes = 0;
    pane_->signIn.receiveWakeNote = [&] { ++wakes; };
    pane_->registerForNotifications();
    pane_->registerForNotifications();  // still one wake observer
    if (!registered)
      pane_->removeObservers();  // signed out
    sleep_->postWillSleep();
    sleep_->postDidWake();
    EXPECT_EQ(wakes, registered ? 1 : 0);
    pane_->removeObservers();
    EXPECT_EQ(sleep_->observerCount(), 0u);
  }
}

TEST_F(PaneTest, ResetViewsEmptiesThePane) {
  pane_->connectRow(rowOf("a"), ConnectionType::remoteAccess);
  pane_->viewTypeChanged("Online");
  pane_->resetViews();
  settle();
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::groups);
  EXPECT_TRUE(pane_->filteredGroups().empty());
  EXPECT_TRUE(pane_->completeGroupList().empty());
  EXPECT_TRUE(pane_->busyHosts().empty());
}

// A log-out ends the state each flow holds about a row: the menu's row, the lit drop
// target, the held rows and the waiting update.
TEST_F(PaneTest, ResetViewsEndsEveryFlowsRowState) {
  expandAll();
  pane_->moreAction(rowOf("c"));
  ASSERT_TRUE(pane_->selectedHost());
  std::unique_ptr<QMimeData> drag(pane_->dragData({rowOf("a")}));
  ASSERT_TRUE(drag);
  ASSERT_GE(pane_->dropTarget(rowOf("c"), drag.get(), true), 0);
  ASSERT_GE(pane_->dragMove().dropHighlight(), 0);
  pane_->setActionInProgress(std::string("b"), true);
  directoryUpdate();
  ASSERT_TRUE(pane_->updateWaiting());

  pane_->resetViews();
  settle();
  EXPECT_FALSE(pane_->selectedHost());
  EXPECT_EQ(pane_->dragMove().dropHighlight(), -1);
  EXPECT_EQ(pane_->list().heldRowCount(), 0u);
  EXPECT_FALSE(pane_->updateWaiting());
  // The next account's first update is applied at once.
  directoryUpdate();
  EXPECT_EQ(pane_->filteredAllComputers().size(), 4u);
}

TEST_F(PaneTest, CollapseAllAndExpandAllTellTheGroupControl) {
  std::vector<int> control;
  pane_->list().hooks.changeGroupCollapseStatus = [&](int tag) { control.push_back(tag); };
  pane_->collapseOrExpandGroup(1);
  settle();
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->filteredGroups()[1].isExpanded);
  EXPECT_TRUE(pane_->completeGroupList()[1].isExpanded);
  pane_->expandItem(1);  // collapsing one group offers expand-all again
  settle();
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back(), 0);
  pane_->expandItem(1);  // the last collapsed group opened: collapse-all
  settle();
  EXPECT_EQ(control.back(), 1);
  pane_->collapseOrExpandGroup(0);
  settle();
  EXPECT_FALSE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_EQ(rowOf("a"), -1);
}

TEST_F(PaneTest, ThemeChangeRebuildsTheRows) {
  pane_->viewTypeChanged("Online");
  settle();
  int resets = 0;
  QObject::connect(pane_->outlineView->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QEvent change(QEvent::ApplicationPaletteChange);
  QApplication::sendEvent(pane_.get(), &change);
  settle();
  EXPECT_EQ(resets, 1);
  postDistributed(N::themeChangeNotification, {});
  EXPECT_EQ(resets, 2);
  // The view and its expansion stay as they were.
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::onlineComputers);
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->filteredGroups()[1].isExpanded);
}

}  // namespace
}  // namespace viewer
