#pragma once
// The session program's application delegate: start-up, the hand-over to the connection
// thread, the session clock, the monitor-switch keys, the per-host session choices and the
// web launcher's restrictions, and the handlers of the main program's notifications.
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/PropertyList.h"
#include "platform/system/Reachability.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/launch/HLVKeyWindowsLink.h"
#include "session/engine/launch/HLVLaunchArgument.h"
#include "session/engine/sound/HLVSessionSound.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

class QAction;
class QCheckBox;
class QDialog;
class QLabel;

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVViewerConnectionManager;
class HLVSessionVideo;
class HLVMessageLoop;

class HLVVAppDelegate : public QObject, public HLVConnectionDelegateLink {
  Q_OBJECT
 public:
  // launchText: the session parameters as handed to the program (nullopt: none).
  explicit HLVVAppDelegate(std::optional<LaunchText> launchText);
  ~HLVVAppDelegate() override;

  // The start-up sequence; ends the process (status 0) when there is no usable argument.
  void applicationDidFinishLaunching();
  void connectToMachineWithArgumnets(const nlohmann::json& object);
  void createViewerSessionAndConnect();

  // Notification handlers.
  void closeViewerApponAbort(const platform::notify::Notification& note);
  void changeWindowToolbarElementState(const platform::notify::Notification& note);
  // "LockOnSessionEnd": a preference says the host is to lock when the session ends.
  // Turns the choice on (telling the host again when it already is on), on the main thread.
  void sendLockOnSessionEndEvent();
  // The menu command: flips the lock-on-end choice and tells the host, while the session
  // is up; saves the host's session choices in every case. Main thread.
  void doLockOnSessionEnd(QAction* item);
  // "HLVSoundPlayerStartState" from the outside sound player: "soundPlayerState" true when
  // it plays, false when it stopped. Retitles the remote-sound item on the main thread.
  void soundPlayerState(const platform::notify::Notification& note);
  void setDisableRemoteSound();
  void setEnableRemoteSound();
  // "UpdateVersion" from the main program: asks the host to update (nothing without a link).
  void updateVersion();
  // Reports a crash to the main program (the process then ends).
  static void uncaughtExceptionHandler();

  // Session clock.
  void stopWatch() { ++timerCount_; }
  std::int32_t timerCount() const { return timerCount_; }
  std::string getFormattedString() const;

  std::int32_t ConnectionType() const override { return connectionType_; }
  void SetConnectionType(std::int32_t t) override { connectionType_ = t; }

  // Monitor switching (1 previous, 2 next).
  void SwitchMoniterBasedOnKeyType(int keyType);
  void registerHotKeys();
  platform::dispatch::SerialQueue& switchMoniterQueue();
  std::string currentMoniter() const { return currentMoniter_.get(); }
  void setCurrentMoniter(std::string m) { currentMoniter_.set(std::move(m)); }

  // Per-host session choices and launcher restrictions.
  std::string viewerPreferencePath() const;
  void saveViewerPreferences();
  void saveBlankHostScreenValue(std::int64_t blank, std::int64_t block, std::int64_t lock);
  std::optional<platform::store::PropertyList> getSavedViewerPreference() const;
  bool readAppLauncherPreferenceWithKey(const std::string& key) const;
  bool appLauncherFTDisabled() const;
  bool appLauncherRebootDisabled() const;
  bool appLauncherBlankHostScreenDisabled() const;
  bool appLauncherBlockRemoteInputDisabled() const;

  // HLVAppDelegateLink
  int splitScreenSelected() const override { return splitScreenSelected_; }
  void setSplitScreenSelected(int v) override { splitScreenSelected_ = v; }
  bool startRecording() const override { return startRecording_; }
  void setStartRecording(bool v) { startRecording_ = v; }
  // Session end (HLVVAppDelegate_sessionEnd.cpp): the closing byte on the session link,
  // the restart of the connection, and the termination report.
  // How long a session's last message (the closing byte, the key prompt's exit message)
  // may take to leave before the link is shut down instead.
  static constexpr std::chrono::milliseconds kLastMessageWait{500};
  // The one end step with the host that every end of a session takes, whichever path and
  // however often it comes here (a disconnect also ends in the termination): the recording
  // stops (on the main thread; from elsewhere the session's finishing step ends the movies),
  // then the closing byte goes, once.
  void sendMsgToHost() override;
  void reconnectionStart() override;
  void terminateApplication() override;
  void applicationWillTerminate();
  // A request to end the program from outside (SIGTERM, SIGINT, SIGHUP) ends it as a quit
  // does: the main thread runs terminateApplication. Main thread, once.
  void terminateOnSignals();

  // State other parts read.
  HLVViewerConnectionManager* connectionManager() const { return connectionManager_.get(); }
  // The session's video, window sizing and timers (none before the session is made).
  HLVSessionVideo* sessionVideo() const { return video_.get(); }
  // Tests: make the session's manager (for instance one whose connection start only records).
  void setConnectionManagerFactory(std::function<std::unique_ptr<HLVViewerConnectionManager>()> f) {
    connectionManagerFactory_ = std::move(f);
  }
  platform::store::PropertyList connectionInfo() const { return connectionInfo_.get(); }
  void setConnectionInfoValue(const std::string& key, platform::store::PropertyList value) override;
  std::string ipAddress() const { return ipAddress_.get(); }
  void setIpAddress(std::string v) override { ipAddress_.set(std::move(v)); }
  std::int64_t port() const { return port_; }
  void setPort(std::int64_t p) override { port_ = p; }
  std::int32_t retryCount() const override { return retryCount_; }
  void setRetryCount(std::int32_t v) override { retryCount_ = v; }
  bool isPowerOptionNeed() const { return isPowerOptionNeed_; }
  bool isEnabledSound() const override { return isEnabledSound_; }
  void setIsEnabledSound(bool v) { isEnabledSound_ = v; }
  bool toolBarSoundButtonStatus() const { return toolBarSoundButtonStatus_; }
  std::int32_t soundTrigger() const { return soundTrigger_; }
  std::int32_t dragCounter() const { return dragCounter_; }
  void updateDragCounter() { ++dragCounter_; }

  // Menu commands whose state start-up sets (the menus themselves are built from these).
  QAction* sendKeyCombination() const { return sendKeyCombination_; }
  QAction* chatMenuItem() const { return chat_; }
  QAction* fileTransferMenuItem() const { return fileTransfer_; }
  QAction* blankHostScreen() const { return blankHostScreen_; }
  QAction* blockRemoteInput() const { return blockRemoteInput_; }
  QAction* lockOnSessionEnd() const { return lockOnSessionEnd_; }
  QAction* remoteSoundMenuItem() const { return remoteSound_; }
  // Items that a Linux host does not offer.
  std::vector<QAction*> itemsHiddenForLinuxHost() const;
  bool utilitiesMenuPresent() const { return utilitiesMenuPresent_; }

  // Joins the start thread (tests; the program ends without waiting for it).
  void joinStartThread();

  // The index of the monitor a key selects, or nullopt when the key does nothing.
  static std::optional<std::size_t> monitorIndexForKey(const std::vector<std::string>& monitors,
                                                       const std::string& current,
                                                       int keyType);

 private:
  void startRegisterThread(HLVViewerConnectionManager* manager);
  // The start-up's steps; applicationDidFinishLaunching runs them.
  void finishLaunching();
  void logViewer(const std::string& line) const;
  void applyFileTransferRestriction();
  void hideItemsForLinuxHost();
  // Queues the lock-on-end choice for the host and shows it on the item, while the session
  // is up; then saves the host's session choices.
  void applyLockOnSessionEnd(QAction* item, bool on);

  std::optional<LaunchText> launchText_;
  // Video, window sizing, timers and the message loop of the session; they stand on the
  // manager and go with it.
  // The session's sound: channel, player and the outside player's start.
  sound::HLVSessionSoundParts installSessionSound(HLVViewerConnectionManager& manager);
  void installSessionParts(HLVViewerConnectionManager& manager);
  std::unique_ptr<HLVSessionVideo> video_;
  std::shared_ptr<HLVMessageLoop> messageLoop_;
  std::unique_ptr<HLVViewerConnectionManager> connectionManager_;
  std::function<std::unique_ptr<HLVViewerConnectionManager>()> connectionManagerFactory_;
  std::thread startThread_;
  // applicationDidFinishLaunching is running; a connection it makes starts at its end.
  bool launching_ = false;
  HLVViewerConnectionManager* pendingStart_ = nullptr;
  HLVLocked<platform::store::PropertyList> connectionInfo_;
  HLVLocked<std::string> ipAddress_{std::string("NULL")};
  HLVLocked<std::string> currentMoniter_;
  std::atomic<std::int64_t> port_{-1};
  std::atomic<std::int32_t> connectionType_{0}, retryCount_{0}, timerCount_{0}, dragCounter_{0},
      splitScreenSelected_{0}, screenShotNumber_{0}, soundTrigger_{0}, printerSelectionState_{0};
  std::atomic<bool> isPowerOptionNeed_{false}, isEnabledSound_{false},
      toolBarSoundButtonStatus_{false}, startRecording_{false},
      isMonitorSwitchedFromMultipleMonitorSupport_{false}, isMonitorIsShowAllMonitor_{false},
      closingByteSent_{false};
  platform::dispatch::Clock::TimerId stopWatchTimer_ = 0;
  std::vector<platform::notify::ObserverId> localObservers_;
  std::vector<platform::notify::ObserverId> distributedObservers_;
  std::unique_ptr<platform::dispatch::SerialQueue> switchMoniterQueue_;

  QAction* sendKeyCombination_;
  QAction* chat_;
  QAction* fileTransfer_;
  QAction* blankHostScreen_;
  QAction* blockRemoteInput_;
  QAction* lockOnSessionEnd_;
  QAction* remoteSound_;
  QAction* remoteCursor_;
  QAction* recording_;
  QAction* whiteboard_;
  QAction* screenshot_;
  QAction* logout_;
  QAction* remoteUpdateSeparator_;
  QAction* ctrlAltDelForceQuit_;
  QAction* powerOption_;
  bool utilitiesMenuPresent_ = true;

  // ---- Sleep, network change and the several-monitors notice ----
  // (HLVVAppDelegate_termination.cpp; registered by createViewerSessionAndConnect)
 public:
  // Observer of the workspace's will-sleep notification: ends the process at once with
  // status 15, reporting nothing.
  void userSlept();
  // Watches the reachability of the service's address from the main thread's event loop.
  void registerNetworkChangeCallback();
  // The reachability callback: closes the broker listing socket when the address is
  // reachable again (except for a web launch without a signed-in user).
  static void networkChangeHappend(platform::system::Reachability::Flags flags);
  // The IPv4 address whose reachability is watched: a deployment setting
  // ($HALVANE_NETWORK_WATCH_ADDRESS; a documentation-range placeholder otherwise).
  static std::string networkWatchAddress();
  // Observer of "MultipleMonitorPresent": the notice for the manager's monitor count.
  void ShowMultipleMonitorAlert(const platform::notify::Notification& note);
  // The notice's decision and display for a monitor count.
  void showMultipleMonitorAlertFor(int numberOfMonitors);
  // The notice's button: closes it; "don't ask again" stores "YES".
  void closeMultipleMonitorAlertWindow();
  QDialog* multipleMonitorAlertWindow() const { return multipleMonitorAlertWindow_.get(); }
  QLabel* multipleMonitorLabel() const { return multipleMonitorLabel_; }
  QCheckBox* multipleMonitorDontAskAgainButton() const {
    return multipleMonitorDontAskAgainButton_;
  }
  // This computer's public address for a web launch (set by the web start), read by the
  // connection path that walks a launch proxy list.
  std::string externalIpForWeb() const override { return externalIpForWeb_.get(); }
  void setExternalIpForWeb(std::string v) { externalIpForWeb_.set(std::move(v)); }

 private:
  void registerSleepAndMonitorObservers();
  // Removes the will-sleep observer when the delegate goes.
  std::shared_ptr<void> sleepObservation_;
  std::shared_ptr<platform::system::Reachability> networkReachability_;
  std::shared_ptr<QDialog> multipleMonitorAlertWindow_;
  QLabel* multipleMonitorLabel_ = nullptr;
  QCheckBox* multipleMonitorDontAskAgainButton_ = nullptr;
  HLVLocked<std::string> externalIpForWeb_;

  // ---- Web launch (HLVVAppDelegate_web.cpp) ----
 public:
  // The windows the session features draw (none in tests that do not need them).
  void setKeyWindows(std::shared_ptr<HLVKeyWindowsLink> windows) {
    keyWindows_ = std::move(windows);
  }
  // The web launcher's start: address, inactivity limit, kept record, key prompt or connect.
  void startWebLaunch(const nlohmann::json& object);
  void generateExternalIp();
  void connectToMachineFromWebWithMachineId(const std::string& machineId);
  void showPersonalKEyWindowForMachineId(const std::string& machineId);
  bool checkAndShowIfHostKeyWindowExistsForMachineId(const std::string& machineId);
  bool validatePersonalKey();
  void showError(const std::string& text);
  void okayButtonACtion();
  void cancelButtonAction();
  void helpButtonAction();
  void resetViewerPlistFileForwebLaunchForMachineId(const std::string& machineId);
  void BringingAppFront(const platform::notify::Notification& note);
  void closeWebProgress(const platform::notify::Notification& note);
  std::string connectedMachineIdForWeb() const { return connectedMachineIdForWeb_.get(); }
  bool isConnectionStarted() const { return isConnectionStarted_; }
  // The kept launch record of a machine id (nullopt when none is kept).
  std::optional<nlohmann::json> keptWebRecord(const std::string& machineId) const;
  // Tests: the public-address lookup (default: the back end's answer; nothing when it
  // failed).
  void setExternalIpLookup(std::function<std::optional<std::string>()> lookup) {
    externalIpLookup_ = std::move(lookup);
  }

  // Whole minutes of "sessionIdleTimeout" in seconds; 1800 when not a positive whole number.
  static std::int64_t inactivityTimeFor(const nlohmann::json& object);
  // A launch value as text: "1" for the number 1 (whole reals and Booleans too).
  static std::string launchValueText(const nlohmann::json& object, const std::string& key);
  // The progress window's line for a host name (already percent-decoded).
  static std::string connectingText(const std::string& hostName);
  // The prompt's check: nullopt when the key is taken, else the message to show.
  static std::optional<std::string> personalKeyError(const std::string& key);
  static std::string webLauncherFile(const char* name);
  // Sets the machine id's entry of the web launcher's list to "0" (never an empty key;
  // a list that cannot be read is left as it is).
  static void markWebSessionClosed(const std::string& machineId);

  // ---- Key re-entry (HLVVAppDelegate_keys.cpp) ----
  enum class ResumeChoice { Decoding37, Decoding, Reconnect };
  // How to go on with a new key for this host (OS code "1" Windows, "2" Mac).
  static ResumeChoice resumeChoiceFor(const std::string& osCode,
                                      const std::string& versionOfHost,
                                      const std::string& hostOSVersion);
  // The validation of the re-entry window: nullopt when taken.
  static std::optional<std::string> hostKeyError(const std::string& key, bool instantAccess);
  void renterHostKey(const std::string& message);
  void connectToHostFromViewer();
  void clickOnCancel();
  void keyHelpClicked();
  void closeDelegateWindow();
  void saveThePersonalKeyOfHostWithMachineID(const std::string& machineId,
                                             const std::string& personalKey);
  void removeSavedPersonalKeyOnFailure(const std::string& machineId);
  void removeSavedWindowsCredentialsOnFailure(const std::string& machineId);
  std::string hostKey() const { return hostKey_.get(); }
  // Tests: what a resume does instead of the manager's set-up (choice, key).
  void setResumeHook(std::function<void(ResumeChoice, const std::string&)> hook) {
    resumeHook_ = std::move(hook);
  }
  // Waits for the threads the key window started.
  void joinKeyThreads();
  // The service's help page about personal keys (a setting).
  static std::string personalKeyHelpUrl();

 private:
  void startKeyThread(std::function<void()> body);
  std::shared_ptr<HLVKeyWindowsLink> keyWindows_;
  HLVLocked<std::string> connectedMachineIdForWeb_, persoanlKeyEnteredByUser_, hostKey_;
  std::atomic<bool> isConnectionStarted_{false};
  mutable std::mutex webRecordsMutex_;
  std::map<std::string, nlohmann::json> webRecords_;  // "ArgumentsDict_" + machine id
  std::function<std::optional<std::string>()> externalIpLookup_;
  std::jthread externalIpThread_;
  std::function<void(ResumeChoice, const std::string&)> resumeHook_;
  std::mutex keyThreadsMutex_;
  std::vector<std::jthread> keyThreads_;
  bool webObserversAdded_ = false;
};

}  // namespace session
