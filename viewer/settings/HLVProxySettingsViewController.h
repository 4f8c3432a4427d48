#pragma once
// The proxy window: no proxy, the system's proxy, or one entered by hand with an optional
// user name and password. The choice is stored as "proxySettings" of the user preferences
// and, for the session program, as "ProxySettings", a list of the same dictionary; the
// password of a manual proxy lives only in the secret store, and only while the proxy
// asks for it.
#include <QColor>
#include <QWidget>

#include <optional>
#include <string>

#include "viewer/core/UserPreferences.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSplitter;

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
  // Saves and closes; false (window left open, the reason in the error line) when the
  // manual entry is incomplete.
  bool okAction();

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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void applyColors();
  void setError(const std::string& text);
  void closeWindow();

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
};

}  // namespace viewer
