#pragma once
// The personal-key and computer-login prompt: an application-modal dialog that asks for
// what the computer demands and the saved values did not give. Modes and checks are
// plain functions; the dialog applies them.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "viewer/hostdirectory/HLVHost.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace viewer {

enum class HLVPromptMode {
  personalKeyOnly,
  loginOnly,
  both,
  unchanged,  // the layout is left as built (an organisation account with neither flag)
};
HLVPromptMode promptMode(const std::optional<std::string>& flag1,
                         const std::optional<std::string>& flag3,
                         const std::optional<std::string>& planDescription);

struct HLVPromptFields {
  bool advancedButtonHidden = false;
  bool advancedViewHidden = true;
  bool isOnlyAuthModule = false;
  std::string personalKey, username, password;
};
enum class HLVPromptCheck { accepted, enterValidKey, keyLength, username, password };
HLVPromptCheck validatePromptFields(const HLVPromptFields& fields);
// The localisation key of a refusal ("" for accepted).
const char* promptCheckMessageKey(HLVPromptCheck check);

// The caption of the advanced section for the computer's system.
const char* advancedCaptionKey(const std::optional<std::string>& hostOs);

class HLVHostKeyViewContoller : public QDialog {
  Q_OBJECT
 public:
  // What OK asks of the computer's remembered login. The caller does it: the login's
  // password lives in the Secret Service, which the GUI thread never waits for.
  enum class LoginMemory { leave, remember, forget };
  struct Answer {
    std::string personalKey;
    std::optional<std::string> osUsername, osPassword;
    LoginMemory loginMemory = LoginMemory::leave;
  };
  using Completion = std::function<void(std::optional<Answer>)>;
  // Read by the caller before the prompt opens: the account's edition and the computer's
  // remembered login (user name and password), if it has one.
  struct Known {
    std::optional<std::string> planDescription;
    std::optional<std::pair<std::string, std::string>> rememberedLogin;
  };

  HLVHostKeyViewContoller(const HLVHost& host, Known known, QWidget* parent, Completion done);
  // Makes the prompt for the host, shows it application-modal and returns; done is
  // called once, with the confirmed key and login, or nothing for Cancel or a close.
  static HLVHostKeyViewContoller* run(const HLVHost& host,
                                      Known known,
                                      QWidget* parent,
                                      Completion done);

  void showOnlyWindowsAuthenticationModule();
  void showOnlyPersonalKeyModule();
  void showBothModules();
  void okAction();
  void cancelAction();
  void advancedAction();
  bool validateFields();
  void helpAction();

  HLVPromptMode mode() const { return mode_; }
  bool isOnlyAuthModule = false;
  bool saveCreds() const;
  void setSaveCreds(bool on);

  QLineEdit* personalKeyTextField = nullptr;
  QLineEdit* usernameTextField = nullptr;
  QLineEdit* passwordTextField = nullptr;
  QLabel* hostNameLabel = nullptr;
  QLabel* multilineerroLabel = nullptr;
  QLabel* advancedTitleField = nullptr;
  QPushButton* advancedButton = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* helpButton = nullptr;
  QFrame* personalKeyView = nullptr;
  QFrame* advancedView = nullptr;
  QCheckBox* saveCredsCheckBox = nullptr;

  // Escape or the window's close: the same as Cancel.
  void reject() override;

 private:
  void fillFromRememberedLogin();
  void finish(std::optional<Answer> answer);
  HLVHost host_;
  Known known_;
  Completion done_;
  HLVPromptMode mode_ = HLVPromptMode::unchanged;
};

}  // namespace viewer
