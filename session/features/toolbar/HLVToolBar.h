#pragma once
// A session window's toolbar: the window's title, the quick monitor switch (shown only
// while the host has several monitors in one window), the sound button (kept hidden until
// the host's sound can be switched) and the Ctrl+Alt+Del ("Force Quit" for other hosts)
// button. Every session window (the main one and each monitor window) has one; the sound
// state is the session's, so a press in one window shows in all of them.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;

namespace session {

class HLVToolBar : public QWidget {
  Q_OBJECT
 public:
  // ctlAltDel: what the Ctrl+Alt+Del button runs.
  explicit HLVToolBar(std::function<void()> ctlAltDel, QWidget* parent = nullptr);
  ~HLVToolBar() override;

  static constexpr const char* kSoundEnabledImage = "enable-sound";
  static constexpr const char* kSoundDisabledImage = "disable-sound";
  static constexpr const char* kQuickSwitchImage = "quickswitch";

  // The toolbars of every open session window, oldest first (main thread).
  static std::vector<HLVToolBar*> liveToolBars();
  // The sound state on every open window's toolbar: image and tooltip.
  static void changeSoundButtonImageEverywhere(bool enabled);

  // "Ctrl+Alt+Del" for a Windows host (OS code "1"), else "Force Quit".
  void setToolTipForCtlAltDel(const std::string& osOfHost);
  void hideForceQuitButton();
  void setTitleString(const std::string& title);
  void hideQuickSwitchButton(bool hidden);
  void setSoundButtonToolTip(bool enabled);
  void changeSoundButtonImage(bool enabled);
  void enableSoundButton(bool enabled);
  void hideSoundButton(bool hidden);
  void ctlAltDelAction();
  // What the quick-switch button runs (the next remote monitor).
  void setQuickSwitchAction(std::function<void()> action) { quickSwitch_ = std::move(action); }
  void quickSwitchButtonAction();
  // What a press of the sound button asks for, given the image the button shows. A toolbar
  // without one (a monitor window's) uses the first open toolbar's.
  void setSoundAction(std::function<void(const std::string& image)> action);
  // A press: the action decides from the image; the button then shows the other state and
  // every window's toolbar hears of it ("changedWindowToolbarElementState").
  void soundButtonAction();

  QLabel* titleField() const { return titleField_; }
  QToolButton* quickSwitchButton() const { return quickSwitchButton_; }
  QToolButton* ctlAltDelButton() const { return ctlAltDelButton_; }
  QToolButton* soundButton() const { return soundButton_; }
  // The image name the sound button shows.
  std::string soundButtonImage() const;

 private:
  std::function<void()> ctlAltDel_;
  std::function<void()> quickSwitch_;
  std::function<void(const std::string&)> soundAction_;
  QLabel* titleField_;
  QToolButton* quickSwitchButton_;
  QToolButton* ctlAltDelButton_;
  QToolButton* soundButton_;
};

}  // namespace session
