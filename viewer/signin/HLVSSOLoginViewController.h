#pragma once
// The sign-in pane for accounts that sign in through their organisation's single sign-on:
// only the e-mail address is typed. The pane asks the back end for a token, opens the
// web site's sign-on page for it in the browser and at once starts the token sign-in, which
// the back end answers once the browser step is done. The container makes this pane once
// and keeps it, so an attempt under way survives leaving the sign-in pane.
#include <QPointer>

#include <optional>
#include <string>

#include "viewer/signin/HLVLoginRoutes.h"
#include "viewer/signin/HLVLoginViewController.h"
#include "viewer/webservice/HLVSignInRecords.h"

class QLabel;

namespace viewer {

class HLVSSOLoginViewController : public HLVLoginViewController {
 public:
  explicit HLVSSOLoginViewController(QWidget* parent = nullptr);

  QLabel* titleLabel = nullptr;
  HLVButton* nonSSOButton = nullptr;
  QWidget* connectingView = nullptr;
  // The container that shows this pane.
  QPointer<HLVLoginViewController> parentPane;

  void viewWillAppear();
  void viewDidAppear() override;
  void loginButtonAction();
  void nonSSOLoginAction();

  // The token request as the pane sends it: the e-mail encrypted (the web client escapes
  // each value once), this computer's id and name (empty when unknown), os "2".
  HLVGetSSOTokenRequest makeTokenRequest() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void disableControlsWhileLoading() override;
  void restoreControlsAfterLoading() override;

 private:
  void setupViews();
  void ssoTokenLogin();
};

}  // namespace viewer
