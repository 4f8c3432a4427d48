/*
 * Runs the window that asks for the code of a two-step sign-in. Its opener sets parentPane,
 * twoFAResponse and twoFAResponseType before it is shown, because viewWillAppear fills the texts
 * and the channel from them. A repeating one-second timer drives tick(), which locks the code
 * field once the time is up. Verifying, resending and switching to e-mail all end in sendRequest,
 * which reads the credentials from the parent pane and sends through its loginProtocol;
 * showWithMessage and showWithError then restart the countdown and show the outcome. The ways of
 * closing meet in endModalSession, which does its work once.
 */
#include "viewer/signin/HLVTwoStepVerificationViewController.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>


#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/controls/HLVBGView.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/signin/HLVLoginRoutes.h"
#include "viewer/signin/HLVLoginViewController.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

using platform::ui::named;

namespace {

namespace T = HLVConstants::Login::TwoStepVerification;

const QColor kExpiredColor(204, 74, 74);
const QColor kConfirmationColor(0, 113, 188);

// The localised "%d min %d s" format with its two numbers put in, in order.
QString expiryText(int minutes, int seconds) {
  // Each pass replaces the first "%d" still there: with 4 and 5, "%d min %d s" becomes "4 min %d
  // s" and then "4 min 5 s". A translation must therefore keep minutes before seconds; with fewer
  // places the remaining numbers are dropped.
  QString format = QString::fromStdString(T::verificationCodeExpiry.text());
  for (int value : {minutes, seconds}) {
    const int at = format.indexOf("%d");
    if (at < 0)
      break;
    format.replace(at, 2, QString::number(value));
  }
  return format;
}

void setBackground(QWidget* view, const QColor& color) {
  // A view of another kind, or none, is left as it is.
  if (auto* bg = dynamic_cast<HLVBGView*>(view))
    bg->setBgColor(color);
}

}  // namespace

// The widgets get the window or one of its views as parent, so Qt deletes them with it and the
// destructor frees none. What is visible at first is settled in viewWillAppear, not here.
HLVTwoStepVerificationViewController::HLVTwoStepVerificationViewController(QWidget* parent)
    : QDialog(parent) {
  named(this, "HLVTwoStepVerificationViewController");
  setWindowTitle(tr("Two-step verification"));

  headerTitleField = named(new QLabel(this), "headerTitleField", tr("Where the code was sent"));
  headerTitleField->setWordWrap(true);
  maskedTitleField = named(new QLabel(this), "maskedTitleField", tr("Masked address"));
  // This text comes from the back end's answer; as plain text, any markup in it is displayed and
  // not interpreted.
  maskedTitleField->setTextFormat(Qt::PlainText);

  otpView = named(new HLVBGView(this), "otpView");
  otpTextField = named(new QLineEdit(otpView), "otpTextField", tr("Verification code"));
  otpTextField->setEchoMode(QLineEdit::Password);
  otpTextField->setMaxLength(16);
  auto* otpLayout = new QHBoxLayout(otpView);
  otpLayout->setContentsMargins(4, 4, 4, 4);
  otpLayout->addWidget(otpTextField);

  timerView = named(new HLVBGView(this), "timerView");
  timerLabelField = named(new QLabel(timerView), "timerLabelField", tr("Time left"));
  auto* timerLayout = new QHBoxLayout(timerView);
  timerLayout->setContentsMargins(0, 0, 0, 0);
  timerLayout->addWidget(timerLabelField);
  timerExpiredButton = named(new HLVButton(this), "timerExpiredButton", tr("The code expired"));
  timerExpiredButton->setText(tr("Code expired"));
  // Serves as a notice in the look of a button: it is disabled and has no action connected.
  timerExpiredButton->setEnabled(false);

  errorLabel = named(new QLabel(this), "errorLabel", tr("Verification message"));
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);

  resendButtonView = named(new QWidget(this), "resendButtonView");
  resendLabel = named(new QLabel(tr("Didn't get the code?"), resendButtonView), "resendLabel");
  resendButton = named(new HLVButton(resendButtonView), "resendButton", tr("Send a new code"));
  resendButton->setText(tr("Resend code"));
  auto* resendLayout = new QHBoxLayout(resendButtonView);
  resendLayout->setContentsMargins(0, 0, 0, 0);
  resendLayout->addWidget(resendLabel);
  resendLayout->addWidget(resendButton);
  resendLayout->addStretch(1);
  resendLoadingIndicator =
      named(new QProgressBar(this), "resendLoadingIndicator", tr("Sending, please wait"));
  // An empty range turns the bar into a busy indicator without a percentage.
  resendLoadingIndicator->setRange(0, 0);
  resendLoadingIndicator->setTextVisible(false);

  receiveViaEmailView = named(new HLVBGView(this), "receiveViaEmailView");
  receiveViaEmailButton = named(new HLVButton(receiveViaEmailView), "receiveViaEmailButton",
                                tr("Send the code by e-mail instead"));
  receiveViaEmailButton->setText(tr("Receive the code by e-mail"));
  auto* emailLayout = new QHBoxLayout(receiveViaEmailView);
  emailLayout->setContentsMargins(0, 0, 0, 0);
  emailLayout->addWidget(receiveViaEmailButton);
  emailLayout->addStretch(1);

  verifyButton = named(new QPushButton(tr("Verify"), this), "verifyButton", tr("Verify"));
  verifyButton->setDefault(true);
  cancelButton = named(new QPushButton(tr("Cancel"), this), "cancelButton", tr("Cancel"));
  helpButton = named(new HLVButton(this), "helpButton", tr("Help on two-step verification"));
  helpButton->setText(tr("Help"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(headerTitleField);
  layout->addWidget(maskedTitleField);
  layout->addWidget(otpView);
  layout->addWidget(timerView);
  layout->addWidget(timerExpiredButton);
  layout->addWidget(errorLabel);
  layout->addWidget(resendButtonView);
  layout->addWidget(resendLoadingIndicator);
  layout->addWidget(receiveViaEmailView);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(helpButton);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(verifyButton);
  layout->addLayout(buttons);

  connect(verifyButton, &QPushButton::clicked, this, [this] { verifyAction(); });
  connect(otpTextField, &QLineEdit::returnPressed, this, [this] { verifyAction(); });
  connect(resendButton, &QPushButton::clicked, this, [this] { resendAction(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
  connect(receiveViaEmailButton, &QPushButton::clicked, this, [this] { receiveViaEmailAction(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { helpAction(); });
  // Clearing the field from code fires this too, with empty text. Returning early then leaves the
  // message and the resend row as the caller set them. The first character typed swaps the message
  // for the resend row.
  connect(otpTextField, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty())
      return;
    errorLabel->clear();
    errorLabel->hide();
    resendButtonView->show();
  });

  // As the view loads: the countdown starts.
  startCountdown();
}

HLVTwoStepVerificationViewController::~HLVTwoStepVerificationViewController() {
  // The timer's callback would do nothing once the window is gone, but the repeating entry would
  // stay in the shared clock.
  stopCountdown();
}

// Returns as soon as the window is up; the parent pane learns of the end through
// twoStepWindowClosed. The window deletes itself after closing, so it has to be created with new
// and must not be deleted by a second owner.
void HLVTwoStepVerificationViewController::runModal(HLVTwoStepVerificationViewController& window) {
  // A loop of its own (exec) would run inside the main-queue block that opened the window,
  // where the desktop's repaints of every window wait until the block returns.
  window.setWindowModality(Qt::ApplicationModal);
  window.show();
  window.raise();
  window.activateWindow();
}

void HLVTwoStepVerificationViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. Setting up again then would hide a message the user has not read yet.
  if (!event->spontaneous())
    viewWillAppear();
}

void HLVTwoStepVerificationViewController::viewWillAppear() {
  timerExpiredButton->setLayerBackgroundColor(kExpiredColor);
  resendButton->setTitleColor(HLVColors::labelButtonColor());
  receiveViaEmailButton->setTitleColor(HLVColors::labelButtonColor());
  helpButton->setTitleColor(HLVColors::labelButtonColor());
  resendLoadingIndicator->hide();
  otpTextField->setFocus();
  // Without an answer, or with a type other than these two, the texts and both channels keep their
  // values. The two channels start out equal: twoFAVerificationType says how the code was sent,
  // twoFAType where a resend should go.
  if (twoFAResponse && twoFAResponseType) {
    namespace C = HLVConstants::Login::TwoStepVerification;
    if (*twoFAResponseType == LoginSuccess::twoFASMSEnabled) {
      twoFAVerificationType = C::TwoFAVerificationTypeSMS;
      twoFAType = C::TwoFAtypeSMS;
      headerTitleField->setText(QString::fromStdString(T::numberMessage.text()));
      maskedTitleField->setText(QString::fromStdString(twoFAResponse->maskPhoneNum.value_or("")));
      receiveViaEmailView->show();
    } else if (*twoFAResponseType == LoginSuccess::twoFAEmailEnabled) {
      twoFAVerificationType = C::TwoFAVerificationTypeEmail;
      twoFAType = C::TwoFAtypeEmail;
      headerTitleField->setText(QString::fromStdString(T::emailMessage.text()));
      maskedTitleField->setText(QString::fromStdString(twoFAResponse->maskEmail.value_or("")));
      // The code already goes by e-mail, so there is no other channel to offer.
      receiveViaEmailView->hide();
    }
  }
  errorLabel->hide();
  timerExpiredButton->hide();
  if (!otpViewShouldDisable_)
    enabledLook();
  print("Two-step verification window shown.");
}

// ---- countdown ----

void HLVTwoStepVerificationViewController::startCountdown() {
  // A timer still running from before would count along with the new one, and the time would pass
  // twice as fast.
  stopCountdown();
  timeOutCount_ = kCodeLifetime;
  // The first tick comes a second from now, so the full time is put up here.
  showCountdown(timeOutCount_);
  // The clock keeps the callback and may outlive the window; the guarded pointer turns a late call
  // into nothing.
  QPointer<HLVTwoStepVerificationViewController> self(this);
  timer_ = platform::dispatch::Clock::shared().schedule(std::chrono::seconds(1), true, [self] {
    if (self)
      self->tick();
  });
}

void HLVTwoStepVerificationViewController::stopCountdown() {
  // Zero stands for no timer, which makes a second stop harmless; closing and the destructor both
  // call this.
  if (timer_ != 0)
    platform::dispatch::Clock::shared().cancel(timer_);
  timer_ = 0;
}

void HLVTwoStepVerificationViewController::tick() {
  // Tested before counting down, so that zero stays on display for a second. With 1 left, this
  // tick shows zero and the next one locks the field.
  if (timeOutCount_ < 1) {
    stopCountdown();
    timerView->hide();
    timerExpiredButton->show();
    setOtpViewShouldDisable(true);
    disabledLook();
    return;
  }
  --timeOutCount_;
  showCountdown(timeOutCount_);
  // Equality makes this happen once in a countdown: from here on a new code is offered, in place
  // of any message still showing.
  if (timeOutCount_ == kResendShownAt) {
    errorLabel->hide();
    errorLabel->setStyleSheet("color: red;");
    resendButtonView->show();
  }
}

void HLVTwoStepVerificationViewController::showCountdown(int secondsLeft) {
  const auto parts = signin::countdownText(secondsLeft);
  timerLabelField->setText(expiryText(parts.minutes, parts.seconds));
}

void HLVTwoStepVerificationViewController::setOtpViewShouldDisable(bool disable) {
  // The flag is kept beside the widgets' own state because spinnerOn disables the verify button
  // for a while, and spinnerOff must know whether it may be enabled again.
  otpViewShouldDisable_ = disable;
  otpTextField->setEnabled(!disable);
  verifyButton->setEnabled(!disable);
}

void HLVTwoStepVerificationViewController::enabledLook() {
  // Changes the appearance and the focus but does not unlock anything; that is done by
  // setOtpViewShouldDisable, which showWithMessage calls first.
  otpTextField->setFocus();
  timerExpiredButton->hide();
  timerView->show();
  resendLabel->setEnabled(true);
  setBackground(otpView, HLVColors::hlvOTPViewBgColor());
}

void HLVTwoStepVerificationViewController::disabledLook() {
  timerExpiredButton->show();
  timerExpiredButton->setLayerBackgroundColor(kExpiredColor);
  timerExpiredButton->setTitleColor(QColor(Qt::white));
  timerView->hide();
  resendLabel->setEnabled(false);
  setBackground(otpView, HLVColors::hlvDisabledOTPViewBgColor());
}

// ---- the code ----

bool HLVTwoStepVerificationViewController::validateCode() {
  // A code that is empty or malformed is not sent. The countdown starts again from the full time
  // and the reason takes the place of the resend row.
  const auto check = signin::checkCode(otpTextField->text().toStdString());
  if (check == signin::CodeCheck::valid)
    return true;
  resendButtonView->hide();
  startCountdown();
  showText(check == signin::CodeCheck::empty ? T::enterCode.text() : T::enterValidCode.text(),
           true);
  return false;
}

void HLVTwoStepVerificationViewController::verifyAction() {
  errorLabel->clear();
  if (!validateCode())
    return;
  // Disables the verify button while the request is under way, so a second click cannot send the
  // code twice.
  spinnerOn();
  sendRequest(Verify2FAType::verify2fa);
}

// Also works after the code has expired, since the lock covers the code field and the verify
// button but not the resend button. The countdown stays stopped until showWithMessage or
// showWithError starts it again.
void HLVTwoStepVerificationViewController::resendAction() {
  errorLabel->clear();
  stopCountdown();
  otpTextField->clear();
  otpTextField->setFocus();
  QPointer<HLVTwoStepVerificationViewController> self(this);
  // The spinner comes on in a later block of the main queue, while the request below goes out at
  // once. The window may be closed in between, hence the guarded pointer.
  platform::dispatch::MainQueue::shared().async([self] {
    if (self)
      self->spinnerOn();
  });
  sendRequest(Verify2FAType::resendOTP);
}

void HLVTwoStepVerificationViewController::receiveViaEmailAction() {
  // Has to be set before resendAction, which sends it as the channel for the new code.
  // twoFAVerificationType is left alone, so after an SMS the request names sms as the channel in
  // use and e-mail as the one wanted.
  twoFAType = HLVConstants::Login::TwoStepVerification::TwoFAtypeEmail;
  headerTitleField->setText(QString::fromStdString(T::emailMessage.text()));
  stopCountdown();
  receiveViaEmailView->hide();
  maskedTitleField->setText(
      QString::fromStdString(twoFAResponse ? twoFAResponse->maskEmail.value_or("") : ""));
  resendAction();
}

void HLVTwoStepVerificationViewController::helpAction() {
  HLVWebManager::openOTPHelp();
}

// The address, password and token are read from the pane at the moment of sending, so the window
// keeps no copies of them. If the pane is gone, nothing is sent.
void HLVTwoStepVerificationViewController::sendRequest(Verify2FAType kind) {
  HLVLoginViewController* pane = parentPane.data();
  if (!pane)
    return;
  // The two kinds exclude each other's field: a check carries the code and no resend channel, a
  // resend carries the channel and no code.
  const bool verify = kind == Verify2FAType::verify2fa;
  const std::optional<std::string> passcode =
      verify ? std::optional<std::string>(otpTextField->text().toStdString()) : std::nullopt;
  const std::optional<std::string> resendType = verify ? std::nullopt : twoFAType;
  const std::string email =
      pane->emailComboBox ? pane->emailComboBox->currentText().toStdString() : std::string();
  switch (pane->currentChild()) {
    case HLVLoginViewController::childController::nonSSO: {
      const std::string password =
          pane->passwordTextField ? pane->passwordTextField->text().toStdString() : "";
      pane->loginProtocol()->login(email, password, passcode, kind, twoFAVerificationType,
                                   resendType);
      return;
    }
    case HLVLoginViewController::childController::SSO:
      // There is no typed password in a single sign-on; the app password from the first answer and
      // the pane's current token identify the attempt.
      pane->loginProtocol()->ssoLogin2fa(
          email, twoFAResponse ? twoFAResponse->app_password : std::nullopt, passcode, kind,
          twoFAVerificationType, resendType, pane->currentSSOToken());
      return;
    case HLVLoginViewController::childController::none:
      return;
  }
}

// ---- answers ----

void HLVTwoStepVerificationViewController::spinnerOn() {
  resendLoadingIndicator->show();
  verifyButton->setEnabled(false);
  resendButtonView->hide();
}

void HLVTwoStepVerificationViewController::spinnerOff() {
  resendLoadingIndicator->hide();
  // After expiry the flag is still set, so the button stays disabled although the request has
  // ended.
  verifyButton->setEnabled(!otpViewShouldDisable_);
  resendButtonView->show();
}

// The message and the resend row take turns. spinnerOff shows the row again, so hiding it must
// come after that call.
void HLVTwoStepVerificationViewController::showText(const std::string& text, bool isError) {
  spinnerOff();
  const QColor color = isError ? QColor(Qt::red) : kConfirmationColor;
  // The colour's name is its hexadecimal form; the confirmation colour 0, 113, 188 gives "color:
  // #0071bc;".
  errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  errorLabel->setProperty("isError", isError);
  errorLabel->setText(QString::fromStdString(text));
  errorLabel->show();
  resendButtonView->hide();
}

// A new code is on its way, so an expired window becomes usable again. The lock is lifted before
// showText, because spinnerOff in there reads the flag and would otherwise disable the verify
// button again.
void HLVTwoStepVerificationViewController::showWithMessage(const std::string& message) {
  startCountdown();
  setOtpViewShouldDisable(false);
  enabledLook();
  showText(message, false);
}

// Restarts the countdown like showWithMessage, but leaves the lock as it finds it.
void HLVTwoStepVerificationViewController::showWithError(const std::string& error) {
  resendButtonView->hide();
  startCountdown();
  showText(error, true);
}

// ---- closing ----

void HLVTwoStepVerificationViewController::endModalSession() {
  stopCountdown();
  // Closing can come back here: QDialog's closeEvent calls reject(), which is overridden to call
  // this, and closeEvent then calls it once more. The flag is set before done(), so the pane is
  // told once.
  if (ended_)
    return;
  ended_ = true;
  // The result is Rejected after a successful sign-in too, so it says nothing about how the
  // attempt ended.
  QDialog::done(QDialog::Rejected);
  if (parentPane)
    parentPane->twoStepWindowClosed(this);
  // This may run inside a click of one of the window's own buttons or inside its close event, so
  // the deletion waits for the event loop.
  deleteLater();
}

void HLVTwoStepVerificationViewController::cancelAction() {
  endModalSession();
}

void HLVTwoStepVerificationViewController::closeAfterSignIn() {
  endModalSession();
}

void HLVTwoStepVerificationViewController::reject() {
  // Escape and the window's close button.
  endModalSession();
}

void HLVTwoStepVerificationViewController::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  // The base class reaches reject() for a visible window; this call covers one that is already
  // hidden.
  endModalSession();
}

}  // namespace viewer
