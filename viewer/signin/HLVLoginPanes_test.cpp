// The sign-in panes on the offscreen platform: set-up from the stored values, the e-mail
// suggestions, validation, the busy state, outcomes arriving on another thread, and the
// keys a sign-in forgets. The main queue is run by hand.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/controls/ContrastTestSupport.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/signin/HLVLoginViewController.h"
#include "viewer/signin/HLVNonSSOLoginViewController.h"
#include "viewer/signin/SignInTestSupport.h"

namespace viewer::test {
namespace {

using Child = HLVLoginViewController::childController;

// Every request fails at once, on the caller's thread, and is counted.
class RefusingHttp : public platform::http::Client {
 public:
  platform::http::Response perform(const platform::http::Request& request) override {
    urls.push_back(request.url);
    platform::http::Response r;
    r.error = "refused by the test";
    return r;
  }
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    done(perform(request));
  }
  std::vector<std::string> urls;
};

class LoginPaneTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    platform::dispatch::MainQueue::setShared(queue_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::http::Client::setShared(http_);
    platform::store::UserDefaults::resetStandard();
    HLVModuleLoader::resetSharedForTests();
    HLVLoginViewController::registerScenes();
  }
  void TearDown() override {
    container_.reset();
    queue_->runPending();
    // A signed-in pane has the directory fetch the groups on its own queue: stop it before
    // the preferences it reads go.
    HLVHostListManager::resetSharedForTests();
    HLVModuleLoader::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
    platform::http::Client::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    platform::system::Reachability::setFactory(nullptr);
    HLVNetworkManager::resetForTests();
    SignInTest::TearDown();
  }

  // The container as the pane switcher makes it, shown, with its child in place.
  HLVNonSSOLoginViewController* showContainer() {
    auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
    container_.reset(dynamic_cast<HLVLoginViewController*>(widget.release()));
    EXPECT_TRUE(container_);
    container_->resize(400, 400);
    container_->show();
    queue_->runPending();
    return dynamic_cast<HLVNonSSOLoginViewController*>(container_->currentChildPane());
  }

  static void typeEmail(HLVLoginViewController* pane, const QString& text) {
    pane->emailComboBox->lineEdit()->setText(text);
    emit pane->emailComboBox->lineEdit()->textEdited(text);
  }

  static std::string label(HLVLoginViewController* pane) {
    return pane->errorLabel->text().toStdString();
  }

  void setNetwork(bool reachable) {
    platform::system::Reachability::setFactory([reachable](const std::string& address) {
      return std::make_shared<platform::system::ScriptedReachability>(
          address, reachable ? platform::system::Reachability::kReachable
                             : platform::system::Reachability::Flags{});
    });
    HLVNetworkManager::resetForTests();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_ =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<RefusingHttp> http_ = std::make_shared<RefusingHttp>();
  std::unique_ptr<HLVLoginViewController> container_;
};

TEST_F(LoginPaneTest, TheContainerShowsTheEmailPaneAndKeepsItWhenAskedAgain) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(container_->currentChild(), Child::nonSSO);
  EXPECT_EQ(pane->currentChild(), Child::nonSSO);
  EXPECT_EQ(pane->parentWidget(), container_->contentView);
  container_->showNonSSOLoginView();
  queue_->runPending();
  EXPECT_EQ(container_->currentChildPane(), pane);
  // No single sign-on pane exists here: asking for it leaves the e-mail pane in place.
  container_->showSSOLoginView();
  queue_->runPending();
  EXPECT_EQ(container_->currentChildPane(), pane);
  EXPECT_EQ(container_->currentChild(), Child::nonSSO);
  EXPECT_FALSE(container_->isSSOChildLoading());
}

TEST_F(LoginPaneTest, SignInIsTheDefaultPushButtonDrawnAsAButton) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  HLVButton* button = pane->loginButton;
  EXPECT_TRUE(button->isDefault());
  // The style draws a frame around the title: the top edge above the title is not the
  // pane's background, as it is for the flat link buttons.
  const QImage drawn = button->grab().toImage();
  const QColor background = pane->palette().color(QPalette::Window);
  bool framed = false;
  for (int y = 0; y < 3 && !framed; ++y)
    framed = contrastRatio(drawn.pixelColor(drawn.width() / 2, y), background) > 1.2;
  EXPECT_TRUE(framed);
  const QImage link = pane->forgotPasswordButton->grab().toImage();
  EXPECT_EQ(link.pixelColor(link.width() / 2, 0), background);
  // Its title in the style's own pair of colours, which reads.
  const QPalette p = button->palette();
  EXPECT_GE(contrastRatio(p.color(QPalette::ButtonText), p.color(QPalette::Button)),
            kBodyTextContrast);
  EXPECT_GE(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()));
}

TEST_F(LoginPaneTest, ALastSingleSignOnStillGetsTheEmailPane) {
  HLVUserPrefManager::shared().setLoginType(std::string("SSO"));
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(container_->currentChild(), Child::nonSSO);
}

TEST_F(LoginPaneTest, SetUpFollowsRememberMeAndTheLastUser) {
  struct Case {
    std::optional<std::int64_t> rememberMe;
    std::optional<std::string> last;
    bool checked;
    std::string email;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true, ""},
      {std::nullopt, "last@example.com", true, "last@example.com"},
      {1, "last@example.com", true, "last@example.com"},
      {0, "last@example.com", false, ""},
  };
  for (const auto& c : cases) {
    auto& prefs = HLVUserPrefManager::shared();
    prefs.setLastLoggedInUserName(c.last);
    auto record = prefs.getPreferences();
    record->RememberMe = c.rememberMe;
    prefs.writeUserPreference(record);
    auto* pane = showContainer();
    ASSERT_NE(pane, nullptr);
    pane->passwordTextField->setText("left over");
    pane->viewWillAppear();
    EXPECT_EQ(pane->rememberMeButton->isChecked(), c.checked);
    EXPECT_EQ(pane->emailComboBox->currentText().toStdString(), c.email);
    EXPECT_TRUE(pane->passwordTextField->text().isEmpty());
    EXPECT_TRUE(pane->loadingIndicator->isHidden());
  }
}

TEST_F(LoginPaneTest, RememberMeIsStored) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  pane->rememberMeButton->click();  // on → off
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 0);
  pane->rememberMeButton->click();
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 1);
  EXPECT_NE(logText().find("Remember Me : 1"), std::string::npos);
}

TEST_F(LoginPaneTest, TheCancelledAccountMessageShowsOnce) {
  const std::string key = HLVConstants::Login::accountCancelledMsg.text();
  platform::store::UserDefaults::standard().setObject(key, platform::store::PropertyList(true));
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(label(pane), key);
  EXPECT_EQ(platform::store::UserDefaults::standard().objectForKey(key).asBoolean(), false);
  pane->viewWillAppear();
  queue_->runPending();
  EXPECT_EQ(label(pane), "");
}

TEST_F(LoginPaneTest, AMessageHandedInShowsOnceAsPlainText) {
  auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
  container_.reset(dynamic_cast<HLVLoginViewController*>(widget.release()));
  container_->setErrorToDisplay("<b>Signed out</b>");
  container_->show();
  queue_->runPending();
  auto* pane = dynamic_cast<HLVNonSSOLoginViewController*>(container_->currentChildPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(label(pane), "<b>Signed out</b>");
  EXPECT_EQ(pane->errorLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(container_->errorToDisplay(), std::string());
  pane->viewWillAppear();
  EXPECT_EQ(label(pane), "");
}

TEST_F(LoginPaneTest, TypingOffersSavedNamesAndDeletingCollapsesTheList) {
  HLVUserPrefManager::shared().setLoggedInUsers(std::vector<std::string>{"abc", "Abd", "abc"});
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  typeEmail(pane, "AB");
  EXPECT_EQ(pane->userArray(), (std::vector<std::string>{"AB", "abc", "Abd"}));
  ASSERT_EQ(pane->emailComboBox->count(), 3);
  EXPECT_EQ(pane->emailComboBox->currentIndex(), 0);
  EXPECT_EQ(pane->emailComboBox->currentText(), "AB");
  EXPECT_TRUE(pane->isListExpanded());
  typeEmail(pane, "");
  EXPECT_EQ(pane->emailComboBox->count(), 1);
  EXPECT_EQ(pane->emailComboBox->itemText(0), "");
  EXPECT_FALSE(pane->isListExpanded());
}

TEST_F(LoginPaneTest, OpeningTheListKeepsFilteredItemsOnlyForOneCharacter) {
  HLVUserPrefManager::shared().setLoggedInUsers(std::vector<std::string>{"abc", "xyz"});
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  typeEmail(pane, "a");
  pane->comboBoxWillPopUp();
  EXPECT_EQ(pane->emailComboBox->count(), 2);  // "a", "abc"
  typeEmail(pane, "ab");
  pane->comboBoxWillPopUp();
  ASSERT_EQ(pane->emailComboBox->count(), 2);
  EXPECT_EQ(pane->emailComboBox->itemText(0), "abc");
  EXPECT_EQ(pane->emailComboBox->itemText(1), "xyz");
  EXPECT_EQ(pane->emailComboBox->currentText(), "ab");
}

TEST_F(LoginPaneTest, ValidationShowsTheFirstProblem) {
  struct Case {
    QString email;
    QString password;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"", "pw", HLVConstants::Login::enterEmail.text()},
      {"   ", "pw", HLVConstants::Login::enterValidEmail.text()},
      {"not-an-address", "pw", HLVConstants::Login::enterValidEmail.text()},
      {" a@example.com ", "", HLVConstants::Login::enterPassword.text()},
      {" a@example.com ", "pw", ""},
  };
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  for (const auto& c : cases) {
    pane->errorLabel->clear();
    pane->emailComboBox->setEditText(c.email);
    pane->passwordTextField->setText(c.password);
    EXPECT_EQ(pane->validateFields(), c.message.empty()) << c.email.toStdString();
    queue_->runPending();
    EXPECT_EQ(label(pane), c.message);
  }
}

TEST_F(LoginPaneTest, SignInWhileOfflineChangesNothing) {
  setNetwork(false);
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  pane->emailComboBox->setEditText("a@example.com");
  pane->passwordTextField->setText("pw");
  pane->errorLabel->setText("before");
  pane->loginButtonAction();
  queue_->runPending();
  EXPECT_TRUE(pane->loginButton->isEnabled());
  EXPECT_FALSE(pane->isLoading());
  EXPECT_EQ(label(pane), "before");
  EXPECT_TRUE(http_->urls.empty());
}

TEST_F(LoginPaneTest, AFailureFromAnotherThreadEndsTheBusyStateAndShowsItsMessage) {
  setNetwork(true);
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  pane->emailComboBox->setEditText("  a@example.com ");
  pane->passwordTextField->setText("secret pw");
  pane->loginButtonAction();
  EXPECT_FALSE(pane->loginButton->isEnabled());
  ASSERT_EQ(http_->urls.size(), 1u);
  EXPECT_NE(http_->urls[0].find("validateLogin"), std::string::npos);
  // The refused request failed the attempt on the spot; the busy state ends after it began.
  queue_->runPending();
  EXPECT_FALSE(pane->isLoading());
  EXPECT_TRUE(pane->loginButton->isEnabled());
  EXPECT_TRUE(pane->loadingIndicator->isHidden());

  struct Case {
    LoginStatus status;
    std::optional<std::string> error;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {LoginStatus::unAuthorized, "Canceled User", HLVConstants::Login::accountCancelledMsg.text()},
      {LoginStatus::internalServerError, "<i>down</i>", "<i>down</i>"},
      {LoginStatus::forbitten, "Invalid login attempts",
       HLVConstants::Login::tooManyAttemptError.text()},
  };
  for (const auto& c : cases) {
    std::thread([&] { pane->loginProtocol()->didLoginFailed(c.status, c.error); }).join();
    queue_->runPending();
    EXPECT_EQ(label(pane), c.shown);
  }
  // A two-step-window message with no window open shows nothing.
  pane->errorLabel->setText("kept");
  std::thread([&] {
    pane->loginProtocol()->didLoginFailed(LoginStatus::unAuthorized, "Invalid Passcode");
  }).join();
  queue_->runPending();
  EXPECT_EQ(label(pane), "kept");
  const auto log = logText();
  EXPECT_EQ(log.find("secret pw"), std::string::npos);
  EXPECT_EQ(log.find("<i>down</i>"), std::string::npos);
  EXPECT_NE(log.find("Login clicked."), std::string::npos);
  EXPECT_NE(log.find("Login failed"), std::string::npos);
}

TEST_F(LoginPaneTest, AnOutcomeForAPaneThatIsGoneIsDropped) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  std::weak_ptr<HLVLoginProtocol> adopter = pane->loginProtocol();
  container_.reset();
  queue_->runPending();
  EXPECT_TRUE(adopter.expired());
}

TEST_F(LoginPaneTest, ASubUserWithoutTwoStepSetUpGetsTheModalNotice) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  auto notices = [] {
    std::vector<QWidget*> found;
    for (auto* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HLVSubUserTwoStepVerificationViewController" && w->isVisible())
        found.push_back(w);
    return found;
  };
  std::thread([&] {
    pane->loginProtocol()->didLoginSucceed(LoginSuccess::twoFAPrefEnabled, std::nullopt);
  }).join();
  EXPECT_TRUE(notices().empty());  // only the main queue touches windows
  queue_->runPending();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(pane->loginButton->isEnabled());
  EXPECT_TRUE(center_->posted().empty());  // not signed in yet
  notices()[0]->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(notices().empty());
}

class SavedKeysTest : public LoginPaneTest {
 protected:
  void store(const std::optional<std::string>& last,
             const std::optional<std::string>& current,
             const std::optional<std::string>& userType) {
    auto& prefs = HLVUserPrefManager::shared();
    prefs.setLastLoggedInUserName(last);
    prefs.setLoggedInUserName(current);
    prefs.setUserType(userType);
    prefs.setHostKey(std::string("own key"));
    prefs.setConfirmHostKey(std::string("own key"));
    prefs.setIsPersonalKeySet(true);
    prefs.setShouldRememberPersonalKey(true);
    prefs.setHostPersonalKeys(prefs::TextDict{{"host-1", "pk"}});
    prefs::Credentials creds;
    creds["host-1"] = HLVWindowsHostCredentials{};
    prefs.setWindowsAuthCreds(creds);
  }
  void succeed(HLVLoginViewController* pane, LoginSuccess kind) {
    std::thread([&] { pane->loginProtocol()->didLoginSucceed(kind, std::nullopt); }).join();
    queue_->runPending();
  }
};

TEST_F(SavedKeysTest, AnotherAccountForgetsSavedKeysOnlyOnTheFinalAnswer) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  store("old@example.com", "new@example.com", "Sub User");
  auto& prefs = HLVUserPrefManager::shared();
  succeed(pane, LoginSuccess::twoFASMSEnabled);
  succeed(pane, LoginSuccess::resentSMSPasscode);
  EXPECT_TRUE(prefs.hostPersonalKeys());
  EXPECT_TRUE(prefs.windowsAuthCreds());
  EXPECT_TRUE(center_->posted().empty());

  succeed(pane, LoginSuccess::ok);
  EXPECT_EQ(prefs.hostKey(), std::string());
  EXPECT_EQ(prefs.confirmHostKey(), std::string());
  EXPECT_FALSE(prefs.isPersonalKeySet());
  EXPECT_EQ(prefs.shouldRememberPersonalKey(), false);
  EXPECT_FALSE(prefs.hostPersonalKeys());
  EXPECT_FALSE(prefs.windowsAuthCreds());
  EXPECT_EQ(prefs.loginType(), std::string("nonSSO"));
  ASSERT_EQ(center_->posted().size(), 1u);
  EXPECT_EQ(center_->posted()[0].name, HLVNotificationNames::loggedState);
  EXPECT_EQ(HLVModuleLoader::shared().currentVisibleController(), HLVController::hostList);
  // The rights refresh once; besides it only the directory's group fetch may have gone out.
  std::size_t rights = 0;
  for (const auto& url : http_->urls) {
    if (url.find("userType") != std::string::npos)
      ++rights;
    else
      EXPECT_NE(url.find("computer/groups"), std::string::npos) << url;
  }
  EXPECT_EQ(rights, 1u);
}

TEST_F(SavedKeysTest, TheSameAccountKeepsThemAndThisComputersKeyDependsOnTheUserType) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  auto& prefs = HLVUserPrefManager::shared();

  store("same@example.com", "same@example.com", "Sub User");
  succeed(pane, LoginSuccess::ok);
  EXPECT_EQ(prefs.hostKey(), std::string("own key"));  // key set: kept
  EXPECT_TRUE(prefs.hostPersonalKeys());
  EXPECT_TRUE(prefs.windowsAuthCreds());

  store("same@example.com", "same@example.com", "User");
  succeed(pane, LoginSuccess::twoFAEmailEnabled);
  EXPECT_FALSE(prefs.isPersonalKeySet());
  EXPECT_EQ(prefs.hostKey(), std::string("own key"));

  store("same@example.com", "same@example.com", "Sub User");
  prefs.setIsPersonalKeySet(false);
  succeed(pane, LoginSuccess::displayTrustedDeviceInfo);
  EXPECT_EQ(prefs.hostKey(), std::string());
  EXPECT_EQ(prefs.confirmHostKey(), std::string());

  store("same@example.com", "same@example.com", "Sub User");
  prefs.setIsPersonalKeySet(false);
  prefs.setIsUserConfigured(true);
  succeed(pane, LoginSuccess::twoFAEmailEnabled);
  EXPECT_EQ(prefs.hostKey(), std::string("own key"));  // always-on access keeps it
}

}  // namespace
}  // namespace viewer::test
