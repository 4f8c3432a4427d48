#pragma once
// The two-step verification window: where the one-time code went (a masked phone number or
// e-mail address), the code's five-minute countdown, the code field, resending (also by
// e-mail instead of SMS) and the back end's errors and confirmations. It runs as an
// application-modal dialog over the sign-in pane that opened it and sends its requests
// through that pane's sign-in calls; the pane hands the answers back to it.
//
// The window is application-modal without a loop of its own: the answers reach it through
// the main queue and the countdown runs on the program's clock, whose timers fire there.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "viewer/signin/HLVLoginProtocol.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace viewer {

class HLVButton;
class HLVLoginViewController;

class HLVTwoStepVerificationViewController : public QDialog {
 public:
  static constexpr int kCodeLifetime = 300;
  // The count at which an error or confirmation gives way to the resend controls.
  static constexpr int kResendShownAt = 295;

  explicit HLVTwoStepVerificationViewController(QWidget* parent = nullptr);
  ~HLVTwoStepVerificationViewController() override;

  // Outlets.
  QLabel* headerTitleField = nullptr;
  QLabel* maskedTitleField = nullptr;
  QWidget* resendButtonView = nullptr;
  QLineEdit* otpTextField = nullptr;
  QLabel* resendLabel = nullptr;
  HLVButton* resendButton = nullptr;
  QProgressBar* resendLoadingIndicator = nullptr;
  QLabel* errorLabel = nullptr;
  QWidget* timerView = nullptr;
  QWidget* otpView = nullptr;
  QLabel* timerLabelField = nullptr;
  HLVButton* timerExpiredButton = nullptr;
  QPushButton* verifyButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QWidget* receiveViaEmailView = nullptr;
  HLVButton* receiveViaEmailButton = nullptr;
  HLVButton* helpButton = nullptr;

  // Set by the pane before the window shows.
  std::optional<HLV2FAResponse> twoFAResponse;
  std::optional<LoginSuccess> twoFAResponseType;
  QPointer<HLVLoginViewController> parentPane;

  // How the account verifies and where the next code goes: "sms" or "email".
  std::optional<std::string> twoFAVerificationType;
  std::optional<std::string> twoFAType;
  int timeOutCount() const { return timeOutCount_; }
  bool isCountdownRunning() const { return timer_ != 0; }
  // The code has expired: the field and the verify button follow it.
  bool otpViewShouldDisable() const { return otpViewShouldDisable_; }
  void setOtpViewShouldDisable(bool disable);

  void viewWillAppear();
  void verifyAction();
  void resendAction();
  void cancelAction();
  void receiveViaEmailAction();
  void helpAction();
  // From the pane, on the main thread: the sign-in succeeded; a new code was sent; the
  // request failed.
  void closeAfterSignIn();
  void showWithMessage(const std::string& message);
  void showWithError(const std::string& error);
  bool validateCode();

  // Starts the window's modal session: shown application-modal, in front.
  static void runModal(HLVTwoStepVerificationViewController& window);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void startCountdown();
  void stopCountdown();
  void tick();
  void showCountdown(int secondsLeft);
  void enabledLook();
  void disabledLook();
  void spinnerOn();
  void spinnerOff();
  void showText(const std::string& text, bool isError);
  void sendRequest(Verify2FAType kind);
  void endModalSession();

  int timeOutCount_ = kCodeLifetime;
  platform::dispatch::Clock::TimerId timer_ = 0;
  bool otpViewShouldDisable_ = false;
  bool ended_ = false;
};

}  // namespace viewer
