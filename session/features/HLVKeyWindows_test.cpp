// The key windows as widgets: hidden entries, the 15-character cut, the prompt's title and
// identifier, and what closing the progress window does.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/features/HLVKeyWindows.h"

namespace session::test {
namespace {

class KeyWindowsTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate = std::make_unique<HLVVAppDelegate>(std::nullopt);
    windows = std::make_unique<HLVKeyWindows>(*delegate);
  }
  void TearDown() override {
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

TEST_F(KeyWindowsTest, PastedKeyIsCutToFifteen) {
  windows->showKeyWindow({"Studio", false, "Enter Valid Personal Key", true});
  windows->hostKeyField()->setFocus();
  windows->hostKeyField()->setText("");
  QApplication::clipboard()->setText("abcdefghijklmnopqrst");
  windows->hostKeyField()->paste();
  EXPECT_EQ(windows->keyWindowKey(), "abcdefghijklmno");
  windows->hostKeyField()->setText("0123456789abcdefghij");
  EXPECT_EQ(windows->keyWindowKey(), "0123456789abcde");
}

TEST_F(KeyWindowsTest, ReentryWindowStartsSilentAndAsksWhenShown) {
  EXPECT_FALSE(windows->keyWindowAsking());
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
  const std::string name = "<b>x</b><img src=\"file:///etc/passwd\"> & co";
  windows->showPrompt("MID-1", name);
  EXPECT_EQ(windows->personalKeyWindowTitleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(windows->personalKeyWindowTitleLabel()->text().toStdString(), name);
  windows->showKeyWindow({name, true, "Enter Personal Key", true});
  EXPECT_EQ(windows->hostNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(windows->hostNameLabel()->text().toStdString(), name);
  const QString tip = windows->hostNameLabel()->toolTip();
  ASSERT_TRUE(Qt::mightBeRichText(tip));
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText().toStdString(), name);
  windows->closeKeyWindow();
}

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

TEST(WebLaunchProgressWindow, ClosingByHandQuitsButClosingByProgramDoesNot) {
  int quits = 0;
  HLVWebLaunchProgressWindow progress([&quits] { ++quits; });
  progress.startShowingWindow();
  progress.setContentString("Connecting to Studio.");
  EXPECT_EQ(progress.contentString(), "Connecting to Studio.");
  progress.closeProgressWindow();
  EXPECT_FALSE(progress.isVisible());
  EXPECT_EQ(quits, 0);
  progress.startShowingWindow();
  progress.close();
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace session::test
