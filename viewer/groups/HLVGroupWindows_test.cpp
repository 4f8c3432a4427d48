// The group name dialog, the delete confirmation and the move dialog against the fake
// back end: the exact bodies each sends, the busy states, the close veto and the outcomes.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/groups/GroupsTestSupport.h"
#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVCreateGroupViewController.h"
#include "viewer/groups/HLVGroupDialogs.h"

namespace viewer::groups::test {
namespace {

using Json = nlohmann::json;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class GroupDialogsTest : public GroupsBackendTest {};

TEST_F(GroupDialogsTest, CreateSendsTheNameAsTypedAndCloses) {
  signedIn();
  Json s;
  // The answers are used in order, one for each request that reaches the back end: a refusal with
  // a text, a refusal with an empty list, then success. The save that the dialog itself refuses
  // uses up none of them.
  s[kAddGroup] = Json::array({refused(Json::array({{{"description", "Name taken"}}})),
                              refused(Json::array()), ok({{"group_info", {{"team_id", "9"}}}})});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  HLVAddGroupViewController dialog(nullptr, lists({group("Sales", "3")}, {}));
  dialog.show();
  EXPECT_EQ(dialog.headerField->text().toStdString(), localizedString("CREATE_GROUP"));
  EXPECT_FALSE(dialog.saveButton->isEnabled());

  // Typing checks as typed: "Sales " is not yet the existing group; Save trims and refuses.
  type(dialog.groupNameTextField, "Sales ");
  EXPECT_TRUE(dialog.saveButton->isEnabled());
  // Save works on the trimmed name, so "Sales " becomes "Sales" and now meets the existing group.
  dialog.okAction();
  EXPECT_EQ(dialog.errorLabel->text().toStdString(),
            localizedString("GROUP_NAME_ALREADY_EXISTS_ERROR"));
  // The refusal came from the dialog's own check, before anything was sent.
  EXPECT_EQ(requests(backend).size(), 0u);

  // A refusal with its text: shown in red, the dialog usable again.
  type(dialog.groupNameTextField, "My Team");
  dialog.okAction();
  // okAction returns before the answer is in, so the busy state can be seen here. It ends only
  // once the event loop runs in pumpUntil.
  EXPECT_TRUE(dialog.progressIndicator->isVisible());
  EXPECT_FALSE(dialog.cancelButton->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return !dialog.progressIndicator->isVisible(); }));
  EXPECT_EQ(dialog.errorLabel->text(), "Name taken");
  EXPECT_EQ(dialog.errorLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_TRUE(dialog.saveButton->isEnabled());
  EXPECT_TRUE(dialog.cancelButton->isEnabled());
  // The field must be writable again, or the user could not correct the refused name.
  EXPECT_FALSE(dialog.groupNameTextField->isReadOnly());
  EXPECT_TRUE(dialog.isVisible());

  // A refusal without any text still ends the busy state.
  dialog.okAction();
  ASSERT_TRUE(pumpUntil([&] { return !dialog.progressIndicator->isVisible(); }));
  EXPECT_EQ(dialog.errorLabel->text().toStdString(), localizedString("ERROR_TRYAGAIN"));
  EXPECT_TRUE(dialog.saveButton->isEnabled());

  dialog.okAction();
  ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const auto reqs = requests(backend);
  // Four saves but three requests, as the first was stopped in the dialog.
  ASSERT_EQ(reqs.size(), 3u);
  // Each retry must send the same complete body; an earlier refusal may not alter the name or drop
  // a field.
  for (const auto& r : reqs)
    EXPECT_EQ(parts(r), (Parts{{"group_name", "My Team"},
                               {"proxy_topic", "a@b.c"},
                               {"token", "tok"},
                               {"mch", ""}}));
}

// Both windows that name a group refuse a 21st character as it is typed and say why.
TEST_F(GroupDialogsTest, TheNameFieldsRefuseTypingPastTwentyCharacters) {
  signedIn();
  const QString exceeded =
      QString::fromStdString(localizedString("GROUP_NAME_LENGTH_EXCEEDS_ERROR"));
  HLVAddGroupViewController dialog(nullptr, lists({}, {}));
  HLVCreateGroupViewController editor(nullptr, lists({}, {}));
  // Holds the parts both windows share, so that the same steps run on each and a failure names the
  // window.
  struct Window {
    const char* name;
    QDialog* window;
    QLineEdit* field;
    QLabel* errorLabel;
  };
  for (const Window& w :
       {Window{"name dialog", &dialog, dialog.groupNameTextField, dialog.errorLabel},
        Window{"group editor", &editor, editor.groupNameTextField, editor.errorLabel}}) {
    w.window->show();
    // The letters a to t are exactly 20, the longest name allowed, so no message may appear yet.
    QTest::keyClicks(w.field, "abcdefghijklmnopqrst");
    EXPECT_EQ(w.field->text(), "abcdefghijklmnopqrst") << w.name;
    EXPECT_TRUE(w.errorLabel->text().isEmpty()) << w.name;
    // Real key presses are needed here, since the limit acts on typing. The 21st letter must leave
    // the text as it was.
    QTest::keyClicks(w.field, "u");
    EXPECT_EQ(w.field->text(), "abcdefghijklmnopqrst") << w.name;
    EXPECT_EQ(w.errorLabel->text(), exceeded) << w.name;
    // Deleting always passes, and the next edit checks the name anew.
    QTest::keyClick(w.field, Qt::Key_Backspace);
    // One key press takes the name from 20 to 19 letters, and the message goes with it.
    EXPECT_EQ(w.field->text(), "abcdefghijklmnopqrs") << w.name;
    EXPECT_TRUE(w.errorLabel->text().isEmpty()) << w.name;
    w.window->hide();
  }
}

TEST_F(GroupDialogsTest, RenameStartsDisabledAndSendsOldAndNewNames) {
  signedIn();
  Json s;
  s[kRenameGroup] = Json::array({ok(Json::object())});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  HLVAddGroupViewController dialog(nullptr, lists({group("Lab", "4"), group("Sales", "3")}, {}));
  // Setting editGroup is what turns the same dialog into a rename, with its own header and the old
  // name already in the field.
  dialog.editGroup = group("Lab", "4");
  dialog.show();
  EXPECT_EQ(dialog.headerField->text().toStdString(), localizedString("RENAME_GROUP"));
  EXPECT_EQ(dialog.groupNameTextField->text(), "Lab");
  // The unchanged name is no rename, so Save has to wait for an edit.
  EXPECT_FALSE(dialog.saveButton->isEnabled());
  // The old name is compared without regard to case, so "LAB" is still "Lab" and is refused with a
  // message.
  type(dialog.groupNameTextField, "LAB");
  EXPECT_FALSE(dialog.saveButton->isEnabled());
  EXPECT_EQ(dialog.errorLabel->text().toStdString(),
            localizedString("GROUP_NAME_SAME_AS_OLD_ERROR"));
  // A blank name also disables Save, but the check gives an empty key and the label is cleared of
  // the earlier message.
  type(dialog.groupNameTextField, "   ");
  EXPECT_FALSE(dialog.saveButton->isEnabled());
  EXPECT_TRUE(dialog.errorLabel->text().isEmpty());
  type(dialog.groupNameTextField, "Bench");
  ASSERT_TRUE(dialog.saveButton->isEnabled());
  // Clicks the button and does not call okAction, so its connection is tested as well.
  QTest::mouseClick(dialog.saveButton, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }));
  const auto reqs = requests(backend);
  ASSERT_EQ(reqs.size(), 1u);
  // The rename has two name fields: the old one comes from editGroup, the new one from the text
  // field.
  EXPECT_EQ(parts(reqs[0]), (Parts{{"oldgroup_name", "Lab"},
                                   {"newgroup_name", "Bench"},
                                   {"proxy_topic", "a@b.c"},
                                   {"token", "tok"},
                                   {"mch", ""}}));
}

TEST_F(GroupDialogsTest, WithoutTokenNothingIsSentAndTheDialogStaysUsable) {
  // Left without answers, as no request should arrive. signedIn() is not called either, which is
  // why the dialog finds no token.
  Json s;
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVAddGroupViewController dialog(nullptr, lists({}, {}));
  dialog.show();
  type(dialog.groupNameTextField, "Team");
  dialog.okAction();
  pumpUntil([] { return true; });
  EXPECT_EQ(dialog.errorLabel->text().toStdString(),
            localizedString("COULD_NOT_GET_PROXY_AND_TOKEN"));
  // The early return must not leave the dialog busy: both buttons have to work again.
  EXPECT_TRUE(dialog.saveButton->isEnabled());
  EXPECT_TRUE(dialog.cancelButton->isEnabled());
  EXPECT_TRUE(requests(backend).empty());
  QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(GroupDialogsTest, DeleteRefusesTheCloseBoxWhileBusy) {
  signedIn();
  Json s;
  // The first answer is a refusal; the second is held back, which keeps the dialog busy for as
  // long as the checks below need.
  s[kDeleteGroup] = Json::array({refused(Json::array({{{"description", "In use"}}})),
                                 Json{{"hold", true}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  {
    // A group without a name gives a header without the " - name" part, and deleteGroup starts
    // nothing. The later wait for exactly two requests depends on that.
    HLVDeleteGroupViewController nameless;
    nameless.toBeDeletedGroup = group(nullptr, "5");
    nameless.show();
    EXPECT_EQ(nameless.headerField->text().toStdString(), localizedString("DELETE_GROUP"));
    nameless.deleteGroup();
    EXPECT_FALSE(nameless.actionInProgress);
  }

  HLVDeleteGroupViewController dialog;
  dialog.toBeDeletedGroup = group("Sales", "3");
  dialog.show();
  EXPECT_EQ(dialog.headerField->text().toStdString(), localizedString("DELETE_GROUP") + " - Sales");
  EXPECT_EQ(dialog.infoLabel->text().toStdString(), localizedString("DELETE_GROUP_MSG"));
  QTest::mouseClick(dialog.okButton, Qt::LeftButton);
  // The refusal has to end the busy state before the second click, as OK is disabled until then.
  ASSERT_TRUE(pumpUntil([&] { return !dialog.actionInProgress; }));
  EXPECT_EQ(dialog.errorLabel->text(), "In use");
  EXPECT_TRUE(dialog.okButton->isEnabled());
  EXPECT_TRUE(dialog.cancelButton->isEnabled());

  // The second confirmation is held by the back end: busy, the close box and Escape refused.
  QTest::mouseClick(dialog.okButton, Qt::LeftButton);
  EXPECT_TRUE(dialog.actionInProgress);
  EXPECT_FALSE(dialog.okButton->isEnabled());
  EXPECT_FALSE(dialog.cancelButton->isEnabled());
  // Waits until the held request has arrived, so the close attempts below fall within a running
  // call.
  ASSERT_TRUE(pumpUntil([&] { return requests(backend).size() == 2; }));
  // close() returns false when the window refuses its close event. Escape does not take that way
  // in a QDialog: it calls reject(), which is therefore tried separately.
  EXPECT_FALSE(dialog.close());
  dialog.reject();
  EXPECT_TRUE(dialog.isVisible());
  const auto reqs = requests(backend);
  // Unlike the bodies for adding and renaming, this one has no "mch" field.
  EXPECT_EQ(parts(reqs[1]), (Parts{{"group_name", "Sales"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}}));
}

TEST_F(GroupDialogsTest, DeleteClosesOnSuccessWithoutAMessage) {
  signedIn();
  Json s;
  s[kDeleteGroup] = Json::array({ok(Json::object())});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  auto* dialog = new HLVDeleteGroupViewController;
  // The dialog may delete itself on closing. The QPointer then turns null, where the plain pointer
  // would dangle.
  QPointer<HLVDeleteGroupViewController> alive(dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->toBeDeletedGroup = group("Sales", "3");
  dialog->show();
  dialog->deleteGroup();
  // Either outcome will do: the dialog may be gone already, or be hidden with its deletion still
  // waiting in the event loop.
  ASSERT_TRUE(pumpUntil([&] { return !alive || !alive->isVisible(); }));
  // If the dialog still exists, its label can be checked, and it is deleted here so that it does
  // not outlive the test.
  if (alive) {
    EXPECT_TRUE(alive->errorLabel->text().isEmpty());
    delete alive.data();
  }
}

TEST_F(GroupDialogsTest, MoveSendsIdsNamesAndTheSourceGroupsName) {
  signedIn();
  Json s;
  // The first dialog uses the refusal and the first success, the second dialog the last one.
  s[kMove] = Json::array({refused(Json::array({{{"description", "Not allowed"}}})),
                          ok("moved"), ok("moved")});
  s[kMovedAlert] = Json::array({ok("sent")});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);

  const std::vector<HLVHostGroup> dir = {group("Recently Accessed", "-2"), group("Default", "-1"),
                                         group("Sales", "3"), group("Support", "4"),
                                         group("Wholesale", "5")};
  // Counts the calls of onMoved, which must come once for a successful move and not for the
  // refused one.
  int deselected = 0;
  {
    HLVAssignGroupViewController dialog(nullptr, lists(dir, {host("Office-PC", "m1", "3")}));
    dialog.selectedHosts = std::vector<HLVHost>{host("Office-PC", "m1", "3")};
    dialog.onMoved = [&] { ++deselected; };
    dialog.show();
    EXPECT_EQ(dialog.titleLabel->text(), "Office-PC");
    // Five groups less "Recently Accessed" and less Sales, where the computer already is, leave
    // three rows.
    ASSERT_EQ(dialog.selectGroupTableView->rowCount(), 3);  // Default, Support, Wholesale
    EXPECT_TRUE(dialog.saveButton->isEnabled());            // the first row is chosen
    EXPECT_EQ(dialog.selectedGroup->team_name, "Default");

    // A search edit forgets the choice until a row is chosen again.
    dialog.searchField->setText("ale");
    // Setting the text and then calling the handler stands for an edit by the user, and the table
    // is filtered by the time the call returns.
    dialog.textDidChange();
    EXPECT_FALSE(dialog.saveButton->isEnabled());
    // "ale" would also fit Sales, but that group is not among the offered ones, so only Wholesale
    // is left.
    ASSERT_EQ(dialog.selectGroupTableView->rowCount(), 1);
    dialog.searchField->setText("zz");
    dialog.textDidChange();
    // isVisibleTo asks whether the label would show with the dialog, so the answer does not depend
    // on the dialog being on screen.
    EXPECT_TRUE(dialog.noSearchResultTextField->isVisibleTo(&dialog));
    dialog.searchField->setText("sup");
    dialog.textDidChange();
    EXPECT_FALSE(dialog.noSearchResultTextField->isVisibleTo(&dialog));
    // The single row left by "sup" is Support. Choosing it enables Save again.
    dialog.selectGroupTableView->selectRow(0);
    ASSERT_TRUE(dialog.saveButton->isEnabled());

    dialog.okAction();
    EXPECT_TRUE(dialog.actionInProgress);
    EXPECT_FALSE(dialog.close());  // the close box waits for the call
    ASSERT_TRUE(pumpUntil([&] { return !dialog.actionInProgress; }));
    EXPECT_EQ(dialog.errorLabel->text(), "Not allowed");
    EXPECT_TRUE(dialog.saveButton->isEnabled());
    // The choice outlives the refusal, so the next okAction sends the same group without a new
    // selection.
    EXPECT_EQ(dialog.selectedGroup->team_name, "Support");

    dialog.okAction();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }));
    // Two saves, one of them refused, give one call.
    EXPECT_EQ(deselected, 1);
  }
  // The refused move, the accepted move and its alert make three. The alert may arrive after the
  // dialog has closed, and waiting for it here keeps the requests of the next dialog behind it, on
  // which the indexes below rely.
  ASSERT_TRUE(pumpUntil([&] { return requests(backend).size() >= 3; }));

  // Two computers: no source group.
  {
    HLVAssignGroupViewController dialog(nullptr, lists(dir, {}));
    // The computers are in different groups, so no group is hidden and "Default" in the first row
    // is the one chosen. The space and the comma in the names are there for the encoding check
    // below.
    dialog.selectedHosts =
        std::vector<HLVHost>{host("Office PC", "m1", "3"), host("Lab,1", "m2", "4")};
    dialog.show();
    EXPECT_EQ(dialog.titleLabel->text(), "Office PC + 1 more");
    dialog.okAction();
    ASSERT_TRUE(pumpUntil([&] { return !dialog.isVisible(); }));
  }
  ASSERT_TRUE(pumpUntil([&] { return requests(backend).size() >= 5; }));
  // In order: 0 the refused move, 1 the accepted one, 2 its alert, 3 the move of two computers, 4
  // its alert.
  const auto reqs = requests(backend);
  EXPECT_EQ(parts(reqs[1]), (Parts{{"group_name", "Support"},
                                   {"proxy_topic", "a@b.c"},
                                   {"token", "tok"},
                                   {"mch", "m1"}}));
  EXPECT_EQ(reqs[2]["target"], "/hlvnew/api/emailAlerts/computer/moved");
  // Group id "3" has been turned into the name Sales, which is what the alert carries.
  EXPECT_NE(reqs[2]["body"].get<std::string>().find("moved_from_group=Sales"), std::string::npos)
      << reqs[2]["body"];
  // The machine ids go into one field, joined by a comma without a space.
  EXPECT_EQ(parts(reqs[3]), (Parts{{"group_name", "Default"},
                                   {"proxy_topic", "a@b.c"},
                                   {"token", "tok"},
                                   {"mch", "m1,m2"}}));
  const std::string alert = reqs[4]["body"];
  // The names are joined to "Office PC,Lab,1" and then encoded as a whole: the space becomes %20,
  // and both commas, the joining one and the one within "Lab,1", become %2C.
  EXPECT_NE(alert.find("computer_name=Office%20PC%2CLab%2C1"), std::string::npos) << alert;
  // The "&" right after the "=" shows that the field is sent but empty, as two computers have no
  // single source group.
  EXPECT_NE(alert.find("moved_from_group=&"), std::string::npos) << alert;
}

// Cancel and Escape end the dialog alike, also while the move is under way; the move
// that was sent still clears the list's selection when it succeeds.
TEST_F(GroupDialogsTest, CancelDuringAMoveClosesAndALateSuccessStillClearsTheList) {
  signedIn();
  Json s;
  // One answer is listed for each call while the loop moves twice, so the test counts on the back
  // end answering the second run too.
  s[kMove] = Json::array({ok("moved")});
  s[kMovedAlert] = Json::array({ok("sent")});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    // Declared outside the dialog's block because onMoved holds a reference to it and can run
    // after the dialog is destroyed.
    int deselected = 0;
    // The back end keeps the requests of earlier runs, so each run counts from where it began.
    const std::size_t before = requests(backend).size();
    {
      HLVAssignGroupViewController dialog(nullptr,
                                          lists({group("Sales", "3"), group("Lab", "4")}, {}));
      dialog.selectedHosts = std::vector<HLVHost>{host("A", "m1", "3")};
      dialog.onMoved = [&] { ++deselected; };
      dialog.show();
      dialog.okAction();
      // The move has been sent but not answered. Both ways must close the dialog at once, whereas
      // its close() is refused during a move.
      if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
      else
        QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
      EXPECT_FALSE(dialog.isVisible());
    }
    // The dialog object is gone by now, so the answer must reach onMoved without touching it.
    ASSERT_TRUE(pumpUntil([&] { return deselected == 1; }));
    // Two more requests for each run: the move and its alert. The alert too must be sent without
    // the dialog.
    ASSERT_TRUE(pumpUntil([&] { return requests(backend).size() >= before + 2; }));
  }
  // Escape before Move: closed, nothing sent, nothing cleared.
  const std::size_t before = requests(backend).size();
  int deselected = 0;
  {
    HLVAssignGroupViewController dialog(nullptr, lists({group("Sales", "3"), group("Lab", "4")}, {}));
    dialog.selectedHosts = std::vector<HLVHost>{host("A", "m1", "3")};
    dialog.onMoved = [&] { ++deselected; };
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
  }
  // Gives queued events their turn, so that a request or callback wrongly set off by Escape has a
  // chance to show before the counts are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(requests(backend).size(), before);
  EXPECT_EQ(deselected, 0);
}

}  // namespace
}  // namespace viewer::groups::test
