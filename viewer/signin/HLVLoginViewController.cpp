/*
 * Runs the sign-in pane: it swaps the password and single sign-on child panes in and out, reads
 * and checks their fields, and turns the web client's answers into messages, windows and saved
 * preferences. Answers reach a shared Adopter object, which asks the functions in viewer::signin
 * what to do and queues all widget work on the main thread. The outer pane and its children share
 * one base class, so contentView decides whether a pane can host others. Scenes have to be
 * registered before a pane or window can be instantiated from the storyboard.
 */
#include "viewer/signin/HLVLoginViewController.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStringListModel>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVEncrypt.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/core/controls/HLVViewExtensions.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVPaneWiring.h"
#include "viewer/shell/HLVUserAccount.h"
#include "viewer/signin/HLVLoginRoutes.h"
#include "viewer/signin/HLVNonSSOLoginViewController.h"
#include "viewer/signin/HLVSSOLoginViewController.h"
#include "viewer/signin/HLVSignInStore.h"
#include "viewer/signin/HLVTwoStepVerificationViewController.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

namespace {

// Queues the work and returns without waiting for it. What the work needs must therefore be
// captured by value, and a pane has to be checked again when the work runs.
void onMain(std::function<void()> work) {
  platform::dispatch::MainQueue::shared().async(std::move(work));
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// ---- the adopter of the sign-in calls ----

class HLVLoginViewController::Adopter : public HLVLoginProtocol, public HLVUserAccountProtocol {
 public:
  // The adopter is held by shared_ptr apart from the widget, so a late answer can still find a
  // live object after the pane is gone; pane_ is then null and the widget work does nothing.
  explicit Adopter(HLVLoginViewController* pane) : pane_(pane) {}

  // Atomic because answers read and change these on the web client's thread while the pane uses
  // them on the main thread.
  std::atomic<childController> currentChild{childController::none};
  std::atomic<bool> isLoading{false};

  void startLoadingIndicator() {
    isLoading = true;
    // The closure captures a copy of the pane pointer rather than the adopter, so it stays valid
    // if the adopter is destroyed before the work runs.
    auto pane = pane_;
    onMain([pane] {
      if (pane)
        pane->disableControlsWhileLoading();
    });
  }

  void stopLoadingIndicator() {
    // The flag changes at once on the calling thread; the controls follow when the main queue gets
    // to them.
    isLoading = false;
    auto pane = pane_;
    onMain([pane] {
      if (pane)
        pane->restoreControlsAfterLoading();
    });
  }

  // The message goes to the pane's label; an open two-step window closes first.
  void showError(const std::string& text) {
    auto pane = pane_;
    onMain([pane, text] {
      if (!pane)
        return;
      if (auto* window = pane->twoStepWindow())
        window->closeAfterSignIn();
      // The button is enabled here too, so that the user can try again even when no loading
      // indicator was stopped before this message.
      if (pane->loginButton)
        pane->loginButton->setEnabled(true);
      if (pane->errorLabel)
        pane->errorLabel->setText(qs(text));
    });
  }

  // The open two-step window shows it and stays open; without one: the pane when
  // orPane, otherwise nothing.
  void showInTwoStepWindow(const std::string& text, bool isError, bool orPane) {
    auto pane = pane_;
    onMain([pane, text, isError, orPane] {
      if (!pane)
        return;
      if (auto* window = pane->twoStepWindow()) {
        if (isError)
          window->showWithError(text);
        else
          window->showWithMessage(text);
        // Leaving here keeps the pane's label unchanged, so the message appears in one place only.
        return;
      }
      if (orPane) {
        if (pane->loginButton)
          pane->loginButton->setEnabled(true);
        if (pane->errorLabel)
          pane->errorLabel->setText(qs(text));
      }
    });
  }

  void didLoginSucceed(LoginSuccess responseType,
                       const std::optional<HLV2FAResponse>& twoFAResponse) override {
    // Runs for every kind of success, the intermediate ones included, because each ends the
    // request that started the indicator.
    stopLoadingIndicator();
    auto& prefs = HLVUserPrefManager::shared();
    // This must come before personalKeyAction: removing the keys also sets isPersonalKeySet to
    // false, and the next step reads that flag. In the other order the choice would rest on the
    // former account's key.
    if (signin::shouldForgetSavedKeys(responseType, prefs.lastLoggedInUserName(),
                                      prefs.loggedInUserName())) {
      removeSavedPersonalKeys();
      signin::forgetRememberedLogins();
    }
    // The key action is also applied to the intermediate answers, since the switch on the kind of
    // success comes after it.
    switch (signin::personalKeyAction(prefs.userType(), prefs.isPersonalKeySet(),
                                      prefs.rememberMe(), prefs.isUserConfigured())) {
      case signin::PersonalKeyAction::markNotSet:
        prefs.setIsPersonalKeySet(false);
        break;
      case signin::PersonalKeyAction::clearHostKey:
        prefs.setHostKey(std::string());
        prefs.setConfirmHostKey(std::string());
        break;
      case signin::PersonalKeyAction::keep:
        break;
    }
    switch (signin::routeSuccess(responseType)) {
      case signin::SuccessAction::showTwoStepWindow: {
        auto pane = pane_;
        // The closure holds copies of the answer and its kind, because the references passed in
        // may be gone by the time it runs.
        onMain([pane, twoFAResponse, responseType] {
          if (pane)
            pane->showTwoStepVerificationWindow(twoFAResponse, responseType);
        });
        return;
      }
      case signin::SuccessAction::showSubUserNotice: {
        auto pane = pane_;
        onMain([pane] {
          if (pane)
            pane->showSubUserTwoFAWindow();
        });
        return;
      }
      case signin::SuccessAction::showTrustedDeviceInfo:
        HLVModuleLoader::shared().loadBottomViewController(HLVBottomController::trustedInfo);
        return;
      // A resent code is confirmed only in an open two-step window. With orPane false the text is
      // dropped if the user has closed that window.
      case signin::SuccessAction::resendConfirmation:
        showInTwoStepWindow(HLVConstants::Login::verificationCodeSentSuccess.text(), false,
                            false);
        return;
      case signin::SuccessAction::finishLogin:
        break;
    }
    print("Login success");
    // viewDidAppear reads this value to choose the pane for the next sign-in. Every child other
    // than nonSSO, none included, is stored as "SSO".
    prefs.setLoginType(currentChild.load() == childController::nonSSO ? "nonSSO" : "SSO");
    // From here on the sign-in is final; the kinds that need another step have returned above, so
    // they do not announce a logged-in state.
    viewer::post(HLVNotificationPayloads::loggedState());
    {
      auto pane = pane_;
      onMain([pane] {
        if (pane && pane->twoStepWindow())
          pane->twoStepWindow()->closeAfterSignIn();
      });
    }
    // The plan's result values are ignored: the main view is updated however the refresh ends,
    // provided that it exists by then.
    refreshUserPlanType([](bool, bool, bool) {
      onMain([] {
        auto& loader = HLVModuleLoader::shared();
        if (loader.mainViewController)
          loader.mainViewController->updateViewsForLogin();
      });
    });
    HLVHostListManager::shared().fetchGroupDetails();
    HLVModuleLoader::shared().loadViewController(HLVController::hostList);
  }

  void didLoginFailed(LoginStatus status, const std::optional<std::string>& error) override {
    stopLoadingIndicator();
    print("Login failed");
    const auto route = signin::routeFailure(status, error);
    // Server text is shown as it came. Only a key goes through localizedString, so text from the
    // back end is not looked up as a key.
    const std::string text = route.serverText ? *route.serverText : localizedString(route.key);
    switch (route.target) {
      case signin::MessageTarget::twoStepOnly:
        showInTwoStepWindow(text, true, false);
        return;
      case signin::MessageTarget::twoStepOrPane:
        showInTwoStepWindow(text, true, true);
        return;
      case signin::MessageTarget::pane:
        showError(text);
        return;
    }
  }

  // The single sign-on token request's answer (the web client's thread).
  void tokenAnswered(bool success,
                     const std::optional<HLVJSONGenericResponse>& answer,
                     const std::optional<HLVErrorList>& errors,
                     const std::string& email) {
    const auto route = signin::routeTokenAnswer(success, answer, errors);
    using Kind = signin::TokenRoute::Kind;
    // With a token the attempt goes on in ssoLogin below, so the indicator keeps running until
    // that call's answer stops it.
    if (route.kind != Kind::token)
      stopLoadingIndicator();
    switch (route.kind) {
      case Kind::silent:
        print("Get SSO Token API: " + route.logText);
        return;
      case Kind::message:
        print("Get SSO Token API: " + route.logText);
        showError(localizedString(route.key));
        return;
      case Kind::trustedInfo:
        HLVModuleLoader::shared().loadBottomViewController(HLVBottomController::trustedInfo);
        return;
      case Kind::subUserNotice: {
        auto pane = pane_;
        onMain([pane] {
          if (pane)
            pane->showSubUserTwoFAWindow();
        });
        return;
      }
      case Kind::text:
        // The server's own text or the parsing error, never a localisation key.
        showInTwoStepWindow(route.text, true, true);
        return;
      case Kind::token:
        break;
    }
    {
      // Stored before the browser opens and before ssoLogin starts, so currentSSOToken already
      // returns this token while either is under way. The lock is needed because that read can
      // come from another thread.
      std::lock_guard lock(tokenMutex);
      ssoToken = route.token;
    }
    onMain([token = route.token] { HLVWebManager::openHalvaneForSSOLogin(token); });
    ssoLogin(email, std::nullopt, std::nullopt, Verify2FAType::login, std::nullopt, std::nullopt,
             route.token);
  }

  // Returns a copy made under the lock; it is empty until a first token has arrived.
  std::optional<std::string> token() const {
    std::lock_guard lock(tokenMutex);
    return ssoToken;
  }

 private:
  mutable std::mutex tokenMutex;
  std::optional<std::string> ssoToken;
  // Dereferenced only on the main thread.
  QPointer<HLVLoginViewController> pane_;
};

// ---- the e-mail field ----

HLVEmailComboBox::HLVEmailComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Without NoInsert, pressing Enter would add the typed text to the list as an item of its own.
  setInsertPolicy(QComboBox::NoInsert);
}

void HLVEmailComboBox::showPopup() {
  // The hook has to run before the base class opens the list, because it replaces the items to be
  // shown. wireEmailField sets it.
  if (willPopUp)
    willPopUp();
  QComboBox::showPopup();
}

// ---- the pane ----

HLVLoginViewController::HLVLoginViewController(QWidget* parent)
    : QWidget(parent), adopter_(std::make_shared<Adopter>(this)) {
  platform::ui::named(this, "HLVLoginViewController");
}

HLVLoginViewController::~HLVLoginViewController() = default;

// The message waits here until a child pane is placed. std::nullopt removes it; reading it does
// not, so it is shown again with the next pane as long as it is set.
void HLVLoginViewController::setErrorToDisplay(const std::optional<std::string>& message) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  errorToDisplay_ = message;
}

std::optional<std::string> HLVLoginViewController::errorToDisplay() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return errorToDisplay_;
}

bool HLVLoginViewController::isSSOChildLoading() const {
  // Stays meaningful while the password pane is showing, because the single sign-on pane is kept
  // alive with its attempt.
  return ssoLoginVC_ && ssoLoginVC_->isLoading();
}

std::optional<std::string> HLVLoginViewController::currentSSOToken() const {
  return adopter_->token();
}

void HLVLoginViewController::requestSSOToken(const HLVGetSSOTokenRequest& request,
                                             const std::string& email) {
  // The request holds the adopter weakly, so a pending call does not prolong its life; an answer
  // that comes after it is gone is dropped.
  std::weak_ptr<Adopter> weak = adopter_;
  HLVJSPManager::getSSOToken(
      request, [weak, email](bool success, const std::optional<HLVJSONGenericResponse>& answer,
                             const std::optional<HLVErrorList>& errors) {
        if (auto adopter = weak.lock())
          adopter->tokenAnswered(success, answer, errors, email);
      });
}

HLVSSOLoginViewController* HLVLoginViewController::ssoLoginVC() const {
  return ssoLoginVC_;
}

HLVTwoStepVerificationViewController* HLVLoginViewController::twoStepWindow() const {
  return twoStepWindow_;
}

void HLVLoginViewController::twoStepWindowClosed(HLVTwoStepVerificationViewController* window) {
  // Only the window stored at the moment may clear the pointer. A late report from an older window
  // must not wipe out its successor.
  if (twoStepWindow_ == window)
    twoStepWindow_ = nullptr;
}

void HLVLoginViewController::showTwoStepVerificationWindow(
    const std::optional<HLV2FAResponse>& twoFAResponse, LoginSuccess responseType) {
  if (loginButton)
    loginButton->setEnabled(true);
  // The window is the storyboard's initial controller; without one nothing opens.
  auto widget = HLVStoryboards::loginSB().instantiateInitialController();
  auto* window = dynamic_cast<HLVTwoStepVerificationViewController*>(widget.get());
  if (!window)
    return;
  // Ownership leaves the unique_ptr only once the cast has succeeded; on the return above, a
  // widget of another type is still deleted.
  widget.release();
  // A window left open from an earlier answer makes way for the new one.
  if (twoStepWindow_)
    twoStepWindow_->closeAfterSignIn();
  window->twoFAResponse = twoFAResponse;
  window->twoFAResponseType = responseType;
  window->parentPane = this;
  window->setParent(this->window(), Qt::Dialog);
  // Stored before the window runs, so that answers arriving while it is open find it through
  // twoStepWindow(). Its fields are also filled in first.
  twoStepWindow_ = window;
  HLVTwoStepVerificationViewController::runModal(*window);
}

HLVLoginViewController::childController HLVLoginViewController::currentChild() const {
  return adopter_->currentChild.load();
}

void HLVLoginViewController::setCurrentChild(childController child) {
  adopter_->currentChild = child;
}

bool HLVLoginViewController::isLoading() const {
  return adopter_->isLoading.load();
}

std::shared_ptr<HLVLoginProtocol> HLVLoginViewController::loginProtocol() const {
  return adopter_;
}

void HLVLoginViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored, and must not choose a pane again.
  if (!event->spontaneous())
    viewDidAppear();
}

void HLVLoginViewController::viewDidAppear() {
  // With a child already in place the method called here returns at once, so showing the pane
  // again keeps what the user has typed.
  switch (currentChild()) {
    case childController::SSO:
      showSSOLoginView();
      return;
    case childController::nonSSO:
      showNonSSOLoginView();
      return;
    case childController::none:
      break;
  }
  // Any other stored value, as before a first sign-in, leads to the password pane.
  if (HLVUserPrefManager::shared().loginType() == "SSO")
    showSSOLoginView();
  else
    showNonSSOLoginView();
}

void HLVLoginViewController::showNonSSOLoginView() {
  // A pane without a contentView hosts nothing, which keeps panes that inherit this method from
  // nesting further ones.
  if (currentChild() == childController::nonSSO || !contentView)
    return;
  auto pane = HLVStoryboards::loginSB().instantiate<HLVNonSSOLoginViewController>(
      "HLVNonSSOLoginViewController");
  if (!pane)
    return;
  pane->parentPane = this;
  // The raw pointer has no owner until placeChild gives it a parent, so nothing that can return
  // early may come in between.
  auto* raw = pane.release();
  placeChild(raw, childController::nonSSO);
  // This overload of show writes the message to the child's error label; it does not make the
  // widget visible.
  if (auto error = errorToDisplay())
    raw->show(*error);
}

void HLVLoginViewController::showSSOLoginView() {
  if (currentChild() == childController::SSO || !contentView)
    return;
  // The kept pane is used again instead of building a second one, so a running attempt and its
  // two-step window carry on.
  if (ssoLoginVC_) {
    placeChild(ssoLoginVC_, childController::SSO);
    if (auto error = errorToDisplay()) {
      // With the child's two-step window open the message goes there, because show() on the child
      // would close that window.
      if (auto* window = ssoLoginVC_->twoStepWindow()) {
        QPointer<HLVTwoStepVerificationViewController> w(window);
        const std::string text = *error;
        onMain([w, text] {
          if (w)
            w->showWithError(text);
        });
      } else {
        ssoLoginVC_->show(*error);
      }
    }
    return;
  }
  auto pane =
      HLVStoryboards::loginSB().instantiate<HLVSSOLoginViewController>("HLVSSOLoginViewController");
  if (!pane)
    return;
  pane->parentPane = this;
  auto* raw = pane.release();
  // Set before placeChild, because the queued removal compares panes with ssoLoginVC_ to decide
  // which one to keep.
  ssoLoginVC_ = raw;
  placeChild(raw, childController::SSO);
  if (auto error = errorToDisplay())
    raw->show(*error);
}

void HLVLoginViewController::placeChild(HLVLoginViewController* raw, childController kind) {
  // This only queues the removal. By the time it runs on the main thread, child_ already names the
  // new pane, which is how the removal tells it from the old one.
  removeChildViewControllers();
  raw->hide();
  raw->setParent(this);  // owned from now on; addChildVC moves it into the content view
  child_ = raw;
  addChildVC(this, raw, contentView);
  setCurrentChild(kind);
}

void HLVLoginViewController::removeChildViewControllers() {
  QPointer<HLVLoginViewController> self(this);
  onMain([self] {
    if (!self)
      return;
    // The pane added after this removal was asked for stays.
    for (QWidget* owner : {static_cast<QWidget*>(self.data()), self->contentView}) {
      if (!owner)
        continue;
      // These classes carry no meta-object of their own, so qobject_cast cannot tell them.
      std::vector<QPointer<QWidget>> panes;
      // The panes are collected first and deleted afterwards, because deleting a child changes the
      // list being walked. Both this widget and contentView are searched, as placeChild parents a
      // pane to the one and addChildVC moves it to the other.
      for (QObject* child : owner->children()) {
        if (auto* pane = dynamic_cast<HLVLoginViewController*>(child); pane && pane != self->child_)
          panes.emplace_back(pane);
      }
      for (auto& pane : panes) {
        // The single sign-on pane is kept for its next showing, with a running attempt.
        if (pane && pane.data() == static_cast<QWidget*>(self->ssoLoginVC_.data())) {
          // Moving the pane out of contentView and under this widget keeps it owned, so it is
          // still destroyed together with the outer pane.
          pane->hide();
          pane->setParent(self.data());
          continue;
        }
        delete pane.data();
      }
    }
  });
}

// Checks the fields in order and shows only the first problem: an empty address, a malformed one,
// then an empty password. A missing widget counts as an empty field.
bool HLVLoginViewController::validateFields() {
  const std::string email = emailComboBox ? emailComboBox->currentText().toStdString() : "";
  if (email.empty()) {
    if (emailComboBox)
      emailComboBox->setFocus();
    show(HLVConstants::Login::enterEmail.text());
    return false;
  }
  if (!isEmail(email)) {
    show(HLVConstants::Login::enterValidEmail.text());
    return false;
  }
  // Only the password pane has a password to check; for the others a well-formed address is
  // enough.
  if (currentChild() != childController::nonSSO)
    return true;
  if (!passwordTextField || passwordTextField->text().isEmpty()) {
    if (passwordTextField)
      passwordTextField->setFocus();
    show(HLVConstants::Login::enterPassword.text());
    return false;
  }
  return true;
}

void HLVLoginViewController::startLoadingIndicator() {
  adopter_->startLoadingIndicator();
}

void HLVLoginViewController::stopLoadingIndicator() {
  adopter_->stopLoadingIndicator();
}

void HLVLoginViewController::disableControlsWhileLoading() {
  if (loginButton)
    loginButton->setEnabled(false);
  if (loadingIndicator)
    loadingIndicator->show();
  // A new attempt starts with an empty label. restoreControlsAfterLoading leaves the label alone,
  // so a failure's message is not wiped when loading ends.
  if (errorLabel)
    errorLabel->clear();
}

void HLVLoginViewController::restoreControlsAfterLoading() {
  if (loginButton)
    loginButton->setEnabled(true);
  if (loadingIndicator)
    loadingIndicator->hide();
  if (currentChild() == childController::SSO) {
    // The user comes back from the browser.
    if (QWidget* top = window()) {
      top->raise();
      top->activateWindow();
    }
  }
}

void HLVLoginViewController::rememberMeAction() {
  const bool on = rememberMeButton && rememberMeButton->isChecked();
  print("Remember Me : " + std::to_string(on ? 1 : 0));
  // Stored as 1 or 0, the numbers that signin::paneSetup tells apart; a missing check box is
  // stored as 0.
  HLVUserPrefManager::shared().setRememberMe(on ? 1 : 0);
}

void HLVLoginViewController::show(const std::string& error) {
  adopter_->showError(error);
}

void HLVLoginViewController::showSubUserTwoFAWindow() {
  QPointer<HLVLoginViewController> self(this);
  // Queued even when called on the main thread, so the caller finishes before the notice appears.
  // If the pane is gone by then, the notice opens without a parent.
  onMain([self] {
    auto notice =
        HLVStoryboards::loginSB().instantiateController(HLVConstants::Login::subUser2FAWCKey);
    if (!notice)
      return;
    notice->setParent(self ? self->window() : nullptr, Qt::Window);
    notice->setWindowModality(Qt::ApplicationModal);
    // After release() no smart pointer owns the notice, so closing it is what frees it.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice.release()->show();
  });
}

void HLVLoginViewController::wireEmailField() {
  if (!emailComboBox)
    return;
  completer_ = new QCompleter(new QStringListModel(emailComboBox), emailComboBox);
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  emailComboBox->setCompleter(completer_);
  // textEdited fires for the user's typing but not for text set by the program, so rewriting the
  // field in controlTextDidChange does not call it again.
  QObject::connect(emailComboBox->lineEdit(), &QLineEdit::textEdited, this,
                   [this] { controlTextDidChange(); });
  QObject::connect(emailComboBox, qOverload<int>(&QComboBox::activated), this,
                   [this] { comboBoxSelectionIsChanging(); });
  // A name can be chosen from the combo box's own list or from the completer's popup, and both
  // have to move on to the password.
  QObject::connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
                   [this] { comboBoxSelectionIsChanging(); });
  emailComboBox->willPopUp = [this] { comboBoxWillPopUp(); };
}

void HLVLoginViewController::controlTextDidChange() {
  if (!emailComboBox)
    return;
  QLineEdit* edit = emailComboBox->lineEdit();
  // Text and cursor are saved because clear() below empties the edit field; without putting them
  // back, typing in the middle of an address would jump to the end.
  const QString text = emailComboBox->currentText();
  const int cursor = edit ? edit->cursorPosition() : 0;
  const std::string typed = text.toStdString();
  // Typing "AB" with "abc" and "Abd" saved gives "AB", "abc", "Abd". Empty text skips the saved
  // names and leaves one empty item.
  userArray_ = signin::suggestions(
      typed, typed.empty() ? std::nullopt : HLVUserPrefManager::shared().loggedInUsers());
  QStringList items;
  for (const auto& item : userArray_)
    items << qs(item);
  {
    // Keeps the rebuilding of the items from being reported as changes made by the user.
    QSignalBlocker block(emailComboBox);
    emailComboBox->clear();
    emailComboBox->addItems(items);
    emailComboBox->setCurrentIndex(0);
    emailComboBox->setEditText(text);
    if (edit)
      edit->setCursorPosition(cursor);
  }
  if (completer_) {
    if (auto* model = qobject_cast<QStringListModel*>(completer_->model()))
      model->setStringList(items.mid(1));
  }
  setListExpanded(!typed.empty());
}

void HLVLoginViewController::setListExpanded(bool expanded) {
  // Remembers what was asked for, even when no list opens because there are no matches or the
  // field is not visible.
  listExpanded_ = expanded;
  if (!completer_)
    return;
  // The list opens as the field's completion list, so typing goes on in the field.
  if (expanded && completer_->completionModel()->rowCount() > 0 && emailComboBox->isVisible())
    completer_->complete();
  else if (!expanded && completer_->popup())
    completer_->popup()->hide();
}

void HLVLoginViewController::comboBoxWillPopUp() {
  // With exactly one character the items built by controlTextDidChange stay. For every other
  // length, zero included, the list is refilled with all saved names.
  if (!emailComboBox || emailComboBox->currentText().size() == 1)
    return;
  const QString text = emailComboBox->currentText();
  QSignalBlocker block(emailComboBox);
  emailComboBox->clear();
  for (const auto& name :
       HLVUserPrefManager::shared().loggedInUsers().value_or(std::vector<std::string>{}))
    emailComboBox->addItem(qs(name));
  // clear() has emptied the field, so the typed text is put back; opening the list must not change
  // what the user wrote.
  emailComboBox->setEditText(text);
}

void HLVLoginViewController::comboBoxSelectionIsChanging() {
  if (currentChild() == childController::nonSSO)
    makePasswordFirstResponder();
}

void HLVLoginViewController::makePasswordFirstResponder() {
  if (!passwordTextField)
    return;
  // Another address has just been chosen, so a password typed for the previous one is removed
  // before the field takes the focus.
  passwordTextField->clear();
  passwordTextField->setFocus();
  passwordTextField->setCursorPosition(0);
}

std::optional<std::string> HLVLoginViewController::getEncryptedUsername() const {
  if (!emailComboBox)
    return std::nullopt;
  const auto name = signin::trimmed(emailComboBox->currentText().toStdString());
  return HLVEncrypt::encrypt(name, HLVUserPrefManager::shared().machineId().value_or(""));
}

// Called by the adopter without a pane, so it must touch nothing but the preferences. Keys and
// flags are reset together; otherwise isPersonalKeySet could stay true with an empty key behind
// it.
void HLVLoginViewController::removeSavedPersonalKeys() {
  auto& prefs = HLVUserPrefManager::shared();
  prefs.setHostKey(std::string());
  prefs.setConfirmHostKey(std::string());
  prefs.setIsPersonalKeySet(false);
  prefs.setShouldRememberPersonalKey(false);
  prefs.setHostPersonalKeys(std::nullopt);
}

void HLVLoginViewController::didLoginSucceed(LoginSuccess responseType,
                                             const std::optional<HLV2FAResponse>& twoFAResponse) {
  // The pane's own calls and those of the web client end in the same adopter, so both take the
  // same route.
  adopter_->didLoginSucceed(responseType, twoFAResponse);
}

void HLVLoginViewController::didLoginFailed(LoginStatus status,
                                            const std::optional<std::string>& error) {
  adopter_->didLoginFailed(status, error);
}

// ---- the sub-user notice ----

HLVSubUserTwoStepVerificationViewController::HLVSubUserTwoStepVerificationViewController(
    QWidget* parent)
    : QWidget(parent) {
  platform::ui::named(this, "HLVSubUserTwoStepVerificationViewController");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      tr("Your account requires two-step verification. Finish setting it up on the web site, "
         "then sign in again."),
      this);
  // Plain text keeps a translation that contains markup characters from being rendered as rich
  // text.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  auto* button = new QPushButton(tr("Continue"), this);
  platform::ui::named(button, "completeVerification");
  layout->addWidget(text);
  layout->addWidget(button);
  connect(button, &QPushButton::clicked, this, [this] { completeVerification(); });
}

void HLVSubUserTwoStepVerificationViewController::completeVerification() {
  // The web site is opened first, because showSubUserTwoFAWindow marks the notice to be deleted
  // when it closes.
  HLVWebManager::openLogin();
  close();
}

void HLVSubUserTwoStepVerificationViewController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  setWindowModality(Qt::NonModal);
}

// ---- scenes ----

void HLVLoginViewController::registerScenes() {
  auto& board = HLVStoryboards::loginSB();
  board.registerScene("HLVLoginViewController", [] {
    auto pane = std::make_unique<HLVLoginViewController>();
    auto* layout = new QVBoxLayout(pane.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The outer pane is the only scene given a contentView here, and that is what allows it to
    // place child panes.
    pane->contentView = new QWidget(pane.get());
    platform::ui::named(pane->contentView, "contentView");
    layout->addWidget(pane->contentView);
    return std::unique_ptr<QWidget>(std::move(pane));
  });
  board.registerScene("HLVNonSSOLoginViewController",
                      [] { return std::make_unique<HLVNonSSOLoginViewController>(); });
  board.registerScene("HLVSSOLoginViewController",
                      [] { return std::make_unique<HLVSSOLoginViewController>(); });
  // showTwoStepVerificationWindow asks for the initial controller and casts it to this type; with
  // another type registered here, no window would open.
  board.registerInitialController(
      [] { return std::make_unique<HLVTwoStepVerificationViewController>(); });
  // The key has to be the same constant that showSubUserTwoFAWindow uses, or the notice is not
  // found and nothing appears.
  board.registerScene(HLVConstants::Login::subUser2FAWCKey, [] {
    return std::make_unique<HLVSubUserTwoStepVerificationViewController>();
  });
}

}  // namespace viewer
