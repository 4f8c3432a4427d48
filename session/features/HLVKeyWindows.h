#pragma once
// The application delegate's key windows and the web launch's progress window: the web
// launcher's personal-key prompt, the key re-entry window of a refused key, and
// HLVWebLaunchProgressWindow. The buttons call the delegate, which keeps the decisions.
// Closing a key window by hand (its title bar's button, the window manager) is its Cancel:
// a window gone with the process left waiting for a key would end nothing.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "session/engine/launch/HLVKeyWindowsLink.h"
#include "session/features/HLVWebLaunchProgressWindow.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace session {

class HLVVAppDelegate;
class HLVKeyWindowFrame;

class HLVKeyWindows : public HLVKeyWindowsLink {
 public:
  // The key entry of the re-entry window never holds more than this many characters.
  static constexpr int kMaxKeyLength = 15;

  explicit HLVKeyWindows(HLVVAppDelegate& delegate);
  ~HLVKeyWindows() override;

  bool raisePromptForMachineId(const std::string& machineId) override;
  void showPrompt(const std::string& machineId, const std::string& title) override;
  std::string promptKey() const override;
  std::string promptIdentifier() const override;
  void setPromptError(const std::string& text) override;
  void closePrompt() override;

  void showKeyWindow(const KeyWindowLook& look) override;
  std::string keyWindowKey() const override;
  void setValidation(const std::string& text) override;
  void setMessageRed(bool red) override;
  bool keyWindowAsking() const override;
  void closeKeyWindow() override;

  void startShowingProgress(const std::string& machineId) override;
  void setProgressContent(const std::string& text) override;
  void closeProgress() override;

  // The parts, for tests.
  QWidget* enterPersoanlKeyWindow() const;
  QLineEdit* personalKeyTextField() const { return personalKeyTextField_; }
  QLabel* personalKeyErrorLabel() const { return personalKeyErrorLabel_; }
  QLabel* personalKeyWindowTitleLabel() const { return personalKeyWindowTitleLabel_; }
  QWidget* window() const;
  QLineEdit* hostKeyField() const { return hostKeyField_; }
  QLabel* textDisplay() const { return textDisplay_; }
  QLabel* validationLabel() const { return validationLabel_; }
  QLabel* hostNameLabel() const { return hostNameLabel_; }
  QPushButton* textDisplayToolTipBtn() const { return textDisplayToolTipBtn_; }
  QPushButton* okBtn() const { return okBtn_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  HLVWebLaunchProgressWindow* progressWindow() const { return progress_.get(); }
  // The entry's change notification: cuts the entry to its first 15 characters.
  void controlTextDidChange();

 private:
  void buildPrompt();
  void buildKeyWindow();
  HLVVAppDelegate& delegate_;
  std::unique_ptr<HLVKeyWindowFrame> prompt_;
  QLabel* personalKeyWindowTitleLabel_ = nullptr;
  QLineEdit* personalKeyTextField_ = nullptr;
  QLabel* personalKeyErrorLabel_ = nullptr;
  std::string promptIdentifier_;

  std::unique_ptr<HLVKeyWindowFrame> window_;
  QLineEdit* hostKeyField_ = nullptr;
  QLabel* textDisplay_ = nullptr;
  QLabel* validationLabel_ = nullptr;
  QLabel* hostNameLabel_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton* textDisplayToolTipBtn_ = nullptr;
  QPushButton* okBtn_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QProgressBar* connectionProgress_ = nullptr;

  std::unique_ptr<HLVWebLaunchProgressWindow> progress_;
};

}  // namespace session
