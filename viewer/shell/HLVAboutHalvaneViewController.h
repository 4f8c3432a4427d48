#pragma once
// The About window and the sign-up strip under the sign-in pane.
#include <QLabel>
#include <QWidget>

namespace viewer {

class HLVButton;

class HLVAboutHalvaneViewController : public QWidget {
 public:
  explicit HLVAboutHalvaneViewController(QWidget* parent = nullptr);
  // Fills the texts; leaves the layout's texts when the version, the stored release date
  // or the name is missing.
  void viewDidLoad();

  QLabel* versionInfo = nullptr;
  QLabel* appDisplayName = nullptr;
  QLabel* usernameInfo = nullptr;
  QLabel* rightsInfo = nullptr;
};

class HLVSignupViewController : public QWidget {
 public:
  explicit HLVSignupViewController(QWidget* parent = nullptr);
  void signupAction();
  HLVButton* signupButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace viewer
