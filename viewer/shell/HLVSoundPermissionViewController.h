#pragma once
// The window the host-side sound component asks for when it needs the user's permission to
// capture this computer's sound. The system's settings cannot be opened from here on this
// platform, so the window explains where the permission is given and closes.
#include <QLabel>
#include <QWidget>

namespace viewer {

class HLVButton;

class HLVSoundPermissionViewController : public QWidget {
 public:
  explicit HLVSoundPermissionViewController(QWidget* parent = nullptr);

  void okButtonAction();

  QLabel* titleLabel = nullptr;
  QLabel* messageLabel = nullptr;
  HLVButton* okButton = nullptr;
};

// The window as the initial controller of its storyboard. Once.
void registerSoundPermissionScene();

}  // namespace viewer
