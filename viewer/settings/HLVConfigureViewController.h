#pragma once
// The strip at the bottom of the main window that invites the user to set this computer up
// for always-on access, and says so when this computer was removed from the account.
#include <QWidget>

#include <functional>

#include "viewer/core/HLVShellServices.h"

class QLabel;

namespace viewer {

class HLVRoundedButton;

class HLVConfigureViewController : public QWidget {
  Q_OBJECT

 public:
  struct Shell {
    std::function<void()> hideBottomView;
    std::function<void(HLVController)> loadViewController;
  };

  explicit HLVConfigureViewController(QWidget* parent = nullptr);
  ~HLVConfigureViewController() override;
  void setShell(Shell shell) { shell_ = std::move(shell); }

  void viewWillAppear();
  void configureNowAction();

  QLabel* netWorkErrorLabel() const { return netWorkErrorLabel_; }
  QWidget* stackView() const { return stackView_; }
  HLVRoundedButton* configureNowButton() const { return configureNowButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* stackView_ = nullptr;
  QLabel* configureNowLabel_ = nullptr;
  HLVRoundedButton* configureNowButton_ = nullptr;
  QLabel* netWorkErrorLabel_ = nullptr;
  Shell shell_;
};

}  // namespace viewer
