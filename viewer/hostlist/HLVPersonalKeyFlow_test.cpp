// The personal-key flow: the row's key button, the window's outcomes, its target and its
// hold on the row.
#include "viewer/hostlist/HostListPaneTestSupport.h"

namespace viewer {
namespace {

// ---------------------------------------------------------------- personal key

class RecordingShell : public test::CountingShell {
 public:
  void showNotification(const std::string& title, const std::string& message,
                        bool shouldOverride) override {
    shown.push_back(title + "|" + message + "|" + (shouldOverride ? "forced" : "if enabled"));
  }
  std::vector<std::string> shown;
};

class PersonalKeyTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    HLVShellServices::setShared(recorder_);
    prefs_.isPersonalKeySet = true;
    prefs_.hostKey = "new-key-1";
    prefs_.ProxyTopicHost = "abcdTOPIC";
    dir_.set({{"1", {host("self", "This one", "1", "1"), host("a", "Alpha", "1", "1")}}});
    directoryUpdate();
    // The key's route and window as the shell gives them.
    auto& hooks = pane_->personalKeyFlow().hooks;
    hooks.sendPersonalKey = [this](const HLVHost& target,
                                   const std::optional<UserPreferences>& record) {
      hostcommands::sendPersonalKey(
          target, record, [this](const std::string& text) { socket_.push_back(text); },
          [this](const std::string& name, PropertyList info) {
            suite_.emplace_back(name, std::move(info));
          });
    };
    hooks.makePersonalKeyWindow = [this](QWidget* parent) -> QWidget* {
      return makeChangePersonalKeyWindow(
          parent, [this] { pane_->broadCastSetPersonalKey(); },
          [this] { pane_->cancelSetPersonalKey(); });
    };
  }
  void TearDown() override {
    PaneTest::TearDown();
  }
  bool busy(const char* id) { return shown(id) && shown(id)->isActionInProgress; }
  // Types a key into the open window and presses its Set (or Change) button, as a user does.
  void pressSet(const std::string& key) {
    auto* window = pane_->personalKeyWindow();
    ASSERT_TRUE(window);
    for (const char* field : {"personalKeyTextField", "confirmPersonalKeyTextField"}) {
      auto* edit = window->findChild<QLineEdit*>(field);
      ASSERT_TRUE(edit) << field;
      edit->setText(QString::fromStdString(key));
    }
    QPushButton* set = nullptr;
    for (const char* name : {"setButton", "changeButton"}) {
      auto* b = window->findChild<QPushButton*>(name);
      if (b && b->isVisibleTo(window))
        set = b;
    }
    ASSERT_TRUE(set);
    set->click();
    EXPECT_FALSE(window->isVisible());
  }
  QPushButton* keyButton() {
    pane_->highlight(rowOf("self"));
    auto* cell = cellWidget("self", 2);
    return cell ? cell->findChild<QPushButton*>("personalKeyButton") : nullptr;
  }
  std::shared_ptr<RecordingShell> recorder_ = std::make_shared<RecordingShell>();
  std::vector<std::string> socket_;
  std::vector<std::pair<std::string, PropertyList>> suite_;
};

TEST_F(PersonalKeyTest, TheRowsKeyButtonOpensTheWindowAndItsCloseEndsTheChange) {
  auto* button = keyButton();
  ASSERT_NE(button, nullptr);
  button->click();
  settle();
  auto* window = pane_->personalKeyWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(busy("self"));
  // Directory updates wait while the key is being changed.
  dir_.set({{"1", {host("self", "This one", "1", "1")}}});
  directoryUpdate();
  EXPECT_GE(rowOf("a"), 0);
  // Closed without a change: nothing goes out, the row is free again.
  window->close();
  settle();
  EXPECT_FALSE(busy("self"));
  EXPECT_TRUE(socket_.empty());
  EXPECT_TRUE(suite_.empty());
  // The same window opens again.
  keyButton()->click();
  settle();
  EXPECT_EQ(pane_->personalKeyWindow(), window);
  EXPECT_TRUE(busy("self"));
  window->close();
  settle();
}

TEST_F(PersonalKeyTest, TheNewKeyGoesByTheRouteOrAsANotice) {
  struct Case {
    const char* name;
    const char* role;
    std::optional<std::string> hostKey;
    bool suite;               // this computer runs the host service
    const char* machineId;    // the computer whose key changed
    const char* socketText;   // nullptr: nothing on the socket
    bool selfKeySet;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"socket", "Super Admin", std::string("new-key-1"), false, "self",
       R"({"message_details":{"hostdesc":"This one","pkeyset":"bmV3LWtleS0x","type":"personalkey"},)"
       R"("message_type":"MESSAGE_TO","to_machine_id":"self"})",
       false, false},
      {"key equal to the topic's tail goes empty", "Super Admin", std::string("TOPIC"), false,
       "self",
       R"({"message_details":{"hostdesc":"This one","pkeyset":"","type":"personalkey"},)"
       R"("message_type":"MESSAGE_TO","to_machine_id":"self"})",
       false, false},
      {"suite, this computer", "Super Admin", std::string("new-key-1"), true, "self", nullptr,
       true, false},
      {"suite, another computer", "Super Admin", std::string("new-key-1"), true, "a", nullptr,
       false, false},
      {"no key stored", "Super Admin", std::nullopt, false, "self", nullptr, false, false},
      {"a User account is told only", "User", std::string("new-key-1"), false, "self",
       nullptr, false, true},
  };
  for (const auto& c : cases) {
    socket_.clear();
    suite_.clear();
    recorder_->shown.clear();
    prefs_.UserType = c.role;
    prefs_.hostKey = c.hostKey;
    prefs_.isServiceEnabled = c.suite;
    pane_->personalKey(rowOf(c.machineId));
    settle();
    ASSERT_TRUE(busy(c.machineId)) << c.name;
    pressSet("new-key-1");
    settle();
    EXPECT_FALSE(busy(c.machineId)) << c.name;
    if (c.socketText) {
      ASSERT_EQ(socket_.size(), 1u) << c.name;
      EXPECT_EQ(nlohmann::json::parse(socket_[0]), nlohmann::json::parse(c.socketText)) << c.name;
    } else {
      EXPECT_TRUE(socket_.empty()) << c.name;
    }
    ASSERT_EQ(suite_.size(), c.selfKeySet ? 1u : 0u) << c.name;
    if (c.selfKeySet) {
      EXPECT_EQ(suite_[0].first, "SELFKEYSET");
      EXPECT_EQ(*suite_[0].second.find("pkeyset")->asString(), "bmV3LWtleS0x");
      EXPECT_EQ(*suite_[0].second.find("type")->asString(), "personalkey");
    }
    EXPECT_EQ(recorder_->shown.size(), c.notice ? 1u : 0u) << c.name;
    if (c.notice)
      EXPECT_EQ(recorder_->shown[0], "HALVANE|PERSONAL_KEY_CHANGED|if enabled");
  }
}

// The window acts on the computer it was opened for: the menu and a rename of another row
// meanwhile change neither where the key goes nor which row is freed.
TEST_F(PersonalKeyTest, TheKeyGoesToTheComputerTheWindowWasOpenedFor) {
  prefs_.UserType = "Super Admin";
  pane_->personalKey(rowOf("self"));
  settle();
  ASSERT_TRUE(busy("self"));
  pane_->moreAction(rowOf("a"));
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  ASSERT_TRUE(pane_->selectedHost());
  EXPECT_EQ(pane_->selectedHost()->machine_id, std::optional<std::string>("a"));
  EXPECT_TRUE(busy("self"));
  pane_->personalKeyWindow()->hide();
  pane_->broadCastSetPersonalKey();
  settle();
  ASSERT_EQ(socket_.size(), 1u);
  const auto sent = nlohmann::json::parse(socket_[0]);
  EXPECT_EQ(sent["to_machine_id"], "self");
  EXPECT_EQ(sent["message_details"]["hostdesc"], "This one");
  EXPECT_FALSE(busy("self"));
  EXPECT_FALSE(pane_->personalKeyTarget());
}

// Escape, the title-bar button and Cancel end the window alike: the row is free again, its
// key button is back and updates flow.
TEST_F(PersonalKeyTest, EscapeFreesTheRowLikeTheCloseBox) {
  prefs_.UserType = "User";
  for (const char* way : {"escape", "close", "cancel"}) {
    SCOPED_TRACE(way);
    auto* button = keyButton();
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
    auto* window = qobject_cast<ChangePersonalKeyViewController*>(pane_->personalKeyWindow());
    ASSERT_TRUE(window && window->isVisible());
    ASSERT_TRUE(busy("self"));
    if (std::string(way) == "escape") {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &escape);
    }
    else if (std::string(way) == "close")
      window->close();
    else
      window->cancelOrRemoveKeyAction();
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(busy("self"));
    EXPECT_NE(keyButton(), nullptr);
  }
  dir_.set({{"1", {host("self", "This one", "1", "1")}}});
  directoryUpdate();
  EXPECT_EQ(rowOf("a"), -1);
  EXPECT_TRUE(socket_.empty());
}

// A log-out ends the key window's flow: the window closes without acting, and the next
// account's list is not held by it.
TEST_F(PersonalKeyTest, AResetClosesTheWindowAndFreesTheList) {
  prefs_.UserType = "Super Admin";
  keyButton()->click();
  settle();
  QPointer<QWidget> window = pane_->personalKeyWindow();
  ASSERT_TRUE(window && window->isVisible());
  pane_->resetViews();
  settle();
  EXPECT_TRUE(!window || !window->isVisible());
  EXPECT_EQ(pane_->personalKeyWindow(), nullptr);
  EXPECT_FALSE(pane_->personalKeyTarget());
  dir_.set({{"2", {host("b", "Beta", "1", "2")}}});
  directoryUpdate();
  expandAll();
  EXPECT_GE(rowOf("b"), 0);
  EXPECT_EQ(rowOf("self"), -1);
  EXPECT_FALSE(pane_->updateWaiting());
  // The closed window's late answer sends nothing by the new account's route.
  pane_->broadCastSetPersonalKey();
  settle();
  EXPECT_TRUE(socket_.empty());
  EXPECT_TRUE(suite_.empty());
}

TEST_F(PersonalKeyTest, AWindowThatCannotOpenLeavesTheRowFree) {
  pane_->personalKeyFlow().hooks.makePersonalKeyWindow =
      [](QWidget*) -> ChangePersonalKeyViewController* { return nullptr; };
  pane_->personalKey(rowOf("self"));
  settle();
  EXPECT_EQ(pane_->personalKeyWindow(), nullptr);
  EXPECT_FALSE(busy("self"));
}

}  // namespace
}  // namespace viewer
