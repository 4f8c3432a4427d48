#pragma once
// The provide-one-time-access pane: a title and one of two screens, Enable Now while this
// computer is not offered, and the ID and key with Disable Now while it is.
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "viewer/instantaccess/HLVInstantAccessProtocols.h"

namespace viewer {

class HLVEnableInstantAccessViewController : public QWidget, public HLVEnableInstantAccessProtocol {
 public:
  static constexpr const char* kFailureMessage = "Something went wrong";
  static constexpr const char* kFailureInformative =
      "Unable to connect to Halvane server. Make sure you are connected to internet.";
  explicit HLVEnableInstantAccessViewController(QWidget* parent = nullptr);
  void enableNowAction();
  QProgressBar* loadingIndicator = nullptr;
  QPushButton* enableNowButton = nullptr;

 private:
  void startLoadingIndicator();
  void stopLoadingIndicator();
};

class HLVDisableOneTimeAccessViewController : public QWidget,
                                              public HLVDisableInstantAccessProtocol {
 public:
  explicit HLVDisableOneTimeAccessViewController(QWidget* parent = nullptr);
  void disableNowAction();
  QLabel* accessIDLabel = nullptr;
  QLabel* keyLabel = nullptr;
  QPushButton* disableNowButton = nullptr;
};

class HLVInstantAccessViewController : public QWidget {
 public:
  enum class childController { none, instantAccess, disableInstantAccess };

  explicit HLVInstantAccessViewController(QWidget* parent = nullptr);
  void showEnableInstantAccess();
  void showDisableInstantAccess();
  childController currentChild() const { return currentChild_; }
  // The screen in the container once the queued changes have run.
  QWidget* currentChildView() const;

  QWidget* contentView = nullptr;
  QLabel* headerContentLabel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setupViews();
  void removeChildViewControllers();
  childController currentChild_ = childController::none;
};

}  // namespace viewer
