#pragma once
// The session window's toolbar: the host's name, the Ctrl+Alt+Del ("Force Quit" for other
// hosts) button and the sound button (kept hidden until the host's sound can be switched).
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QToolButton;

namespace session {

class HLVToolBar : public QWidget {
  Q_OBJECT
 public:
  // ctlAltDel: what the Ctrl+Alt+Del button runs.
  explicit HLVToolBar(std::function<void()> ctlAltDel, QWidget* parent = nullptr);

  static constexpr const char* kSoundEnabledImage = "enable-sound";
  static constexpr const char* kSoundDisabledImage = "disable-sound";

  // "Ctrl+Alt+Del" for a Windows host (OS code "1"), else "Force Quit".
  void setToolTipForCtlAltDel(const std::string& osOfHost);
  void hideForceQuitButton();
  void setTitleString(const std::string& title);
  void setSoundButtonToolTip(bool enabled);
  void changeSoundButtonImage(bool enabled);
  void enableSoundButton(bool enabled);
  void hideSoundButton(bool hidden);
  void ctlAltDelAction();
  // What a press of the sound button asks for, given the image the button shows.
  void setSoundAction(std::function<void(const std::string& image)> action);
  // A press: the action decides from the image; the button then shows the other state and
  // every window's toolbar hears of it ("changedWindowToolbarElementState").
  void soundButtonAction();

  QLabel* titleField() const { return titleField_; }
  QToolButton* ctlAltDelButton() const { return ctlAltDelButton_; }
  QToolButton* soundButton() const { return soundButton_; }
  // The image name the sound button shows.
  std::string soundButtonImage() const;

 private:
  std::function<void()> ctlAltDel_;
  std::function<void(const std::string&)> soundAction_;
  QLabel* titleField_;
  QToolButton* ctlAltDelButton_;
  QToolButton* soundButton_;
};

}  // namespace session
