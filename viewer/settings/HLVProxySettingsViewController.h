#pragma once
// The proxy window: no proxy, the system's proxy, or one entered by hand with an optional
// user name and password. The choice is stored as "proxySettings" of the user preferences
// and, for the session program, as "ProxySettings", a list of the same dictionary; the
// password of a manual proxy lives only in the secret store, and only while the proxy
// asks for it.
//
// The secret store may sit on its unlock prompt: the window asks it only from its worker,
// shows the stored password when it arrives, and saves there too. Every read and save of
// the choice goes through that one worker, in order, so a reopening sees the last save.
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "viewer/core/UserPreferences.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSplitter;

namespace platform::dispatch {
class SerialQueue;
}

namespace viewer {

class HLVRoundedButton;

class HLVProxySettingsViewController : public QWidget {
  Q_OBJECT

 public:
  enum class ProxyType { noProxy, autoProxy, manualProxy };
  static constexpr int kDividerPosition = 71;

  explicit HLVProxySettingsViewController(QWidget* parent = nullptr);
  ~HLVProxySettingsViewController() override;

  // The window's life: a missing choice is stored as no proxy once; each showing reloads
  // what is stored, so unsaved edits do not survive closing.
  void viewDidLoad();
  void viewWillAppear();

  void loadProxySettings();
  void updateUIBasedOnProxySelection(ProxyType type);
  void updateTextFieldvalues(const prefs::TextDict& settings);
  void clearTextFieldValues();
  // A radio button by its tag: 0 no proxy, 1 the system's, 2 manual.
  void proxySelectionAction(int tag);
  // The system's proxy in the stored form: nothing when the system cannot be asked, an
  // empty dictionary when its answer is unusable, {"PROXY_TYPE": "NO_PROXY"} when it uses
  // none.
  std::optional<prefs::TextDict> getMACProxy() const;
  void showDisabledProxySettingsAlert();
  // Saves on the worker and closes when the save has ended; false (window left open, the
  // reason in the error line) when the manual entry is incomplete, and, doing nothing, while
  // the stored password is still being read or a save is under way.
  bool okAction();
  // Whether the stored password of the shown proxy is still being read.
  bool passwordReadPending() const;
  bool saving() const { return saving_; }

  ProxyType selectedProxyType() const { return selectedProxyType_; }
  bool shouldBlockUI() const { return shouldBlockUI_; }
  bool proxyServerRequiresPassword() const;
  void setProxyServerRequiresPassword(bool on);
  QColor serverPortLabelColor() const { return serverPortLabelColor_; }
  QColor usernamePasswordLabelColor() const { return usernamePasswordLabelColor_; }
  std::string serverFieldValue() const;
  std::string portFieldValue() const;
  std::string usernameFieldValue() const;
  std::string passwordFieldValue() const;
  std::string errorFieldValue() const;
  void setServerFieldValue(const std::string& v);
  void setPortFieldValue(const std::string& v);
  void setUsernameFieldValue(const std::string& v);
  void setPasswordFieldValue(const std::string& v);
  int dividerPosition() const;

  // Tests: waits until every read and save already queued on the worker has ended.
  void drainWorkerForTests();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  void applyColors();
  void setError(const std::string& text);
  void closeWindow();
  // What is shown changed under a pending read (another choice, the user's own password,
  // the window closed or shown again): its answer is no longer wanted.
  void supersedeRead();
  void updateOkButton();

  QSplitter* splitView_ = nullptr;
  QRadioButton* noProxyRadioBtn_ = nullptr;
  QRadioButton* autoProxyRadioBtn_ = nullptr;
  QRadioButton* manualProxyRadioBtn_ = nullptr;
  QLabel* serverLabel_ = nullptr;
  QLabel* portLabel_ = nullptr;
  QLabel* usernameLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLineEdit* serverField_ = nullptr;
  QLineEdit* portField_ = nullptr;
  QLineEdit* usernameField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QCheckBox* requiresPasswordBox_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  HLVRoundedButton* okButton_ = nullptr;

  ProxyType selectedProxyType_ = ProxyType::noProxy;
  bool shouldBlockUI_ = true;
  QColor serverPortLabelColor_;
  QColor usernamePasswordLabelColor_;
  bool loaded_ = false;

  std::unique_ptr<platform::dispatch::SerialQueue> worker_;
  // Counts what a pending read's answer must still find: the same showing, the same fields.
  std::uint64_t epoch_ = 0;
  std::optional<std::uint64_t> readEpoch_;
  // Counts showings, so a save ends by closing only the showing that saved.
  std::uint64_t showing_ = 0;
  bool saving_ = false;
};

}  // namespace viewer
