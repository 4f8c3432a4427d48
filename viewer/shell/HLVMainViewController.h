#pragma once
// The main window's content: the top bar, the offline and trusted-device banners, and the
// two containers in which the module loader places panes and strips.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVEnums.h"
#include "viewer/core/controls/HLVPopOverViewController.h"
#include "viewer/shell/HLVAccountSignIn.h"

namespace viewer {

class HLVButton;
class HLVBGView;
class HLVSearchField;
class HLVImageView;

class HLVMainViewController : public QWidget, public HLVPopOverProtocol {
 public:
  using SelectionType = HLVConstants::MainwindowConstants::SelectionType;
  static constexpr int kTrustedInfoTicks = 10;
  static constexpr std::size_t kMaxShownNameLength = 50;

  explicit HLVMainViewController(QWidget* parent = nullptr);
  ~HLVMainViewController() override;

  // Registers with the loader, settles the remembered sign-in, asks for the first pane and
  // starts watching the network and the sessions into this computer.
  void viewDidLoad();
  void viewDidAppear();

  virtual void setupViews();
  virtual void showProfile();
  virtual void updateViewsForLogin();
  virtual void updateViewsForLogout();
  virtual void logout();
  // The profile menu (error report, log out) and the list filter, in a transient popover
  // under their buttons.
  virtual void profileButtonAction();
  void halvaneTitleAction();
  void alwaysOnRemoteAccessAction();
  virtual void alwaysOnRemoteAccessDisclosureAction();
  virtual void viewTypeChange(const std::string& title);
  void provideOneTimeAccessAction();
  void connectUsingOneTimeIDAction();
  void settingsAction();
  void sendErrorReportAction();
  void helpAction();
  void onlineHelpAction();
  void trustedDeviceAction();
  virtual void enableArrow(SelectionType type);
  // The create-group window, run modally when its storyboard yields one.
  virtual void addGroup();
  // The group editor, application-modal.
  // The group editor is offered where the group menus are: signed in, to the two roles
  // that manage groups.
  static bool groupsOffered();
  void editGroups();
  void collapseExpandGroup();
  virtual void changeGroupCollapseStatus(int status);
  virtual void showDeviceTrustedInfo();
  virtual void closeTrsutedInfo();
  virtual void showNetworkInfoView(bool status);
  // objectValue: a Boolean, true when reachable; anything else is ignored.
  void monitorNetwork(const platform::store::PropertyList& objectValue);
  void userSessionState(const platform::store::PropertyList& userInfo);
  void updateTrustedInfo();

  // Answers of the popover menus.
  void actionSelected(HLVPopOver::popOverAction action) override;
  void computerlistSelectionChanged(const std::string& title) override;
  void closePopover() override;

  void setBottomContainerHeight(int height);
  int bottomContainerHeight() const { return bottomHeight_; }
  // The pointing-hand cursor of the always-on tab: back on every pane but sign-in and host
  // list.
  void resetAlwaysOnCursorRects();
  void discardAlwaysOnCursorRects();
  // The banner's own part of closing it (the loader puts the sign-up strip back).
  void hideTrustedBanner();
  int timeoutCount() const { return timeoutCount_; }

  std::atomic<bool> isUserDetailsFetched{false};

  // The account's sign-in duties (token sign-in, password-change sign-out, wake).
  HLVAccountSignIn& accountSignIn() { return *accountSignIn_; }

  // Outlets.
  QWidget* topView = nullptr;
  QWidget* oneTimeAccessControlsView = nullptr;
  QWidget* provideOneTimeAccessView = nullptr;
  QWidget* connectOneTimeAccessView = nullptr;
  HLVButton* alwaysOnRemoteAccessButton = nullptr;
  HLVButton* viewTypeDisclosureButton = nullptr;
  HLVButton* provideOneTimeAccessButton = nullptr;
  HLVButton* connectUsingOneTimeIDButton = nullptr;
  QLabel* internetInfoLabel = nullptr;
  QWidget* internetInfoLabelView = nullptr;
  QWidget* alwaysOnArrowImageView = nullptr;
  QWidget* provideOnTimeArrowImageView = nullptr;
  QWidget* connectOneTimeArrowImageView = nullptr;
  QWidget* mainContainerView = nullptr;
  QWidget* bottomContainerView = nullptr;
  HLVSearchField* searchField = nullptr;
  HLVButton* addGroupButton = nullptr;
  HLVButton* groupCollapseExpandButton = nullptr;
  QWidget* groupCollapseExpandLineView = nullptr;
  int groupCollapseExpandLineViewLeftConstraint = 0;
  HLVButton* helpButton = nullptr;
  HLVBGView* deviceTrustedInfo = nullptr;
  HLVButton* trustedDevicesButton = nullptr;
  HLVImageView* profileImageView = nullptr;
  HLVButton* profileButton = nullptr;
  QPointer<HLVPopover> popover;

  int cursorRectResets() const { return cursorResets_; }

 private:
  void buildViews();
  // The signed-out look of the top bar, at once (updateViewsForLogout queues it).
  void applySignedOutLook();
  void removeObservers();
  void showPopover(HLVPopOver::PopOverType type, QWidget* button);

  int bottomHeight_ = 0;
  int timeoutCount_ = kTrustedInfoTicks;
  platform::dispatch::Clock::TimerId timer_ = 0;
  int cursorResets_ = 0;
  bool cursorRectsOn_ = true;
  platform::notify::ObserverId networkObserver_ = 0;
  platform::notify::ObserverId sessionObserver_ = 0;
  QMetaObject::Connection searchAction_;
  std::unique_ptr<HLVAccountSignIn> accountSignIn_ = std::make_unique<HLVAccountSignIn>();
};

}  // namespace viewer
