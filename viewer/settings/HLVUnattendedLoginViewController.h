#pragma once
// Setting this computer up as an always-on host of the signed-in account: its name, its
// personal key and, for administrators, the group it joins; Enable now registers it with
// the back end, records it in the preferences, tells the host-side suite and returns to
// the host list.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace viewer {

class HLVButton;
class HLVRoundedButton;
struct HLVConfigureClientResponse;

// Texts the back end answers with, compared as sent (never the localised texts).
namespace HostSetupWire {
inline constexpr const char* hostDescriptionNotAvailable = "Host description not available";
inline constexpr const char* noSuchActiveTokenFound = "No such Active Token Found";
}  // namespace HostSetupWire

class HLVUnattendedLoginViewController : public QWidget {
  Q_OBJECT

 public:
  // What the pane asks of the rest of the program; the shell fills these in. Unset ones
  // fall back to the host directory and the preference file.
  struct Shell {
    std::function<void(HLVController)> loadViewController;
    std::function<std::string()> alwaysOnRemoteAccessButtonTitle;
    std::function<void()> changeMenuIcon;
    // Switches this computer's host service on and tells the suite.
    std::function<void()> enableHalvaneService;
    std::function<std::vector<HLVHostGroup>()> groups;
    std::function<std::vector<HLVHost>()> allComputers;
  };
  using Completion = std::function<void(bool)>;

  explicit HLVUnattendedLoginViewController(QWidget* parent = nullptr);
  ~HLVUnattendedLoginViewController() override;
  void setShell(Shell shell) { shell_ = std::move(shell); }

  // ---- The pane ----
  void viewDidLoad();
  void viewWillAppear();
  void viewDidAppear();
  void viewDidDisappear();
  void didUpdateHostList();
  void refreshAssignGroupDropDown();
  void backAction();
  void fillIvars();
  bool validateFields();
  void startLoadingIndicator();
  void stopLoadingIndicator(const std::optional<std::string>& message = std::nullopt);

  // ---- The registration ----
  void enableNowAction();
  void enableRemoteAccess();

  bool actionInProgress() const { return actionInProgress_; }
  const std::optional<std::string>& newHostDescription() const { return newHostDescription_; }
  const std::optional<std::string>& selectedGroupName() const { return selectedGroupName_; }

  // The controls, for the shell and for tests.
  QLineEdit* computerNameTextField() const { return computerNameTextField_; }
  QLineEdit* personalKeyTextField() const { return personalKeyTextField_; }
  QLineEdit* confirmKeyTextField() const { return confirmKeyTextField_; }
  QComboBox* assignGroupPopupButton() const { return assignGroupPopupButton_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QWidget* assignGroupView() const { return assignGroupView_; }
  QWidget* personalKeyView() const { return personalKeyView_; }
  QWidget* confirmKeyView() const { return confirmKeyView_; }
  HLVRoundedButton* enableNowButton() const { return enableNowButton_; }
  QProgressBar* loadingIndicator() const { return loadingIndicator_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setupFields();
  void updateFields();
  // The personal key and its confirmation; false once an error is shown.
  bool validateKey();
  bool nameInUse(const std::string& name) const;
  std::vector<HLVHostGroup> groups() const;
  std::vector<HLVHost> allComputers() const;
  void setControlsEnabled(bool enabled);
  void showError(const std::string& text, QWidget* focus, bool moveFocus);

  void configureMachine(Completion callback);
  void configureClients(Completion callback);
  void updateHostInfoAferConfigure(const HLVConfigureClientResponse& configureResponse,
                                   Completion callback);
  void updateHostInfo(Completion callback);
  void fillPreferences();
  void endEarlierRegistration();
  void update(const std::optional<std::string>& hostID,
              const std::optional<std::string>& proxyTopic);
  void updateKeys();
  void setUpCompleted(bool success);

  QLineEdit* computerNameTextField_ = nullptr;
  QLineEdit* personalKeyTextField_ = nullptr;
  QLineEdit* confirmKeyTextField_ = nullptr;
  QComboBox* assignGroupPopupButton_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QProgressBar* loadingIndicator_ = nullptr;
  HLVRoundedButton* enableNowButton_ = nullptr;
  HLVButton* backButton_ = nullptr;
  QWidget* assignGroupView_ = nullptr;
  QWidget* personalKeyView_ = nullptr;
  QWidget* confirmKeyView_ = nullptr;

  std::optional<std::string> newHostDescription_;
  std::optional<std::string> personalKey_;
  std::optional<std::string> confirmPersonalKey_;
  std::optional<std::string> hostToken_;
  std::optional<std::string> proxyTopicHost_;
  bool actionInProgress_ = false;
  std::optional<std::string> selectedGroupName_;
  // This computer's host identity as it stood when Enable now was pressed on a computer
  // already set up: a failed refresh puts it back whole instead of un-configuring it.
  std::optional<UserPreferences> before_;
  // The back end no longer knows the earlier registration ("No such Active Token Found"):
  // there is no earlier set-up to put back, and a failure says so.
  bool earlierRegistrationEnded_ = false;

  Shell shell_;
  bool loaded_ = false;
  std::optional<platform::notify::ObserverId> hostListObserver_;
};

}  // namespace viewer
