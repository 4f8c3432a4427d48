/*
 * Drives the personal key window against prepared preferences and checks what it stores, shows and
 * reports. A test writes an account with account(), shows the window with open(), fills in or
 * clicks something, then reads the preferences back through text() and flag(). Results reach it by
 * two ways: posted_ counts the notification at once, while delegate_ records the report only after
 * queue_->runPending().
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;
using Mode = ChangePersonalKeyViewController::Mode;

// Keeps the calls in order, so comparing the whole list checks both which report came and that it
// came once.
class RecordingDelegate : public HLVChangePersonalKeyVCProtocol {
 public:
  void broadCastSetPersonalKey() override { calls.push_back("broadcast"); }
  void cancelSetPersonalKey() override { calls.push_back("cancel"); }
  std::vector<std::string> calls;
};

class PersonalKeyTest : public HostSetupTest {
 protected:
  void SetUp() override {
    HostSetupTest::SetUp();
    // The name is written out here rather than taken from the constant, so a change of the
    // constant's text leaves posted_ at 0 and fails the tests.
    updates_ = platform::notify::LocalCenter::shared().addObserver(
        "HLVPersonalKeyUpdate", [this](const platform::notify::Notification&) { ++posted_; });
  }
  // The observer captures this fixture, so it is removed while the fixture is still whole. The
  // window holds a plain pointer to delegate_ and goes before it; a report still queued then finds
  // a null QPointer and does nothing.
  void TearDown() override {
    platform::notify::LocalCenter::shared().removeObserver(updates_);
    window_.reset();
    HostSetupTest::TearDown();
  }
  // Replaces the whole preference root, so nothing carries over between the cases of a loop. A
  // missing type or topic is left out rather than stored empty, and both key fields start as
  // "old-key", which shows later whether anything was written.
  void account(const std::optional<std::string>& type,
               bool keySet,
               const std::optional<std::string>& topic = std::nullopt) {
    PropertyList root = PropertyList::dict();
    if (type)
      root.set("UserType", *type);
    root.set("isPersonalKeySet", PropertyList(keySet));
    root.set("hostKey", std::string("old-key"));
    root.set("confirmhostKey", std::string("old-key"));
    root.set("HostDescription", std::string("studio mac"));
    if (topic)
      root.set("ProxyTopicHost", *topic);
    writeUserPrefRoot(root);
  }
  // Needs account() first, since the window reads the preferences and picks its mode while show()
  // runs. The window of an earlier case is destroyed here, and any report it still had queued is
  // dropped.
  ChangePersonalKeyViewController& open() {
    window_ = std::make_unique<ChangePersonalKeyViewController>();
    window_->setDelegate(&delegate_);
    window_->show();
    return *window_;
  }
  // Call it after open(), as showing the window empties both fields.
  void type(const std::string& key, const std::string& confirmation) {
    window_->personalKeyTextField()->setText(QString::fromStdString(key));
    window_->confirmPersonalKeyTextField()->setText(QString::fromStdString(confirmation));
  }
  // An absent key, or one that holds no string, reads as "<absent>", which keeps it apart from a
  // stored empty string.
  static std::string text(const char* key) {
    const PropertyList v = userPrefRoot().get(key);
    return v.asString() ? *v.asString() : "<absent>";
  }
  static std::string flag(const char* key) {
    const PropertyList v = userPrefRoot().get(key);
    return v.asBoolean() ? (*v.asBoolean() ? "true" : "false") : "<absent>";
  }

  std::unique_ptr<ChangePersonalKeyViewController> window_;
  RecordingDelegate delegate_;
  platform::notify::ObserverId updates_{};
  int posted_ = 0;
};

TEST_F(PersonalKeyTest, ModeFollowsTheAccountAndTheKeyInForce) {
  struct Case {
    std::optional<std::string> type;
    bool keySet;
    Mode mode;
    std::vector<const char*> shown;
    const char* heading;
  };
  // The two "User" rows differ only in the flag and expect the same mode, which shows that the
  // type wins over it. The last row has no type at all and is treated like any account without a
  // key.
  const Case cases[] = {
      {"User", true, Mode::A, {"changeButton", "cancelButton"}, "Change Personal Key"},
      {"User", false, Mode::A, {"changeButton", "cancelButton"}, "Change Personal Key"},
      {"Super Admin", true, Mode::B, {"changeButton", "removeKeyButton"}, "Change Personal Key"},
      {"Sub User", false, Mode::C, {"setButton"}, "Set Personal Key"},
      {std::nullopt, false, Mode::C, {"setButton"}, "Set Personal Key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("none"));
    account(c.type, c.keySet);
    auto& w = open();
    EXPECT_EQ(w.mode(), c.mode);
    EXPECT_EQ(w.headingLabel()->text().toStdString(), c.heading);
    EXPECT_EQ(w.windowTitleLabel()->text().toStdString(), "studio mac");
    for (const char* b : {"changeButton", "cancelButton", "removeKeyButton", "setButton"}) {
      const bool shown = std::find_if(c.shown.begin(), c.shown.end(), [b](const char* s) {
                           return std::string(s) == b;
                         }) != c.shown.end();
      EXPECT_EQ(!w.button(b)->isHidden(), shown) << b;
    }
  }
}

TEST_F(PersonalKeyTest, KeysAreCheckedInOrder) {
  struct Case {
    std::string key;
    std::string confirmation;
    const char* error;  // nullptr: stored
    const char* focus;
  };
  // The rows follow the order of the checks. Lengths 3 and 16 fail while 4 and 15 pass; " abcd"
  // has 5 characters, so it gets past the length check and fails on its space. The tab row shows
  // that other white space is accepted.
  const Case cases[] = {
      {"", "", "Please enter a valid personal key.", "personalKeyTextField"},
      {"abc", "abc", "The personal key must be 4 to 15 characters long.", nullptr},
      {std::string(16, 'k'), std::string(16, 'k'),
       "The personal key must be 4 to 15 characters long.", nullptr},
      {" abcd", " abcd", "The personal key cannot start or end with a space.", nullptr},
      {"abcd ", "abcd ", "The personal key cannot start or end with a space.", nullptr},
      {"abcd", "", "The personal keys do not match.", "confirmPersonalKeyTextField"},
      {"abcd", "abce", "The personal keys do not match.", "confirmPersonalKeyTextField"},
      {"abcd", "abcd", nullptr, nullptr},
      {std::string(15, 'k'), std::string(15, 'k'), nullptr, nullptr},
      {"ab cd", "ab cd", nullptr, nullptr},
      {"\tabcd", "\tabcd", nullptr, nullptr},
      // Canonically equivalent confirmations match; an accented letter is one character.
      {"caf\xc3\xa9", "cafe\xcc\x81", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    account("Sub User", false);
    auto& w = open();
    w.activateWindow();
    type(c.key, c.confirmation);
    w.setPersonalKeyButtonAction();
    if (c.error) {
      EXPECT_EQ(w.errorLabel()->text().toStdString(), c.error);
      EXPECT_EQ(text("hostKey"), "old-key");
      EXPECT_TRUE(w.isVisible());
      if (c.focus)
        EXPECT_EQ(w.focusWidget(), w.findChild<QWidget*>(c.focus));
    } else {
      // Both fields hold the first entry exactly as typed: in the accented row confirmhostKey gets
      // the composed form, not the decomposed one typed as confirmation.
      EXPECT_EQ(text("hostKey"), c.key);
      EXPECT_EQ(text("confirmhostKey"), c.key);
      EXPECT_FALSE(w.isVisible());
    }
  }
}

TEST_F(PersonalKeyTest, SettingAKeyMarksItInForceExceptForAUser) {
  struct Case {
    std::optional<std::string> type;
    const char* keySet;
  };
  for (const Case& c : {Case{"User", "false"}, Case{"Sub User", "true"},
                        Case{"Super Admin", "true"}, Case{std::nullopt, "true"}}) {
    SCOPED_TRACE(c.type.value_or("none"));
    // The flag starts as false for each type, so a "true" read afterwards was written by the
    // change itself.
    account(c.type, false);
    // The delegate and the counter belong to the fixture and outlive one pass of the loop, so each
    // case starts them afresh.
    delegate_.calls.clear();
    posted_ = 0;
    auto& w = open();
    type("new-key", "new-key");
    w.changeKeyAction();
    EXPECT_EQ(text("hostKey"), "new-key");
    EXPECT_EQ(flag("isPersonalKeySet"), c.keySet);
    EXPECT_EQ(posted_, 1);
    EXPECT_TRUE(delegate_.calls.empty());  // only once the window has closed
    queue_->runPending();
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"broadcast"});
  }
}

TEST_F(PersonalKeyTest, RemovingTheKeyOfAnAdministratorGivesTheDerivedKey) {
  struct Case {
    const char* topic;
    const char* key;
  };
  // The first topic is cut to 4 characters; the second has only 3 and becomes the key as a whole.
  for (const Case& c : {Case{"abcdefgh", "abcd"}, Case{"xyz", "xyz"}}) {
    SCOPED_TRACE(c.topic);
    account("Super Admin", true, std::string(c.topic));
    delegate_.calls.clear();
    posted_ = 0;
    auto& w = open();
    // The answer must be queued before removeKey(), which asks its question and acts on the reply
    // within the one call.
    alerts_->queueResponse(platform::ui::Alerts::kFirstButton);
    w.removeKey();
    EXPECT_EQ(text("hostKey"), c.key);
    EXPECT_EQ(text("confirmhostKey"), c.key);
    EXPECT_EQ(flag("isPersonalKeySet"), "false");
    EXPECT_EQ(posted_, 1);
    EXPECT_FALSE(w.isVisible());
    queue_->runPending();
    EXPECT_EQ(delegate_.calls, std::vector<std::string>{"broadcast"});
  }
}

// An administrator's computer without a topic has no key to fall back on: nothing is
// written, the window stays open and says why, and closing it reports no change, so the
// old key is never broadcast as a new one.
TEST_F(PersonalKeyTest, RemovingTheKeyOfAnAdministratorWithoutATopicChangesNothing) {
  account("Super Admin", true);
  auto& w = open();
  ASSERT_EQ(w.mode(), Mode::B);
  alerts_->queueResponse(platform::ui::Alerts::kFirstButton);
  auto* remove = w.findChild<QPushButton*>("removeKeyButton");
  ASSERT_TRUE(remove);
  // Clicks the real button instead of calling removeKey(), so the signal connection is covered as
  // well.
  remove->click();
  ASSERT_EQ(alerts_->count(), 1u);
  EXPECT_EQ(w.errorLabel()->text().toStdString(), localizedString("PK_REMOVE_NEEDS_HOST_SETUP"));
  // If the lookup gave back the key for want of a text, the check above would still pass; this one
  // demands real wording.
  EXPECT_NE(w.errorLabel()->text().toStdString(), "PK_REMOVE_NEEDS_HOST_SETUP");
  EXPECT_EQ(text("hostKey"), "old-key");
  EXPECT_EQ(text("confirmhostKey"), "old-key");
  EXPECT_EQ(flag("isPersonalKeySet"), "true");
  EXPECT_EQ(posted_, 0);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.didChangeKey());
  w.close();
  queue_->runPending();
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"cancel"});
}

// Escape takes the window's close path: the opener hears of it once.
TEST_F(PersonalKeyTest, EscapeReportsTheCloseOnce) {
  account("User", false);
  auto& w = open();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent() delivers the key at once, and QDialog answers Escape with reject(), so the window
  // is already hidden on the next line.
  QCoreApplication::sendEvent(&w, &escape);
  EXPECT_FALSE(w.isVisible());
  queue_->runPending();
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"cancel"});
}

// A key removed by another account type was left in force while the change was reported;
// it goes, and the window finishes as for a new key.
TEST_F(PersonalKeyTest, RemovingTheKeyOfAnotherAccountEmptiesIt) {
  // This type is neither "User" nor "Super Admin": the flag alone puts the window in mode B, and
  // the removal empties both fields instead of deriving a key. The fields remain present with an
  // empty value, so text() gives "" and not "<absent>".
  account("Admin Sub User", true);
  auto& w = open();
  ASSERT_EQ(w.mode(), Mode::B);
  alerts_->queueResponse(platform::ui::Alerts::kFirstButton);
  w.removeKey();
  EXPECT_EQ(text("hostKey"), "");
  EXPECT_EQ(text("confirmhostKey"), "");
  EXPECT_EQ(flag("isPersonalKeySet"), "false");
  EXPECT_EQ(posted_, 1);
  EXPECT_FALSE(w.isVisible());
  queue_->runPending();
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"broadcast"});
}

TEST_F(PersonalKeyTest, CancelledRemovalAndTheCloseBoxChangeNothing) {
  // The topic is present, so a removal that ignored the answer would store "abcd"; finding
  // "old-key" proves that Cancel was respected.
  account("Super Admin", true, std::string("abcdefgh"));
  auto& w = open();
  // The alert lists OK and then Cancel, so one past the first button stands for Cancel.
  alerts_->queueResponse(platform::ui::Alerts::kFirstButton + 1);
  w.removeKey();
  EXPECT_FALSE(w.didChangeKey());
  EXPECT_EQ(text("hostKey"), "old-key");
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(alerts_->count(), 1u);
  EXPECT_EQ(alerts_->records()[0].alert.messageText, "Halvane Confirmation");
  w.close();
  queue_->runPending();
  EXPECT_EQ(delegate_.calls, std::vector<std::string>{"cancel"});
  EXPECT_EQ(posted_, 0);
}

// Needs no fixture, as the function works on its arguments alone. The cases cover a topic longer
// than the count, one shorter than it and an empty one.
TEST(DerivedPersonalKeyTest, FirstCharactersOfTheTopicOrAllOfIt) {
  EXPECT_EQ(derivedPersonalKey("abcdefgh", 5), "abcde");
  EXPECT_EQ(derivedPersonalKey("abcdefgh", 4), "abcd");
  EXPECT_EQ(derivedPersonalKey("abc", 4), "abc");
  EXPECT_EQ(derivedPersonalKey("", 4), "");
}

}  // namespace
}  // namespace viewer::test
