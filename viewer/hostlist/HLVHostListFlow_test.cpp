// The list-and-filter flow: the fill, the view types and sort, the expansions kept, the
// status item, and the holds that make directory updates wait.
#include "viewer/hostlist/HostListPaneTestSupport.h"

namespace viewer {
namespace {

TEST_F(PaneTest, FirstFillOpensTheFirstGroupOnly) {
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_FALSE(pane_->filteredGroups()[1].isExpanded);
  EXPECT_EQ(rowOf("a"), 1);
  EXPECT_EQ(rowOf("c"), -1);  // collapsed: no row
  EXPECT_FALSE(pane_->outlineView->isHidden());
}

TEST_F(PaneTest, ColumnSortSurvivesTheRefilter) {
  expandAll();
  // A click on the name column's header, descending.
  pane_->outlineView->header()->setSortIndicator(0, Qt::DescendingOrder);
  settle();
  EXPECT_EQ(pane_->filteredGroups()[0].hosts->at(0).host_name, "Beta");
  directoryUpdate();
  EXPECT_EQ(pane_->filteredGroups()[0].hosts->at(0).host_name, "Beta");
  EXPECT_EQ(pane_->filteredGroups()[1].hosts->at(0).host_name, "Gamma");
}

TEST_F(PaneTest, ViewTypes) {
  pane_->viewTypeChanged("all computers");  // differs in case only
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::groups);
  pane_->viewTypeChanged("Offline");
  settle();
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::offlineComputers);
  ASSERT_EQ(pane_->filteredGroups().size(), 1u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_EQ(rowOf("b"), 1);
  pane_->viewTypeChanged("All Computers / Groups");
  settle();
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_FALSE(pane_->filteredGroups()[1].isExpanded);
}

TEST_F(PaneTest, ExpansionMirrorsIntoTheMasterOnlyWithoutSearch) {
  pane_->expandItem(1);
  settle();
  EXPECT_TRUE(pane_->completeGroupList()[1].isExpanded);
  search_ = "e";
  pane_->searchDidEnter();
  settle();
  pane_->expandItem(0);  // collapse while a search text is entered
  settle();
  EXPECT_FALSE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->completeGroupList()[0].isExpanded);
}

TEST_F(PaneTest, ThisComputerInSessionMarksTheStatusItemOnce) {
  int marks = 0;
  pane_->list().hooks.markStatusItemInSession = [&] { ++marks; };
  dir_.set({{"1", {host("self", "Me", "2", "1"), host("x", "Other", "2", "1")}}});
  directoryUpdate();
  directoryUpdate();
  EXPECT_EQ(marks, 1);
  dir_.set({{"1", {host("self", "Me", "1", "1")}}});
  directoryUpdate();  // a later online status does not unmark it here
  EXPECT_EQ(marks, 1);
}

TEST_F(PaneTest, ACommandPendingMarksTheRowAndHoldsUpdatesUntilItEnds) {
  expandAll();
  pane_->setActionInProgress(std::string("c"), true);
  settle();
  EXPECT_TRUE(shown("c")->isActionInProgress);
  // A held row is not the menu's row.
  EXPECT_FALSE(pane_->selectedHost());
  // An idle online row shows its buttons under the pointer; a busy one does not.
  pane_->highlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1), nullptr);
  pane_->unHighlight(rowOf("c"));
  // The directory drops "c" while its row is held: the list stays as it is...
  dir_.set({{"1", {host("a", "Alpha", "1", "1")}}});
  directoryUpdate();
  EXPECT_GE(rowOf("c"), 0);
  EXPECT_TRUE(pane_->updateWaiting());
  // ...while any flow holds a row: two flows on "a" (a sheet and the key window) and one on
  // "c"; ending one of those on "a" frees neither.
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("c"), false);
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  EXPECT_FALSE(shown("c")->isActionInProgress);
  EXPECT_TRUE(shown("a")->isActionInProgress);
  EXPECT_GE(rowOf("c"), 0);
  // The last flow ends: the waiting update is applied with no further one.
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  EXPECT_EQ(rowOf("c"), -1);
  EXPECT_FALSE(shown("a")->isActionInProgress);
  EXPECT_FALSE(pane_->updateWaiting());
}

// A rename sent while the row is held shows over the waiting update that still has the old
// name, and gives way once the directory has a name of its own for the computer.
TEST_F(PaneTest, ARenamesNewNameSurvivesTheWaitingUpdate) {
  expandAll();
  pane_->setActionInProgress(std::string("a"), true);
  // Another computer goes offline meanwhile; "a" still has its old name there.
  dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  pane_->renameHostLocally(std::string("a"), "Alpha Two");
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  ASSERT_NE(shown("a"), nullptr);
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Two"));
  ASSERT_NE(shown("c"), nullptr);
  EXPECT_EQ(shown("c")->host_status, std::optional<std::string>("0"));
  // The broker's next update without the rename keeps the new name shown...
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Two"));
  // ...and once the directory names the computer otherwise, its name is shown.
  dir_.set({{"1", {host("a", "Alpha Three", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Three"));
  dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha"));
}

}  // namespace
}  // namespace viewer
