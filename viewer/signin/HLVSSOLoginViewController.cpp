/*
 * Starts a single sign-on attempt from the typed address alone and keeps the form locked while it
 * runs. A click or Return goes through loginButtonAction to ssoTokenLogin, which hands over to the
 * base class's requestSSOToken; the outcome is handled in the base class too. Because the
 * container keeps this pane between appearances, the loading flag decides whether showing it again
 * resets the form or leaves the running attempt in view.
 */
#include "viewer/signin/HLVSSOLoginViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"

namespace viewer {

using platform::ui::named;

HLVSSOLoginViewController::HLVSSOLoginViewController(QWidget* parent)
    : HLVLoginFormPane("HLVSSOLoginViewController", childController::SSO,
                       tr("Sign in with single sign-on"), parent) {
  connectingView =
      named(new QLabel(
                tr("Finish signing in in your browser. Waiting for your organisation's sign-in..."),
                this),
            "connectingView", tr("Waiting for the browser sign-in"));
  // connectingView is declared as a plain QWidget, so the cast is needed to reach the word wrap;
  // it holds because a QLabel was assigned just above.
  static_cast<QLabel*>(connectingView)->setWordWrap(true);
  nonSSOButton = named(new HLVButton(this), "nonSSOButton",
                       tr("Sign in with an e-mail address and a password"));
  nonSSOButton->setText(tr("Sign in with a password"));

  layout_->addWidget(connectingView);
  layout_->addWidget(nonSSOButton);
  layout_->addStretch(1);

  connect(loginButton, &QPushButton::clicked, this, [this] { loginButtonAction(); });
  connect(emailComboBox->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { loginButtonAction(); });
  connect(nonSSOButton, &QPushButton::clicked, this, [this] { nonSSOLoginAction(); });
}

void HLVSSOLoginViewController::viewWillAppear() {
  // A running attempt keeps the fields as they are.
  if (!isLoading())
    setupViews();
}

void HLVSSOLoginViewController::setupViews() {
  connectingView->hide();
  loadingIndicator->hide();
  nonSSOButton->setTitleColor(HLVColors::labelButtonColor());
  fillFromPreferences();
}

void HLVSSOLoginViewController::viewDidAppear() {
  setCurrentChild(childController::SSO);
  emailComboBox->setFocus();
  print("SSO login view shown.");
}

void HLVSSOLoginViewController::loginButtonAction() {
  // startLoadingIndicator raises the loading flag at once but disables the controls later, on the
  // main queue. A second Return arriving in between is stopped by this check.
  if (isLoading() || !validateFields())
    return;
  if (!HLVNetworkManager::isReachable())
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
  // The address is passed twice: encrypted inside the token request, and as typed for the token
  // sign-in that follows.
  requestSSOToken(makeTokenRequest(), emailComboBox->currentText().toStdString());
}

void HLVSSOLoginViewController::nonSSOLoginAction() {
  print("Non sso sign in clicked");
  if (parentPane)
    parentPane->showNonSSOLoginView();
}

void HLVSSOLoginViewController::disableControlsWhileLoading() {
  HLVLoginViewController::disableControlsWhileLoading();
  // Each control disabled here needs its counterpart in restoreControlsAfterLoading: the same pane
  // is shown again later, and a control left out there would stay locked.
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
