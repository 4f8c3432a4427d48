#pragma once
// The error-report pane: the user's e-mail address, a contact number and a description,
// sent with facts of this computer and the newest part of the logs.
#include <QWidget>

#include <functional>
#include <string>

#include "viewer/core/HLVShellServices.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

namespace viewer {

class HLVRoundedButton;
class HLVSecondaryRoundedButton;

class HLVSendErrorReportViewController : public QWidget {
  Q_OBJECT

 public:
  explicit HLVSendErrorReportViewController(QWidget* parent = nullptr);
  ~HLVSendErrorReportViewController() override;

  // The pane switcher: the shell passes its loadViewController; unset, nothing switches.
  void setLoadViewController(std::function<void(HLVController)> load) { load_ = std::move(load); }

  void viewWillAppear();
  void viewDidAppear();
  void focusField();
  void sendAction();
  void closeAction();
  // From any thread: the error line, on the main queue.
  void show(const std::string& error);
  using QWidget::show;

  // The controls, for the shell and for tests.
  QLineEdit* emailTextField() const { return emailTextField_; }
  QLineEdit* contactNoTextField() const { return contactNoTextField_; }
  QPlainTextEdit* messageTextField() const { return messageTextField_; }
  QLabel* errorLabel() const { return errorLabel_; }
  HLVRoundedButton* sendButton() const { return sendButton_; }
  QProgressBar* loadingIndicator() const { return loadingIndicator_; }
  QWidget* focusedField() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool validateFields();
  void startLoadingIndicator();
  void stopLoadingIndicator();
  void leavePane();

  QLineEdit* emailTextField_ = nullptr;
  QLineEdit* contactNoTextField_ = nullptr;
  QPlainTextEdit* messageTextField_ = nullptr;
  HLVSecondaryRoundedButton* closeButton_ = nullptr;
  HLVRoundedButton* sendButton_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QProgressBar* loadingIndicator_ = nullptr;
  QWidget* fullSuiteBottomView_ = nullptr;
  QWidget* hostBottomView_ = nullptr;
  std::function<void(HLVController)> load_;
};

}  // namespace viewer
