#pragma once
// The session window's multi-monitor side: the Monitors and Screen Resolution submenus,
// switching between host monitors (menu, hot keys, drawer buttons, popover), split mode
// with one window per host monitor, the hint overlay shown before the first menu switch,
// and where the monitor windows were left. HLVSessionCommands hands the engine's monitor
// calls here.
//
// Main thread, except where a call says otherwise.
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/features/monitors/HLVMutliMonitorController.h"

class QAction;
class QMenu;
class QWidget;

namespace session {

class HLVSessionCommands;
class HLVShortcutOverlay;
class HLVToolBar;
class HLVVAppDelegate;
class HLVViewerConnectionManager;

class HLVMonitors {
 public:
  // monitorsItem and resolutionsItem: the View menu's submenu items.
  HLVMonitors(HLVSessionCommands& commands,
              HLVVAppDelegate& delegate,
              QAction* monitorsItem,
              QAction* resolutionsItem);
  ~HLVMonitors();

  static constexpr int kSplitAllMonitors = 9999;

  // ---- Switching ----
  // Every way of choosing a monitor ends here. A hot key pressed while the hint overlay is
  // shown takes the overlay away and drops the switch it was to make.
  void switchingMonitorCommon(const std::string& title);
  // The Monitors submenu's items.
  void switchingMonitors(QAction* item);
  void quickSwitchingMonitors();
  void quickExtendMonitor();
  void showMonitors(QWidget* sender);
  void popOverButtonClicked(const std::string& title);
  // The two monitor items of a host without the extended set-up; each unticks the other.
  void switchToSecondary(QAction* item, QAction* primary);
  void switchToPrimary(QAction* item, QAction* secondary);
  // The second monitor of such a host is shown.
  bool isSecondoryMonitor() const { return isSecondoryMonitor_; }

  // ---- Menus and the monitor button ----
  void addSubMenuForMonitors();
  void addSubMenuFor();
  void changeMonitorSelection();
  void changeMonitorSelectionWithTitle(const std::string& title);
  void changeMenu();
  void changeMonitorIcon();
  void screenResolutionAction(QAction* item);
  // Refuses (false) a resolution whose request text the host cannot take.
  bool setResolutionFromMenuWithString(const std::string& text, int screen);

  // ---- Hint overlay ----
  bool overlayShown() const;
  HLVShortcutOverlay* overlay() const;
  QWidget* popover() const { return popover_.data(); }

  // ---- The engine's calls (any thread unless said) ----
  bool isMonitorSwitchedFromMultipleMonitorSupport() const { return isMonitorSwitched_; }
  void setIsMonitorSwitchedFromMultipleMonitorSupport(bool v) { isMonitorSwitched_ = v; }
  std::optional<HLVPrimaryWindowInfo> parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
      const std::vector<std::string>& fields);
  void closeAllWindowAndRemoveFromSuperView();
  void showAllWindowOnSuperView();  // main thread
  void setScreenViewBaseOrigin(double x, double y);
  void resetScreenViewBaseOrigin();
  void setScreenNumber(int screen);
  void saveWindowCoordinates();  // main thread
  bool shouldReadSavedCoordinatesForMonitor(int monitor) const;
  HLVRect getRectForMonitor(int monitor) const;

  // ---- State, for the window and tests ----
  bool splitMode() const;
  std::string selectedMonitorTitle() const { return selectedMonitorTitle_; }
  int monitorcounter() const { return monitorcounter_; }
  QMenu* monitorsMenu() const;
  QMenu* resolutionsMenu() const;
  // The toolbars of the monitor windows (the session window's is the commands').
  std::vector<QPointer<HLVToolBar>> monitorToolBars() const;
  // The split-mode start's worker, for tests to wait on.
  void drainSplitStart();

 private:
  HLVViewerConnectionManager* manager() const;
  bool sessionUp() const;
  void sendSwitch(int monitor);
  void startSplitScreen(const std::string& title);
  void sizeSessionWindow(std::int64_t width, std::int64_t height);
  HLVDualWindowVC* makeMonitorWindow(monitors::HLVContainerForWindow& record);
  void placeMonitorWindow(HLVDualWindowVC& window);
  void setQuickSwitchHidden(bool hidden);
  void switchBetweenTwo(QAction* item, QAction* other, bool second);
  void showShortcutOverlay(std::function<void()> completion);
  void removeShortcutOverlay();
  void stopRecordingInSplitMode();
  void updateMonitorToolBars(bool soundOn);

  HLVSessionCommands& commands_;
  HLVVAppDelegate& delegate_;
  QPointer<QAction> monitorsItem_;
  QPointer<QAction> resolutionsItem_;
  std::string selectedMonitorTitle_;
  int monitorcounter_ = 2;
  bool isMonitorIsShowAllMonitor_ = false;
  bool shouldSkipSwitchMoniter_ = false;
  // The keys are this session window's, and go with it.
  bool hotKeysRegistered_ = false;
  bool isSecondoryMonitor_ = false;
  std::atomic<bool> isMonitorSwitched_{false};
  QPointer<HLVShortcutOverlay> overlay_;
  QPointer<QWidget> popover_;
  std::vector<QPointer<HLVToolBar>> monitorToolBars_;
  std::uint64_t toolbarObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace session
