// The key windows as widgets: hidden entries, the 15-character cut, the prompt's title and
// identifier, each question asked from an empty entry, and what closing a window by hand
// does (the key windows cancel, the progress window quits).
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextDocument>

#include <mutex>

#include "platform/store/PlistFile.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/features/HLVKeyWindows.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionButtons.h"

namespace session::test {
namespace {

// Fixture for the windows on their own. The delegate is built without a launch text and these
// tests do not start it, so each test calls the HLVKeyWindows methods directly and reads the
// result back from the widgets.
class KeyWindowsTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate = std::make_unique<HLVVAppDelegate>(std::nullopt);
    windows = std::make_unique<HLVKeyWindows>(*delegate);
  }
  void TearDown() override {
    // The windows hold a plain reference to the delegate, so they go before it.
    windows.reset();
    delegate.reset();
    DelegateTest::TearDown();
  }
  std::unique_ptr<HLVKeyWindows> windows;
};

TEST_F(KeyWindowsTest, KeyEntriesArePasswordFields) {
  EXPECT_EQ(windows->hostKeyField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(windows->personalKeyTextField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(windows->hostKeyField()->accessibleName(), "hostKeyField");
  EXPECT_EQ(windows->personalKeyTextField()->accessibleName(), "personalKeyTextField");
}

// Both key windows move when their background is dragged, their entries are the session's
// secure field, and the information button shows the pointing hand.
TEST_F(KeyWindowsTest, KeyWindowsAreTheSessionsMovableKeyWindows) {
  windows->showKeyWindow({"Studio", false, "Enter Valid Personal Key", true});
  // Only the re-entry window was shown above. The prompt is tested while hidden, which works
  // because the mouse events are sent straight to the widget.
  for (QWidget* w : {windows->window(), windows->enterPersoanlKeyWindow()}) {
    SCOPED_TRACE(w->objectName().toStdString());
    ASSERT_NE(qobject_cast<CustomHostKeyWindow*>(w), nullptr);
    w->move(100, 100);
    // The start is read back rather than taken as (100, 100), since the platform may place the
    // frame elsewhere.
    const QPoint start = w->frameGeometry().topLeft();
    const QPointF local(5, 5);
    // Local and global positions must agree, as a drag may be computed from either. Both move by
    // (30, 20) below, so a window starting at (100, 100) has to end at (130, 120).
    const QPointF global = QPointF(start) + local;
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // Qt reports a drag as a move with no button of its own and the held button in the button set,
    // hence NoButton followed by LeftButton.
    QMouseEvent drag(QEvent::MouseMove, local + QPointF(30, 20), global + QPointF(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drag);
    EXPECT_EQ(w->frameGeometry().topLeft(), start + QPoint(30, 20));
  }
  EXPECT_NE(qobject_cast<HLVCustomTextField*>(windows->hostKeyField()), nullptr);
  EXPECT_NE(qobject_cast<HLVCustomTextField*>(windows->personalKeyTextField()), nullptr);
  ASSERT_NE(qobject_cast<CustomCursorButton*>(windows->textDisplayToolTipBtn()), nullptr);
  EXPECT_EQ(windows->textDisplayToolTipBtn()->cursor().shape(), Qt::PointingHandCursor);
  windows->closeKeyWindow();
}

TEST_F(KeyWindowsTest, PastedKeyIsCutToFifteen) {
  windows->showKeyWindow({"Studio", false, "Enter Valid Personal Key", true});
  windows->hostKeyField()->setFocus();
  // The entry starts empty, so the 20 pasted characters alone meet the limit: "a" to "o" stay and
  // the last five go.
  windows->hostKeyField()->setText("");
  QApplication::clipboard()->setText("abcdefghijklmnopqrst");
  windows->hostKeyField()->paste();
  EXPECT_EQ(windows->keyWindowKey(), "abcdefghijklmno");
  // Text set by the program passes the same cut as pasted text.
  windows->hostKeyField()->setText("0123456789abcdefghij");
  EXPECT_EQ(windows->keyWindowKey(), "0123456789abcde");
  // A character outside the Basic Multilingual Plane across the limit goes whole.
  windows->hostKeyField()->setText(QString::fromUtf8("0123456789abcd\xF0\x9F\x98\x80z"));
  // The emoji takes two UTF-16 units, here the 15th and 16th. A cut at 15 units would leave half
  // of it, so only the 14 characters before it stay.
  EXPECT_EQ(windows->keyWindowKey(), "0123456789abcd");
  windows->hostKeyField()->setText(QString::fromUtf8("0123456789abc\xF0\x9F\x98\x80z"));
  // With 13 characters before it the emoji fills units 14 and 15 exactly, so it stays and only the
  // "z" is cut.
  EXPECT_EQ(windows->keyWindowKey(), "0123456789abc\xF0\x9F\x98\x80");
}

TEST_F(KeyWindowsTest, ReentryWindowStartsSilentAndAsksWhenShown) {
  EXPECT_FALSE(windows->keyWindowAsking());
  // isVisibleTo asks whether the entry would show if its window did. It is false here, so the
  // entry itself is hidden until a question is asked.
  EXPECT_FALSE(windows->hostKeyField()->isVisibleTo(windows->window()));
  windows->showKeyWindow({"guest", true, "Enter valid One-Time Access Key", true});
  EXPECT_TRUE(windows->keyWindowAsking());
  EXPECT_TRUE(windows->window()->isVisible());
  EXPECT_EQ(windows->hostNameLabel()->text(), "guest");
  QTextDocument tip;  // Qt shows a tool tip that looks like markup as rich text
  tip.setHtml(windows->hostNameLabel()->toolTip());
  EXPECT_EQ(tip.toPlainText(), "guest");
  EXPECT_FALSE(windows->textDisplayToolTipBtn()->isVisible());
  EXPECT_EQ(windows->textDisplay()->text(), "Enter valid One-Time Access Key");
  windows->setValidation("Key should be of minimum 4 characters");
  EXPECT_TRUE(windows->validationLabel()->isVisible());
  windows->closeKeyWindow();
  EXPECT_FALSE(windows->window()->isVisible());
}

TEST_F(KeyWindowsTest, AHostNameWithMarkupIsShownAsWritten) {
  // The name holds a tag, an image with a file path and a bare "&", each of which a label left to
  // detect rich text could render or swallow.
  const std::string name = "<b>x</b><img src=\"file:///etc/passwd\"> & co";
  windows->showPrompt("MID-1", name);
  EXPECT_EQ(windows->personalKeyWindowTitleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(windows->personalKeyWindowTitleLabel()->text().toStdString(), name);
  windows->showKeyWindow({name, true, "Enter Personal Key", true});
  EXPECT_EQ(windows->hostNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(windows->hostNameLabel()->text().toStdString(), name);
  const QString tip = windows->hostNameLabel()->toolTip();
  // A tool tip has no plain-text setting like the label's, so the name has to be escaped into
  // markup. This check makes sure that the tip really is read as markup before it is turned back
  // into text.
  ASSERT_TRUE(Qt::mightBeRichText(tip));
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText().toStdString(), name);
  windows->closeKeyWindow();
}

// The prompt answers only to the machine id it was last shown for, and to none before it is shown
// or after it is closed. The title plays no part in the match.
TEST_F(KeyWindowsTest, PromptIsFoundByMachineId) {
  EXPECT_FALSE(windows->raisePromptForMachineId("MID-1"));
  windows->showPrompt("MID-1", "Design Studio");
  EXPECT_EQ(windows->enterPersoanlKeyWindow()->windowTitle(), "Design Studio");
  EXPECT_EQ(windows->personalKeyWindowTitleLabel()->text(), "Design Studio");
  EXPECT_TRUE(windows->raisePromptForMachineId("MID-1"));
  EXPECT_FALSE(windows->raisePromptForMachineId("MID-2"));
  windows->closePrompt();
  EXPECT_FALSE(windows->raisePromptForMachineId("MID-1"));
}

// The windows as the program has them: the delegate's own, started from a launch record.
class DelegateKeyWindowsTest : public DelegateTest {
 protected:
  using Choice = HLVVAppDelegate::ResumeChoice;

  // Builds the delegate from an encoded launch record and starts it. The factory, the lookup, the
  // windows and the hook must be in place before applicationDidFinishLaunching, because a web
  // launch can show its prompt during that call.
  void start(nlohmann::json object) {
    delegate = std::make_unique<HLVVAppDelegate>(LaunchText(encode(object)));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    delegate->setExternalIpLookup([] { return std::string("198.51.100.20"); });
    windows = std::make_shared<HLVKeyWindows>(*delegate);
    delegate->setKeyWindows(windows);
    // The hook records each key the delegate resumes with, in order. The lock allows it to run on
    // another thread than the test that reads the list.
    delegate->setResumeHook([this](Choice, const std::string& key) {
      std::lock_guard lock(resumedMutex);
      resumed.push_back(key);
    });
    delegate->applicationDidFinishLaunching();
  }
  void TearDown() override {
    // The key threads are joined first, since one still running could call the hook and push into
    // members of a test that is ending. A test that never called start has no delegate to join.
    if (delegate)
      delegate->joinKeyThreads();
    DelegateTest::TearDown();
    windows.reset();
  }
  // Types into the re-entry window's entry at its cursor, as a person does, then presses OK.
  void typeAndConfirm(const QString& key) {
    // insert keeps the text already in the entry, unlike setText. A leftover "wrong1" would turn
    // the next answer into something like "wrong1ab" and fail the test.
    windows->hostKeyField()->insert(key);
    windows->okBtn()->click();
    // Waiting here lets the tests read the resumed keys and the state right after the call.
    delegate->joinKeyThreads();
  }
  std::vector<std::string> resumedKeys() {
    std::lock_guard lock(resumedMutex);
    return resumed;
  }
  // Keeps only the two stop reports out of everything posted, so that a test can count them
  // whatever else was sent.
  std::vector<platform::notify::Notification> reports() const {
    std::vector<platform::notify::Notification> out;
    for (const auto& n : center->posted()) {
      if (n.name == "stopProgressViewer" || n.name == "stopProgress")
        out.push_back(n);
    }
    return out;
  }

  std::shared_ptr<HLVKeyWindows> windows;
  std::mutex resumedMutex;
  std::vector<std::string> resumed;
};

TEST_F(DelegateKeyWindowsTest, EachQuestionStartsFromAnEmptyEntry) {
  start(record());
  finishStartThread();
  delegate->renterHostKey("Enter Valid Personal Key");
  typeAndConfirm("wrong1");
  // Refused again: the new key is typed into an empty entry, not after the old one.
  delegate->renterHostKey("Enter Valid Personal Key");
  EXPECT_EQ(windows->keyWindowKey(), "");
  // Two characters are below the minimum of four: OK shows the message and resumes nothing, which
  // is why "ab" is missing from the keys compared at the end.
  typeAndConfirm("ab");
  EXPECT_EQ(windows->validationLabel()->text(),
            "Personal Key should be between 4 to 15 characters");
  delegate->renterHostKey("Enter Valid Personal Key");
  EXPECT_EQ(windows->keyWindowKey(), "");
  // A new question also clears the complaint about the previous answer.
  EXPECT_FALSE(windows->validationLabel()->isVisible());
  typeAndConfirm("right12");
  EXPECT_EQ(resumedKeys(), (std::vector<std::string>{"wrong1", "right12"}));
  EXPECT_EQ(state().v_hostKey(), "right12");
  EXPECT_FALSE(exitStatus.has_value());
}

TEST_F(DelegateKeyWindowsTest, ClosingTheReentryWindowByHandCancels) {
  start(record());
  finishStartThread();
  delegate->renterHostKey("Enter Valid Personal Key");
  ASSERT_TRUE(windows->window()->isVisible());
  windows->window()->close();  // as the title bar's close button asks
  // Part of the cancel may wait on the main queue, so the queue is run before the outcome is
  // checked.
  mainQueue->runPending();
  EXPECT_FALSE(windows->window()->isVisible());
  EXPECT_TRUE(state().isViewerClosed());
  const auto sent = reports();
  // Exactly one report: a cancel that closes the window must not count as a second closing by
  // hand.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].userInfo.get("id").asString(), "5");
  EXPECT_EQ(*sent[0].userInfo.get("hostName").asString(), "Studio");
  EXPECT_EQ(exitStatus, 0);
}

TEST_F(DelegateKeyWindowsTest, ClosingTheReentryWindowAfterOkDoesNotCancel) {
  start(record());
  finishStartThread();
  delegate->renterHostKey("Enter Personal Key");
  typeAndConfirm("typed1");
  EXPECT_FALSE(windows->window()->isVisible());
  // OK hides the window too. Running the queue gives a cancel wrongly queued by that a chance to
  // show up before the checks below.
  mainQueue->runPending();
  EXPECT_EQ(resumedKeys(), std::vector<std::string>{"typed1"});
  EXPECT_TRUE(reports().empty());
  EXPECT_FALSE(state().isViewerClosed());
  EXPECT_FALSE(exitStatus.has_value());
}

TEST_F(DelegateKeyWindowsTest, ClosingThePromptByHandCancelsTheWebLaunch) {
  // These two values make the launch ask for the key in the prompt, which is already up when start
  // returns.
  start(record({{"typeOfLaunch", "Web"}, {"ShowKeyWindow", "1"}}));
  ASSERT_TRUE(windows->enterPersoanlKeyWindow()->isVisible());
  windows->enterPersoanlKeyWindow()->close();
  EXPECT_EQ(exitStatus, 0);
  // The list is read back from its file, so the check covers what was really written.
  const auto list =
      platform::store::PlistFile(HLVVAppDelegate::webLauncherFile("viewrlist.plist"), 0600)
          .read()
          .root;
  ASSERT_NE(list.find("MID-1"), nullptr);
  // The cancelled machine stays in the list with the value "0"; its entry is not removed.
  EXPECT_EQ(*list.get("MID-1").asString(), "0");
  EXPECT_EQ(delegate->connectedMachineIdForWeb(), "");
}

TEST_F(DelegateKeyWindowsTest, PromptClosedByOkConnects) {
  start(record({{"typeOfLaunch", "Web"}, {"ShowKeyWindow", "1"}}));
  windows->personalKeyTextField()->insert("typed1");
  // The prompt's OK button has no accessor, so it is found by its object name.
  auto* ok = windows->enterPersoanlKeyWindow()->findChild<QPushButton*>("okayButton");
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_FALSE(windows->enterPersoanlKeyWindow()->isVisible());
  EXPECT_FALSE(exitStatus.has_value());
  EXPECT_NE(delegate->connectionManager(), nullptr);
  // The machine id stays set after OK, whereas a cancelled prompt leaves it empty.
  EXPECT_EQ(delegate->connectedMachineIdForWeb(), "MID-1");
}

// The progress window needs no delegate: its quit action is handed in, and here it only counts.
// closeProgressWindow must leave the count at 0, while close(), which stands for the title bar,
// must bring it to 1.
TEST(WebLaunchProgressWindow, ClosingByHandQuitsButClosingByProgramDoesNot) {
  int quits = 0;
  HLVWebLaunchProgressWindow progress([&quits] { ++quits; });
  progress.startShowingWindow();
  progress.setContentString("Connecting to Studio.");
  EXPECT_EQ(progress.contentString(), "Connecting to Studio.");
  progress.closeProgressWindow();
  EXPECT_FALSE(progress.isVisible());
  EXPECT_EQ(quits, 0);
  // The window can be shown again after the program closed it, and a later closing by hand still
  // quits.
  progress.startShowingWindow();
  progress.close();
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace session::test
