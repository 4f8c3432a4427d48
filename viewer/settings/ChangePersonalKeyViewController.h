#pragma once
// The window in which the user sets, changes or removes this computer's personal key. It
// stores the key and says that it changed; telling the host-side programs is the opener's
// work, through its delegate, called once the window has closed.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace viewer {

class HLVBorderedButton;
class HLVRoundedButton;
class HLVSecondaryRoundedButton;

// The personal key an organisation administrator's computer has when none was chosen: the
// first characters of its host topic, the whole topic when it is shorter.
std::string derivedPersonalKey(const std::string& topic, int characters);

// What the opener (the host list) hears when the window has closed.
class HLVChangePersonalKeyVCProtocol {
 public:
  virtual ~HLVChangePersonalKeyVCProtocol() = default;
  virtual void broadCastSetPersonalKey() = 0;  // the key changed
  virtual void cancelSetPersonalKey() = 0;     // closed without a change
};

class ChangePersonalKeyViewController;

// The window for an opener that hears its end through two callbacks: keyChanged for a new
// key, cancelled for a close without one. The window keeps them for every later showing.
ChangePersonalKeyViewController* makeChangePersonalKeyWindow(QWidget* parent,
                                                             std::function<void()> keyChanged,
                                                             std::function<void()> cancelled);

class ChangePersonalKeyViewController : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { A, B, C };  // A: account of type "User"; B: a key is set; C: none

  explicit ChangePersonalKeyViewController(QWidget* parent = nullptr);
  ~ChangePersonalKeyViewController() override;

  void setDelegate(HLVChangePersonalKeyVCProtocol* delegate) { delegate_ = delegate; }

  void viewWillAppear();
  void setPersonalKeyButtonAction();
  void changeKeyAction();
  void removeKey();
  void cancelOrRemoveKeyAction();
  // Stores the key, or with none removes it (for an organisation administrator the key
  // derived from this computer's topic takes its place).
  void setPersonalKey(const std::optional<std::string>& personalKey);

  Mode mode() const { return mode_; }
  bool didChangeKey() const { return didChangeKey_; }
  QLineEdit* personalKeyTextField() const { return personalKeyTextField_; }
  QLineEdit* confirmPersonalKeyTextField() const { return confirmPersonalKeyTextField_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QLabel* headingLabel() const { return headingLabel_; }
  QLabel* windowTitleLabel() const { return windowTitleLabel_; }
  QWidget* button(const char* outlet) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  void reject() override;

 private:

 private:
  void setUpUI();
  bool validatePersonalKey();
  void checkAndSetPersonalKey();
  bool dialogOKCancel(const std::string& question, const std::string& text);
  void finish();
  void windowWillClose();

  QLineEdit* personalKeyTextField_ = nullptr;
  QLineEdit* confirmPersonalKeyTextField_ = nullptr;
  QLabel* windowTitleLabel_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QLabel* headingLabel_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  QLabel* confirmPersonalKey_ = nullptr;
  QLabel* personalKeyLabel_ = nullptr;
  HLVSecondaryRoundedButton* cancelButton_ = nullptr;
  HLVBorderedButton* removeKeyButton_ = nullptr;
  HLVRoundedButton* setButton_ = nullptr;
  HLVRoundedButton* changeButton_ = nullptr;
  HLVChangePersonalKeyVCProtocol* delegate_ = nullptr;
  bool didChangeKey_ = false;
  bool closing_ = false;
  Mode mode_ = Mode::C;
};

}  // namespace viewer
