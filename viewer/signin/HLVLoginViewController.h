#pragma once
// The sign-in pane of the main window. As the container it shows one child pane at a time
// (e-mail and password, or single sign-on); as the base class of those panes it holds the
// fields they share and the handling of every outcome of a sign-in attempt.
//
// Outcomes arrive on the web client's completion thread. They reach the pane through a
// small adopter of the login protocol that the pane owns through a shared_ptr: the calls
// hold the adopter weakly, the adopter reaches the widgets only from blocks queued on the
// main queue and through a QPointer, so a pane that is gone by then is left alone.
#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVLoginPaneLink.h"
#include "viewer/signin/HLVLoginProtocol.h"
#include "viewer/webservice/HLVSignInRecords.h"

class QCheckBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace viewer {

class HLVButton;
class HLVSSOLoginViewController;
class HLVTwoStepVerificationViewController;

// The e-mail field: an editable combo box that tells its pane before its list opens.
class HLVEmailComboBox : public QComboBox {
 public:
  explicit HLVEmailComboBox(QWidget* parent = nullptr);
  std::function<void()> willPopUp;
  void showPopup() override;
};

class HLVLoginViewController : public QWidget, public HLVLoginPaneLink {
 public:
  enum class childController { none, nonSSO, SSO };

  explicit HLVLoginViewController(QWidget* parent = nullptr);
  ~HLVLoginViewController() override;

  // The pane switcher's link.
  void setErrorToDisplay(const std::optional<std::string>& message) override;
  std::optional<std::string> errorToDisplay() const override;
  // The single sign-on pane is busy: the pane switcher keeps the container for it.
  bool isSSOChildLoading() const override;

  // Outlets. The container has only contentView; a child pane has the rest.
  QWidget* contentView = nullptr;
  HLVEmailComboBox* emailComboBox = nullptr;
  QLineEdit* passwordTextField = nullptr;
  QCheckBox* rememberMeButton = nullptr;
  QLabel* errorLabel = nullptr;
  HLVButton* loginButton = nullptr;
  QProgressBar* loadingIndicator = nullptr;

  // Read by the main thread and the completion thread.
  childController currentChild() const;
  void setCurrentChild(childController child);
  bool isLoading() const;

  // The child pane set up by the container (tests look at it).
  QWidget* currentChildPane() const { return child_; }
  // The container's single sign-on pane, made once and shown again.
  HLVSSOLoginViewController* ssoLoginVC() const;
  // The two-step window this pane opened, while it is open.
  HLVTwoStepVerificationViewController* twoStepWindow() const;
  void twoStepWindowClosed(HLVTwoStepVerificationViewController* window);
  // The token of the latest single sign-on attempt of this pane.
  std::optional<std::string> currentSSOToken() const;

  virtual void viewDidAppear();
  void showNonSSOLoginView();
  void showSSOLoginView();
  void removeChildViewControllers();
  bool validateFields();
  // Any thread: the flag at once, the controls on the main queue.
  void startLoadingIndicator();
  void stopLoadingIndicator();
  void rememberMeAction();
  using QWidget::show;
  // Any thread: the message goes to the error label on the main queue, as plain text.
  void show(const std::string& error);
  void showSubUserTwoFAWindow();
  // Main thread: the two-step window, application-modal, over this pane.
  void showTwoStepVerificationWindow(const std::optional<HLV2FAResponse>& twoFAResponse,
                                     LoginSuccess responseType);
  void comboBoxWillPopUp();
  void comboBoxSelectionIsChanging();
  void controlTextDidChange();
  void makePasswordFirstResponder();
  std::optional<std::string> getEncryptedUsername() const;
  // Any thread: the five stored entries of saved personal keys, each written on its own.
  static void removeSavedPersonalKeys();

  // The outcome of an attempt, as the login protocol reports it (completion thread).
  void didLoginSucceed(LoginSuccess responseType,
                       const std::optional<HLV2FAResponse>& twoFAResponse);
  void didLoginFailed(LoginStatus status, const std::optional<std::string>& error);

  // The e-mail field's items and whether its list is open.
  const std::vector<std::string>& userArray() const { return userArray_; }
  bool isListExpanded() const { return listExpanded_; }

  // The adopter the sign-in calls are made on.
  std::shared_ptr<HLVLoginProtocol> loginProtocol() const;

  // The scenes of "HLVLogin": the container, both child panes, the two-step window (the
  // initial scene) and the sub-user notice.
  static void registerScenes();

 protected:
  class Adopter;
  // The controls a pane enables again when a sign-in ends (main thread).
  virtual void restoreControlsAfterLoading();
  virtual void disableControlsWhileLoading();
  void showEvent(QShowEvent* event) override;
  void wireEmailField();
  // Asks for a single sign-on token and, with one, opens the browser's sign-on page and
  // starts the token sign-in for `email` (as typed); every other answer ends the attempt.
  void requestSSOToken(const HLVGetSSOTokenRequest& request, const std::string& email);

  std::shared_ptr<Adopter> adopter_;

 private:
  void setListExpanded(bool expanded);
  void placeChild(HLVLoginViewController* pane, childController kind);

  mutable std::mutex errorMutex_;
  std::optional<std::string> errorToDisplay_;
  QPointer<QWidget> child_;
  QPointer<HLVSSOLoginViewController> ssoLoginVC_;
  QPointer<HLVTwoStepVerificationViewController> twoStepWindow_;
  std::vector<std::string> userArray_;
  bool listExpanded_ = false;
  QCompleter* completer_ = nullptr;
};

// Tells a user whose account asks for two-step verification to finish setting it up on
// the web site.
class HLVSubUserTwoStepVerificationViewController : public QWidget {
 public:
  explicit HLVSubUserTwoStepVerificationViewController(QWidget* parent = nullptr);
  void completeVerification();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace viewer
