#include "viewer/signin/HLVSSOLoginViewController.h"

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

HLVSSOLoginViewController::HLVSSOLoginViewController(QWidget* parent)
    : HLVLoginViewController(parent) {
  setObjectName("HLVSSOLoginViewController");
  setAccessibleName("HLVSSOLoginViewController");
  setCurrentChild(childController::SSO);

  titleLabel =
      outlet(new QLabel(tr("Sign in with single sign-on"), this), "titleLabel", tr("Sign-in title"));
  emailComboBox =
      outlet(new HLVEmailComboBox(this), "emailComboBox", tr("E-mail address of the account"));
  rememberMeButton = outlet(new QCheckBox(tr("Remember me"), this), "rememberMeButton",
                            tr("Remember the e-mail address"));
  errorLabel = outlet(new QLabel(this), "errorLabel", tr("Sign-in message"));
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);
  loginButton = outlet(new HLVButton(this), "loginButton", tr("Sign in"));
  loginButton->setText(tr("Sign in"));
  loginButton->setDefault(true);
  loadingIndicator =
      outlet(new QProgressBar(this), "loadingIndicator", tr("Signing in, please wait"));
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setTextVisible(false);
  connectingView = outlet(
      new QLabel(tr("Finish signing in in your browser. Waiting for your organisation's sign-in..."),
                 this),
      "connectingView", tr("Waiting for the browser sign-in"));
  static_cast<QLabel*>(connectingView)->setWordWrap(true);
  nonSSOButton = outlet(new HLVButton(this), "nonSSOButton",
                        tr("Sign in with an e-mail address and a password"));
  nonSSOButton->setText(tr("Sign in with a password"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(titleLabel);
  auto* form = new QFormLayout;
  form->addRow(tr("E-mail"), emailComboBox);
  layout->addLayout(form);
  layout->addWidget(rememberMeButton);
  layout->addWidget(errorLabel);
  layout->addWidget(loginButton);
  layout->addWidget(loadingIndicator);
  layout->addWidget(connectingView);
  layout->addWidget(nonSSOButton);
  layout->addStretch(1);

  wireEmailField();
  connect(loginButton, &QPushButton::clicked, this, [this] { loginButtonAction(); });
  connect(emailComboBox->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { loginButtonAction(); });
  connect(nonSSOButton, &QPushButton::clicked, this, [this] { nonSSOLoginAction(); });
  connect(rememberMeButton, &QCheckBox::clicked, this, [this] { rememberMeAction(); });
}

void HLVSSOLoginViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous())
    return;
  viewWillAppear();
  viewDidAppear();
}

void HLVSSOLoginViewController::viewWillAppear() {
  // A running attempt keeps the fields as they are.
  if (!isLoading())
    setupViews();
}

void HLVSSOLoginViewController::setupViews() {
  auto& prefs = HLVUserPrefManager::shared();
  auto& defaults = platform::store::UserDefaults::standard();
  connectingView->hide();
  loadingIndicator->hide();
  const std::string cancelledKey = HLVConstants::Login::accountCancelledMsg.text();
  const auto setup = signin::paneSetup(prefs.rememberMe(), prefs.lastLoggedInUserName(),
                                       defaults.objectForKey(cancelledKey).asBoolean().value_or(false));
  rememberMeButton->setChecked(setup.rememberMe);
  emailComboBox->clear();
  emailComboBox->setEditText(QString::fromStdString(setup.email));
  nonSSOButton->setTitleColor(HLVColors::labelButtonColor());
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
  if (!setup.showAccountCancelled)
    errorLabel->clear();
}

void HLVSSOLoginViewController::viewDidAppear() {
  setCurrentChild(childController::SSO);
  emailComboBox->setFocus();
  print("SSO login view shown.");
}

void HLVSSOLoginViewController::loginButtonAction() {
  if (isLoading() || !validateFields())
    return;
  auto* network = HLVNetworkManager::shared();
  if (!network || network->currentReachabilityStatus() == ReachabilityStatus::notReachable)
    return;
  errorLabel->clear();
  startLoadingIndicator();
  print("SSO Login clicked.");
  ssoTokenLogin();
}

HLVGetSSOTokenRequest HLVSSOLoginViewController::makeTokenRequest() const {
  HLVGetSSOTokenRequest request;
  request.email = getEncryptedUsername();
  // This computer's id and name are always there in normal operation; without them the
  // back end is asked with an empty value and answers for itself.
  request.id = HLVUserPrefManager::shared().machineId().value_or("");
  request.os = std::string(kSignInOS);
  request.device_name = HLVLoginProtocol::currentDeviceName().value_or("");
  return request;
}

void HLVSSOLoginViewController::ssoTokenLogin() {
  requestSSOToken(makeTokenRequest(), emailComboBox->currentText().toStdString());
}

void HLVSSOLoginViewController::nonSSOLoginAction() {
  print("Non sso sign in clicked");
  if (parentPane)
    parentPane->showNonSSOLoginView();
}

void HLVSSOLoginViewController::disableControlsWhileLoading() {
  HLVLoginViewController::disableControlsWhileLoading();
  connectingView->show();
  rememberMeButton->setEnabled(false);
  nonSSOButton->setEnabled(false);
  emailComboBox->setEnabled(false);
}

void HLVSSOLoginViewController::restoreControlsAfterLoading() {
  HLVLoginViewController::restoreControlsAfterLoading();
  connectingView->hide();
  nonSSOButton->setEnabled(true);
  rememberMeButton->setEnabled(true);
  emailComboBox->setEnabled(true);
}

}  // namespace viewer
