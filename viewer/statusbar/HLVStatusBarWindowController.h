#pragma once
// The main program's status item in the desktop's tray: its icon and tooltip follow the
// signed-in state and its menu offers the program's everyday commands. The same object
// runs the update check (the version the web service announces against the program's
// own), opens the update window and records the update reminder in the file the suite's
// updater reads. It sits below the application shell; what it asks of the main window
// goes through the shell interface the application delegate installs.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/statusbar/HLVStatusBarRules.h"

class QAction;
class QMenu;
class QWidget;

namespace platform::ui {
class StatusItem;
}

namespace viewer {

class HLVProxySettingsViewController;
class HLVUpgradeViewController;

// What the status item asks of the application shell (main thread).
class HLVStatusBarShell {
 public:
  virtual ~HLVStatusBarShell() = default;
  virtual QWidget* mainWindow() = 0;
  // Visible, key and frontmost, the program activated.
  virtual void bringMainWindowToFront() = 0;
  // The pane switcher: the pane, with or without the bottom strip hidden first.
  virtual void showPane(HLVController item, bool hideBottomView) = 0;
  // The preferences pane, as its button in the main window opens it.
  virtual void openPreferences() = 0;
  // Takes this computer out of always-on access.
  virtual void disableAccess() = 0;
  // The quit confirmation on the main window.
  virtual void quit() = 0;
};

class HLVStatusBarWindowController : public QObject {
 public:
  // Titles of the entries the validation recognises.
  static constexpr const char* kWebAccessTitle = "Halvane Web Access";
  static constexpr const char* kLaunchTitle = "Launch Halvane";
  static constexpr const char* kEnableTitle = "Enable Halvane";
  static constexpr const char* kDisableTitle = "Disable Halvane";

  static HLVStatusBarWindowController& shared();
  // Drops the instance (its item, windows and observers), while the application object
  // still exists; the next shared() makes a new one.
  static void releaseShared();
  static void resetSharedForTests() { releaseShared(); }

  void setShell(std::shared_ptr<HLVStatusBarShell> shell);

  // Set when a remote session starts from this program, cleared when the session program
  // reports none active.
  std::atomic<bool> isInSession{false};

  // Creates the item, shows it where a tray exists, sets its look and observes the
  // notifications. Main thread; once.
  void awakeFromNib();
  bool isAwake() const { return awake_; }

  // Start-up check: the completion of the version request (any thread).
  void checkIfUpdateRequired(const std::string& latestVersion);
  // The same against the given own version (absent when the program has none).
  void checkIfUpdateRequired(const std::string& latestVersion,
                             const std::optional<std::string>& ownVersion);
  // On demand ("localUpgrade", the menu): asks for the version, then answers.
  void upgradeHalvaneViewerOnNotification();
  // What the on-demand request's answer does (any thread).
  void answerOnDemandCheck(const std::string& latestVersion,
                           const std::optional<std::string>& ownVersion);
  // Any thread: opens or shows again the one update window.
  void showUpgradeWindow();
  void setSelectedDayForUpdate(const std::string& choice);
  // The reminder list's row, as the popover reports it.
  void setSelectedDayForUpdate(int row);
  // Writes the reminder file for now plus the delay; false when it could not be written.
  bool setDate(double withDuration);
  std::string dateFilePath() const;
  // Redraws the icon (signed in or not, a session, black and white).
  void changeMenuIcon();
  void loggedStateNotification();
  void userSessionState(const platform::notify::Notification& n);
  // The validation run before the menu opens.
  void validateMenuItems();
  // What that validation decides for the entries it looks at; the main window's
  // application menu, which carries the same commands, follows it too.
  statusbar::MenuState menuState();

  // Menu actions.
  void launchHalvane();
  void halvaneWebAccess();
  void enableHalvane();
  void disableHalvane();
  void openPreferences();
  void openProxySettings();
  void openHalvaneHelp();
  void sendErrorReport();
  void checkForUpdates();
  void quit();

  platform::ui::StatusItem* statusItem() const { return statusItem_.get(); }
  QMenu* statusMenu() const { return statusMenu_.get(); }
  QAction* launchHalvaneItem = nullptr;
  QAction* launchHalvaneSeparatorItem = nullptr;
  QAction* enableHalvaneItem = nullptr;
  QAction* enableHalvaneSeparatorItem = nullptr;
  QAction* disableHalvaneItem = nullptr;
  QAction* disableHalvaneSeparatorItem = nullptr;
  // The icon as drawn now: "Online-viewer-icon" or "Offline-viewer-icon", and whether in
  // black and white.
  std::string iconName() const { return iconName_; }
  bool iconIsBlackAndWhite() const { return blackAndWhite_; }
  QWidget* upgradeWindow() const;
  HLVUpgradeViewController* upgradeViewController() const;
  HLVProxySettingsViewController* proxySettingsWindow() const;

  // The update window's frame: the top right corner of the given free area.
  static QRect getWindowPostionFrame(const QRect& available, const QSize& size);

  ~HLVStatusBarWindowController() override;

 private:
  HLVStatusBarWindowController();
  void buildMenu();
  void addNotificationObservers();
  bool mainWindowVisible();
  void showUpgradeWindowNow();

  std::shared_ptr<HLVStatusBarShell> shell_;
  std::unique_ptr<platform::ui::StatusItem> statusItem_;
  std::unique_ptr<QMenu> statusMenu_;
  std::vector<platform::notify::ObserverId> observers_;
  QPointer<QWidget> upgradeWC_;
  QPointer<HLVUpgradeViewController> upgradeVC_;
  QPointer<HLVProxySettingsViewController> proxySettingsWC_;
  std::string iconName_;
  bool blackAndWhite_ = false;
  bool awake_ = false;
};

}  // namespace viewer
