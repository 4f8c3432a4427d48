#pragma once
// The sign-in pane for accounts that sign in with an e-mail address and a password.
#include <QPointer>

#include "viewer/signin/HLVLoginViewController.h"

class QLabel;

namespace viewer {

class HLVNonSSOLoginViewController : public HLVLoginViewController {
 public:
  explicit HLVNonSSOLoginViewController(QWidget* parent = nullptr);

  QLabel* titleLabel = nullptr;
  HLVButton* forgotPasswordButton = nullptr;
  HLVButton* singleSignOnButton = nullptr;
  // The container that shows this pane.
  QPointer<HLVLoginViewController> parentPane;

  void viewWillAppear();
  void viewDidAppear() override;
  void loginButtonAction();
  void forgotPasswordAction();
  void singleSignOnSSOAction();

 protected:
  void showEvent(QShowEvent* event) override;
  void disableControlsWhileLoading() override;
  void restoreControlsAfterLoading() override;

 private:
  void setupViews();
};

}  // namespace viewer
