/*
 * Checks how a progress report becomes a row, which texts the row then shows, and how the manager
 * opens, updates and drops rows and their window. Reports are dictionaries built by a small
 * helper, in the same form the manager receives. The manager tests give rows the ids of real child
 * processes, because a row's removal follows the end of its process. Delays run on a virtual clock
 * that moves when a test advances it, so a test waiting for an end must both handle Qt events and
 * advance that clock. The fixture shares the clock and an in-process notification center for the
 * length of one test.
 */
#include "viewer/hostlist/HLVFileTransferProgress.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalized.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn below so that the
// child gets the test's own environment.
extern char** environ;

namespace viewer {
namespace {

using platform::store::PropertyList;
using Dict = PropertyList::Dict;

// A missing percentage or path leaves its key out of the dictionary altogether, so a test can tell
// "not reported" from 0 or an empty text. The other three keys are filled in for every report,
// with isCopyAndPaste fixed at 0.
Dict report(const char* op,
            std::optional<std::int64_t> percentage,
            std::int64_t pid,
            const char* path = nullptr) {
  Dict d{{"OP", PropertyList(op)},
         {"isCopyAndPaste", PropertyList(std::int64_t{0})},
         {"ProcessID", PropertyList(pid)}};
  if (percentage)
    d["Percentage"] = PropertyList(*percentage);
  if (path)
    d["FilePath"] = PropertyList(path);
  return d;
}

// OP must be a text, and isCopyAndPaste and ProcessID must be numbers, or the whole report is
// refused. The id must also fit a process id: 1 << 40 is 1099511627776, far beyond 32 bits, and
// must be refused rather than cut down to some other process's id.
TEST(NotifierFromReport, BadKindsAreRefused) {
  struct Case {
    const char* name;
    Dict d;
    bool ok;
  } cases[] = {
      {"good", report("SEND", 40, 501), true},
      {"no OP",
       {{"isCopyAndPaste", PropertyList(std::int64_t{0})},
        {"ProcessID", PropertyList(std::int64_t{5})}},
       false},
      {"OP number",
       {{"OP", PropertyList(std::int64_t{1})},
        {"isCopyAndPaste", PropertyList(std::int64_t{0})},
        {"ProcessID", PropertyList(std::int64_t{5})}},
       false},
      {"copy text",
       {{"OP", PropertyList("SEND")},
        {"isCopyAndPaste", PropertyList("1")},
        {"ProcessID", PropertyList(std::int64_t{5})}},
       false},
      {"pid text",
       {{"OP", PropertyList("SEND")},
        {"isCopyAndPaste", PropertyList(std::int64_t{0})},
        {"ProcessID", PropertyList("5")}},
       false},
      {"pid too big", report("SEND", 1, std::int64_t{1} << 40), false},
      {"pid negative", report("SEND", 1, -3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notifierFromReport(c.d).has_value(), c.ok) << c.name;
  // Operation names are matched by case. "send" still gives a notifier, but one without an
  // operation type, so an unknown operation is not a reason to refuse the report.
  auto lower = notifierFromReport(report("send", 40, 7));
  ASSERT_TRUE(lower);
  EXPECT_FALSE(lower->operationType);
  // Optional fields are treated more mildly than required ones: a percentage sent as text or a
  // path sent as a number is left empty, and the rest of the report is kept.
  Dict wrongPercent = report("SEND", std::nullopt, 7);
  wrongPercent["Percentage"] = PropertyList("40");
  wrongPercent["FilePath"] = PropertyList(std::int64_t{3});
  auto n = notifierFromReport(wrongPercent);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->percentage);
  EXPECT_FALSE(n->filePath);
}

TEST(RowTexts, StatesAndTheRowsOwnDirection) {
  // With an empty table a lookup gives back the key itself, so the expected titles below are keys
  // and do not depend on the language of the machine.
  setLocalizationTableForTests(std::map<std::string, std::string>{});
  // The first report makes the row and the later ones are merged into it, as happens for a running
  // transfer. This lets a case check what the row remembers from earlier reports. The second
  // argument stands for the title shown before.
  const auto texts = [](std::vector<Dict> reports, const std::string& previous = "prev") {
    HLVFTNotifier row = *notifierFromReport(reports[0]);
    for (std::size_t i = 1; i < reports.size(); ++i)
      updateNotifier(row, *notifierFromReport(reports[i]));
    return rowTexts(row, previous);
  };
  // COMPLETE carries no direction, so the title depends on what the row saw earlier: SEND 90 then
  // COMPLETE 100 gives "SENDING_FILE_100%", while COMPLETE 100 alone keeps "prev". Any percentage
  // other than 100 in these cases, 99 or none, reads as aborted. An unknown operation after SEND
  // also keeps the previous title and shows no file name.
  struct Case {
    const char* name;
    std::vector<Dict> reports;
    std::string title, fileName;
  } cases[] = {
      {"send 40", {report("SEND", 40, 1, "/tmp/a.txt")}, "SENDING FILES40%", "/tmp/a.txt"},
      {"send no percent", {report("SEND", std::nullopt, 1)}, "SENDING FILES0%", ""},
      {"receive", {report("RECEIVE", 5, 1, "/r")}, "RECVINIG_FILES5%", "/r"},
      {"initiated", {report("Initiated", std::nullopt, 1, "/x")}, "INIT_OPERATION", ""},
      {"complete receive",
       {report("RECEIVE", 90, 1), report("COMPLETE", 100, 1)},
       "RECEIVING_FILE_100%",
       "FT_COMPLETED"},
      {"complete send",
       {report("SEND", 90, 1), report("COMPLETE", 100, 1)},
       "SENDING_FILE_100%",
       "FT_COMPLETED"},
      {"complete no direction", {report("COMPLETE", 100, 1)}, "prev", ""},
      {"complete 99", {report("SEND", 90, 1), report("COMPLETE", 99, 1)}, "FT_ABORTED", ""},
      {"complete absent", {report("COMPLETE", std::nullopt, 1)}, "FT_ABORTED", ""},
      {"failed", {report("Failed", std::nullopt, 1)}, "FT_FAILED", ""},
      {"cancel", {report("Cancel", std::nullopt, 1)}, "FT_ABORTED", ""},
      {"unknown op", {report("SEND", 3, 1, "/p"), report("send", 4, 1, "/p")}, "prev", ""},
  };
  for (const auto& c : cases) {
    const auto t = texts(c.reports);
    EXPECT_EQ(t.title, c.title) << c.name;
    EXPECT_EQ(t.fileName, c.fileName) << c.name;
  }
  // Ends the override, since later tests in the same process look up texts too.
  setLocalizationTableForTests(std::nullopt);
}

// A child process that runs until it is killed.
struct Child {
  // posix_spawn does not search PATH, so the full path is given. The 60 seconds bound how long a
  // child can outlive a test run that dies before the destructor.
  Child() {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  }
  ~Child() { end(); }
  // The wait reaps the child, so it does not linger as a zombie under its id. Setting pid to -1
  // makes a second call, such as the destructor's after an explicit end, do nothing. The check
  // above zero matters because kill with -1 would signal every process the user may signal.
  void end() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  pid_t pid = -1;
};

// Handles Qt events until the condition holds, and returns false after ms milliseconds of real
// time. The condition is tested first, so one that already holds returns without handling an
// event. It runs again on every pass, which the tests use to advance the virtual clock from inside
// it.
bool processUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so rows and posted notifications do not carry
// over. The members, the manager among them, are constructed before SetUp shares the clock and
// center.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
  }
  // The manager is reset first, while the clock and center it was used with are still shared.
  void TearDown() override {
    manager.resetForTests();
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
  }
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  HLVFileTransferManager manager;
};

TEST_F(ManagerTest, ReportsOpenUpdateAndAddRowsAtTheTopRight) {
  Child a, b;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid, "/tmp/a.txt"));
  ASSERT_TRUE(manager.window());
  EXPECT_TRUE(manager.window()->isVisible());
  EXPECT_TRUE(manager.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(manager.window()->windowFlags() & Qt::Tool);
  ASSERT_EQ(manager.window()->cells().size(), 1u);
  // A new transfer's row fades in; an update of it does not fade again.
  const auto fading = [&](std::size_t i) {
    // A graphics effect on the cell is taken as the sign that its fade is under way.
    return manager.window()->cells()[i]->graphicsEffect() != nullptr;
  };
  EXPECT_TRUE(fading(0));
  // Same process id, so this updates the first row instead of adding one. The id is what tells
  // transfers apart.
  manager.openDragAndDropProgress(report("SEND", 80, a.pid, "/tmp/a.txt"));
  EXPECT_FALSE(fading(0));
  EXPECT_EQ(manager.filesList().size(), 1u);
  EXPECT_EQ(manager.window()->cells()[0]->titleLabel->text().toStdString(),
            localizedString("SENDING FILES") + "80%");
  manager.openDragAndDropProgress(report("RECEIVE", 10, b.pid, "/tmp/b"));
  EXPECT_EQ(manager.filesList().size(), 2u);
  EXPECT_FALSE(fading(0));
  EXPECT_TRUE(fading(1));
  // The size for two rows. The right edge must meet the screen's available area exactly, while the
  // top need only not lie above it.
  EXPECT_EQ(manager.window()->size(), QSize(370, 110));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(manager.window()->frameGeometry().right(), area.right());
  EXPECT_GE(manager.window()->frameGeometry().top(), area.top());
  EXPECT_EQ(manager.watches(), 2u);
}

TEST_F(ManagerTest, ARowGoesOneSecondAfterItsProcessEndsAndTheWindowWithTheLast) {
  Child a, b;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid));
  manager.openDragAndDropProgress(report("SEND", 40, b.pid));
  a.end();
  // The end of a process removes nothing by itself: with the clock standing still, both rows and
  // both watches are still there.
  ASSERT_TRUE(processUntil([&] {
    clock->advance(std::chrono::milliseconds(0));
    return manager.watches() == 2u && manager.filesList().size() == 2u;
  }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  // Checks both sides of the one-second delay: at 999 ms the row is still listed, and one more
  // millisecond takes it away.
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(manager.filesList().size(), 2u);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(manager.filesList().size(), 1u);
  EXPECT_EQ(manager.filesList()[0]->processId, b.pid);
  EXPECT_TRUE(manager.window()->isVisible());
  b.end();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  // The clock advances on every pass because the delay starts when the end is noticed, and it is
  // not known which pass that will be.
  ASSERT_TRUE(processUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return manager.filesList().empty();
  }));
  EXPECT_FALSE(manager.window()->isVisible());
}

// The button merely asks the helper to stop. The row stays until the process ends or a cancel
// notice comes back. The process id is part of the notification's name, so 501 would give
// "CANCEL_DRAG_OPERATION_501", and neither object nor user info is needed.
TEST_F(ManagerTest, CloseButtonPostsTheCancelNameAndChangesNothing) {
  Child a;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid));
  manager.window()->cells()[0]->closeButton->click();
  const auto posted = center->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "CANCEL_DRAG_OPERATION_" + std::to_string(a.pid));
  EXPECT_TRUE(posted[0].object.empty());
  EXPECT_TRUE(posted[0].userInfo.isNone() || posted[0].userInfo.asDict()->empty());
  EXPECT_EQ(manager.filesList().size(), 1u);
}

TEST_F(ManagerTest, CancelNoticeWithAReportDropsTheRowsOneSecondLater) {
  Child a;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid));
  // The child is still running here, so it is the notice and not a process end that starts the
  // one-second delay.
  manager.stopFTNotifier(report("Cancel", std::nullopt, a.pid));
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(manager.filesList().empty());
  EXPECT_FALSE(manager.window()->isVisible());
  // The next report opens a new window.
  Child b;
  manager.openDragAndDropProgress(report("SEND", 1, b.pid));
  EXPECT_TRUE(manager.window()->isVisible());
}

// A row dropped on its helper's cancel notice while the helper still runs: the helper's
// later end is watched no longer, and a new row under the same process id (a later helper
// given that id) is watched again and goes after that process ends.
TEST_F(ManagerTest, AWatchEndsWithItsProcessAfterTheRowWentAndAReusedIdIsWatchedAgain) {
  Child a, b;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid));
  manager.openDragAndDropProgress(report("SEND", 40, b.pid));
  manager.stopFTNotifier(report("Cancel", std::nullopt, a.pid));
  clock->advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(manager.filesList().size(), 1u);
  // The row is gone but its process still runs, so the watch on it remains: one row, two watches.
  EXPECT_EQ(manager.watches(), 2u);
  // Copied before end(), which sets a.pid to -1.
  const pid_t reused = a.pid;
  a.end();
  ASSERT_TRUE(processUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return manager.watches() == 1u;
  }));
  // Nothing was started under this id again, so the new watch finds its process ended and the row
  // goes. Had the old watch entry been left behind, the row could have stayed for good.
  manager.openDragAndDropProgress(report("SEND", 5, reused));
  ASSERT_EQ(manager.filesList().size(), 2u);
  ASSERT_TRUE(processUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return manager.filesList().size() == 1u;
  }));
  EXPECT_EQ(manager.filesList()[0]->processId, b.pid);
  EXPECT_EQ(manager.watches(), 1u);
}

TEST_F(ManagerTest, AtMostSixtyFourRowsAndBadReportsIgnored) {
  // Held by pointer because Child kills its process when destroyed: copies made as the vector
  // grows would end processes that are still needed.
  std::vector<std::unique_ptr<Child>> children;
  // Each child has its own id and so asks for a row of its own. The one past kMaxRows is dropped
  // without pushing out an earlier row.
  for (std::size_t i = 0; i < HLVFileTransferManager::kMaxRows + 1; ++i) {
    children.push_back(std::make_unique<Child>());
    manager.openDragAndDropProgress(report("SEND", 1, children.back()->pid));
  }
  EXPECT_EQ(manager.filesList().size(), HLVFileTransferManager::kMaxRows);
  manager.openDragAndDropProgress(Dict{{"OP", PropertyList("SEND")}});
  EXPECT_EQ(manager.filesList().size(), HLVFileTransferManager::kMaxRows);
}

// Closing the window does not stop the transfer. A report for a row already listed still updates
// its data, here from 40 to 50, but must not bring the window back.
TEST_F(ManagerTest, AWindowClosedByTheUserStaysClosedWhileRowsRemain) {
  Child a;
  manager.openDragAndDropProgress(report("SEND", 40, a.pid));
  manager.window()->close();
  manager.openDragAndDropProgress(report("SEND", 50, a.pid));
  EXPECT_FALSE(manager.window()->isVisible());
  EXPECT_EQ(manager.filesList()[0]->percentage, 50);
}

}  // namespace
}  // namespace viewer
