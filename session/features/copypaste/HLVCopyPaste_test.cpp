// Host files offered on the clipboard and pasted by a file manager into a folder, and the
// host's paste of files copied here (message 168): which helper is asked for, what the
// host hears, and what is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <QtWidgets/qtestsupport_widgets.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/copypaste/HLVCopyPasteController.h"
#include "session/features/filetransfer/HLVHelperLauncher.h"
#include "tests/support/TestSupport.h"

namespace session::copypaste {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::store::PropertyList;

// The banners the session shows, in order.
class RecordingNotices : public HLVNoticePresenter {
 public:
  // Alerts and banner removals are swallowed, so a test sees only the banners that were delivered.
  void runAlert(const std::string&, const std::string&) override {}
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string&, const std::string& text) override {
    // The lock covers a banner delivered on one thread while the test reads the list on another.
    std::lock_guard lock(mutex);
    banners.push_back(text);
  }
  // Hands out a copy, so a test can compare sizes or texts without holding the lock.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex);
    return banners;
  }
  std::mutex mutex;
  std::vector<std::string> banners;
};

// A clipboard with no data object and one whose object lists no formats both count as empty, so
// the tests need not care which of the two a clear leaves behind.
bool clipboardEmpty() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return !data || data->formats().isEmpty();
}

// Drives a real controller and a real helper launcher against recorded surroundings. The
// controller posts a notification, the launcher hears it through the local centre, starts a stub
// helper through the recording workspace and writes the host's message to the buffer reader. A
// test thus checks three places in turn: posted (what was asked for), workspace->launches (what
// started) and sent() (what the host heard).
class CopyPasteTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The initializer is shared by the whole process, so it is reset before any host value is set,
    // and again in TearDown.
    HLVViewerAppInitializer::resetForTests();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    fs::create_directories(home.path() + "/Desktop/Projects");
    // Work sent to this queue waits for runPending(), and the clock set next moves only by
    // advance(). Tests therefore decide when a delay is over and when its work runs.
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::system::Workspace::setShared(workspace);
    platform::ui::Alerts::setShared(alerts);
    // These recorders are separate from the launcher's observers added further down for the same
    // four names. A request is recorded even when the launcher then refuses to start the helper.
    for (const char* name : {"PasteFromHostToViewer", "MultpleCopyFromHostToViewer",
                             "StartDragAndDropVtoH", "MultpleDragNDropViewerTohost"}) {
      observers.push_back(platform::notify::LocalCenter::shared().addObserver(
          name, [this](const platform::notify::Notification& n) { posted.push_back(n); }));
    }
    host("2", "7.7.0");
    // The helpers' side, as the session wires it: it starts the helper (a stub the recording
    // workspace never runs) and then tells the host.
    fs::create_directories(home.path() + "/bin");
    // The stubs must exist and be executable, without write permission for group or others. One
    // test adds group write to make the launcher refuse a helper.
    for (const char* name : {"Morvenal", "Pendraxil"}) {
      const std::string path = home.path() + "/bin/" + name;
      std::ofstream(path) << "#!/bin/sh\n";
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    }
    filetransfer::SessionLink helpers;
    helpers.inputs = [] {
      filetransfer::LaunchInputs in;
      in.connectionType = 100;
      in.ipAddress = "NULL";
      return in;
    };
    // Reads the same field that the controller's link increments, so the launcher sees the count
    // after the controller has raised it.
    helpers.dragCounter = [this] { return dragCounter; };
    helpers.appLauncherFTDisabled = [this] { return launcherBarsFiles; };
    // Looks up the member at each call instead of holding one reader, so a test can put in a fresh
    // reader between cases and the launcher writes to that one.
    helpers.reader = [this] { return std::static_pointer_cast<HLVSocketReader>(reader); };
    launcher = std::make_unique<filetransfer::HLVHelperLauncher>(std::move(helpers));
    using Start = void (filetransfer::HLVHelperLauncher::*)(const platform::notify::Notification&);
    // Pairs each notification name with the launcher method that serves it. A name missing here
    // would still be recorded in posted but would start nothing.
    const std::pair<const char*, Start> starts[] = {
        {"PasteFromHostToViewer", &filetransfer::HLVHelperLauncher::StartPasteFromHostToViewer},
        {"MultpleCopyFromHostToViewer",
         &filetransfer::HLVHelperLauncher::initiateMultiplePasteFromHostToViewer},
        {"StartDragAndDropVtoH", &filetransfer::HLVHelperLauncher::StartDragAndDropFromViewerToHost},
        {"MultpleDragNDropViewerTohost",
         &filetransfer::HLVHelperLauncher::initiateMultipleDragAndDropFromViewerToHost},
    };
    for (const auto& [name, start] : starts) {
      // The method pointer is copied into the lambda because the table is a local of SetUp and is
      // gone by the time a notification arrives.
      observers.push_back(platform::notify::LocalCenter::shared().addObserver(
          name, [this, start = start](const platform::notify::Notification& n) {
            ((*launcher).*start)(n);
          }));
    }
    HLVHelper::setNoticePresenter(notices);
    HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLevelNotificationIsActive(true);
    CopyPasteLink link;
    link.updateDragCounter = [this] { ++dragCounter; };
    link.dragCounter = [this] { return dragCounter; };
    link.appLauncherFTDisabled = [this] { return launcherBarsFiles; };
    // Counts every question, also those answered with no folder, which stands for the user
    // cancelling.
    link.askFolder = [this] {
      ++folderQuestions;
      return folderAnswer;
    };
    // A value set by the test wins; otherwise Qt's application state decides, as in the test that
    // opens a real window.
    link.sessionActive = [this] {
      return sessionActive ? *sessionActive
                           : QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    controller = std::make_unique<HLVCopyPasteController>(std::move(link));
  }
  // The order matters. The controller goes first, so its withdrawal can still use the clipboard,
  // queue and events. The message queue is drained before it is reset. The observers are removed
  // before the launcher, because their lambdas dereference it.
  void TearDown() override {
    controller.reset();
    QCoreApplication::processEvents();
    QGuiApplication::clipboard()->clear();
    mainQueue->runPending();
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    HLVMessageQueue::resetForTests();
    for (auto id : observers)
      platform::notify::LocalCenter::shared().removeObserver(id);
    launcher.reset();
    HLVHelper::setNoticePresenter(nullptr);
    HLVHelper::resetForTests();
    platform::ui::Alerts::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }

  // The codes used by the cases are "2" for a Mac, "1" for Windows and "6" for Linux.
  void host(const char* os, const char* version, const char* osVersion = "10.0") {
    auto& s = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
    s.setOsOfHost(os);
    s.setVersionOfHost(version);
    s.setHostOSVersion(osVersion);
  }

  // Paths first, clipboard second: the second call offers what the first one handed over. The
  // default has two files, one with a space in its name.
  void offer(std::vector<std::string> paths = {"/host/a b.txt", "/host/c"}) {
    controller->addObjectsToPasteBoardFilestoBePasted(paths);
    controller->InsertCustomDataIntoPasteboard();
  }

  // What a file manager does on Paste: takes the file URL and copies the file it names.
  void pasteInto(const std::string& folder) {
    // The data is taken from the clipboard as text/uri-list, not through urls(), because a read
    // through urls() is not counted as taking the offer. A failed ASSERT leaves only this helper,
    // and the test that called it goes on.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QList<QUrl> urls = QUrl::fromStringList(
        QString::fromUtf8(data->data("text/uri-list")).split("\r\n", Qt::SkipEmptyParts));
    // One URL is expected however many host files are offered, since the URL names the placeholder
    // and not the files.
    ASSERT_EQ(urls.size(), 1);
    const std::string source = urls.front().toLocalFile().toStdString();
    // Opening the placeholder for this copy is what marks a paste, as opposed to a mere read of
    // the URL. copy_file throws if the target already exists, so a copy left behind under the same
    // name would end the test here.
    fs::copy_file(source, folder + "/" + fs::path(source).filename().string());
  }

  // Pumps both Qt's events and the manual queue, because finding the paste and acting on it may
  // need either. It waits for the offer to end, which a refused paste brings about too, so true
  // does not mean that a helper started. The virtual clock stands still meanwhile.
  bool waitForPaste() {
    return halvane::test::waitFor([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      mainQueue->runPending();
      return !controller->offerActive();
    });
  }

  // Messages are written through the queue, so it must be idle before the bytes are read. The
  // bytes add up over the life of the reader; a case that wants only its own puts in a new reader
  // first.
  Bytes sent() {
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    return reader->written();
  }

  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  // Must stay above the four environment values below, whose initialisers call home.path().
  halvane::test::TempDir home;
  halvane::test::ScopedEnv desktop{"XDG_DESKTOP_DIR", home.path() + "/Desktop"};
  halvane::test::ScopedEnv config{"XDG_CONFIG_HOME", home.path() + "/config"};
  halvane::test::ScopedEnv data{"XDG_DATA_HOME", home.path() + "/data"};
  halvane::test::ScopedEnv bin{"HALVANE_BIN_DIR", home.path() + "/bin"};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();
  // Has nothing to read, since these tests look only at what is written to the host.
  std::shared_ptr<HLVBufferSocketReader> reader = std::make_shared<HLVBufferSocketReader>(Bytes{});
  std::vector<platform::notify::ObserverId> observers;
  std::vector<platform::notify::Notification> posted;
  std::unique_ptr<filetransfer::HLVHelperLauncher> launcher;
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  std::unique_ptr<HLVCopyPasteController> controller;
  // A paste that goes ahead raises this to 5, which gives the second byte of the expected message
  // {'v', 5}.
  std::int32_t dragCounter = 4;
  bool launcherBarsFiles = false;
  int folderQuestions = 0;
  // Without a value the user cancels the folder question.
  std::optional<std::string> folderAnswer;
  // The user works elsewhere (false) or here (true); unset: as the application's state says.
  std::optional<bool> sessionActive;
};

// Checks the raw clipboard data that other programs see, down to the order of the types and the
// line ends.
TEST_F(CopyPasteTest, TheOfferIsAHiddenPlaceholderUnderThreeTypes) {
  offer();
  const std::string placeholder = controller->placeholderPath();
  EXPECT_TRUE(fs::is_regular_file(placeholder));
  EXPECT_EQ(fs::file_size(placeholder), 0u);
  EXPECT_TRUE(fs::path(placeholder).filename().string().starts_with(".HLV_"));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(data->formats(), (QStringList{"text/uri-list", "x-special/gnome-copied-files",
                                          "application/x-com.Ostrel.Pasteboard"}));
  // The expected URL is the encoded form, so special characters in the temporary path compare
  // equal to the clipboard's bytes.
  const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(placeholder)).toEncoded();
  // This read has to come before the read of our own type below. Asked first, our type would give
  // nothing and the offer would be withdrawn. The list ends in a line break, while the GNOME form
  // has "copy" on its first line and no break at the end.
  EXPECT_EQ(data->data("text/uri-list"), url + "\r\n");
  EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + url);
  // Once a file manager asked for the file, our type answers with the placeholder's path.
  EXPECT_EQ(data->data("application/x-com.Ostrel.Pasteboard").toStdString(), placeholder);
  EXPECT_TRUE(HLVCopyPasteController::IsCopiedFileInsertedViaTV(placeholder));
}

TEST_F(CopyPasteTest, APasteIntoAFolderStartsTheHelperForItAndTellsTheHost) {
  struct Case {
    const char* name;
    const char* os;
    const char* version;
    const char* notification;
    Bytes message;
  } cases[] = {
      {"Mac 7.7.0: several files", "2", "7.7.0", "MultpleCopyFromHostToViewer", {'v', 5}},
      {"Windows 7.6.15: several files", "1", "7.6.15", "MultpleCopyFromHostToViewer", {'v', 5}},
      {"Mac 7.6.9: one helper", "2", "7.6.9", "PasteFromHostToViewer", {168}},
      {"Windows 7.6.14: one helper", "1", "7.6.14", "PasteFromHostToViewer", {168}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host(c.os, c.version);
    dragCounter = 4;
    posted.clear();
    // A fresh reader keeps the previous case's message out of sent().
    reader = std::make_shared<HLVBufferSocketReader>(Bytes{});
    offer();
    // Taken now because the offer and its file are gone once the paste has been handled.
    const std::string placeholder = controller->placeholderPath();
    const std::string folder = home.path() + "/Desktop/Projects";
    pasteInto(folder);
    ASSERT_TRUE(waitForPaste());
    // Both files must go: the copy that the file manager made in the user's folder and the
    // placeholder it was made from.
    EXPECT_FALSE(fs::exists(folder + "/" + fs::path(placeholder).filename().string()));
    EXPECT_FALSE(fs::exists(placeholder));
    EXPECT_TRUE(clipboardEmpty());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, c.notification);
    EXPECT_EQ(posted[0].userInfo.get("PasteLocation"), PropertyList(folder));
    EXPECT_EQ(posted[0].userInfo.get("CopyPaste"), PropertyList("1"));
    // Kept in a named value because files below points into it.
    const PropertyList received = posted[0].userInfo.get("filesToBeReceived");
    const auto* files = received.asArray();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->size(), 2u);
    // Raised once for each paste, also on hosts of one helper, whose message does not carry it.
    EXPECT_EQ(dragCounter, 5);
    EXPECT_EQ(sent(), c.message);
  }
}

// A refused paste still ends the offer and removes the pasted placeholder; only the notification,
// the helper and the message are held back. posted and the reader are not renewed between cases,
// so anything that leaks from one case also fails those after it.
TEST_F(CopyPasteTest, RefusedOrBusyPastesStartNothingAndTellTheHostNothing) {
  struct Case {
    const char* name;
    std::function<void(CopyPasteTest&)> setup;
    // The first three refusals are silent. Only the busy helper is reported to the user.
    std::size_t alertsShown;
  } cases[] = {
      {"a Linux host", [](CopyPasteTest& t) { t.host("6", "7.7.0"); }, 0},
      {"a sub-user without file transfer",
       [](CopyPasteTest&) {
         auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
         prefs.setUserType("Sub User");
         prefs.setIsFTAllowed("false");
       },
       0},
      {"a web launch whose launcher bars files",
       [](CopyPasteTest& t) {
         // Both conditions are set together: the launch came from the web and its launcher bars
         // file transfer.
         HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIsViewerLaunchedFromWeb(true);
         t.launcherBarsFiles = true;
       },
       0},
      {"a single helper already busy",
       [](CopyPasteTest& t) {
         // The older version selects the single helper, the one that the next line lists as
         // running.
         t.host("2", "7.6.9");
         t.workspace->running = {"Morvenal"};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    offer();
    const std::string placeholder = controller->placeholderPath();
    pasteInto(home.path() + "/Desktop");
    ASSERT_TRUE(waitForPaste());
    EXPECT_FALSE(fs::exists(home.path() + "/Desktop/" + fs::path(placeholder).filename().string()));
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(alerts->waitForCount(c.alertsShown, 60000));
    // Runs whatever is still queued before the exact count, so an alert too many would show.
    mainQueue->runPending();
    EXPECT_EQ(alerts->count(), c.alertsShown);
    // Back to an unrestricted Mac host.
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    // Only the user type is put back, while the file transfer setting stays "false". The last case
    // still gets as far as the busy alert, so that setting does not stop an Admin.
    prefs.setUserType("Admin");
    HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIsViewerLaunchedFromWeb(false);
    launcherBarsFiles = false;
    workspace->running.clear();
    host("2", "7.7.0");
  }
  EXPECT_TRUE(workspace->launches.empty());
}

// The reverse of the read order in the first test. With our type asked for before the URL list,
// the reader gets empty data and the offer, its file and the clipboard are cleared without a
// paste.
TEST_F(CopyPasteTest, AProgramReadingOurTypeFirstWithdrawsTheOffer) {
  offer();
  const std::string placeholder = controller->placeholderPath();
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->data("application/x-com.Ostrel.Pasteboard").isEmpty());
  // The withdrawal may come through the main queue, so the queue is run before the checks.
  mainQueue->runPending();
  EXPECT_FALSE(controller->offerActive());
  EXPECT_FALSE(fs::exists(placeholder));
  EXPECT_TRUE(clipboardEmpty());
  EXPECT_TRUE(posted.empty());
}

// The delay counts from the moment the data is taken, not from the offer. Thirty seconds pass
// before the paste without a question, and after the paste the full delay is still needed.
TEST_F(CopyPasteTest, APlaceholderNeverSeenAsksForTheFolderAfterTheDataWasTaken) {
  offer();
  // This program looking at its own clipboard takes nothing.
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(),
            QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(controller->placeholderPath()))});
  clock->advance(std::chrono::seconds(30));  // nothing taken yet: nothing asked
  mainQueue->runPending();
  EXPECT_EQ(folderQuestions, 0);
  // Taken, but pasted where no probe looks: the user is asked, and cancels.
  pasteInto(home.path());
  // One millisecond short of the delay nothing is asked; the last millisecond below brings the
  // question.
  clock->advance(HLVCopyPasteController::kFolderQuestionDelay - std::chrono::milliseconds(1));
  mainQueue->runPending();
  EXPECT_EQ(folderQuestions, 0);
  clock->advance(std::chrono::milliseconds(1));
  mainQueue->runPending();
  EXPECT_EQ(folderQuestions, 1);
  // Cancelling gives up the offer, starts nothing and leaves the host untold.
  EXPECT_FALSE(controller->offerActive());
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(sent().empty());

  // The next offer's answer is a folder: the paste goes there.
  folderAnswer = home.path();
  offer();
  pasteInto(home.path());
  clock->advance(HLVCopyPasteController::kFolderQuestionDelay);
  mainQueue->runPending();
  // The count runs on from the first offer: one question there and one here.
  EXPECT_EQ(folderQuestions, 2);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].userInfo.get("PasteLocation"), PropertyList(home.path()));
  // The cancelled offer did not raise the drag counter, so this paste takes it from 4 to 5.
  EXPECT_EQ(sent(), (Bytes{'v', 5}));
}

// A clipboard manager copies each new offer while the user still works in the session: no
// folder question comes of that read.
TEST_F(CopyPasteTest, AReadWhileTheSessionIsActiveAsksNoFolder) {
  QWidget session;
  session.show();
  session.activateWindow();
  // sessionActive is unset here, so the controller is told Qt's real application state. The test
  // means something only if the window has become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
  offer();
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->data("text/uri-list").isEmpty());
  // Twice the delay, so that a question which was merely late would still be caught.
  clock->advance(HLVCopyPasteController::kFolderQuestionDelay * 2);
  mainQueue->runPending();
  EXPECT_EQ(folderQuestions, 0);
  EXPECT_TRUE(controller->offerActive()) << "the offer stands for a real paste";
}

// A program that reads the offer and copies no file (a clipboard manager keeping each copy)
// while the user works elsewhere: nothing is asked; a notice that blocks nothing says where
// the files can go, and its Choose Folder (the session's own Paste) asks and pastes there. A
// program that then copies the placeholder somewhere no probe looks is a paste: the folder
// question follows.
TEST_F(CopyPasteTest, AnOfferReadWithoutAPasteShowsANoticeThatAsksNothing) {
  // Set by hand so that the result does not hang on whether the test program has the focus.
  sessionActive = false;
  // Reads the URL but never opens the file it names, which is what separates a clipboard manager
  // from a paste.
  auto readByAClipboardManager = [] {
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->data("text/uri-list").isEmpty());
  };
  // The clock makes the delay due, the queue runs its work, and Qt's events then let the notice
  // appear.
  auto afterTheDelay = [this] {
    clock->advance(HLVCopyPasteController::kFolderQuestionDelay);
    mainQueue->runPending();
    QCoreApplication::processEvents();
  };
  offer();
  readByAClipboardManager();
  afterTheDelay();
  EXPECT_EQ(folderQuestions, 0);
  ASSERT_NE(controller->folderNotice(), nullptr);
  EXPECT_TRUE(controller->folderNotice()->isVisible());
  EXPECT_EQ(controller->folderNotice()->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(controller->offerActive());
  // Reading the URL list does not count as taking the placeholder; opening the file does, as the
  // copy further down shows.
  EXPECT_FALSE(controller->placeholderTaken());
  // "Not Now": the notice goes, the offer stays.
  controller->folderNotice()->findChild<QPushButton*>("dismissPasteNotice")->click();
  // Dismissing answers only the notice. The offer must stand, because the same files are read and
  // pasted next.
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller->offerActive());
  EXPECT_TRUE(posted.empty());

  // Read again, then copied where no probe looks: a paste, so the folder is asked for.
  readByAClipboardManager();
  pasteInto(home.path());
  QCoreApplication::processEvents();  // the placeholder's open is seen
  EXPECT_TRUE(controller->placeholderTaken());
  afterTheDelay();
  EXPECT_EQ(folderQuestions, 1);
  EXPECT_FALSE(controller->offerActive()) << "cancelled";

  // The notice's Choose Folder pastes into the folder chosen.
  folderAnswer = home.path() + "/Desktop";
  offer();
  readByAClipboardManager();
  afterTheDelay();
  ASSERT_NE(controller->folderNotice(), nullptr);
  controller->folderNotice()->findChild<QPushButton*>("pasteIntoChosenFolder")->click();
  mainQueue->runPending();
  EXPECT_EQ(folderQuestions, 2);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].userInfo.get("PasteLocation"), PropertyList(home.path() + "/Desktop"));
  // Neither the dismissed notice nor the cancelled question raised the drag counter, so the first
  // real paste sends 5.
  EXPECT_EQ(sent(), (Bytes{'v', 5}));
  QCoreApplication::processEvents();
  EXPECT_EQ(controller->folderNotice(), nullptr);
}

// The offer ends in two ways: something else takes the clipboard, or the controller is destroyed.
// The placeholder file must go in both.
TEST_F(CopyPasteTest, AnotherCopyOrTheEndOfTheSessionEndsTheOffer) {
  offer();
  std::string placeholder = controller->placeholderPath();
  QGuiApplication::clipboard()->setText("the user's own copy");
  QCoreApplication::processEvents();
  EXPECT_FALSE(controller->offerActive());
  EXPECT_FALSE(fs::exists(placeholder));
  // Ending the offer must not clear a clipboard that by now holds the user's own text.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "the user's own copy");

  offer();
  placeholder = controller->placeholderPath();
  // Here the offer is still on the clipboard, so the destructor has to clear it as well. Otherwise
  // a URL to a deleted file would remain.
  controller.reset();
  EXPECT_FALSE(fs::exists(placeholder));
  EXPECT_TRUE(clipboardEmpty());
}

// The controller takes the announced paths as one text with a path on each line, so "/l/a b\n/l/c"
// becomes two files and the space stays part of the first. Files that are on the clipboard but
// were never announced are not sent.
TEST_F(CopyPasteTest, TheHostsPasteStartsTheHelperThatSendsTheFilesCopiedHere) {
  struct Case {
    const char* name;
    const char* os;
    const char* version;
    std::function<void(CopyPasteTest&)> copy;
    const char* notification;  // nullptr: none
    // Can be empty although a helper is asked for: on a host of one helper this direction has no
    // message.
    Bytes message;
  } cases[] = {
      {"Mac 7.7.0, files told by the clipboard watch", "2", "7.7.0",
       [](CopyPasteTest& t) { t.controller->setFilesToBeTransferred("/l/a b\n/l/c"); },
       "MultpleDragNDropViewerTohost", {'v', 5}},
      {"Mac 7.6.9, files told by the clipboard watch", "2", "7.6.9",
       [](CopyPasteTest& t) { t.controller->setFilesToBeTransferred("/l/a b\n/l/c"); },
       "StartDragAndDropVtoH", {}},
      {"Mac 7.7.0, files on the clipboard the watch never told", "2", "7.7.0",
       [](CopyPasteTest&) {
         auto* data = new QMimeData;
         data->setUrls({QUrl::fromLocalFile("/l/a b"), QUrl::fromLocalFile("/l/c")});
         // setMimeData takes ownership of the object, so it is not deleted here.
         QGuiApplication::clipboard()->setMimeData(data);
       },
       nullptr, {}},
      {"Mac 7.7.0, nothing copied", "2", "7.7.0", [](CopyPasteTest&) {}, nullptr, {}},
      {"a Linux host", "6", "7.7.0",
       [](CopyPasteTest& t) { t.controller->setFilesToBeTransferred("/l/a b\n/l/c"); }, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host(c.os, c.version);
    posted.clear();
    dragCounter = 4;
    reader = std::make_shared<HLVBufferSocketReader>(Bytes{});
    // Clears what an earlier case announced or left on the clipboard, so that "nothing copied"
    // really starts from nothing.
    controller->setFilesToBeTransferred("");
    QGuiApplication::clipboard()->clear();
    c.copy(*this);
    controller->launchFileTransferCopyPaste();
    mainQueue->runPending();
    if (c.notification) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].name, c.notification);
      const PropertyList transfer = posted[0].userInfo.get("TransferFile");
      const auto* files = transfer.asArray();
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(*files, (platform::store::PropertyList::Array{PropertyList("/l/a b"), PropertyList("/l/c")}));
    } else {
      EXPECT_TRUE(posted.empty());
    }
    EXPECT_EQ(sent(), c.message);
    // The announcement is used up even where the paste is refused, as on the Linux host, so a
    // second request cannot send an old list.
    EXPECT_FALSE(controller->filesAnnounced()) << "one paste per announcement";
  }
}

// A list the helper cannot take as its argument starts nothing, and the host is not told of
// a paste that never began; either way across.
TEST_F(CopyPasteTest, AFileListTooLongForTheHelperStartsNothingAndTellsTheHostNothing) {
  // Each path has 206 characters plus one to three digits, so the thousand together come to
  // 208,890 characters before any separators.
  const std::string longPath = "/host/" + std::string(200, 'x');
  std::vector<std::string> many;
  // 1000 paths of some 200 characters: beyond the limit whatever the encoding.
  for (int i = 0; i < 1000; ++i)
    many.push_back(longPath + std::to_string(i));
  // Makes sure that the length is what the refusals below are about: the long list is over the
  // limit and an ordinary one is not.
  ASSERT_FALSE(HLVCopyPasteController::fitsHelperArgument(many));
  ASSERT_TRUE(HLVCopyPasteController::fitsHelperArgument({"/host/a b", "/host/c"}));

  // Host to here.
  offer(many);
  pasteInto(home.path() + "/Desktop/Projects");
  // Reports the paste directly instead of waiting for a probe to find the copy.
  controller->pasteFound(home.path() + "/Desktop/Projects");
  mainQueue->runPending();
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(sent().empty());

  // Here to host.
  std::string list;
  // Joined with a line break between the paths and none at either end, the form that
  // setFilesToBeTransferred takes.
  for (const auto& p : many)
    list += (list.empty() ? "" : "\n") + p;
  controller->setFilesToBeTransferred(list);
  controller->launchFileTransferCopyPaste();
  mainQueue->runPending();
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(sent().empty());
  // The user who pasted learns of it, either way.
  EXPECT_EQ(notices->shown(), (std::vector<std::string>{"Copy Limit Exceeded, Clipboard Transfer Failed",
                                                        "Copy Limit Exceeded, Clipboard Transfer Failed"}));
  EXPECT_TRUE(workspace->launches.empty());
}

// A helper that cannot start (here: one that others may write, which is never started) tells
// the host of no paste; the user sees the failure banner. Either way across, on hosts of one
// helper and of several.
TEST_F(CopyPasteTest, AHelperThatDoesNotStartTellsTheHostNothingAndTheUserOfIt) {
  const std::string failed = "Clipboard Transfer Failed, Please retry.";
  struct Case {
    const char* name;
    const char* version;
    const char* helper;
    bool hostToHere;
  } cases[] = {
      {"host to here, several files", "7.7.0", "Pendraxil", true},
      {"host to here, one helper", "7.6.9", "Morvenal", true},
      {"here to host, several files", "7.7.0", "Pendraxil", false},
      {"here to host, one helper", "7.6.9", "Morvenal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host("2", c.version);
    posted.clear();
    reader = std::make_shared<HLVBufferSocketReader>(Bytes{});
    const std::string helper = home.path() + "/bin/" + c.helper;
    // The recorder keeps the banners of earlier cases, so each case checks for one more than
    // before.
    const auto banners = notices->shown().size();
    fs::permissions(helper, fs::perms::group_write, fs::perm_options::add);
    if (c.hostToHere) {
      offer();
      pasteInto(home.path() + "/Desktop/Projects");
      ASSERT_TRUE(waitForPaste());
    } else {
      controller->setFilesToBeTransferred("/l/a b\n/l/c");
      controller->launchFileTransferCopyPaste();
      mainQueue->runPending();
    }
    // The fixture's own observer records the request, so it counts 1 even though the launcher
    // started nothing.
    EXPECT_EQ(posted.size(), 1u) << "the helper was asked for";
    EXPECT_TRUE(workspace->launches.empty());
    EXPECT_TRUE(sent().empty()) << "the host heard of a paste that never began";
    ASSERT_EQ(notices->shown().size(), banners + 1);
    EXPECT_EQ(notices->shown().back(), failed);

    // Startable again: the same paste starts it and tells the host.
    fs::permissions(helper, fs::perms::group_write, fs::perm_options::remove);
    posted.clear();
    if (c.hostToHere) {
      offer();
      pasteInto(home.path() + "/Desktop/Projects");
      ASSERT_TRUE(waitForPaste());
    } else {
      controller->setFilesToBeTransferred("/l/a b\n/l/c");
      controller->launchFileTransferCopyPaste();
      mainQueue->runPending();
    }
    // The reader is not renewed between the two tries. The failed one wrote nothing, so sent()
    // below holds only the message of this one.
    ASSERT_EQ(workspace->launches.size(), 1u);
    const bool multiple = std::string(c.helper) == "Pendraxil";
    // A paste from the host always tells it; the host's own paste on a host of one helper
    // has no message.
    Bytes expected;
    // The counter is not reset between cases, so the expected byte is taken from its present value
    // and not from a fixed 5.
    if (multiple)
      expected = {'v', static_cast<std::uint8_t>(dragCounter)};
    else if (c.hostToHere)
      expected = {168};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(notices->shown().size(), banners + 1);
    // Cleared so that the next case again starts from no launches.
    workspace->launches.clear();
  }
}

// The session's end withdraws both offers: the placeholder goes, and a later paste request
// finds no files.
TEST_F(CopyPasteTest, TheSessionsEndWithdrawsBothOffers) {
  offer();
  const std::string placeholder = controller->placeholderPath();
  // Gives the session something to withdraw in both directions: host files offered here and a
  // local file announced for the host.
  controller->setFilesToBeTransferred("/l/a");
  controller->sessionWillEnd();
  EXPECT_FALSE(controller->offerActive());
  EXPECT_FALSE(fs::exists(placeholder));
  EXPECT_TRUE(clipboardEmpty());
  // The request comes after the end and must find the announced list gone, so nothing is posted or
  // sent.
  controller->launchFileTransferCopyPaste();
  mainQueue->runPending();
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(sent().empty());
}

TEST(CopyPastePaths, OnlyPlaceholderPathsAreTakenForAnotherToolsOffer) {
  EXPECT_TRUE(HLVCopyPasteController::IsCopiedFileInsertedViaTV("/tmp/.HLV_1"));
  // One matching line is enough, and it need not be the first.
  EXPECT_TRUE(HLVCopyPasteController::IsCopiedFileInsertedViaTV("/home/a\n/tmp/.x"));
  // A single line has to be both under /tmp and hidden by a leading dot. Here the first is only
  // under /tmp and the second only hidden, and the two halves do not add up.
  EXPECT_FALSE(HLVCopyPasteController::IsCopiedFileInsertedViaTV("/tmp/a\n/home/.b"));
  EXPECT_FALSE(HLVCopyPasteController::IsCopiedFileInsertedViaTV(""));
  // 1,048,576 line breaks with no path between them: a very long input of empty lines must still
  // come back as false.
  EXPECT_FALSE(HLVCopyPasteController::IsCopiedFileInsertedViaTV(std::string(1 << 20, '\n')));
}

}  // namespace
}  // namespace session::copypaste
