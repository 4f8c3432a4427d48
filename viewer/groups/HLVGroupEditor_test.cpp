// The group editor: its rows and the lookups between rows and items, the selection rules
// of the right-hand table, the arrows, and create, rename, move and delete against the
// fake back end on the working copies.
#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

#include "platform/ui/Alerts.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/groups/GroupsTestSupport.h"
#include "viewer/groups/HLVCreateGroupViewController.h"

namespace viewer::groups::test {
namespace {

using Json = nlohmann::json;

// Always leaves a list present, even an empty one, which differs from a group that has no list at
// all.
HLVHostGroup withHosts(HLVHostGroup g, std::vector<HLVHost> hosts) {
  g.hosts = std::move(hosts);
  return g;
}

// Five groups that cover the cases the editor tells apart: the recently-accessed one, an empty
// list, a list with an offline computer in the middle (S2), a single computer, and no list.
std::vector<HLVHostGroup> directory() {
  return {withHosts(group("Recently Accessed", "-2"), {host("A1", "a1", "-2")}),
          withHosts(group("Default", "-1"), {}),
          withHosts(group("Sales", "3"),
                    {host("S1", "s1", "3"), host("S2", "s2", "3", "0"), host("S3", "s3", "3")}),
          withHosts(group("Lab", "4"), {host("L1", "l1", "4")}),
          group("Empty", "5")};
}

// Walks one state through open groups, a closed group and the pop-up, calling rebuildRows after
// each change because the lookups answer from the last layout.
TEST(GroupEditorRows, LayoutAndLookups) {
  HLVGroupEditorState s;
  s.groups = HLVGroupEditorState::workingCopies(directory(), std::nullopt);
  // Recently accessed is never offered.
  ASSERT_EQ(s.groups.size(), 4u);
  s.rebuildRows();
  // Default, Sales + 3, Lab + 1, Empty.
  EXPECT_EQ(s.availableRowCount(), 8);
  EXPECT_EQ(s.itemInGroup(1), (EditorRow{1, -1}));
  // Row 3 is S2: Default and Sales take rows 0 and 1, S1 takes row 2, and S2 is the second
  // computer of group 1.
  EXPECT_EQ(s.itemInGroup(3), (EditorRow{1, 1}));
  EXPECT_FALSE(s.itemInGroup(-1));
  // Eight rows end at row 7, so 8 is the first position past the table.
  EXPECT_FALSE(s.itemInGroup(8));
  // The name "x" matches nothing in the directory; the id "4" finds Lab's header on its own.
  EXPECT_EQ(s.indexOfGroup(group("x", "4")), 5);
  EXPECT_EQ(s.indexOfHost(host("?", "l1", "4")), 6);
  // Nothing matches: -1, never the last row.
  EXPECT_EQ(s.indexOfHost(host("?", "l1", "3")), -1);
  EXPECT_EQ(s.indexOfGroup(group("x", "99")), -1);

  s.groups[1].isExpanded = false;  // Sales closed: one row
  s.rebuildRows();
  EXPECT_EQ(s.availableRowCount(), 5);
  // The computer is still in the copy, but a closed group gives it no row.
  EXPECT_EQ(s.indexOfHost(host("?", "s1", "3")), -1);

  // Sales is still closed from the step above, yet its three computers show: the pop-up's choice
  // does not depend on isExpanded.
  s.selectedGroup = 1;  // the pop-up on Sales: its computers, no header rows
  s.rebuildRows();
  EXPECT_EQ(s.availableRowCount(), 3);
  // Rows now start at a computer, but the item still holds the position of Sales in groups, not a
  // position in the pop-up's list.
  EXPECT_EQ(s.itemInGroup(0), (EditorRow{1, 0}));
  s.selectedGroup = 3;  // Empty has no list
  s.rebuildRows();
  EXPECT_EQ(s.availableRowCount(), 0);

  HLVGroupEditorState none;
  none.rebuildRows();
  EXPECT_EQ(none.availableRowCount(), 0);
  EXPECT_EQ(none.indexOfGroup(group("x", "1")), -1);
  // No group is being edited here, which is enough to keep the left arrow off.
  EXPECT_FALSE(none.canMoveLeft(false));
}

TEST(GroupEditorRows, WorkingCopiesLeaveOutTheEditedGroup) {
  const auto copies = HLVGroupEditorState::workingCopies(directory(), group("Sales", "3"));
  std::vector<std::string> names;
  for (const auto& g : copies) {
    names.push_back(*g.team_name);
    EXPECT_TRUE(g.isExpanded);
  }
  // The directory's order survives the filtering.
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Lab", "Empty"}));
  // Create mode: a group without an id is left out like the absent edited group.
  auto dir = directory();
  dir.push_back(group("No id"));
  // Six groups go in; the recently-accessed one and the one without an id drop out, which leaves
  // four.
  EXPECT_EQ(HLVGroupEditorState::workingCopies(dir, std::nullopt).size(), 4u);
}

// Each case gives the row asked for, the row clicked and whether anything is selected yet, then
// the expected answer; the text names the case when it fails.
TEST(GroupEditorRows, SelectionRules) {
  HLVGroupEditorState s;
  s.groups = HLVGroupEditorState::workingCopies(directory(), std::nullopt);
  s.rebuildRows();
  // rows: 0 Default, 1 Sales, 2 S1, 3 S2, 4 S3, 5 Lab, 6 L1, 7 Empty
  struct Case {
    const char* what;
    int row, clicked;
    bool anySelected, allowed;
  };
  const std::vector<Case> cases = {
      {"no click", 1, -1, true, true},
      {"a group row alone", 1, 1, false, true},
      {"a click on a group row takes no other row", 2, 1, true, false},
      {"the clicked group row itself", 5, 5, true, true},
      {"computers keep group rows out", 5, 2, true, false},
      {"computers take computers", 6, 2, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.shouldSelectRow(c.row, c.clicked, c.anySelected), c.allowed) << c.what;

  s.availableSelectionChanged({1});
  // moveGroup is a position in groups, not a row. For Sales both happen to be 1, as only Default's
  // single row comes before it.
  EXPECT_EQ(s.moveGroup, 1);
  s.availableSelectionChanged({2, 6});
  // Choosing S1 and L1 drops the marked destination, since header and computer selections exclude
  // each other.
  EXPECT_FALSE(s.moveGroup);
  EXPECT_EQ(s.selectedAvailableHosts().size(), 2u);
  EXPECT_EQ(s.selectedHostRows(), (std::vector<int>{2, 6}));
}

// Puts scripted alerts in place of the shared ones, so a test can queue the user's answer and read
// back what was shown. The fixture keeps its own pointer for that.
class GroupEditorTest : public GroupsBackendTest {
 protected:
  void SetUp() override {
    GroupsBackendTest::SetUp();
    alerts_ = std::make_shared<platform::ui::ScriptedAlerts>();
    platform::ui::Alerts::setShared(alerts_);
  }
  void TearDown() override {
    // The shared alerts are reset before the base class tears down, so the scripted ones do not
    // carry over into the next test.
    platform::ui::Alerts::setShared(nullptr);
    GroupsBackendTest::TearDown();
  }
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts_;
};

// Follows one computer, L1, from Lab into the new group and on into Sales, with a refusal in
// between, then checks what was sent.
TEST_F(GroupEditorTest, CreateThenMoveBothWaysOnTheWorkingCopies) {
  signedIn();
  Json s;
  // The answer names the group "Team" while "Team 1" is typed below, so the checks can tell which
  // name the editor keeps.
  s[kAddGroup] = Json::array({ok({{"group_info", {{"team_name", "Team"}, {"team_id", "77"}}}})});
  // Answers are used up in order: the first move goes through, the second is refused with a text
  // to show, the third goes through.
  s[kMove] = Json::array({ok("moved"), refused(Json::array({{{"description", "Busy"}}})),
                          ok("moved")});
  s[kMovedAlert] = Json::array({ok("sent")});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  HLVCreateGroupViewController editor(nullptr, lists(directory(), {}));
  editor.show();
  EXPECT_EQ(editor.headerField->text().toStdString(), localizedString("CREATE_GROUP"));
  EXPECT_TRUE(editor.isNameEditing());
  EXPECT_FALSE(editor.availableComputersTableView->isEnabled());
  EXPECT_FALSE(editor.deleteButton->isVisibleTo(&editor));
  EXPECT_EQ(editor.saveButton->text().toStdString(), localizedString("ADD_BUTTON_TITLE"));
  EXPECT_FALSE(editor.moveLeftButton->isEnabled());
  // The lists lie on the dimmed background colour while the group is being made.
  QColor dim = HLVColors::hlvBGColor();
  dim.setAlphaF(0.5f);
  EXPECT_EQ(editor.listGradientView->topColor(), dim);
  EXPECT_EQ(editor.listGradientView->bottomColor(), dim);
  // Without a group the left arrow only says so.
  editor.moveHostToLeft();
  EXPECT_EQ(editor.errorLabel->text().toStdString(), localizedString("CREATE_GROUP_ERROR"));

  type(editor.groupNameTextField, "Team 1");
  editor.saveAction();
  // The call finishes in the event loop, so the test has to pump events until the edited group
  // appears.
  ASSERT_TRUE(pumpUntil([&] { return editor.state.editGroup.has_value(); }));
  EXPECT_EQ(editor.state.editGroup->team_name, "Team 1");
  EXPECT_EQ(editor.state.editGroup->team_id, "77");  // the id the back end gave it
  EXPECT_EQ(editor.headerField->text().toStdString(), localizedString("EDIT_GROUP"));
  EXPECT_FALSE(editor.isNameEditing());
  EXPECT_TRUE(editor.deleteButton->isVisibleTo(&editor));
  EXPECT_TRUE(editor.editGroupNameButton->isVisibleTo(&editor));
  EXPECT_TRUE(editor.availableComputersTableView->isEnabled());
  EXPECT_EQ(editor.errorLabel->palette().color(QPalette::WindowText), successBlue());
  EXPECT_EQ(editor.listGradientView->topColor().alpha(), 0);
  EXPECT_EQ(editor.listGradientView->bottomColor().alpha(), 0);

  // rows: 0 Default, 1 Sales, 2 S1, 3 S2(offline), 4 S3, 5 Lab, 6 L1, 7 Empty
  ASSERT_EQ(editor.availableComputersTableView->model()->rowCount(), 8);
  // Row 6 is checked by name first, because the selections below rely on L1 being there.
  EXPECT_EQ(editor.availableComputersTableView->model()->index(6, 0).data().toString(), "L1");
  editor.selectAvailableRows({6}, 6, false);
  EXPECT_TRUE(editor.moveLeftButton->isEnabled());
  // L1 is selected on the available side, but nothing is selected in the edited group, so there is
  // nothing to move right.
  EXPECT_FALSE(editor.moveRightButton->isEnabled());
  // Extending onto a group row with a computer clicked adds nothing.
  editor.selectAvailableRows({5}, 6, true);
  EXPECT_EQ(editor.availableComputersTableView->selectionModel()->selectedRows().size(), 1);
  editor.moveHostToLeft();
  ASSERT_TRUE(pumpUntil([&] { return !editor.isActionInProgress; }));
  ASSERT_EQ(editor.state.editGroup->hosts->size(), 1u);
  // The moved copy carries the edited group's id, replacing Lab's "4".
  EXPECT_EQ((*editor.state.editGroup->hosts)[0].group_info, "77");
  EXPECT_EQ(editor.selectedComputersTableView->model()->rowCount(), 1);
  EXPECT_TRUE(editor.state.groups[2].hosts->empty());  // Lab
  // Lab keeps its header row and loses its one computer: 8 - 1 = 7 rows.
  EXPECT_EQ(editor.availableComputersTableView->model()->rowCount(), 7);
  // The move clears the computer's selected flag, so the left arrow has nothing left to move.
  EXPECT_FALSE(editor.moveLeftButton->isEnabled());

  // Out again into Sales (its header marked); a refusal first changes nothing.
  editor.selectedComputersTableView->selectRow(0);
  EXPECT_FALSE(editor.moveRightButton->isEnabled());  // no destination yet
  editor.selectAvailableRows({1}, 1, false);
  // Marking the Sales header supplies the destination that was lacking a step earlier, and the
  // computer selected on the other side stays selected.
  EXPECT_EQ(editor.state.moveGroup, 1);
  ASSERT_TRUE(editor.moveRightButton->isEnabled());
  editor.moveHostToRight();
  ASSERT_TRUE(pumpUntil([&] { return !editor.isActionInProgress; }));
  EXPECT_EQ(editor.errorLabel->text(), "Busy");
  // The copies change after the back end accepts, so a refusal leaves the computer where it was
  // and the same move can be tried again.
  EXPECT_EQ(editor.state.editGroup->hosts->size(), 1u);
  EXPECT_TRUE(editor.moveRightButton->isEnabled());
  editor.moveHostToRight();
  ASSERT_TRUE(pumpUntil([&] { return !editor.isActionInProgress; }));
  EXPECT_TRUE(editor.state.editGroup->hosts->empty());
  std::vector<std::string> sales;
  for (const auto& h : *editor.state.groups[1].hosts)
    sales.push_back(*h.host_name);
  // L1 joins S1 and S3 in name order, and S2 comes last because its status is "0".
  EXPECT_EQ(sales, (std::vector<std::string>{"L1", "S1", "S3", "S2"}));  // online, then offline
  EXPECT_EQ((*editor.state.groups[1].hosts)[0].group_info, "3");
  EXPECT_FALSE(editor.state.moveGroup);
  EXPECT_FALSE(editor.moveRightButton->isEnabled());

  // Each move that went through sends its alert on its own, so the alerts may arrive
  // before or after the next move.
  auto sentTo = [&](const char* path) {
    std::vector<Json> out;
    for (const auto& r : requests(backend))
      if (r["target"] == path)
        out.push_back(r);
    return out;
  };
  // All three moves reach the back end, the refused one included, but two alerts are expected, as
  // a refusal sends none.
  ASSERT_TRUE(pumpUntil([&] { return sentTo(kMove).size() == 3 && sentTo(kMovedAlert).size() == 2; }));
  const auto moves = sentTo(kMove);
  EXPECT_EQ(parts(moves[0]), (Parts{{"group_name", "Team 1"},
                                    {"proxy_topic", "a@b.c"},
                                    {"token", "tok"},
                                    {"mch", "l1"}}));
  // Index 2 is the retry; the refused attempt lies at index 1. Moving out of a group is sent as a
  // move into the destination, here Sales.
  EXPECT_EQ(parts(moves[2]),
            (Parts{{"group_name", "Sales"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}, {"mch", "l1"}}));
  // Each moved alert names the group the computer left.
  std::vector<std::string> from;
  for (const auto& alert : sentTo(kMovedAlert)) {
    const std::string body = alert["body"];
    // The name appears percent-encoded in the body, so the space of "Team 1" reads as %20. The
    // trailing & makes the whole value match, not just its beginning.
    for (const char* group : {"Lab", "Team%201"})
      if (body.find(std::string("moved_from_group=") + group + "&") != std::string::npos)
        from.push_back(group);
  }
  // The alerts may arrive in either order, so the names are sorted before they are compared.
  std::sort(from.begin(), from.end());
  EXPECT_EQ(from, (std::vector<std::string>{"Lab", "Team%201"}));
}

// Covers the editor opened on an existing group: the pop-up, an abandoned rename, a refused and an
// accepted rename, and a delete first declined and then confirmed.
TEST_F(GroupEditorTest, RenameDeleteAndTheBackground) {
  signedIn();
  Json s;
  // The first refusal carries no description, which is what brings up the general try-again text
  // checked below.
  s[kRenameGroup] = Json::array({refused(Json::array()), ok(Json::object())});
  s[kDeleteGroup] = Json::array({ok(Json::object())});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  HLVCreateGroupViewController editor(nullptr, lists(directory(), {}));
  editor.state.editGroup = withHosts(group("Sales", "3"), {host("S1", "s1", "3")});
  editor.show();
  EXPECT_EQ(editor.groupNameTextField->text(), "Sales");
  EXPECT_TRUE(editor.groupNameTextField->isReadOnly());
  // Five directory groups less the recently-accessed one and Sales leave three.
  EXPECT_EQ(editor.state.groups.size(), 3u);  // Sales itself is not a destination
  // The pop-up holds one entry more than there are groups: entry 0 stands for all of them.
  EXPECT_EQ(editor.groupsPopupButton->count(), 4);

  // Pop-up on Lab: its computers only.
  editor.groupSelection(2);
  // Entry 2 is groups[1], which is Lab now that Sales is left out, and Lab has one computer.
  EXPECT_EQ(editor.availableComputersTableView->model()->rowCount(), 1);
  editor.groupSelection(0);

  editor.editGroupNameAction();
  EXPECT_TRUE(editor.isNameEditing());
  EXPECT_EQ(editor.saveButton->text().toStdString(), localizedString("SAVE_BUTTON_TITLE"));
  // Differs from the stored name in case alone, and still counts as the same name.
  type(editor.groupNameTextField, "sales");
  EXPECT_EQ(editor.errorLabel->text().toStdString(),
            localizedString("GROUP_NAME_SAME_AS_OLD_ERROR"));
  // A background click puts the stored name back.
  editor.backgroundClicked();
  EXPECT_EQ(editor.groupNameTextField->text(), "Sales");
  EXPECT_FALSE(editor.isNameEditing());
  EXPECT_TRUE(editor.errorLabel->text().isEmpty());

  editor.editGroupNameAction();
  type(editor.groupNameTextField, "Sales Team");
  editor.saveAction();
  ASSERT_TRUE(pumpUntil([&] { return !editor.isActionInProgress; }));
  EXPECT_EQ(editor.errorLabel->text().toStdString(), localizedString("ERROR_TRYAGAIN"));
  // After the refusal the field stays open with the typed name, so the next save sends it again
  // without retyping.
  EXPECT_TRUE(editor.isNameEditing());
  editor.saveAction();
  ASSERT_TRUE(pumpUntil([&] { return editor.state.editGroup->team_name == "Sales Team"; }));
  EXPECT_EQ(editor.errorLabel->text().toStdString(),
            formatted(localizedString("GROUP_NAME_UPDATED_SUCCESS_MSG"), {"Sales", "Sales Team"}));
  EXPECT_FALSE(editor.isNameEditing());

  // The sheet's second button does nothing; the first deletes and closes.
  alerts_->queueResponse(1001);
  editor.deleteAction();
  ASSERT_TRUE(pumpUntil([&] { return alerts_->count() == 1; }));
  pumpUntil([] { return true; });
  // Declining the sheet starts no call; the request count at the end confirms that nothing was
  // sent for it.
  EXPECT_FALSE(editor.isActionInProgress);
  const auto sheet = alerts_->records()[0];
  EXPECT_EQ(sheet.kind, platform::ui::ScriptedAlerts::Kind::sheet);
  EXPECT_EQ(sheet.alert.messageText, localizedString("DELETE_GROUP") + " Sales Team");
  EXPECT_EQ(sheet.alert.style, 2);
  // No answer is queued this time, and the scripted alert responds as if the first button had been
  // pressed.
  editor.deleteAction();
  ASSERT_TRUE(pumpUntil([&] { return !editor.isVisible(); }));
  const auto reqs = requests(backend);
  // Two rename attempts and one delete.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(parts(reqs[1]), (Parts{{"oldgroup_name", "Sales"},
                                   {"newgroup_name", "Sales Team"},
                                   {"proxy_topic", "a@b.c"},
                                   {"token", "tok"},
                                   {"mch", ""}}));
  // The delete goes out under the new name, so the accepted rename has reached the edited group's
  // copy.
  EXPECT_EQ(parts(reqs[2]),
            (Parts{{"group_name", "Sales Team"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}}));
}

// Needs no sign-in and no fake back end, since opening, closing and selecting stay within the
// working copies.
TEST_F(GroupEditorTest, OpeningAndClosingAGroupKeepsTheChosenComputersInOpenGroups) {
  HLVCreateGroupViewController editor(nullptr, lists(directory(), {}));
  editor.state.editGroup = group("Team", "9");
  editor.show();
  // rows: 0 Default, 1 Sales, 2 S1, 3 S2, 4 S3, 5 Lab, 6 L1, 7 Empty
  editor.selectAvailableRows({2, 6}, 2, false);
  EXPECT_EQ(editor.state.selectedAvailableHosts().size(), 2u);
  // The argument is a position in groups, and the call toggles: the same call further down opens
  // Sales again.
  editor.expandGroup(1);  // Sales closes: S1 is let go
  EXPECT_EQ(editor.availableComputersTableView->model()->rowCount(), 5);
  ASSERT_EQ(editor.state.selectedAvailableHosts().size(), 1u);
  EXPECT_EQ(editor.state.selectedAvailableHosts()[0].host_name, "L1");
  const auto rows = editor.availableComputersTableView->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  // With Sales closed the rows are Default, Sales, Lab, L1 and Empty, so L1 moves up from row 6 to
  // row 3 and the table's selection has to follow it.
  EXPECT_EQ(rows[0].row(), 3);
  editor.expandGroup(1);
  EXPECT_EQ(editor.availableComputersTableView->model()->rowCount(), 8);
  editor.closeAction();
  EXPECT_FALSE(editor.isVisible());
}

}  // namespace
}  // namespace viewer::groups::test
