#pragma once
// The sign-in pane for accounts that sign in through their organisation's single sign-on:
// only the e-mail address is typed. The pane asks the back end for a token, opens the
// web site's sign-on page for it in the browser and at once starts the token sign-in, which
// the back end answers once the browser step is done. The container makes this pane once
// and keeps it, so an attempt under way survives leaving the sign-in pane.
#include "viewer/signin/HLVLoginFormPane.h"
#include "viewer/webservice/HLVSignInRecords.h"

namespace viewer {

class HLVSSOLoginViewController : public HLVLoginFormPane {
 public:
  explicit HLVSSOLoginViewController(QWidget* parent = nullptr);

  HLVButton* nonSSOButton = nullptr;
  QWidget* connectingView = nullptr;

  void viewWillAppear() override;
  void viewDidAppear() override;
  void loginButtonAction();
  void nonSSOLoginAction();

  // The token request as the pane sends it: the e-mail encrypted (the web client escapes
  // each value once), this computer's id and name (empty when unknown), os "2".
  HLVGetSSOTokenRequest makeTokenRequest() const;

 protected:
  void disableControlsWhileLoading() override;
  void restoreControlsAfterLoading() override;

 private:
  void setupViews();
  void ssoTokenLogin();
};

}  // namespace viewer
