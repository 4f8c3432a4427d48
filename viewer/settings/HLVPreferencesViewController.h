#pragma once
// The preferences pane: the session options, this computer's behaviour as a host, the
// inactivity time-out, display quality. Every change is stored at once, and what acts on
// it (the desktop's animations, the status item, the host-side suite) is told after the
// file holds the new value.
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "viewer/core/HLVEnums.h"
#include "viewer/core/HLVShellServices.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace platform::dispatch {
class SerialQueue;
}

namespace viewer {

class HLVButton;

// A time-out as the pane shows it: "Off", "30 minutes", "1 hour", "N hours".
struct HLVInActivityTimeout {
  std::optional<std::int64_t> value;  // minutes
  std::optional<int> index;           // slider position
  std::string getDescription() const;
};

class HLVPreferencesViewController : public QWidget {
  Q_OBJECT

 public:
  // What the pane asks of the shell; the shell fills them in when it makes the pane.
  struct Shell {
    std::function<void(HLVController)> loadViewController;
    std::function<void(HLVConstants::MainwindowConstants::SelectionType)> enableArrow;
    std::function<std::string()> alwaysOnRemoteAccessButtonTitle;
    std::function<void()> changeMenuIcon;
  };

  explicit HLVPreferencesViewController(QWidget* parent = nullptr);
  ~HLVPreferencesViewController() override;
  void setShell(Shell shell) { shell_ = std::move(shell); }

  void viewWillAppear();
  void sliderAction(int position);
  // A box by its tag, after its state changed.
  void preferencesActionClicked(int tag);
  void displayQualityActionClicked(int index);
  void backButtonAction();

  // The controls, for the shell and for tests.
  QCheckBox* box(int tag) const;  // nullptr for tag 7 and outside 0..10
  QSlider* inActivityTimeoutSliderViewer() const { return slider_; }
  QLabel* minutesLabelViewer() const { return minutesLabelViewer_; }
  QComboBox* displayQualityPopUp() const { return quality_; }
  QString backButtonToolTip() const;
  bool shouldShowAllowMacLogin() const;
  // How long the desktop's settings command may take before it is stopped.
  static constexpr std::chrono::milliseconds kAnimationCommandLimit{5000};
  // Tests: waits until the animation commands asked for so far have ended.
  void drainAnimationsForTests();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void runAnimationCommands(bool disableAnimations);

  std::array<QCheckBox*, 11> boxes_{};
  QSlider* slider_ = nullptr;
  QLabel* minutesLabelViewer_ = nullptr;
  QComboBox* quality_ = nullptr;
  HLVButton* backButton_ = nullptr;
  Shell shell_;
  std::stop_source ending_;
  std::unique_ptr<platform::dispatch::SerialQueue> animations_;
};

}  // namespace viewer
