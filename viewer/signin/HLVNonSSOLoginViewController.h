#pragma once
// The sign-in pane for accounts that sign in with an e-mail address and a password.
#include "viewer/signin/HLVLoginFormPane.h"

namespace viewer {

class HLVNonSSOLoginViewController : public HLVLoginFormPane {
 public:
  explicit HLVNonSSOLoginViewController(QWidget* parent = nullptr);

  HLVButton* forgotPasswordButton = nullptr;
  HLVButton* singleSignOnButton = nullptr;

  void viewWillAppear() override;
  void viewDidAppear() override;
  void loginButtonAction();
  void forgotPasswordAction();
  void singleSignOnSSOAction();

 protected:
  void disableControlsWhileLoading() override;
  void restoreControlsAfterLoading() override;

 private:
  void setupViews();
};

}  // namespace viewer
