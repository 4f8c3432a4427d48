/*
 * Drives the Qt alerts through real message boxes, then the scripted ones through a manually run
 * queue. A Qt test raises an alert, turns the event loop until visibleBox() finds the box,
 * inspects it, presses something and checks the answer. When the call itself blocks the main
 * thread, a zero-interval timer started beforehand does the pressing from inside the nested loop.
 * Where an int holds the answer, 0 means unanswered, since answers start at 1000. Teardown waits
 * until no box is visible, so the next test can't pick up an old one.
 */
#include "platform/ui/Alerts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/dispatch/MainQueue.h"

namespace platform::ui {
namespace {

// Runs the main loop until pred holds; the limit only stops a broken test from hanging.
template <typename Pred>
bool spinUntil(Pred pred) {
  QElapsedTimer guard;
  guard.start();
  while (!pred()) {
    if (guard.elapsed() > 60000)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// Sheets are found here too, because a dialog with a parent is still a top-level window. Closed
// boxes awaiting deletion fail the visibility test. With several boxes up the choice would be
// arbitrary, so a test keeps one alert open at a time.
QMessageBox* visibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      return box;
  }
  return nullptr;
}

// Looks the button up by object name, alertButton0 for the first, so the tests depend on
// makeQtAlerts() naming its buttons that way. Returns null for an index the box doesn't have.
QPushButton* buttonOf(QMessageBox* box, int index) {
  return box->findChild<QPushButton*>(QStringLiteral("alertButton%1").arg(index));
}

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::MainQueue::shared(); }
  void TearDown() override {
    // Boxes close with WA_DeleteOnClose; let them go before the next test looks.
    spinUntil([] { return visibleBox() == nullptr; });
    // processEvents() called outside a running loop leaves deferred deletions pending, so the
    // closed boxes are destroyed by sending those events explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::shared_ptr<Alerts> alerts = makeQtAlerts();
};

TEST_F(AlertsTest, SheetFromWorkerAnswersSecondButtonOnMainThread) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  std::atomic<int> response{0};
  // Written before the atomic response, so once the spin below sees a non-zero response this id
  // can be read without a race, even if done ran on another thread.
  std::thread::id answeredOn;
  std::thread worker([&] {
    alerts->showSheet(Alert{"Delete group?", "It cannot be undone.", {"Delete", "Cancel"}, 2},
                      &window, [&](int r) {
                        answeredOn = std::this_thread::get_id();
                        response = r;
                      });
  });
  // Joining before the main loop turns shows that showSheet() returns without waiting: if it
  // blocked for the answer, the join would never end.
  worker.join();
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  QMessageBox* box = visibleBox();
  EXPECT_EQ(box->parentWidget(), &window);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  ASSERT_NE(buttonOf(box, 1), nullptr);
  EXPECT_EQ(buttonOf(box, 1)->text(), QStringLiteral("Cancel"));
  QTest::mouseClick(buttonOf(box, 1), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return response != 0; }));
  EXPECT_EQ(response, 1001);
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

TEST_F(AlertsTest, MarkupInTextsIsShownNotRendered) {
  int response = 0;
  alerts->show(Alert{"<b>host</b> & <i>co</i>", "<a href='x'>group</a>", {}, 0},
               [&](int r) { response = r; });
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  QMessageBox* box = visibleBox();
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  // Both are the object names Qt gives to QMessageBox's internal labels; the null checks catch a
  // Qt that names them otherwise.
  auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(informative, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), QStringLiteral("<b>host</b> & <i>co</i>"));
  EXPECT_EQ(informative->text(), QStringLiteral("<a href='x'>group</a>"));
  // No buttons given: the one default button.
  EXPECT_EQ(box->buttons().size(), 1);
  ASSERT_NE(buttonOf(box, 0), nullptr);
  QTest::mouseClick(buttonOf(box, 0), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return response != 0; }));
  EXPECT_EQ(response, 1000);
}

// Destroying the window clears the QPointer held by the queued alert, so when the main queue
// builds the box there is no parent left to be modal to.
TEST_F(AlertsTest, SheetWhoseWindowClosedFirstIsApplicationModal) {
  auto window = std::make_unique<QWidget>();
  window->show();
  int response = 0;
  alerts->showSheet(Alert{"Log out?", "", {"Yes", "No"}, 0}, window.get(),
                    [&](int r) { response = r; });
  window.reset();  // before the main queue runs the alert
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  QMessageBox* box = visibleBox();
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  QTest::mouseClick(buttonOf(box, 0), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return response != 0; }));
  EXPECT_EQ(response, 1000);
}

TEST_F(AlertsTest, SheetWhoseWindowClosesUnderItAnswersAsItsLastButton) {
  auto window = std::make_unique<QWidget>();
  window->show();
  std::vector<int> responses;
  alerts->showSheet(Alert{"Quit?", "", {"Quit", "Cancel"}, 0}, window.get(),
                    [&](int r) { responses.push_back(r); });
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  window.reset();  // takes the sheet with it
  // The box is the window's child and dies with it, no button pressed. Nothing spins here, so the
  // answer, 1000 + 1 for the last of two buttons, must arrive during the destruction or with these
  // deferred deletions.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(responses, std::vector<int>{1001}) << "answered once, never as the first button";
}

TEST_F(AlertsTest, RunModalFromWorkerWaitsForTheAnswer) {
  std::atomic<int> response{0};
  std::thread worker([&] {
    response = alerts->runModal(Alert{"Quit?", "Sessions stay open.", {"Quit", "Stay & work"}, 1});
  });
  // The main loop has to turn before the join: the worker is blocked in runModal() until this
  // thread shows the box and takes its answer.
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  QMessageBox* box = visibleBox();
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  // "&" is part of the title, not a mnemonic.
  EXPECT_EQ(buttonOf(box, 1)->text(), QStringLiteral("Stay && work"));
  EXPECT_EQ(response, 0);
  // Escape answers as the last button.
  QTest::keyClick(box, Qt::Key_Escape);
  worker.join();
  EXPECT_EQ(response, 1001);
}

TEST_F(AlertsTest, RunModalOnMainThreadRunsANestedLoop) {
  // A zero-interval timer fires on the passes of whichever loop is running, the nested one
  // included. It must start before runModal(), which returns only once the box is answered.
  QTimer presser;
  presser.setInterval(0);
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (QMessageBox* box = visibleBox()) {
      presser.stop();
      QTest::mouseClick(buttonOf(box, 2), Qt::LeftButton);
    }
  });
  presser.start();
  const int response = alerts->runModal(Alert{"Which?", "", {"A", "B", "C"}, 2});
  EXPECT_EQ(response, 1002);
}

TEST_F(AlertsTest, RunModalSheetIsWindowModalOnItsWindow) {
  QWidget window;
  window.show();
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* parent = nullptr;
  QTimer presser;
  presser.setInterval(0);
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (QMessageBox* box = visibleBox(); box && box->parentWidget() == &window) {
      presser.stop();
      modality = box->windowModality();
      parent = box->parentWidget();
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  presser.start();
  const int response = alerts->runModalSheet(Alert{"Halvane", "Later.", {"Ok"}, 0}, &window);
  EXPECT_EQ(response, 1000);
  EXPECT_EQ(parent, &window);
  EXPECT_EQ(modality, Qt::WindowModal);
  EXPECT_EQ(visibleBox(), nullptr);
}

TEST_F(AlertsTest, RunModalSheetWithoutWindowStandsAlone) {
  bool alone = false;
  QTimer presser;
  presser.setInterval(0);
  QObject::connect(&presser, &QTimer::timeout, [&] {
    if (QMessageBox* box = visibleBox()) {
      presser.stop();
      alone = box->parentWidget() == nullptr && box->windowModality() == Qt::ApplicationModal;
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  presser.start();
  EXPECT_EQ(alerts->runModalSheet(Alert{"Halvane", "No window yet.", {"Ok"}, 0}, nullptr), 1000);
  EXPECT_TRUE(alone);
}

TEST_F(AlertsTest, RunModalSheetWhoseWindowGoesAwayAnswersAsItsLastButton) {
  auto window = std::make_unique<QWidget>();
  window->show();
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (visibleBox()) {
      closer.stop();
      window.reset();  // takes the alert with it while its loop runs
    }
  });
  closer.start();
  EXPECT_EQ(alerts->runModalSheet(Alert{"Quit?", "", {"Quit", "Cancel"}, 0}, window.get()), 1001);
  // An empty pointer proves that the closer ran, so the 1001 came from the window's end and not
  // from an answer given some other way.
  EXPECT_EQ(window, nullptr);
}

TEST_F(AlertsTest, UnpairedSurrogatesAndLongTextsAreShown) {
  // Invalid UTF-8 and very long texts are drawn, never a crash.
  int response = 0;
  // Style 7 lies outside the documented 0 to 2; the icon check below expects it to fall back to
  // the warning.
  alerts->show(Alert{std::string("bad \xed\xa0\x80 text"), std::string(100000, 'x'), {"OK"}, 7},
               [&](int r) { response = r; });
  ASSERT_TRUE(spinUntil([] { return visibleBox() != nullptr; }));
  QMessageBox* box = visibleBox();
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  box->grab();
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return response != 0; }));
  EXPECT_EQ(response, 1000);
}

TEST(ScriptedAlertsTest, RecordsAndAnswersFromItsQueueOnTheMainQueue) {
  // A manual queue holds posted work until runPending(), which lets the test see that no answer
  // comes earlier.
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  dispatch::MainQueue::setShared(queue);
  ScriptedAlerts alerts;
  alerts.queueResponse(1001);
  std::vector<int> answers;
  QWidget window;
  // One worker makes both calls, so their order is fixed: the sheet takes the queued 1001 and the
  // second alert, finding no response left, gets 1000.
  std::thread worker([&] {
    alerts.showSheet(Alert{"a", "", {"Yes", "No"}, 0}, &window,
                     [&](int r) { answers.push_back(r); });
    alerts.show(Alert{"b", "", {}, 2}, [&](int r) { answers.push_back(r); });
  });
  worker.join();
  EXPECT_TRUE(alerts.waitForCount(2, 1000));
  EXPECT_TRUE(answers.empty());  // nothing answers before the main queue runs
  EXPECT_EQ(queue->runPending(), 2);
  EXPECT_EQ(answers, (std::vector<int>{1001, 1000}));
  EXPECT_EQ(alerts.runModal(Alert{"c", "", {}, 1}), 1000);
  alerts.queueResponse(1001);
  EXPECT_EQ(alerts.runModalSheet(Alert{"d", "", {"Yes", "No"}, 0}, &window), 1001);
  const auto records = alerts.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, ScriptedAlerts::Kind::sheet);
  EXPECT_EQ(records[0].window.data(), &window);
  EXPECT_EQ(records[0].alert.buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(records[1].kind, ScriptedAlerts::Kind::modal);
  EXPECT_EQ(records[1].alert.style, 2);
  EXPECT_EQ(records[2].kind, ScriptedAlerts::Kind::runModal);
  EXPECT_EQ(records[2].window.data(), nullptr);
  EXPECT_EQ(records[3].kind, ScriptedAlerts::Kind::runModal);
  EXPECT_EQ(records[3].window.data(), &window);
  // The queue is global, so the default is put back for tests that run later.
  dispatch::MainQueue::setShared(nullptr);
}

TEST(SharedAlertsTest, ReplacedAndRestored) {
  auto scripted = std::make_shared<ScriptedAlerts>();
  Alerts::setShared(scripted);
  EXPECT_EQ(&Alerts::shared(), scripted.get());
  Alerts::setShared(nullptr);
  // The cast gives null for a restored Qt object. scripted still holds the old one, so its address
  // can't have been reused.
  EXPECT_NE(dynamic_cast<ScriptedAlerts*>(&Alerts::shared()), scripted.get());
}

}  // namespace
}  // namespace platform::ui
