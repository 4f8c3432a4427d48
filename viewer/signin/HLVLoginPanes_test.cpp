// The sign-in panes on the offscreen platform: set-up from the stored values, the e-mail
// suggestions, validation, the busy state, outcomes arriving on another thread, and the
// keys a sign-in forgets. The main queue is run by hand.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/Reachability.h"
#include "platform/system/Workspace.h"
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
#include "viewer/signin/HLVSSOLoginViewController.h"
#include "viewer/signin/HLVTwoStepVerificationViewController.h"
#include "viewer/signin/SignInTestSupport.h"

namespace viewer::test {
namespace {

using Child = HLVLoginViewController::childController;

// Every request is answered at once, on the caller's thread, and counted: by the first
// scripted answer whose text the URL contains, else refused. A held answer is kept until
// the test releases it.
class RefusingHttp : public platform::http::Client {
 public:
  // The request is recorded before an answer is looked up, so refused requests count too. Answers
  // are tried in the order they were added: with "sso/token?" and "sso/token/" scripted, an
  // address containing "sso/token/tok-1" passes over the first and takes the second.
  platform::http::Response perform(const platform::http::Request& request) override {
    urls.push_back(request.url);
    bodies.push_back(request.body);
    for (const auto& [part, response] : answers)
      if (request.url.find(part) != std::string::npos)
        return response;
    platform::http::Response r;
    r.error = "refused by the test";
    return r;
  }
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    // Held parts are checked before the scripted answers, so a request that matches both waits. It
    // is recorded here because it does not pass through perform; other requests are recorded
    // there, and so none is counted twice.
    for (const auto& part : held) {
      if (request.url.find(part) != std::string::npos) {
        urls.push_back(request.url);
        bodies.push_back(request.body);
        waiting.push_back(std::move(done));
        return;
      }
    }
    // The callback runs inside this call, before performAsync returns to the code that sent the
    // request.
    done(perform(request));
  }
  // Adds to the end of the list and replaces nothing: an earlier answer that matches the same
  // address still wins. A test that wants a different answer clears the list first.
  void answer(const std::string& urlPart, long status, const std::string& body) {
    platform::http::Response r;
    r.ok = true;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    answers.emplace_back(urlPart, r);
  }
  // Ends the held requests with this answer.
  void release(long status, const std::string& body) {
    // A status of 0 plays a lost connection, with ok false and an error text; any other status is
    // delivered as an answer, even a failure such as 504.
    platform::http::Response r;
    r.ok = status != 0;
    r.status = status;
    r.body = body;
    if (!r.ok)
      r.error = "the link dropped";
    // The list is taken over before the callbacks run. A callback that sends another held request
    // then adds to the emptied list, not to the one being walked, and its request waits for the
    // next release.
    auto pending = std::move(waiting);
    waiting.clear();
    for (auto& done : pending)
      done(r);
  }
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
  std::vector<std::pair<std::string, platform::http::Response>> answers;
  // Parts stay here after a release, so later requests that match are held as well.
  std::vector<std::string> held;
  std::vector<std::function<void(platform::http::Response)>> waiting;
};

// The fixture for the pane tests. Its doubles are members, so each test gets new ones, and they
// answer on the test's thread; code that hands its result to the main queue has no visible effect
// until the test runs that queue.
class LoginPaneTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    platform::dispatch::MainQueue::setShared(queue_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::http::Client::setShared(http_);
    platform::store::UserDefaults::resetStandard();
    platform::system::Workspace::setShared(workspace_);
    platform::dispatch::Clock::setShared(clock_);
    HLVModuleLoader::resetSharedForTests();
    // The scenes must be registered before showContainer, which makes the container by its scene
    // name.
    HLVLoginViewController::registerScenes();
  }
  void TearDown() override {
    // The container goes first, while the queue, clock and HTTP double are still shared, so that
    // work its panes left on the queue can run against them.
    container_.reset();
    queue_->runPending();
    // Widgets released with deleteLater normally go when control returns to an event loop. The
    // tests do not run one, so the deletions are carried out here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::dispatch::Clock::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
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
    // The scene hands over ownership, which container_ takes; a second call in one test destroys
    // the previous container and its panes. The child is in place only after the queue has run.
    // The result is null when the child is the single sign-on pane, so tests of that pane read
    // currentChildPane instead.
    auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
    container_.reset(dynamic_cast<HLVLoginViewController*>(widget.release()));
    EXPECT_TRUE(container_);
    container_->resize(400, 400);
    container_->show();
    queue_->runPending();
    return dynamic_cast<HLVNonSSOLoginViewController*>(container_->currentChildPane());
  }

  // QLineEdit emits textEdited only for a user's edits, not for setText, so the signal is emitted
  // by hand to imitate typing.
  static void typeEmail(HLVLoginViewController* pane, const QString& text) {
    pane->emailComboBox->lineEdit()->setText(text);
    emit pane->emailComboBox->lineEdit()->textEdited(text);
  }

  static std::string label(HLVLoginViewController* pane) {
    return pane->errorLabel->text().toStdString();
  }

  void setNetwork(bool reachable) {
    // The manager is reset after the factory has changed, so that it does not go on with a state
    // obtained from the old one. The unreachable case is an empty set of flags.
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
  std::shared_ptr<platform::system::RecordingWorkspace> workspace_ =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock_ =
      std::make_shared<platform::dispatch::VirtualClock>();
  // Owns the panes through the Qt parent chain, so a pane pointer held by a test is invalid once
  // this is reset.
  std::unique_ptr<HLVLoginViewController> container_;
};

// Walks from e-mail to e-mail, to single sign-on, back to e-mail and to single sign-on again.
// Asking for the child already shown must return the same object, since a new one would lose what
// the user had typed.
TEST_F(LoginPaneTest, TheContainerShowsTheEmailPaneAndKeepsItWhenAskedAgain) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(container_->currentChild(), Child::nonSSO);
  EXPECT_EQ(pane->currentChild(), Child::nonSSO);
  EXPECT_EQ(pane->parentWidget(), container_->contentView);
  container_->showNonSSOLoginView();
  queue_->runPending();
  EXPECT_EQ(container_->currentChildPane(), pane);
  // The single sign-on pane is made once and comes back; the e-mail pane is made anew.
  container_->showSSOLoginView();
  queue_->runPending();
  auto* sso = dynamic_cast<HLVSSOLoginViewController*>(container_->currentChildPane());
  ASSERT_NE(sso, nullptr);
  EXPECT_EQ(container_->currentChild(), Child::SSO);
  EXPECT_EQ(sso->parentWidget(), container_->contentView);
  container_->showNonSSOLoginView();
  queue_->runPending();
  // Only the type is checked: the first e-mail pane may be deleted by now, and a new pane could
  // even have its old address.
  auto* again = container_->currentChildPane();
  EXPECT_NE(dynamic_cast<HLVNonSSOLoginViewController*>(again), nullptr);
  container_->showSSOLoginView();
  queue_->runPending();
  EXPECT_EQ(container_->currentChildPane(), sso);
  EXPECT_EQ(container_->ssoLoginVC(), sso);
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
  // Looks at the top three pixel rows in the middle column and stops at the first that differs.
  // The ratio of 1.2 is low on purpose, as a frame line may be faint; equal colours give 1.
  for (int y = 0; y < 3 && !framed; ++y)
    framed = contrastRatio(drawn.pixelColor(drawn.width() / 2, y), background) > 1.2;
  EXPECT_TRUE(framed);
  const QImage link = pane->forgotPasswordButton->grab().toImage();
  // The link button serves as the counter-check: its top pixel must be exactly the background, or
  // the search above would prove little about frames.
  EXPECT_EQ(link.pixelColor(link.width() / 2, 0), background);
  // Its title in the style's own pair of colours, which reads.
  const QPalette p = button->palette();
  EXPECT_GE(contrastRatio(p.color(QPalette::ButtonText), p.color(QPalette::Button)),
            kBodyTextContrast);
  // The preferred width must hold the whole title, otherwise a layout that follows it would cut
  // the text.
  EXPECT_GE(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()));
}

TEST_F(LoginPaneTest, ALastSingleSignOnOpensTheSingleSignOnPane) {
  // Stored before the container is made, because the container picks its first child from it.
  HLVUserPrefManager::shared().setLoginType(std::string("SSO"));
  showContainer();
  EXPECT_EQ(container_->currentChild(), Child::SSO);
  EXPECT_NE(dynamic_cast<HLVSSOLoginViewController*>(container_->currentChildPane()), nullptr);
}

// An unset choice counts as "remember", so the first two rows are checked. In the last row the
// choice is 0, and the address stays out of the field although it is still stored.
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
    // A new pane has an empty password anyway. The leftover text makes the check below show that
    // viewWillAppear clears the field.
    pane->passwordTextField->setText("left over");
    pane->viewWillAppear();
    EXPECT_EQ(pane->rememberMeButton->isChecked(), c.checked);
    EXPECT_EQ(pane->emailComboBox->currentText().toStdString(), c.email);
    EXPECT_TRUE(pane->passwordTextField->text().isEmpty());
    EXPECT_TRUE(pane->loadingIndicator->isHidden());
  }
}

// Stored alike from a click, a key and an assistive technology's Toggle action (which
// emits toggled, not clicked).
TEST_F(LoginPaneTest, RememberMeIsStored) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  // Nothing is stored yet, so the box starts checked and the first click stores 0. The choice is
  // kept as a number, not as a boolean, and the log line shows that number.
  pane->rememberMeButton->click();  // on → off
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 0);
  pane->rememberMeButton->click();
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 1);
  EXPECT_NE(logText().find("Remember Me : 1"), std::string::npos);
  pane->rememberMeButton->toggle();  // on → off
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 0);
  pane->rememberMeButton->toggle();
  EXPECT_EQ(HLVUserPrefManager::shared().getPreferences()->RememberMe, 1);
}

// The message is posted to the main queue, which showContainer runs before it returns, so the
// label can be read straight away. Showing the message sets the flag to false and does not remove
// it.
TEST_F(LoginPaneTest, TheCancelledAccountMessageShowsOnce) {
  const std::string key = HLVConstants::Login::accountCancelledMsg.text();
  platform::store::UserDefaults::standard().setObject(key, platform::store::PropertyList(true));
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(label(pane), key);
  EXPECT_EQ(platform::store::UserDefaults::standard().objectForKey(key).asBoolean(), false);
  pane->viewWillAppear();
  // Running the queue gives a second message the chance to appear; without it the label would be
  // empty even if one had been posted.
  queue_->runPending();
  EXPECT_EQ(label(pane), "");
}

TEST_F(LoginPaneTest, AMessageHandedInShowsOnceAsPlainText) {
  // Built by hand instead of with showContainer, because the message has to be in the container
  // before the pane appears and collects it.
  auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
  container_.reset(dynamic_cast<HLVLoginViewController*>(widget.release()));
  container_->setErrorToDisplay("<b>Signed out</b>");
  container_->show();
  queue_->runPending();
  auto* pane = dynamic_cast<HLVNonSSOLoginViewController*>(container_->currentChildPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(label(pane), "<b>Signed out</b>");
  EXPECT_EQ(pane->errorLabel->textFormat(), Qt::PlainText);
  // A message that has been used leaves an empty string, not an unset value.
  EXPECT_EQ(container_->errorToDisplay(), std::string());
  // The second appearance finds that empty string, so the label stays cleared.
  pane->viewWillAppear();
  EXPECT_EQ(label(pane), "");
}

// Matching ignores case, the typed text comes first, and a name saved twice is offered once: "AB"
// against abc, Abd, abc gives AB, abc, Abd. Deleting the text leaves a single empty entry and
// closes the list.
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

// With "a" typed, opening the list keeps the filtered entries "a" and "abc". With "ab" typed,
// opening it puts all saved names back, so "xyz" appears although it does not match, while the
// field keeps the typed "ab".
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
  // Three spaces count as an entry but not as a valid address, so they get the second message and
  // not the first. Spaces around a good address are accepted, as the last row shows.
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
    // Cleared for each row, so that the previous row's message cannot pass for this one's.
    pane->errorLabel->clear();
    pane->emailComboBox->setEditText(c.email);
    pane->passwordTextField->setText(c.password);
    EXPECT_EQ(pane->validateFields(), c.message.empty()) << c.email.toStdString();
    // validateFields gives its verdict at once, but its message reaches the label only through the
    // queue.
    queue_->runPending();
    EXPECT_EQ(label(pane), c.message);
  }
}

// Both fields are valid, so being offline is the only thing that can stop the attempt. The text
// "before" reveals any write to the label, even one that clears it, and the empty list shows that
// no request went out.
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
  // The HTTP double refuses the request inside this call, yet the button is still disabled
  // afterwards, because the failure is handled on the main queue, which has not run.
  pane->loginButtonAction();
  EXPECT_FALSE(pane->loginButton->isEnabled());
  ASSERT_EQ(http_->urls.size(), 1u);
  EXPECT_NE(http_->urls[0].find("validateLogin"), std::string::npos);
  // The refused request failed the attempt on the spot; the busy state ends after it began.
  queue_->runPending();
  EXPECT_FALSE(pane->isLoading());
  EXPECT_TRUE(pane->loginButton->isEnabled());
  EXPECT_TRUE(pane->loadingIndicator->isHidden());

  // Error texts that the program knows are replaced by its own wording, and others are shown as
  // received. The markup in the second row must come out literally.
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
    // join makes sure the outcome is on the queue before it is run, and keeps the variables
    // captured by reference alive while the thread uses them.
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
  // Neither the password nor the server's text may reach the log; the lines that mark the attempt
  // and its failure must.
  EXPECT_EQ(log.find("secret pw"), std::string::npos);
  EXPECT_EQ(log.find("<i>down</i>"), std::string::npos);
  EXPECT_NE(log.find("Login clicked."), std::string::npos);
  EXPECT_NE(log.find("Login failed"), std::string::npos);
}

TEST_F(LoginPaneTest, AnOutcomeForAPaneThatIsGoneIsDropped) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  // A weak pointer watches the object that receives outcomes without keeping it alive. Once the
  // container is gone and the queue has run, nothing may still hold it: a remaining owner could
  // pass an outcome on to a destroyed pane.
  std::weak_ptr<HLVLoginProtocol> adopter = pane->loginProtocol();
  container_.reset();
  queue_->runPending();
  EXPECT_TRUE(adopter.expired());
}

TEST_F(LoginPaneTest, ASubUserWithoutTwoStepSetUpGetsTheModalNotice) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  // The notice is a window of its own and so is looked up by name among the top-level widgets.
  // Invisible ones are left out, so a closed notice that still awaits deletion is not counted.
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
  // The attempt is over once the notice is up, so the user can try again after closing it.
  EXPECT_TRUE(pane->loginButton->isEnabled());
  EXPECT_TRUE(center_->posted().empty());  // not signed in yet
  notices()[0]->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(notices().empty());
}

// Tests which saved keys a successful sign-in clears. store fills every value concerned, so a
// missing one afterwards was removed by the sign-in, and succeed reports the outcome as the
// network side would, from another thread.
class SavedKeysTest : public LoginPaneTest {
 protected:
  // Different names for last and current stand for a change of account, equal names for the same
  // user returning. Called again before each round, because a success alters these values.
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
    // The queue is run before returning, so the caller can check the effects directly.
    std::thread([&] { pane->loginProtocol()->didLoginSucceed(kind, std::nullopt); }).join();
    queue_->runPending();
  }
};

TEST_F(SavedKeysTest, AnotherAccountForgetsSavedKeysOnlyOnTheFinalAnswer) {
  auto* pane = showContainer();
  ASSERT_NE(pane, nullptr);
  // Stored after the container is shown, so the values are those in force when the outcome
  // arrives.
  store("old@example.com", "new@example.com", "Sub User");
  auto& prefs = HLVUserPrefManager::shared();
  // A request for a code and a resent code are steps on the way: although the account differs, the
  // keys stay and no sign-in is announced.
  succeed(pane, LoginSuccess::twoFASMSEnabled);
  succeed(pane, LoginSuccess::resentSMSPasscode);
  EXPECT_TRUE(prefs.hostPersonalKeys());
  EXPECT_TRUE(prefs.windowsAuthCreds());
  EXPECT_TRUE(center_->posted().empty());

  succeed(pane, LoginSuccess::ok);
  // The two host keys become empty strings, while the per-host keys and the Windows credentials
  // below become unset, so the checks differ.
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
  // Any address that is neither the rights refresh nor the group fetch fails the test, with the
  // address in the output.
  for (const auto& url : http_->urls) {
    if (url.find("userType") != std::string::npos)
      ++rights;
    else
      EXPECT_NE(url.find("computer/groups"), std::string::npos) << url;
  }
  EXPECT_EQ(rights, 1u);
}

// Four rounds with one account. A "Sub User" whose personal key is set keeps the host key. A
// "User" also keeps it but loses the personal-key mark. A "Sub User" without a personal key has
// the host key and its confirmation emptied, unless isUserConfigured is true. The per-host keys
// survive in the round that checks them.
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
  // The outcomes here differ from round to round: this clean-up also happens for answers that ask
  // for a code or show device information, without waiting for ok.
  succeed(pane, LoginSuccess::twoFAEmailEnabled);
  EXPECT_FALSE(prefs.isPersonalKeySet());
  EXPECT_EQ(prefs.hostKey(), std::string("own key"));

  store("same@example.com", "same@example.com", "Sub User");
  // store has just set this to true, so it must be changed after that call and not before.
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


// ---- two-step verification ----

std::string envelope(const std::string& status, int code, const std::string& message,
                     const std::vector<std::string>& errors = {}) {
  // The status and code inside the body are separate from the HTTP status: tests send refusals as
  // code 401 within an HTTP 200. errorCount is taken from the list, so the two cannot disagree,
  // and each text becomes an object with a description.
  nlohmann::json e = {{"status", status}, {"code", code}, {"errorCount", errors.size()},
                      {"message", message}, {"errors", nlohmann::json::array()}};
  for (const auto& text : errors)
    e["errors"].push_back({{"description", text}});
  return e.dump();
}

std::string twoStepMessage(const std::string& desc) {
  // Returns JSON as text. Passed to envelope as the message, it becomes a string inside the outer
  // JSON, so the receiver has to parse twice. desc decides which kind of code the window asks for.
  return nlohmann::json{{"desc", desc},
                        {"maskPhoneNum", "******1234"},
                        {"maskEmail", "a***@example.com"},
                        {"app_password", "app-secret"}}
      .dump();
}

// Splits a form body or a query at each "&". For "a=1&b=2" the first part ends at 3 and the next
// starts at 4; no further "&" is found, so the end is the size, 7, and the start moves to 8, which
// ends the loop. Parts without "=" are dropped, a repeated name keeps its last value, and values
// stay percent-encoded.
std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at <= body.size()) {
    const auto end = std::min(body.find('&', at), body.size());
    const auto pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    if (eq != std::string::npos)
      out[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

class TwoStepTest : public LoginPaneTest {
 protected:
  // Signs in with a password; the back end asks for a code sent by SMS.
  HLVTwoStepVerificationViewController* openWindow(const char* kind = "2FA SMS Enabled") {
    // Needed before signing in, since an attempt made offline sends nothing.
    setNetwork(true);
    pane_ = showContainer();
    EXPECT_NE(pane_, nullptr);
    pane_->emailComboBox->setEditText("a@example.com");
    pane_->passwordTextField->setText("pw");
    http_->answer("validateLogin", 200, envelope("OK", 200, twoStepMessage(kind)));
    pane_->loginButtonAction();
    queue_->runPending();
    // The first matching answer wins, so this one has to go, or it would hide the answer a test
    // scripts later for the same address.
    http_->answers.clear();
    // Null when no window was opened. pane_ belongs to the container, which the next openWindow
    // replaces.
    return pane_->twoStepWindow();
  }
  std::string timerText(HLVTwoStepVerificationViewController* w) {
    return w->timerLabelField->text().toStdString();
  }
  static std::string expiry(int m, int s) {
    // The first search finds the minutes' place; with that filled in, the second finds the
    // seconds'. Numbers are not padded, so five minutes exactly gives 5 and 0.
    std::string f = HLVConstants::Login::TwoStepVerification::verificationCodeExpiry.text();
    f.replace(f.find("%d"), 2, std::to_string(m));
    f.replace(f.find("%d"), 2, std::to_string(s));
    return f;
  }
  void tick(int seconds = 1) {
    // Moves in steps of one second instead of one jump, so the countdown meets each second by
    // itself.
    for (int i = 0; i < seconds; ++i)
      clock_->advance(std::chrono::seconds(1));
  }
  HLVNonSSOLoginViewController* pane_ = nullptr;
};

// The answer carries a masked number and a masked address. With a code sent by SMS the window
// shows the number and still offers e-mail as another way. The code is masked while it is typed.
TEST_F(TwoStepTest, TheSmsAnswerOpensTheModalWindowWithTheMaskedNumber) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(w->headerTitleField->text().toStdString(),
            HLVConstants::Login::TwoStepVerification::numberMessage.text());
  EXPECT_EQ(w->maskedTitleField->text(), "******1234");
  EXPECT_FALSE(w->receiveViaEmailView->isHidden());
  EXPECT_EQ(w->otpTextField->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w->twoFAVerificationType, std::string("sms"));
  EXPECT_TRUE(w->errorLabel->isHidden());
  EXPECT_TRUE(pane_->loginButton->isEnabled());
  EXPECT_TRUE(center_->posted().empty());  // not signed in yet
}

// The same answer with another desc: the address is shown, and the e-mail option is hidden because
// the code has already gone that way.
TEST_F(TwoStepTest, TheEmailAnswerShowsTheMaskedAddressWithoutTheEmailOption) {
  auto* w = openWindow("2FA EMAIL Enabled");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->maskedTitleField->text(), "a***@example.com");
  EXPECT_TRUE(w->receiveViaEmailView->isHidden());
  EXPECT_EQ(w->twoFAType, std::string("email"));
}

// The count starts at 300 seconds. One tick gives 4:59 and four more leave 295, by which time
// resending is offered. Another 295 reach 0:00, where the field still works; only the tick after
// that disables it, swaps the timer for the expired button and stops the count.
TEST_F(TwoStepTest, TheCountdownRunsOnTheProgramsClockAndExpiresAtTick301) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(timerText(w), expiry(5, 0));
  tick();
  EXPECT_EQ(timerText(w), expiry(4, 59));
  tick(4);
  EXPECT_EQ(w->timeOutCount(), 295);
  EXPECT_FALSE(w->resendButtonView->isHidden());
  tick(295);
  EXPECT_EQ(timerText(w), expiry(0, 0));
  EXPECT_FALSE(w->otpViewShouldDisable());
  EXPECT_FALSE(w->timerView->isHidden());
  tick();  // the 301st
  EXPECT_TRUE(w->otpViewShouldDisable());
  EXPECT_TRUE(w->timerView->isHidden());
  EXPECT_FALSE(w->timerExpiredButton->isHidden());
  EXPECT_FALSE(w->otpTextField->isEnabled());
  EXPECT_FALSE(w->isCountdownRunning());
  // A confirmation of a new code makes the field usable again and restarts the count.
  w->showWithMessage("sent");
  EXPECT_FALSE(w->otpViewShouldDisable());
  EXPECT_TRUE(w->otpTextField->isEnabled());
  EXPECT_TRUE(w->timerExpiredButton->isHidden());
  EXPECT_EQ(timerText(w), expiry(5, 0));
  EXPECT_EQ(w->errorLabel->property("isError"), false);
  EXPECT_TRUE(w->resendButtonView->isHidden());
  tick(5);
  EXPECT_TRUE(w->errorLabel->isHidden());
  EXPECT_FALSE(w->resendButtonView->isHidden());
}

TEST_F(TwoStepTest, ARefusedCodeIsNotSentAndRestartsTheCountdown) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  namespace T = HLVConstants::Login::TwoStepVerification;
  // Two digits are too few and seven too many; a letter, a comma or a sign is refused as well.
  // Other tests here send codes of three, four and six digits.
  const std::vector<std::pair<QString, std::string>> cases = {
      {"", T::enterCode.text()},      {"12", T::enterValidCode.text()},
      {"1234567", T::enterValidCode.text()}, {"12a4", T::enterValidCode.text()},
      {"1,234", T::enterValidCode.text()},   {"-12", T::enterValidCode.text()},
  };
  // Opening the window has already sent a request, so the count is compared with this figure and
  // not with zero.
  const auto sent = http_->urls.size();
  for (const auto& [code, message] : cases) {
    // Without these 30 seconds the timer would read 5:00 anyway, and the restart could not be told
    // from a timer left alone.
    tick(30);
    w->otpTextField->setText(code);
    w->verifyAction();
    EXPECT_EQ(w->errorLabel->text().toStdString(), message) << code.toStdString();
    EXPECT_EQ(w->errorLabel->property("isError"), true);
    EXPECT_TRUE(w->resendButtonView->isHidden());
    EXPECT_EQ(timerText(w), expiry(5, 0));
  }
  EXPECT_EQ(http_->urls.size(), sent);
}

TEST_F(TwoStepTest, VerifySendsTheCodeAndAWrongCodeKeepsTheWindowOpen) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  // The refusal travels inside a successful HTTP answer, so the window has to judge by the body
  // and not by the status.
  http_->answer("validateLogin", 200,
                envelope("UNAUTHORIZED", 401, "", {"Invalid Passcode"}));
  w->otpTextField->setText("123456");
  w->verifyAction();
  EXPECT_FALSE(w->verifyButton->isEnabled());  // the spinner runs until the answer
  // The answer arrived during verifyAction, but the window hears of it only now, through the
  // queue.
  queue_->runPending();
  auto form = formOf(http_->bodies.back());
  // A check of a code sends 1 here and carries the passcode; a request for a new code sends 2 and
  // a resendType instead, as the next test shows.
  EXPECT_EQ(form["verify_2fa"], "1");
  EXPECT_EQ(form["passcode"], "123456");
  EXPECT_EQ(form["2falogintype"], "sms");
  EXPECT_EQ(form.count("resendType"), 0u);
  // The same window must still be open, so the user can correct the code without signing in again.
  ASSERT_EQ(pane_->twoStepWindow(), w);
  EXPECT_EQ(w->errorLabel->text().toStdString(), HLVConstants::Login::inavlidPassCode.text());
  EXPECT_TRUE(w->verifyButton->isEnabled());
  EXPECT_EQ(logText().find("123456"), std::string::npos);
}

TEST_F(TwoStepTest, ResendByEmailSaysSmsAsLoginTypeAndEmailAsResendType) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  http_->answer("validateLogin", 200, envelope("OK", 200, "Resent the email passcode"));
  // A leftover entry, to show that asking for a new code empties the field.
  w->otpTextField->setText("99");
  w->receiveViaEmailAction();
  // These changes are checked before the queue runs: the window switches to the masked address at
  // once, without waiting for the back end to confirm.
  EXPECT_TRUE(w->receiveViaEmailView->isHidden());
  EXPECT_EQ(w->maskedTitleField->text(), "a***@example.com");
  EXPECT_TRUE(w->otpTextField->text().isEmpty());
  queue_->runPending();
  auto form = formOf(http_->bodies.back());
  EXPECT_EQ(form["verify_2fa"], "2");
  EXPECT_EQ(form["resendType"], "email");
  // The login type stays with the way the sign-in began, even though the new code goes out by
  // e-mail.
  EXPECT_EQ(form["2falogintype"], "sms");
  EXPECT_EQ(form.count("passcode"), 0u);
  // The confirmation, in the confirmation colour, with the count restarted.
  EXPECT_EQ(w->errorLabel->text().toStdString(),
            HLVConstants::Login::verificationCodeSentSuccess.text());
  EXPECT_EQ(w->errorLabel->property("isError"), false);
  EXPECT_EQ(timerText(w), expiry(5, 0));
}

TEST_F(TwoStepTest, ACancelledAccountClosesTheWindowAndShowsOnThePane) {
  auto* w = openWindow();
  ASSERT_NE(w, nullptr);
  // A QPointer becomes null when its object is destroyed, so it can be tested after the window is
  // gone, which w cannot.
  QPointer<HLVTwoStepVerificationViewController> window(w);
  http_->answer("validateLogin", 200, envelope("UNAUTHORIZED", 401, "", {"Canceled User"}));
  w->otpTextField->setText("123");
  w->verifyAction();
  queue_->runPending();
  // The window is deleted only when its deferred deletion is carried out, which has to happen
  // before the next check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(pane_->twoStepWindow(), nullptr);
  EXPECT_EQ(label(pane_), HLVConstants::Login::accountCancelledMsg.text());
}

// Each round opens a new window and ends it another way: the cancel button, closing the window
// itself, and a success reported from another thread.
TEST_F(TwoStepTest, CancelCloseAndSuccessEachEndTheWindowAndItsTimer) {
  for (int way = 0; way < 3; ++way) {
    auto* w = openWindow();
    ASSERT_NE(w, nullptr);
    QPointer<HLVTwoStepVerificationViewController> window(w);
    EXPECT_TRUE(w->isCountdownRunning());
    if (way == 0) {
      w->cancelButton->click();
    } else if (way == 1) {
      w->close();
    } else {
      std::thread([&] {
        pane_->loginProtocol()->didLoginSucceed(LoginSuccess::ok, std::nullopt);
      }).join();
    }
    queue_->runPending();
    // After the queue has run, the window may be gone already or still await deletion. Only in the
    // second case can it be asked whether its countdown has stopped.
    if (window)
      EXPECT_FALSE(window->isCountdownRunning()) << way;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << way;
    EXPECT_EQ(pane_->twoStepWindow(), nullptr);
    // Longer than the whole 301-second countdown, so a timer that had survived would run through
    // its expiry here.
    tick(400);  // no timer of a closed window fires
  }
}

// ---- single sign-on ----

class SingleSignOnTest : public LoginPaneTest {
 protected:
  // The login type is stored first, so that the container opens on this pane. showContainer's own
  // result is null in that case, and the pane is fetched from the container.
  HLVSSOLoginViewController* showSSO() {
    setNetwork(true);
    HLVUserPrefManager::shared().setLoginType(std::string("SSO"));
    showContainer();
    return dynamic_cast<HLVSSOLoginViewController*>(container_->currentChildPane());
  }
  static std::string tokenAnswer(const std::string& token) {
    // Here the message is a JSON object, not text as in envelope. An empty token may be passed, to
    // test an answer without one.
    return nlohmann::json{
        {"status", "OK"}, {"code", 200}, {"errorCount", 0}, {"errors", nlohmann::json::array()},
        {"message", {{"email", "a@example.com"}, {"userId", "7"}, {"ssoToken", token}}}}.dump();
  }
};

TEST_F(SingleSignOnTest, TheTokenGoesToTheBrowserAndTheSignInWaitsForTheBackEnd) {
  auto* pane = showSSO();
  ASSERT_NE(pane, nullptr);
  auto& prefs = HLVUserPrefManager::shared();
  prefs.setMachineId(std::string("00:11:22:33:44:55"));
  pane->emailComboBox->setEditText(" a@example.com");
  EXPECT_TRUE(pane->passwordTextField == nullptr);  // an empty password never blocks
  // The character after "token" separates the two requests: the one for a token has a query and is
  // answered at once, while the one that waits for the browser step has a path and is held. The
  // token contains a slash, dots, "?" and "#", which would change the address if left unencoded.
  http_->answer("sso/token?", 200, tokenAnswer("t/../?x#y"));
  http_->held.push_back("sso/token/");
  pane->loginButtonAction();
  queue_->runPending();
  ASSERT_GE(http_->urls.size(), 2u);
  const std::string query = http_->urls[0].substr(http_->urls[0].find('?') + 1);
  const auto form = formOf(query);
  const auto encrypted = pane->getEncryptedUsername();
  ASSERT_TRUE(encrypted);
  // formOf does not decode, so the expected values are in encoded form: each colon of the machine
  // id appears as %3A.
  EXPECT_EQ(form.at("email"), platform::http::percentEncode(*encrypted));
  EXPECT_EQ(form.at("id"), "00%3A11%3A22%3A33%3A44%3A55");
  EXPECT_EQ(form.at("os"), "2");
  EXPECT_EQ(form.at("device_name"), "Demo%20Mac");
  // The token stays one path segment in both addresses.
  EXPECT_NE(http_->urls[1].find("/sso/token/t%2F..%2F%3Fx%23y"), std::string::npos)
      << http_->urls[1];
  ASSERT_EQ(workspace_->openedURLs.size(), 1u);
  EXPECT_NE(workspace_->openedURLs[0].find("/hlvnew/sso/token/t%2F..%2F%3Fx%23y"),
            std::string::npos);
  // Still busy, with the controls held, until the back end answers.
  EXPECT_TRUE(pane->isLoading());
  EXPECT_TRUE(container_->isSSOChildLoading());
  // The controls stay locked during the wait, so the address cannot change while the browser step
  // is under way.
  EXPECT_FALSE(pane->emailComboBox->isEnabled());
  EXPECT_FALSE(pane->nonSSOButton->isEnabled());
  EXPECT_FALSE(pane->connectingView->isHidden());
  // Leaving for the e-mail pane and coming back shows the same pane, still busy.
  container_->showNonSSOLoginView();
  queue_->runPending();
  container_->showSSOLoginView();
  queue_->runPending();
  EXPECT_EQ(container_->currentChildPane(), pane);
  EXPECT_TRUE(pane->isLoading());
  // The leading blank is still there, so coming back during an attempt did not refill the field
  // from the preferences.
  EXPECT_EQ(pane->emailComboBox->currentText(), " a@example.com");
  // The back end gives up on the browser step (504): the session-expired text.
  http_->release(504, "<html>gateway</html>");
  queue_->runPending();
  EXPECT_FALSE(pane->isLoading());
  EXPECT_TRUE(pane->emailComboBox->isEnabled());
  EXPECT_TRUE(pane->connectingView->isHidden());
  EXPECT_EQ(label(pane), HLVConstants::Login::ssoSessionExpiredError.text());
  const auto log = logText();
  // The token must be missing from the log in both its plain and its encoded form.
  EXPECT_EQ(log.find("t/../?x#y"), std::string::npos);
  EXPECT_EQ(log.find("t%2F..%2F"), std::string::npos);
  EXPECT_NE(log.find("SSO Login clicked."), std::string::npos);
}

TEST_F(SingleSignOnTest, TokenAnswersEndTheAttemptAsTheyShould) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string shown;  // the pane's label afterwards
  };
  namespace L = HLVConstants::Login;
  // Every row arrives with HTTP status 200, so the outcome rests on the body. An empty token
  // counts as a failed attempt, and a plain text where the token object belongs gives the parsing
  // message.
  const std::vector<Case> cases = {
      {"cancelled", 200, envelope("UNAUTHORIZED", 401, "", {"Canceled User"}),
       L::accountCancelledMsg.text()},
      {"not single sign-on", 200, envelope("BAD_REQUEST", 400, "", {"NON_SSO_USER"}),
       L::nonSSOUserLoginError.text()},
      {"invalid user", 200, envelope("BAD_REQUEST", 400, "", {"Invalid username"}),
       L::inavlidUsername.text()},
      {"other", 200, envelope("BAD_REQUEST", 400, "", {"nope"}), L::invalidEmailOrPwd.text()},
      {"no token", 200, tokenAnswer(""), L::errorTryAgain.text()},
      {"a text", 200, envelope("OK", 200, "surprise"), "SSO Response parsing Error"},
  };
  auto* pane = showSSO();
  ASSERT_NE(pane, nullptr);
  for (const auto& c : cases) {
    http_->answers.clear();
    // Without a following "?" or "/", this part matches both the token request and the one that
    // waits for the browser.
    http_->answer("sso/token", c.status, c.body);
    pane->emailComboBox->setEditText("a@example.com");
    pane->loginButtonAction();
    queue_->runPending();
    EXPECT_FALSE(pane->isLoading()) << c.name;
    EXPECT_EQ(label(pane), c.shown) << c.name;
    EXPECT_EQ(container_->currentChildPane(), pane) << c.name;  // the pane stays
  }
  // None of these answers holds a usable token, so the browser must not have been opened in any
  // row.
  EXPECT_TRUE(workspace_->openedURLs.empty());
  // The trusted-device answer and the sub-user notice end the attempt without a message.
  http_->answers.clear();
  http_->answer("sso/token", 200, envelope("OK", 200, "2FA Pref Enabled"));
  pane->loginButtonAction();
  queue_->runPending();
  EXPECT_FALSE(pane->isLoading());
  bool notice = false;
  // The notice is a separate top-level window; |= keeps a match whichever windows come after it.
  for (auto* w : QApplication::topLevelWidgets())
    notice |= w->objectName() == "HLVSubUserTwoStepVerificationViewController" && w->isVisible();
  EXPECT_TRUE(notice);
}

TEST_F(SingleSignOnTest, TwoStepAfterSingleSignOnSendsTheAppPasswordAndKeepsTheToken) {
  auto* pane = showSSO();
  ASSERT_NE(pane, nullptr);
  pane->emailComboBox->setEditText("a@example.com");
  // Both requests are answered at once: the first yields the token, and the second asks for a code
  // in place of finishing the sign-in.
  http_->answer("sso/token?", 200, tokenAnswer("tok-1"));
  http_->answer("sso/token/", 200, envelope("OK", 200, twoStepMessage("2FA SMS Enabled")));
  pane->loginButtonAction();
  queue_->runPending();
  auto* w = pane->twoStepWindow();
  ASSERT_NE(w, nullptr);
  // The pane is no longer busy once the window is open, yet it still has the token of this
  // attempt.
  EXPECT_FALSE(pane->isLoading());
  EXPECT_EQ(pane->currentSSOToken(), std::string("tok-1"));
  // After single sign-on the code goes to this address, not to validateLogin as after a password.
  http_->answer("login/v1/twofa", 200, envelope("UNAUTHORIZED", 401, "", {"Invalid Passcode"}));
  w->otpTextField->setText("4321");
  w->verifyAction();
  queue_->runPending();
  // Addresses and bodies are recorded together, so checking the last address first makes sure the
  // body read next belongs to the code request.
  ASSERT_NE(http_->urls.back().find("login/v1/twofa"), std::string::npos);
  const auto form = formOf(http_->bodies.back());
  // The value comes from the two-step message and is sent back with the code; the log must contain
  // neither it nor the token.
  EXPECT_EQ(form.at("app_password"), "app-secret");
  EXPECT_EQ(form.at("passcode"), "4321");
  EXPECT_EQ(form.at("verify_2fa"), "1");
  EXPECT_EQ(form.at("2falogintype"), "sms");
  EXPECT_EQ(pane->twoStepWindow(), w);
  const auto log = logText();
  EXPECT_EQ(log.find("app-secret"), std::string::npos);
  EXPECT_EQ(log.find("tok-1"), std::string::npos);
}

TEST_F(SingleSignOnTest, SetUpFollowsRememberMeAndTheCancelledFlagShowsOnce) {
  auto& prefs = HLVUserPrefManager::shared();
  prefs.setLastLoggedInUserName(std::string("last@example.com"));
  const std::string key = HLVConstants::Login::accountCancelledMsg.text();
  // The flag is set before the pane is made, since it is read as the pane appears.
  platform::store::UserDefaults::standard().setObject(key, platform::store::PropertyList(true));
  auto* pane = showSSO();
  ASSERT_NE(pane, nullptr);
  queue_->runPending();
  EXPECT_TRUE(pane->rememberMeButton->isChecked());
  EXPECT_EQ(pane->emailComboBox->currentText(), "last@example.com");
  EXPECT_EQ(label(pane), key);
  pane->viewWillAppear();
  queue_->runPending();
  EXPECT_EQ(label(pane), "");
  auto record = prefs.getPreferences();
  // The last user's address stays stored; the choice alone keeps it out of the field at the next
  // appearance.
  record->RememberMe = 0;
  prefs.writeUserPreference(record);
  pane->viewWillAppear();
  EXPECT_FALSE(pane->rememberMeButton->isChecked());
  EXPECT_EQ(pane->emailComboBox->currentText(), "");
  EXPECT_TRUE(pane->connectingView->isHidden());
}

TEST_F(SingleSignOnTest, AMessageHandedInShowsOnceAsPlainText) {
  setNetwork(true);
  HLVUserPrefManager::shared().setLoginType(std::string("SSO"));
  // As for the e-mail pane, the container is built by hand so that the message is there before the
  // first appearance; the stored login type makes it open on single sign-on.
  auto widget = HLVStoryboards::loginSB().instantiateController("HLVLoginViewController");
  container_.reset(dynamic_cast<HLVLoginViewController*>(widget.release()));
  container_->setErrorToDisplay("<b>Signed out</b>");
  container_->show();
  queue_->runPending();
  auto* pane = dynamic_cast<HLVSSOLoginViewController*>(container_->currentChildPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(label(pane), "<b>Signed out</b>");
  EXPECT_EQ(pane->errorLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(container_->errorToDisplay(), std::string());
  pane->viewWillAppear();
  // Run before the last check, so that a message posted a second time would show up in the label.
  queue_->runPending();
  EXPECT_EQ(label(pane), "");
}

}  // namespace
}  // namespace viewer::test
