#include "viewer/signin/HLVNonSSOLoginViewController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/signin/HLVLoginRoutes.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

namespace {

template <typename W>
W* outlet(W* widget, const char* name, const QString& description) {
  widget->setObjectName(name);
  widget->setAccessibleName(name);
  widget->setAccessibleDescription(description);
  return widget;
}

}  // namespace

HLVNonSSOLoginViewController::HLVNonSSOLoginViewController(QWidget* parent)
    : HLVLoginViewController(parent) {
  setObjectName("HLVNonSSOLoginViewController");
  setAccessibleName("HLVNonSSOLoginViewController");
  setCurrentChild(childController::nonSSO);

  titleLabel = outlet(new QLabel(tr("Sign in"), this), "titleLabel", tr("Sign-in title"));
  emailComboBox =
      outlet(new HLVEmailComboBox(this), "emailComboBox", tr("E-mail address of the account"));
  passwordTextField =
      outlet(new QLineEdit(this), "passwordTextField", tr("Password of the account"));
  passwordTextField->setEchoMode(QLineEdit::Password);
  rememberMeButton = outlet(new QCheckBox(tr("Remember me"), this), "rememberMeButton",
                            tr("Remember the e-mail address"));
  errorLabel = outlet(new QLabel(this), "errorLabel", tr("Sign-in message"));
  // Server texts are shown as they are, never as markup.
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);
  loginButton = outlet(new HLVButton(this), "loginButton", tr("Sign in"));
  loginButton->setText(tr("Sign in"));
  loginButton->setDefault(true);
  loadingIndicator =
      outlet(new QProgressBar(this), "loadingIndicator", tr("Signing in, please wait"));
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setTextVisible(false);
  forgotPasswordButton =
      outlet(new HLVButton(this), "forgotPasswordButton", tr("Open the forgotten-password page"));
  forgotPasswordButton->setText(tr("Forgot password?"));
  singleSignOnButton =
      outlet(new HLVButton(this), "singleSignOnButton", tr("Sign in with single sign-on"));
  singleSignOnButton->setText(tr("Single sign-on"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(titleLabel);
  auto* form = new QFormLayout;
  form->addRow(tr("E-mail"), emailComboBox);
  form->addRow(tr("Password"), passwordTextField);
  layout->addLayout(form);
  layout->addWidget(rememberMeButton);
  layout->addWidget(errorLabel);
  layout->addWidget(loginButton);
  layout->addWidget(loadingIndicator);
  layout->addWidget(forgotPasswordButton);
  layout->addWidget(singleSignOnButton);
  layout->addStretch(1);

  wireEmailField();
  connect(loginButton, &QPushButton::clicked, this, [this] { loginButtonAction(); });
  connect(passwordTextField, &QLineEdit::returnPressed, this, [this] { loginButtonAction(); });
  connect(forgotPasswordButton, &QPushButton::clicked, this, [this] { forgotPasswordAction(); });
  connect(singleSignOnButton, &QPushButton::clicked, this, [this] { singleSignOnSSOAction(); });
  connect(rememberMeButton, &QCheckBox::clicked, this, [this] { rememberMeAction(); });
}

void HLVNonSSOLoginViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous())
    return;
  viewWillAppear();
  viewDidAppear();
}

void HLVNonSSOLoginViewController::viewWillAppear() {
  setupViews();
}

void HLVNonSSOLoginViewController::setupViews() {
  auto& prefs = HLVUserPrefManager::shared();
  auto& defaults = platform::store::UserDefaults::standard();
  const std::string cancelledKey = HLVConstants::Login::accountCancelledMsg.text();
  const auto cancelled = defaults.objectForKey(cancelledKey);
  const auto setup = signin::paneSetup(prefs.rememberMe(), prefs.lastLoggedInUserName(),
                                       cancelled.asBoolean().value_or(false));
  rememberMeButton->setChecked(setup.rememberMe);
  emailComboBox->clear();
  emailComboBox->setEditText(QString::fromStdString(setup.email));
  passwordTextField->clear();
  // Read at every appearance: the palette follows the desktop's light or dark look.
  forgotPasswordButton->setTitleColor(HLVColors::labelButtonColor());
  singleSignOnButton->setTitleColor(HLVColors::labelButtonColor());
  loadingIndicator->hide();
  if (setup.showAccountCancelled) {
    show(cancelledKey);
    defaults.setObject(cancelledKey, platform::store::PropertyList(false));
  }
  if (parentPane) {
    if (auto error = parentPane->errorToDisplay()) {
      errorLabel->setText(QString::fromStdString(*error));
      parentPane->setErrorToDisplay(std::string());
      return;
    }
  }
  errorLabel->clear();
}

void HLVNonSSOLoginViewController::viewDidAppear() {
  setCurrentChild(childController::nonSSO);
  if (!emailComboBox->currentText().isEmpty())
    passwordTextField->setFocus();
  else
    emailComboBox->setFocus();
  // Tells people reading the log (and scripts driving the window) that typing now lands.
  print("Login view shown.");
}

void HLVNonSSOLoginViewController::loginButtonAction() {
  if (!validateFields())
    return;
  auto* network = HLVNetworkManager::shared();
  if (!network || network->currentReachabilityStatus() == ReachabilityStatus::notReachable)
    return;
  errorLabel->clear();
  loginButton->setEnabled(false);
  startLoadingIndicator();
  print("Login clicked.");
  loginProtocol()->login(emailComboBox->currentText().toStdString(),
                         passwordTextField->text().toStdString(), std::nullopt,
                         Verify2FAType::login, std::nullopt, std::nullopt);
}

void HLVNonSSOLoginViewController::disableControlsWhileLoading() {
  HLVLoginViewController::disableControlsWhileLoading();
  singleSignOnButton->setEnabled(false);
}

void HLVNonSSOLoginViewController::restoreControlsAfterLoading() {
  HLVLoginViewController::restoreControlsAfterLoading();
  singleSignOnButton->setEnabled(true);
}

void HLVNonSSOLoginViewController::forgotPasswordAction() {
  print("Forgot password clicked.");
  HLVWebManager::openForgotPassword();
}

void HLVNonSSOLoginViewController::singleSignOnSSOAction() {
  print("Single sign-on sso clicked");
  if (parentPane)
    parentPane->showSSOLoginView();
}

}  // namespace viewer
