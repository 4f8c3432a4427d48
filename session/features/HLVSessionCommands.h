#pragma once
// The session program's menu bar, toolbar and toolbar drawer with every command behind
// them, and the application delegate's side of what the engine asks of the features
// (quality and menu states, drawer and toolbar states, the typing indicator, the health
// window). The engine's requests that belong to a feature area (clipboard, copy-paste and
// files, chat and whiteboard, monitors, recording, printing) go on to that area's part
// (HLVFeatureParts.h), which keeps the area's windows.
//
// Every command has a name (the menu item's "action" property). A menu item's command runs
// only while its validation row holds, asked again at the moment it runs: a shortcut or a
// drawer button fires without a menu having opened.
//
// Split by concern:
//   HLVSessionCommands.cpp           menus, validation, dispatch, host support tests
//   HLVSessionCommands_actions.cpp   the commands
//   toolbar/HLVSessionCommands_controls.cpp  toolbar, drawer and menu states, typing, health
//                                            window
//   HLVSessionCommands_parts.cpp     the calls handed to the feature areas' parts
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/engine/sound/HLVSoundControls.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/features/HLVFeatureParts.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"

class QAction;
class QMenu;

namespace session {

class HLVIOEvent;
class HLVMonitors;
class HLVSessionPanels;
class HLVVAppDelegate;
class HLVViewerConnectionManager;

class HLVSessionCommands : public QObject, public HLVFeatureServices {
  Q_OBJECT
 public:
  explicit HLVSessionCommands(HLVVAppDelegate& delegate);
  ~HLVSessionCommands() override;

  // ---- Host support tests ----
  // versionOfHost with everything but digits dropped, read as a number (held at the
  // largest 64-bit value); 7.6.12 gives 7612.
  static std::int64_t hostVersionNumber(const std::string& versionOfHost);
  // The first and second dot-separated numbers of the host OS version (0 when missing).
  static std::pair<std::int64_t, std::int64_t> hostOSMajorMinor(const std::string& hostOSVersion);
  bool isBlankHostScreenSupported() const;
  bool isWhiteBoardSupported() const;

  // ---- Menus ----
  QMenuBar* menuBar() const { return menuBar_.data(); }
  // The menu item whose command this is (nullptr when none).
  QAction* item(const std::string& action) const;
  // Enabled or not; on the way, some rows retitle or show/hide a named item.
  bool validateMenuItem(QAction* item);
  bool validateAction(const std::string& action);
  // Runs a command by name, as a menu item, a shortcut or a drawer button does; a command
  // with a validation row runs only while the row holds. sender: the item or button.
  void perform(const std::string& action, QObject* sender = nullptr);

  // ---- Commands ----
  void startChat();
  void betterQualitySelected(QAction* item);
  void fasterSpeedSlected(QAction* item);
  void autoSelected();
  void openConnectionInfo();
  void sendCtrlAltDel();
  void doBlankHostScreen();
  void quickBlankHostScreen(CustomButton* button);
  void doLockNow();
  void leaveNote();
  void showRemoteCurosr();
  void blockRemoteInput();
  void sendKeyCombinationAction();
  void scaleToFit();
  void originalSize();
  void sendPowerOption(int state);  // log off 0, restart 1, shut down 2, safe mode 3
  void showHelp();
  void whiteBoard();
  void toggle();
  void remoteSystemInfoClicked();
  void disconnectSession();
  void remoteUpdate();
  void openChatWindowMessageGotFromHost() override;

  // ---- Alerts of the connection set-up and the reconnection ----
  // Main thread: waits for the one button. Modal to the session window while it is on
  // screen, else alone (the key windows and the progress window come before it).
  void runModalAlert(const std::string& title,
                     const std::string& message,
                     const std::string& button) override;

  // ---- Key windows (the delegate's) ----
  void renterHostKey(const std::string& prompt) override;
  void saveThePersonalKeyOfHostWithMachineID(const std::string& machineId,
                                             const std::string& personalKey) override;
  void removeSavedPersonalKeyOnFailure(const std::string& machineId) override;
  void removeSavedWindowsCredentialsOnFailure(const std::string& machineId) override;
  void closeDelegateWindow() override;

  // ---- Typing indicator ----
  // Any thread. The label's state the host asked for last goes to the main thread in one
  // pending job however often the host asks (a host's texts each hide it).
  void showTyping() override;
  void hideTyping() override;
  void showTypingStatus();
  int typingCounter() const { return counter_; }
  bool typingTimerRunning() const { return chatTimer_ != 0; }

  // ---- Health-check window ----
  void sendPreferneceEventToHostmachine(const std::vector<std::uint8_t>& json);
  void closeHealthCheckWindow() override;
  HLVRect getSystemInfoWindowSize() const;
  bool isHealthCheckOpen() const { return isHealthCheckOpen_; }

  // ---- Control states (engine calls and start-up) ----
  void installToolBar() override;
  void setToolTipForCtlAltDel() override;
  void hideForceQuitButton() override;
  void setSoundButtonToolTip(bool enabled) override;
  void changeSoundButtonImage(bool enabled) override;
  void refreshSoundButtonImage() override;
  void enableSoundButton(bool enabled) override;
  void hideSoundButton(bool hidden) override;
  void setTitleString(const std::string& title) override;
  void resetMenu() override;
  void selectFasterSpeed() override;
  void setQualityMenuState(bool autoSpeed, bool betterQty, bool fasterSpeed) override;
  void changeVieweForSideBar() override;
  void enableToolbarButtonsForReconnection() override;
  void disableToolbarButtonsNeedingConnection() override;
  void resetMenuItemStatesForReconnection() override;
  void enableDisableSecMonitor(const platform::store::PropertyList& sizeDict) override;
  void closeChatWindow() override;
  void setTooltipfForToolbarButtons();
  void showUpdatePopover(int updateRequired) override;
  void drawerDidOpen();
  void drawerDidClose();

  // The parts, for the window and tests.
  HLVToolBar* toolBar() const { return toolBar_; }
  HLVToolbarDrawer* drawer() const { return drawer_; }
  bool isScaleToFit() const { return isScaleToFit_; }
  void setIsScaleToFit(bool v) { isScaleToFit_ = v; }
  bool isAutoQualityChangeIsOn() const { return isAutoQualityChangeIsOn_; }
  // The help page's address: $HALVANE_HELP_URL, else a placeholder that goes nowhere.
  static std::string helpPageUrl();

 private:
  struct Command {
    // Empty: no rule, always available (End Session, the toolbar-only commands).
    std::function<bool(QAction*)> validate;
    std::function<void(QObject*)> run;
  };
  void buildMenus();
  void buildCommands();
  QAction* addItem(QMenu* menu,
                   const std::string& action,
                   const char* title,
                   bool checkable,
                   QAction* existing = nullptr);
  QAction* findDelegateItem(const char* title) const;

  HLVViewerConnectionManager* manager() const;
  bool sessionUp() const;
  int hostMajor() const;
  int hostMinor() const;
  enum class Permission { FileTransfer, Reboot, BlankScreen, BlockInput };
  bool permitted(Permission which) const;
  bool splitMode() const;
  bool currentScaleToFit() const;
  // Hands a message for the host to the send queue (nothing without a link).
  void enqueue(
      const std::function<std::unique_ptr<HLVIOEvent>(std::shared_ptr<class HLVSocketReader>)>&
          make);
  void logCommand(const std::string& word) const;
  void setBlankState(bool on);
  void queueHealthRequest(const char* state);
  void markHealthWindowClosed();
  void flipHealthStates();
  void setAutoQuality(bool on);

  HLVVAppDelegate& delegate_;
  std::map<std::string, Command> commands_;
  std::map<std::string, QAction*> items_;
  QPointer<QMenuBar> menuBar_;  // the session window owns it once installed
  std::unique_ptr<QMenuBar> ownMenuBar_;
  QPointer<HLVToolBar> toolBar_;
  QPointer<HLVToolbarDrawer> drawer_;

  // Menu items (the delegate's own where it has them).
  QAction* betterQty_ = nullptr;
  QAction* fasterSpeed_ = nullptr;
  QAction* autoSpeed_ = nullptr;
  QAction* cntrlAltFquit_ = nullptr;
  QAction* blankHostScreen_ = nullptr;
  QAction* lockMenuItem_ = nullptr;
  QAction* blockRemoteInput_ = nullptr;
  QAction* remoteCursore_ = nullptr;
  QAction* sendKeyCombination_ = nullptr;
  QAction* primaryMonitor_ = nullptr;
  QAction* secondaryMonitor_ = nullptr;
  QAction* monitorsMenu_ = nullptr;
  QAction* screenResolutions_ = nullptr;
  QAction* systemInfoBtn_ = nullptr;
  QAction* toolBarBtn_ = nullptr;

  bool isAutoQualityChangeIsOn_ = true;
  bool isScaleToFit_ = false;
  bool isHealthCheckOpen_ = false;
  int counter_ = 0;
  platform::dispatch::Clock::TimerId chatTimer_ = 0;
  void setTypingShown(bool shown);
  void applyTyping(bool shown);  // main thread
  std::atomic<bool> typingWanted_{false};
  std::atomic<bool> typingJobQueued_{false};

  // ---- Monitors and resolutions (monitors/HLVSessionCommands_monitors.cpp) ----
 public:
  HLVMonitors& monitors() const { return *monitors_; }
  // Every session window's toolbar: the session window's first, then each monitor
  // window's. The sound state follows across all of them.
  std::vector<QPointer<HLVToolBar>> allToolBars() const;
  void switchingMonitorCommon(const std::string& monitorName) override;
  std::vector<std::string> monitorArray() const override;
  void saveWindowCoordinates() override;
  void addSubMenuFor() override;
  void addSubMenuForMonitors() override;
  void changeMonitorIcon() override;
  void closeAllWindowAndRemoveFromSuperView() override;
  void relaseAllWindowList() override;
  void setHostDimensionIntoStructNew(const std::string& resolutions) override;
  void setHostDimensionIntoStruct(const std::string& resolutions) override;
  void setHostMonitorIntoStruct(int monitors, bool extended, bool splitView) override;
  void drawImageBufferOnWindows(std::shared_ptr<const platform::media::Picture> picture) override;
  bool isMonitorSwitchedFromMultipleMonitorSupport() const override;
  void setIsMonitorSwitchedFromMultipleMonitorSupport(bool value) override;
  void changeMonitorSelection() override;
  void changeMenu() override;
  void setScreenViewBaseOrigin(double x, double y) override;
  void resetScreenViewBaseOrigin() override;
  void setScreenNumber(int screen) override;
  void setExtendedSize(std::int64_t width, std::int64_t height) override;
  void setMultiMonitorNumberOfMonitors(int monitors) override;
  void setResolutionArray(const std::vector<std::string>& fields) override;
  void setDimensionArray(const std::vector<std::string>& fields) override;
  void updateResolutionsOfsplitWindows(const std::vector<std::string>& fields) override;
  std::optional<HLVPrimaryWindowInfo> parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
      const std::vector<std::string>& fields) override;
  void showAllWindowOnSuperView() override;
  void resetScreenResolutionArrays(const std::vector<std::string>& screenOne) override;
  bool shouldReadSavedCoordinatesForMonitor(int monitor) const override;
  HLVRect getRectForMonitor(int monitor) const override;
  std::shared_ptr<HLVContainerWindowLink> containerWindowForMonitor(int monitor) override;
  void setWindowLabel(const std::string& title) override;
  void showMonitors() override;
  void quickExtendMonitor() override;
  void switchToSecondary() override;
  void switchToPrimary();

 private:
  std::unique_ptr<HLVMonitors> monitors_;
  QPointer<QWidget> monitorsSender_;  // the button that asked for the monitor list

  // ---- Sound: the toolbar button and the sound rows (HLVSessionCommands_controls.cpp) ----
 public:
  void EnableDisableSound(const std::string& buttonImage);
  // The sound channel's first start, the unmute flush, and how often sound has started
  // playing (the delegate's count); tests stand in for the channel.
  virtual void enableSound();
  virtual void flushAudioData();
  virtual int soundTrigger() const;

  // ---- Feature areas' parts (HLVSessionCommands_parts.cpp) ----
  HLVClipboardPart& clipboardPart() const { return *clipboard_; }
  HLVFilesPart& filesPart() const { return *files_; }
  HLVCollaborationPart& collaborationPart() const { return *collaboration_; }
  HLVRecordingPart& recordingPart() const { return *recording_; }
  void launchPasteBoardCountWatch(const std::stop_token& stop) override;
  bool updatePasteboardWithData(const std::vector<std::uint8_t>& data,
                                std::uint32_t typeCode) override;
  void ClearCustomDataFromPasteBoard() override;
  void StartDragAndDropFromViewerToHost(const platform::notify::Notification& n) override;
  void StartDragAndDropFromHostToViewer(const platform::notify::Notification& n) override;
  void initiateMultipleDragAndDropFromViewerToHost(
      const platform::notify::Notification& n) override;
  void initiateMultipleDragAndDropFromHostToViewer(
      const platform::notify::Notification& n) override;
  void StartPasteFromHostToViewer(const platform::notify::Notification& n) override;
  void initiateMultiplePasteFromHostToViewer(const platform::notify::Notification& n) override;
  void printTheRemoteDoc(const platform::notify::Notification& n) override;
  void rootUserCallback(bool isRootUser) override;
  bool IsCopiedFileInsertedViaTV(const std::string& paths) const override;
  void clearGeneralPasteboard() override;
  void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& paths) override;
  void InsertCustomDataIntoPasteboard() override;
  void launchFileTransferCopyPaste() override;
  void LaunchFileTransferApp() override;
  bool chatWindowExists() const override;
  void showChatWindow() override;
  void createChatWindow(const std::string& hostName, const std::string& viewerName) override;
  void dismissChatWindow() override;
  std::optional<bool> isTypingLabelHidden() const override;
  void setTypingLabelHidden(bool hidden) override;
  void setTypingLabelText(const std::string& text) override;
  void showConnectionInfoWindow() override;
  void openHealthCheckWindow(const HLVRect& frame, const std::string& title) override;
  void dismissHealthCheckWindow() override;
  void openWhiteboard() override;
  void closeWhiteboard() override;
  void startRecording() override;
  void stopRecording() override;
  void TakeScreenShot() override;
  void fetchBucketIdAndAWSId() override;
  void uploadScreenShotToAWSS3() override;
  void clearScreenViewForNewConnection(bool reconnection, bool recording) override;
  // The recording's end, then the files part's; the files part keeps at least
  // 1/kFilesEndShare of the time left.
  void sessionWillEnd(std::chrono::steady_clock::time_point deadline) override;
  static constexpr int kFilesEndShare = 5;

 private:
  // The toolbar's popovers and overlays (panels/), made on first use by the controls.
  std::shared_ptr<HLVSessionPanels> panels_;
  // Made at construction, after the menus.
  std::unique_ptr<HLVClipboardPart> clipboard_;
  std::unique_ptr<HLVFilesPart> files_;
  std::unique_ptr<HLVCollaborationPart> collaboration_;
  std::unique_ptr<HLVRecordingPart> recording_;
  void buildSoundCommands();
  std::unique_ptr<sound::HLVSoundControls> soundControls_;
  QAction* muteItem_ = nullptr;
};

}  // namespace session
