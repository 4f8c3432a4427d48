/*
 * Builds the password form on top of the shared e-mail form and turns a click or the Return key
 * into a login call on the pane's adopter. Before the pane is shown, viewWillAppear resets the
 * fields; viewDidAppear then records which child is current and places the focus. The outcome is
 * handled by the base class, and the end of loading reaches this pane again through
 * restoreControlsAfterLoading.
 */
#include "viewer/signin/HLVNonSSOLoginViewController.h"

#include <QFormLayout>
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
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

using platform::ui::named;

HLVNonSSOLoginViewController::HLVNonSSOLoginViewController(QWidget* parent)
    : HLVLoginFormPane("HLVNonSSOLoginViewController", childController::nonSSO, tr("Sign in"),
                       parent) {
  passwordTextField =
      named(new QLineEdit(this), "passwordTextField", tr("Password of the account"));
  passwordTextField->setEchoMode(QLineEdit::Password);
  // Tab goes from the address straight to the password.
  setTabOrder(emailComboBox, passwordTextField);
  forgotPasswordButton =
      named(new HLVButton(this), "forgotPasswordButton", tr("Open the forgotten-password page"));
  forgotPasswordButton->setText(tr("Forgot password?"));
  singleSignOnButton =
      named(new HLVButton(this), "singleSignOnButton", tr("Sign in with single sign-on"));
  singleSignOnButton->setText(tr("Single sign-on"));

  form_->addRow(tr("Password"), passwordTextField);
  layout_->addWidget(forgotPasswordButton);
  layout_->addWidget(singleSignOnButton);
  layout_->addStretch(1);

  connect(loginButton, &QPushButton::clicked, this, [this] { loginButtonAction(); });
  connect(passwordTextField, &QLineEdit::returnPressed, this, [this] { loginButtonAction(); });
  connect(forgotPasswordButton, &QPushButton::clicked, this, [this] { forgotPasswordAction(); });
  connect(singleSignOnButton, &QPushButton::clicked, this, [this] { singleSignOnSSOAction(); });
}

void HLVNonSSOLoginViewController::viewWillAppear() {
  setupViews();
}

// The password is cleared at each appearance, so one typed earlier is not still in the field when
// the pane comes back.
void HLVNonSSOLoginViewController::setupViews() {
  passwordTextField->clear();
  // Read at every appearance: the palette follows the desktop's light or dark look.
  forgotPasswordButton->setTitleColor(HLVColors::labelButtonColor());
  singleSignOnButton->setTitleColor(HLVColors::labelButtonColor());
  loadingIndicator->hide();
  fillFromPreferences();
}

void HLVNonSSOLoginViewController::viewDidAppear() {
  setCurrentChild(childController::nonSSO);
  // With an address already in the field only the password is missing, so the focus skips ahead to
  // it.
  if (!emailComboBox->currentText().isEmpty())
    passwordTextField->setFocus();
  else
    emailComboBox->setFocus();
  // Tells people reading the log (and scripts driving the window) that typing now lands.
  print("Login view shown.");
}

void HLVNonSSOLoginViewController::loginButtonAction() {
  // No loading state is entered until both checks pass, so an early return leaves nothing to
  // restore.
  if (!validateFields())
    return;
  if (!HLVNetworkManager::isReachable())
    return;
  errorLabel->clear();
  // startLoadingIndicator leaves the controls to a block on the main queue; disabling the button
  // here closes the gap in which a second click could start another attempt.
  loginButton->setEnabled(false);
  startLoadingIndicator();
  print("Login clicked.");
  loginProtocol()->login(emailComboBox->currentText().toStdString(),
                         passwordTextField->text().toStdString(), std::nullopt,
                         Verify2FAType::login, std::nullopt, std::nullopt);
}

void HLVNonSSOLoginViewController::disableControlsWhileLoading() {
  HLVLoginViewController::disableControlsWhileLoading();
  // Left enabled, this button would let the container swap panes while the password attempt is
  // still running.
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
  // The switch is the container's work; a pane without one stays as it is.
  if (parentPane)
    parentPane->showSSOLoginView();
}

}  // namespace viewer
