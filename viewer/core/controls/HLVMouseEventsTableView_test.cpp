/*
 * Sends synthetic mouse, wheel, key and context-menu events to a real table and checks which
 * delegate calls follow. The fixture shows five rows in a table tall enough to leave empty space
 * below them. RecordingDelegate writes its calls as text such as "enter 2", so a test can compare
 * both their order and their rows. Tracking is checked separately through lastTrackedRow().
 */
#include "viewer/core/controls/HLVMouseEventsTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>

#include <functional>

namespace viewer {
namespace {

class RecordingDelegate : public QObject, public HLVMouseEventsTableViewDelegate {
 public:
  void tableViewMouseDown(HLVMouseEventsTableView*, int row) override {
    calls.push_back("down " + std::to_string(row));
  }
  void tableViewMouseEnterRow(HLVMouseEventsTableView*, int row) override {
    calls.push_back("enter " + std::to_string(row));
  }
  void tableViewMouseExitRow(HLVMouseEventsTableView*, int row) override {
    calls.push_back("exit " + std::to_string(row));
  }
  // Hands out a menu the delegate owns, so a test can hide that same menu to play the closing.
  QMenu* tableViewMenuFor(HLVMouseEventsTableView*, int row, QContextMenuEvent*) override {
    calls.push_back("menu " + std::to_string(row));
    return &menu;
  }
  std::vector<std::string> calls;
  QMenu menu;
};

constexpr int kRowHeight = 20;  // five rows fill y 0..99 of the viewport

class HLVMouseEventsTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setRowCount(5);
    model.setColumnCount(1);
    for (int r = 0; r < 5; ++r)
      model.setItem(r, 0, new QStandardItem(QStringLiteral("row %1").arg(r)));
    table.setModel(&model);
    table.horizontalHeader()->hide();
    table.verticalHeader()->hide();
    table.verticalHeader()->setMinimumSectionSize(1);
    table.verticalHeader()->setDefaultSectionSize(kRowHeight);
    table.resize(200, 200);
    table.setDelegate(&delegate);
    table.show();
  }

  // The middle of a row: at(2) is (50, 50), inside the row that spans y 40 to 59. empty() lies
  // below y 99, where the rows end.
  QPoint at(int row) const { return QPoint(50, row * kRowHeight + kRowHeight / 2); }
  QPoint empty() const { return QPoint(50, 150); }
  QWidget* vp() { return table.viewport(); }

  void move(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, vp()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(vp(), &e);
  }
  void enter(QPoint p) {
    QEnterEvent e(p, p, vp()->mapToGlobal(p));
    QApplication::sendEvent(vp(), &e);
  }
  void leave() {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(vp(), &e);
  }
  void scroll(QPoint p) {
    // All five rows fit, so there is nothing to scroll; the exit comes from the wheel event
    // itself.
    QWheelEvent e(p, vp()->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp(), &e);
  }
  void click(QPoint p) { QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, p); }
  void rightClick(QPoint p) {
    QTest::mousePress(vp(), Qt::RightButton, Qt::NoModifier, p);
    // The request is sent by hand between press and release, so a right click yields exactly one
    // menu call.
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, vp()->mapToGlobal(p));
    QApplication::sendEvent(vp(), &e);
    QTest::mouseRelease(vp(), Qt::RightButton, Qt::NoModifier, p);
  }
  void key(Qt::Key k) { QTest::keyClick(&table, k); }

  // Members are destroyed in reverse: the delegate first, which the table's QPointer notices, then
  // the table, and last the model it shows.
  QStandardItemModel model;
  HLVMouseEventsTableView table;
  RecordingDelegate delegate;
};

TEST_F(HLVMouseEventsTableViewTest, EventSequencesReachTheDelegateInOrder) {
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> calls;  // the delegate calls this step adds
    int tracked;                     // lastTrackedRow after it
  };
  // The steps build on one another, so their order matters. Clicking row 2 while row 1 is tracked
  // gives "down 2" without an exit, and the following move over row 2 gives nothing because that
  // row is already tracked.
  const std::vector<Step> steps = {
      {"into row 2", [&] { move(at(2)); }, {"enter 2"}, 2},
      {"within row 2", [&] { move(at(2) + QPoint(30, 3)); }, {}, 2},
      {"row 2 to row 3", [&] { move(at(3)); }, {"exit 2", "enter 3"}, 3},
      {"into empty space below", [&] { move(empty()); }, {"exit 3"}, -1},
      {"back into row 3", [&] { move(at(3)); }, {"enter 3"}, 3},
      {"out of the table", [&] { leave(); }, {"exit 3"}, -1},
      {"out again", [&] { leave(); }, {}, -1},
      {"into row 1", [&] { move(at(1)); }, {"enter 1"}, 1},
      {"scroll over row 1", [&] { scroll(at(1)); }, {"exit 1"}, -1},
      {"move after the scroll", [&] { move(at(1)); }, {"enter 1"}, 1},
      {"click row 2", [&] { click(at(2)); }, {"down 2"}, 2},
      {"move over the clicked row", [&] { move(at(2)); }, {}, 2},
      {"click empty space", [&] { click(empty()); }, {"down -1"}, -1},
      {"into row 4", [&] { move(at(4)); }, {"enter 4"}, 4},
      {"right-click tracked row 4", [&] { rightClick(at(4)); }, {"exit 4", "enter 4", "menu 4"}, 4},
      {"menu closed", [&] { delegate.menu.hide(); }, {"exit 4"}, -1},
      {"into row 0", [&] { move(at(0)); }, {"enter 0"}, 0},
      {"right-click below the last row", [&] { rightClick(empty()); }, {"exit 0"}, -1},
      {"into row 3 again", [&] { move(at(3)); }, {"enter 3"}, 3},
      {"keys",
       [&] {
         key(Qt::Key_Down);
         key(Qt::Key_Up);
         key(Qt::Key_End);
       },
       {},
       3},
      {"entry reported beyond the right edge",
       [&] { enter(QPoint(vp()->width() + 5, 30)); },
       {"exit 3"},
       -1},
      {"entry inside", [&] { enter(at(1)); }, {}, -1},
  };
  for (const auto& step : steps) {
    // Emptied before the step, so the comparison covers this step's calls alone.
    delegate.calls.clear();
    step.act();
    EXPECT_EQ(delegate.calls, step.calls) << step.what;
    EXPECT_EQ(table.lastTrackedRow(), step.tracked) << step.what;
  }
}

TEST_F(HLVMouseEventsTableViewTest, ArrowKeysLeaveTheSelectionAlone) {
  click(at(1));
  // Confirms that the click made row 1 current; otherwise the checks after the keys would prove
  // nothing.
  ASSERT_EQ(table.currentIndex().row(), 1);
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_R})
    key(k);
  EXPECT_EQ(table.currentIndex().row(), 1);
  // Has to stop the test on failure, since front() on an empty list is undefined.
  ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table.selectionModel()->selectedRows().front().row(), 1);
}

// Covers a QObject without the interface, then a delegate destroyed while still set.
TEST_F(HLVMouseEventsTableViewTest, ADelegateThatDoesNotConformOrIsGoneGetsNothing) {
  QObject plain;
  table.setDelegate(&plain);
  move(at(1));
  rightClick(at(1));
  EXPECT_EQ(table.lastTrackedRow(), 1);  // tracking goes on without reports
  EXPECT_TRUE(delegate.calls.empty());

  auto gone = std::make_unique<RecordingDelegate>();
  table.setDelegate(gone.get());
  move(at(2));
  // Row 1 became tracked while nobody was listening, yet its exit goes to the delegate set since
  // then.
  EXPECT_EQ(gone->calls, (std::vector<std::string>{"exit 1", "enter 2"}));
  // The table's pointer becomes null here, so the move and the leave that follow must run without
  // a delegate.
  gone.reset();
  move(at(3));
  leave();
  EXPECT_EQ(table.delegate(), nullptr);
}

}  // namespace
}  // namespace viewer
