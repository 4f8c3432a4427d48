#pragma once
// The content of the update window: update now (announced to the suite's updater), open
// the installer download in the browser, or be reminded later (the popover of day choices).
#include <QPointer>
#include <QWidget>

#include "viewer/core/controls/HLVPopOverViewController.h"

class QLabel;
class QPushButton;

namespace viewer {

class HLVButton;

class HLVUpgradeViewController : public QWidget, public HLVPopOverProtocol {
  Q_OBJECT

 public:
  explicit HLVUpgradeViewController(QWidget* parent = nullptr);

  QWidget* suiteOptionView = nullptr;
  HLVButton* downloadButton = nullptr;
  QPushButton* updateButton = nullptr;
  QPushButton* laterButton = nullptr;
  // The reminder popover last shown.
  QPointer<HLVPopover> popover;

  void viewWillAppear();
  void upgradeAction();
  void downloadAction();
  void laterAction();

  void actionSelected(HLVPopOver::popOverAction action) override;
  void computerlistSelectionChanged(const std::string& title) override;
  // Closes the popover and the update window.
  void closePopover() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void closeWindow();
};

}  // namespace viewer
