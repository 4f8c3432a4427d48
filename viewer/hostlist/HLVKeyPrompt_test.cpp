/*
 * Checks the prompt in two layers. Table tests run the plain functions for mode, field checks and
 * captions without a dialog. The PromptTest cases build real dialogs, press their buttons and read
 * what the completion pushed into answers, which shows both what an answer holds and how many
 * came. The last test goes through run() and also checks that the closed dialog is deleted.
 */
#include "viewer/hostlist/HLVKeyPrompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

#include "viewer/hostlist/HLVHostConnector.h"
#include "viewer/hostlist/LaunchTestSupport.h"

namespace viewer {
namespace {

const std::optional<std::string> none;

// The table covers missing and empty flags, which count as "0", the exact spelling of the plan,
// and a flag value of "2", which falls through to both.
TEST(PromptMode, FlagPairsAndEdition) {
  struct Case {
    std::optional<std::string> k, a, plan;
    HLVPromptMode mode;
  } cases[] = {
      {"0", "0", none, HLVPromptMode::personalKeyOnly},
      {none, std::string(""), std::string("Basic"), HLVPromptMode::personalKeyOnly},
      {"0", "0", std::string("Ordane"), HLVPromptMode::unchanged},
      {"1", "0", std::string("Ordane"), HLVPromptMode::personalKeyOnly},
      {"0", "1", std::string("Ordane"), HLVPromptMode::loginOnly},
      {"0", "1", std::string("ordane"), HLVPromptMode::both},
      {"0", "1", none, HLVPromptMode::both},
      {"1", "1", std::string("Ordane"), HLVPromptMode::both},
      {"2", "0", none, HLVPromptMode::both},
  };
  for (const auto& c : cases)
    EXPECT_EQ(promptMode(c.k, c.a, c.plan), c.mode)
        << c.k.value_or("-") << c.a.value_or("-") << c.plan.value_or("-");
}

// Rows give advancedButtonHidden, advancedViewHidden and isOnlyAuthModule, then key, user name and
// password. Key lengths 3, 4, 15 and 16 sit on both sides of the limits, and the rows of three and
// four flags show that graphemes are counted, not bytes or code points.
TEST(ValidatePromptFields, KeyLengthsInGraphemesAndLoginOrder) {
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one flag, two code points
  struct Case {
    HLVPromptFields f;
    HLVPromptCheck result;
  } cases[] = {
      {{true, true, false, "", "", ""}, HLVPromptCheck::enterValidKey},
      {{true, true, false, "abc", "", ""}, HLVPromptCheck::keyLength},
      {{true, true, false, "abcd", "", ""}, HLVPromptCheck::accepted},
      {{true, true, false, "abcdefghijklmno", "", ""}, HLVPromptCheck::accepted},
      {{true, true, false, "abcdefghijklmnop", "", ""}, HLVPromptCheck::keyLength},
      {{true, true, false, flag + flag + flag, "", ""}, HLVPromptCheck::keyLength},
      {{true, true, false, flag + flag + flag + flag, "", ""}, HLVPromptCheck::accepted},
      // open advanced section, empty key: the login is checked
      {{false, false, false, "", "", "pw"}, HLVPromptCheck::username},
      {{false, false, false, "", "u", ""}, HLVPromptCheck::password},
      {{false, false, false, "", "u", "pw"}, HLVPromptCheck::accepted},
      // a typed key is checked even with the section open
      {{false, false, false, "ab", "u", "pw"}, HLVPromptCheck::keyLength},
      // login only
      {{true, false, true, "", "", ""}, HLVPromptCheck::username},
      {{true, false, true, "", "u", ""}, HLVPromptCheck::password},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validatePromptFields(c.f), c.result) << c.f.personalKey << "/" << c.f.username;
}

// A system without its own caption, "6" here, and a missing one share the default.
TEST(AdvancedCaption, BySystem) {
  EXPECT_STREQ(advancedCaptionKey(std::string("1")), "WINDOWS_AUTH_CREDS");
  EXPECT_STREQ(advancedCaptionKey(std::string("2")), "MAC_AUTH_CREDS");
  EXPECT_STREQ(advancedCaptionKey(std::string("6")), "DEFAULT_AUTH_CREDS");
  EXPECT_STREQ(advancedCaptionKey(none), "DEFAULT_AUTH_CREDS");
}

// Prompts made here have no parent and free themselves on close. Their completion captures the
// fixture and only appends to answers, so an empty list means that no answer has come yet.
class PromptTest : public ::testing::Test {
 protected:
  // The two flags steer the prompt's mode. No username is set, so the automatic key is empty
  // unless a test adds one.
  HLVHost host(const char* f1, const char* f3) {
    HLVHost h;
    h.machine_id = "M1";
    h.host_name = "Lab PC";
    h.flag1 = f1;
    h.flag3 = f3;
    h.host_os = "1";
    h.connectionInProgressType = HLVHostConnectionType::remoteAccess;
    return h;
  }
  HLVHostKeyViewContoller* make(const HLVHost& h, HLVHostKeyViewContoller::Known known = {}) {
    return new HLVHostKeyViewContoller(h, std::move(known), nullptr,
                                       [this](std::optional<HLVHostKeyViewContoller::Answer> a) {
                                         answers.push_back(std::move(a));
                                       });
  }
  test::LaunchFixture fx;
  std::vector<std::optional<HLVHostKeyViewContoller::Answer>> answers;
};

// Flags "1" and "0" hide the login section and its button, so OK checks the key. Three characters
// are refused and leave the prompt open for a second try; four are accepted.
TEST_F(PromptTest, PersonalKeyOnlyRefusesShortKeysAndHandsOnTheKey) {
  auto* p = make(host("1", "0"));
  p->show();
  EXPECT_EQ(p->windowTitle(), "Viewer");
  EXPECT_EQ(p->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(p->advancedView->isHidden());
  EXPECT_TRUE(p->advancedButton->isHidden());
  p->personalKeyTextField->setText("abc");
  p->okButton->click();
  EXPECT_EQ(p->multilineerroLabel->text().toStdString(), localizedString("PK_LENGTH_ERROR"));
  EXPECT_TRUE(answers.empty());
  p->personalKeyTextField->setText("abcd");
  p->okButton->click();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->personalKey, "abcd");
  EXPECT_FALSE(answers[0]->osUsername);
  EXPECT_EQ(answers[0]->loginMemory, HLVHostKeyViewContoller::LoginMemory::leave);
}

// Flags "0" and "1" with the plan "Ordane" give loginOnly, which fills in the remembered login at
// once and ticks the box.
TEST_F(PromptTest, LoginOnlyPrefillsTheRememberedLoginAndPassesItWithoutOwnerTopic) {
  auto* p = make(host("0", "1"),
                 {std::string("Ordane"), std::pair<std::string, std::string>("admin", "s3cret")});
  p->show();
  EXPECT_TRUE(p->isOnlyAuthModule);
  EXPECT_TRUE(p->personalKeyView->isHidden());
  EXPECT_EQ(p->usernameTextField->text(), "admin");
  EXPECT_EQ(p->passwordTextField->text(), "s3cret");
  EXPECT_TRUE(p->saveCreds());
  p->passwordTextField->clear();
  p->okButton->click();
  EXPECT_EQ(p->multilineerroLabel->text().toStdString(), localizedString("VALID_PASSWORD_ERROR"));
  // Focus needs an active window, which a run without a real display may not give, so having no
  // focus widget at all also passes.
  EXPECT_TRUE(p->passwordTextField->hasFocus() || QApplication::focusWidget() == nullptr);
  p->passwordTextField->setText("n3w");
  p->setSaveCreds(false);
  p->okButton->click();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->personalKey, "");  // the host has no owner topic
  EXPECT_EQ(answers[0]->osUsername, "admin");
  EXPECT_EQ(answers[0]->osPassword, "n3w");
  // Remembering off: the connector forgets the login.
  EXPECT_EQ(answers[0]->loginMemory, HLVHostKeyViewContoller::LoginMemory::forget);
}

// With both flags "1" the login section starts closed. Opening it clears and disables the key,
// closing it clears the login and enables the key again, and OK with the section open sends the
// login.
TEST_F(PromptTest, CombinedModeSwitchesBetweenKeyAndLogin) {
  HLVHost h = host("1", "1");
  h.username = "ownertopic";
  auto* p = make(h);
  p->show();
  EXPECT_EQ(p->mode(), HLVPromptMode::both);
  EXPECT_FALSE(p->advancedButton->isHidden());
  EXPECT_TRUE(p->advancedView->isHidden());
  p->personalKeyTextField->setText("typed");
  // Measured while closed, to compare with the height after opening; layout spacing may add to the
  // 162, hence the lower bound there.
  const int closedHeight = p->sizeHint().height();
  p->advancedAction();  // open
  EXPECT_FALSE(p->advancedView->isHidden());
  // The login section adds its height to the prompt and keeps the key section's.
  EXPECT_EQ(p->advancedView->height(), 162);
  EXPECT_EQ(p->personalKeyView->height(), 56);
  EXPECT_GE(p->sizeHint().height(), closedHeight + 162);
  EXPECT_TRUE(p->personalKeyTextField->text().isEmpty());
  EXPECT_FALSE(p->personalKeyTextField->isEnabled());
  p->usernameTextField->setText("u");
  p->setSaveCreds(true);
  p->advancedAction();  // close: the login goes, remembering off
  EXPECT_TRUE(p->usernameTextField->text().isEmpty());
  EXPECT_FALSE(p->saveCreds());
  EXPECT_TRUE(p->personalKeyTextField->isEnabled());
  // This prompt was given no remembered login, so the reopened section is empty and its box
  // unticked.
  p->advancedAction();
  p->usernameTextField->setText("u");
  p->passwordTextField->setText("pw");
  p->setSaveCreds(true);
  p->okButton->click();
  ASSERT_EQ(answers.size(), 1u);
  // The key typed at first is gone; this is the automatic one, taken from "ownertopic".
  EXPECT_EQ(answers[0]->personalKey, "owne");
  EXPECT_EQ(answers[0]->osUsername, "u");
  EXPECT_EQ(answers[0]->osPassword, "pw");
  EXPECT_EQ(answers[0]->loginMemory, HLVHostKeyViewContoller::LoginMemory::remember);
  // Nothing was remembered in the prompt itself: the Secret Service is the connector's.
  EXPECT_FALSE(fx.secrets->peek(HLVRememberedLogins::secretItem("M1")));
}

TEST_F(PromptTest, TheComputersNameIsShownAsWrittenInTheLabelAndItsToolTip) {
  HLVHost h = host("1", "0");
  const QString name = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\"> & co");
  h.host_name = name.toStdString();
  auto* p = make(h);
  p->show();
  EXPECT_EQ(p->hostNameLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(p->hostNameLabel->text(), name);
  // Qt shows a tool tip that looks like markup as rich text.
  const QString tip = p->hostNameLabel->toolTip();
  // Gives the next check its meaning: Qt would treat this tip as rich text, so it is parsed as
  // HTML and must yield the name again.
  ASSERT_TRUE(Qt::mightBeRichText(tip));
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText(), name);
  p->cancelButton->click();
}

// q is rejected twice, yet two prompts give two answers, since the second call finds the
// completion already gone. q still exists at that point because its deletion waits for the event
// loop.
TEST_F(PromptTest, CancelAndCloseAnswerNothingOnce) {
  auto* p = make(host("1", "0"));
  p->show();
  p->cancelButton->click();
  auto* q = make(host("1", "0"));
  q->show();
  q->reject();
  q->reject();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0]);
  EXPECT_FALSE(answers[1]);
}

}  // namespace
}  // namespace viewer

namespace viewer {
namespace {

TEST(PromptRun, ShowsApplicationModalAndAnswersOnce) {
  test::LaunchFixture fx;
  HLVHost h;
  // flag3 is missing and counts as "0", so the prompt asks for a key only.
  h.flag1 = "1";
  h.connectionInProgressType = HLVHostConnectionType::fileTransfer;
  QWidget pane;
  std::vector<std::optional<HLVHostKeyViewContoller::Answer>> answers;
  // The QPointer turns null when the dialog is deleted, which the last check relies on.
  QPointer<HLVHostKeyViewContoller> prompt =
      HLVHostKeyViewContoller::run(h, {}, &pane, [&](auto a) { answers.push_back(std::move(a)); });
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_EQ(prompt->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(prompt->windowTitle(), "Morvenal");
  prompt->personalKeyTextField->setText("abcdefghijklmno");
  prompt->okButton->click();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->personalKey, "abcdefghijklmno");
  // No event loop runs here, so the deferred deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(prompt);  // gone once closed
}

}  // namespace
}  // namespace viewer
