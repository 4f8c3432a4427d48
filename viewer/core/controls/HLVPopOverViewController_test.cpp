/*
 * Exercises the popover controller by building each kind of menu, showing it, then selecting rows,
 * moving the pointer or reading painted pixels. The fixture supplies two recorders, one as the
 * opener and one as the shell, and the tests compare the recorded calls in order. Kind, user type
 * and texts have to be set before the controller is shown, because the rows are filled once at
 * load. Preferences, shell, appearance and localization table are process-wide, so the fixture
 * puts them back after each test.
 */
#include "viewer/core/controls/HLVPopOverViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Appearance.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVStoryboards.h"

namespace viewer {
namespace {

using HLVPopOver::popOverAction;
using HLVPopOver::PopOverType;

// Keeps all calls in one list, so a test can check their order as well as their content: the
// choice has to come before the close. It is a QObject too, because the controller takes its
// delegate as one and holds it weakly.
class RecordingOpener : public QObject, public HLVPopOverProtocol {
 public:
  std::vector<std::string> calls;
  void actionSelected(popOverAction action) override {
    calls.push_back(action == popOverAction::logout ? "action:logout" : "action:sendErrorReport");
  }
  void computerlistSelectionChanged(const std::string& title) override {
    calls.push_back("list:" + title);
  }
  void closePopover() override { calls.push_back("close"); }
};

class RecordingShell : public HLVShellServices {
 public:
  std::vector<int> days;
  void setSelectedDayForUpdate(int row) override { days.push_back(row); }
};

// Looks the expected rows up by key, so the comparisons do not depend on the wording of the
// current localization table.
std::vector<std::string> texts(std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  for (const char* k : keys) {
    out.push_back(localizedString(k));
  }
  return out;
}

class HLVPopOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVUserPrefManager::resetSharedForTests();
    HLVShellServices::setShared(shell);
    platform::ui::Appearance::setDarkForTests(false);
  }
  void TearDown() override {
    HLVShellServices::setShared(nullptr);
    HLVUserPrefManager::resetSharedForTests();
    platform::ui::Appearance::setDarkForTests(std::nullopt);
    // Two tests replace the localization table; without this their texts would leak into later
    // tests.
    setLocalizationTableForTests(std::nullopt);
  }

  // Builds a controller from the storyboard and shows it, which loads the view. The kind has to be
  // set before show(): the default is logout, so setting it later would leave the profile rows in
  // place.
  std::unique_ptr<HLVPopOverViewController> make(PopOverType type) {
    auto controller = HLVStoryboards::popOverSB().instantiate<HLVPopOverViewController>(
        HLVPopOverViewController::kIdentifier);
    EXPECT_NE(controller, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so a failed instantiation is
    // recorded above and a plain controller is returned to keep callers from dereferencing null.
    if (!controller) {
      return std::make_unique<HLVPopOverViewController>();
    }
    controller->setPopDelegate(&opener);
    controller->setTypeOfPopover(type);
    controller->show();
    return controller;
  }

  // Gives a point in viewport coordinates. Row 2, for example, has its centre at y = 2 * 30 + 15 =
  // 75.
  static QPoint rowCentre(HLVPopOverViewController& c, int row) {
    return QPoint(
        c.popoverTable()->viewport()->width() / 2,
        row * HLVPopOverViewController::kRowHeight + HLVPopOverViewController::kRowHeight / 2);
  }
  // The colour of a row's background, at its left edge, as painted.
  static QColor rowPixel(HLVPopOverViewController& c, int row) {
    const QImage image = c.grab().toImage();
    // The row is known in viewport coordinates but the image covers the whole controller, so the
    // point is mapped first. x = 3 stays clear of the filter menu's text, which is inset by 20.
    const QPoint p = c.popoverTable()->viewport()->mapTo(&c, QPoint(3, rowCentre(c, row).y()));
    return image.pixelColor(p);
  }
  // Sends the move straight to the viewport, so the result is immediate and does not depend on
  // where the real pointer is.
  static void moveTo(HLVPopOverViewController& c, QPoint p) {
    QWidget* vp = c.popoverTable()->viewport();
    QMouseEvent e(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }

  halvane::test::ScopedRoot root;
  RecordingOpener opener;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

// The table height is not simply rows times 30: two profile rows give exactly 60, but four filter
// rows take 120 of 125 and seven reminder rows 210 of 222. A changed row count therefore needs its
// height changed here as well.
TEST_F(HLVPopOverTest, ThreeKindsHaveTheirRowsSizesAndLooks) {
  struct Kind {
    PopOverType type;
    std::vector<std::string> rows;
    int height, width;
    bool grid;
    Qt::Alignment alignment;
    int inset;
  } kinds[] = {
      {PopOverType::logout, texts({"SEND_ERROR_REPORT", "LOGOUT"}), 60, 150, true, Qt::AlignLeft,
       20},
      {PopOverType::list, texts({"GROUPS", "ONLINE", "IN_SESSION", "OFFLINE"}), 125, 160, false,
       Qt::AlignLeft, 20},
      {PopOverType::upgradeList, texts({"1DAY", "2DAY", "3DAY", "4DAY", "5DAY", "10DAY", "15DAY"}),
       222, 80, true, Qt::AlignHCenter, 0},
  };
  for (const Kind& k : kinds) {
    auto c = make(k.type);
    ASSERT_TRUE(c->dataSourceArray());
    EXPECT_EQ(*c->dataSourceArray(), k.rows);
    EXPECT_EQ(c->numberOfRows(), static_cast<int>(k.rows.size()));
    EXPECT_EQ(c->popoverTable()->model()->rowCount(), static_cast<int>(k.rows.size()));
    EXPECT_EQ(c->popoverTableViewHeightConstraint(), k.height);
    EXPECT_EQ(c->popoverTableViewWidthConstraint(), k.width);
    EXPECT_EQ(c->popoverTable()->size(), QSize(k.width, k.height));
    EXPECT_EQ(c->horizontalGrid(), k.grid);
    for (int r = 0; r < c->numberOfRows(); ++r) {
      EXPECT_EQ(c->heightOfRow(r), 30);
      // The callback's answer and the height the table really uses are separate values and have to
      // agree, since rowCentre() relies on 30.
      EXPECT_EQ(c->popoverTable()->rowHeight(r), 30);
      const auto look = c->viewFor(r);
      EXPECT_EQ(look.alignment, k.alignment);
      EXPECT_EQ(look.labelLeadingConstraint, k.inset);
      EXPECT_EQ(look.title.toStdString(), k.rows[static_cast<std::size_t>(r)]);
    }
  }
}

TEST_F(HLVPopOverTest, ColoursFollowTheKindAndTheAppearance) {
  auto list = make(PopOverType::list);
  EXPECT_EQ(list->viewFor(0).background, QColor(14, 30, 50));
  EXPECT_EQ(list->viewFor(0).text, QColor(Qt::white));
  EXPECT_EQ(rowPixel(*list, 0), QColor(14, 30, 50));
  // The four rows end at 120 of the table's 125, so the bottom corner shows the menu's own
  // background and not that of a row.
  EXPECT_EQ(list->grab().toImage().pixelColor(list->width() - 1, list->height() - 1),
            QColor(14, 30, 50))
      << "the filter menu's own background";

  // These two kinds paint no row background and take black or white text from the appearance. The
  // same controller is asked before and after the switch, so a colour remembered from loading
  // would fail.
  for (PopOverType type : {PopOverType::logout, PopOverType::upgradeList}) {
    auto c = make(type);
    EXPECT_EQ(c->viewFor(0).background.alpha(), 0);
    platform::ui::Appearance::setDarkForTests(false);
    EXPECT_EQ(c->viewFor(0).text, QColor(Qt::black));
    platform::ui::Appearance::setDarkForTests(true);
    EXPECT_EQ(c->viewFor(0).text, QColor(Qt::white));
    platform::ui::Appearance::setDarkForTests(false);
  }
}

TEST_F(HLVPopOverTest, OnlyTheFilterMenuHighlightsTheRowUnderThePointer) {
  auto list = make(PopOverType::list);
  moveTo(*list, rowCentre(*list, 1));
  EXPECT_EQ(rowPixel(*list, 1), HLVPopOverViewController::systemBlueColor());
  EXPECT_EQ(rowPixel(*list, 0), QColor(14, 30, 50));
  // Goes from row 1 to row 2 without leaving the table, so one move has to clear the old row and
  // highlight the new one.
  moveTo(*list, rowCentre(*list, 2));
  EXPECT_EQ(rowPixel(*list, 1), QColor(14, 30, 50));
  EXPECT_EQ(rowPixel(*list, 2), HLVPopOverViewController::systemBlueColor());
  // A repaint keeps the highlight.
  list->update();
  EXPECT_EQ(rowPixel(*list, 2), HLVPopOverViewController::systemBlueColor());
  // Leaving the menu puts the row back.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(list->popoverTable()->viewport(), &leave);
  EXPECT_EQ(rowPixel(*list, 2), QColor(14, 30, 50));

  for (PopOverType type : {PopOverType::logout, PopOverType::upgradeList}) {
    auto c = make(type);
    // Comparing whole images catches a change anywhere in the menu, not just in the hovered row.
    const QImage before = c->grab().toImage();
    moveTo(*c, rowCentre(*c, 1));
    EXPECT_EQ(c->grab().toImage(), before) << "hovering changes no colours";
  }
  EXPECT_TRUE(opener.calls.empty());
}

// Only the exact text "User" puts ALL_COMPUTERS first. Another case, a trailing space, another
// type or no type at all gives GROUPS.
TEST_F(HLVPopOverTest, PlainUserSeesAllComputersFirst) {
  struct Case {
    std::optional<std::string> userType;
    const char* first;
  } cases[] = {
      {std::nullopt, "GROUPS"},         {std::string("User"), "ALL_COMPUTERS"},
      {std::string("user"), "GROUPS"},  {std::string("User "), "GROUPS"},
      {std::string("Admin"), "GROUPS"},
  };
  for (const Case& c : cases) {
    // Has to come before make(), since the first row is chosen while the view loads.
    HLVUserPrefManager::shared().setUserType(c.userType);
    auto list = make(PopOverType::list);
    ASSERT_TRUE(list->dataSourceArray());
    EXPECT_EQ(list->dataSourceArray()->front(), localizedString(c.first))
        << c.userType.value_or("(none)");
  }
}

// The filter menu reports the localized title of the chosen row, while the profile menu reports an
// action. Both then ask for the close.
TEST_F(HLVPopOverTest, AChoiceReachesTheDelegateThenClosesThePopover) {
  auto list = make(PopOverType::list);
  QTest::mouseClick(list->popoverTable()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    rowCentre(*list, 2));
  EXPECT_EQ(opener.calls,
            (std::vector<std::string>{"list:" + localizedString("IN_SESSION"), "close"}));

  opener.calls.clear();
  auto profile = make(PopOverType::logout);
  profile->popoverTable()->selectRow(0);
  // Clearing also changes the selection, but leaves no row chosen, so it must produce neither an
  // action nor a close.
  profile->popoverTable()->clearSelection();
  profile->popoverTable()->selectRow(1);
  EXPECT_EQ(opener.calls,
            (std::vector<std::string>{"action:sendErrorReport", "close", "action:logout", "close"}))
      << "a cleared selection calls nothing";
  EXPECT_TRUE(shell->days.empty());
}

// With equal titles a lookup by text could not tell the rows apart, so row 1 has to mean logout by
// its position.
TEST_F(HLVPopOverTest, TheProfileChoiceGoesByRowEvenWhenTheTextsAreEqual) {
  setLocalizationTableForTests(
      std::map<std::string, std::string>{{"SEND_ERROR_REPORT", "Same"}, {"LOGOUT", "Same"}});
  auto profile = make(PopOverType::logout);
  profile->popoverTable()->selectRow(1);
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"action:logout", "close"}));
}

TEST_F(HLVPopOverTest, TheReminderReachesTheShellEvenWithTheDelegateGone) {
  auto reminder = make(PopOverType::upgradeList);
  // The shell receives the row index, not the number of days: row 5 is the "10DAY" text, and 5 is
  // what arrives.
  reminder->popoverTable()->selectRow(5);
  EXPECT_EQ(shell->days, std::vector<int>{5});
  EXPECT_EQ(opener.calls, std::vector<std::string>{"close"});

  auto orphan = make(PopOverType::upgradeList);
  auto gone = std::make_unique<RecordingOpener>();
  orphan->setPopDelegate(gone.get());
  // Destroys the delegate while the controller still refers to it. The weak pointer becomes null,
  // so the choice of row 6 still reaches the shell and the close is skipped.
  gone.reset();
  orphan->popoverTable()->selectRow(6);
  EXPECT_EQ(shell->days, (std::vector<int>{5, 6}));

  // A delegate gone from the other two kinds: nothing is called, nothing breaks.
  for (PopOverType type : {PopOverType::list, PopOverType::logout}) {
    auto c = make(type);
    c->setPopDelegate(nullptr);
    c->popoverTable()->selectRow(0);
  }
  EXPECT_EQ(opener.calls, std::vector<std::string>{"close"});
}

// This controller is never shown, so its rows are unset rather than an empty list. Counting,
// asking for row 3 and a selection change all have to cope with that.
TEST_F(HLVPopOverTest, ControllerWithoutRowsCountsNoneAndDrawsEmptyTitles) {
  HLVPopOverViewController c;
  EXPECT_FALSE(c.dataSourceArray());
  EXPECT_EQ(c.numberOfRows(), 0);
  EXPECT_EQ(c.viewFor(3).title, QString());
  c.tableViewSelectionDidChange();
  EXPECT_EQ(c.tableViewMenuFor(c.popoverTable(), 0, nullptr), nullptr);
}

TEST_F(HLVPopOverTest, OpensNextToThePressedButtonAndAnOutsideClickClosesIt) {
  QWidget window;
  window.resize(400, 300);
  auto* button = new QPushButton(QStringLiteral("profile"), &window);
  button->setGeometry(40, 30, 100, 24);
  window.show();

  HLVPopover popover;
  auto controller = make(PopOverType::logout);
  // make() showed the controller as a window of its own, so it is hidden before it becomes the
  // popover's content. release() then hands over ownership.
  controller->hide();
  popover.setContentViewController(controller.release());
  popover.showRelativeTo(button);
  EXPECT_TRUE(popover.isVisible());
  // The button's lower left corner, at (40, 54) within the window: 30 down plus a height of 24.
  const QPoint under = button->mapToGlobal(QPoint(0, button->height()));
  // This platform puts every window's content inside a frame margin, the pop-up's too.
  const QPoint margin = window.geometry().topLeft() - window.frameGeometry().topLeft();
  EXPECT_EQ(popover.geometry().topLeft(), under + margin);
  EXPECT_EQ(popover.size(), QSize(150, 60));

  // The point is relative to the popover, so negative coordinates lie outside it and count as an
  // outside click.
  QTest::mouseClick(&popover, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
  EXPECT_FALSE(popover.isVisible());
}

TEST_F(HLVPopOverTest, MarkupInARowIsShownNotRendered) {
  setLocalizationTableForTests(std::map<std::string, std::string>{
      {"SEND_ERROR_REPORT", "<b>bold</b>"},
      {"LOGOUT", std::string("\xD7\xA9\xD7\x9C") + std::string(500, 'x')}});
  auto profile = make(PopOverType::logout);
  EXPECT_EQ(profile->viewFor(0).title, QStringLiteral("<b>bold</b>"));
  // The second title, with 500 letters, is far wider than the 150 wide menu; painting it only has
  // to complete and yield an image.
  EXPECT_FALSE(profile->grab().isNull());
}

}  // namespace
}  // namespace viewer
