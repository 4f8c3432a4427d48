#pragma once
// The error-report pane: the user's e-mail address, a contact number and a description,
// sent with facts of this computer and the newest part of the logs.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "viewer/core/HLVShellServices.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

namespace platform::dispatch {
class SerialQueue;
}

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
  // From the worker: the request to the notify service; its answer comes back on the main
  // queue to the pane, when it is still there.
  static void send(QPointer<HLVSendErrorReportViewController> self, const std::string& request);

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
  // Builds the report (the newest part of seven logs); declared last, so that it ends, and
  // finishes a report under way, before the controls go.
  std::unique_ptr<platform::dispatch::SerialQueue> worker_;
};

}  // namespace viewer
