#pragma once
// The session's launch state: the parameters copied from the launch argument, the flags
// that say where the session stands, the remote sizes the window code works with, and
// the main session window. One instance per process; every session thread reads it.
#include <QPointer>
#include <QRect>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/PropertyList.h"
#include "session/engine/state/HLVLocked.h"

class QWidget;

namespace session {

class HLVSessionWindow;

// What the launch state asks of the connection manager.
class HLVConnectionManagerLink {
 public:
  virtual ~HLVConnectionManagerLink() = default;
  virtual void setLoggedInUseName(const std::string& name) = 0;
  virtual void setPassword(const std::string& password) = 0;
  virtual void setConnectedHostDesc(const std::string& desc) = 0;
  virtual void setHostPublicIP(const std::string& address) = 0;
  virtual void startConnection() = 0;
  virtual void startConnectionFirstTime() = 0;
  // Window sizing and monitor state; the defaults stand until those parts exist.
  virtual void setDisplaySize(const platform::store::PropertyList& /*sizeDict*/) {}
  virtual void setOriginalWindowSize(const platform::store::PropertyList& /*sizeDict*/) {}
  virtual bool isOrignalSizeDisplaySet() const { return false; }
  virtual bool isSplitScreenEnabled() const { return false; }
  virtual int currentMonitor() const { return 0; }
  virtual void setCurrentMonitor(int /*monitor*/) {}
};

// What the launch state asks of the application delegate.
class HLVAppDelegateLink {
 public:
  virtual ~HLVAppDelegateLink() = default;
  virtual int splitScreenSelected() const = 0;
  virtual bool startRecording() const = 0;
  virtual void sendMsgToHost() = 0;
};

struct HLVRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HLVRect&) const = default;
};

class HLVViewerAppInitializer {
 public:
  static constexpr const char* kViewerBundlePath =
      "/Library/Application Support/HLVViewForMac/HalvaneView.app";

  static HLVViewerAppInitializer& sharedHLVViewerAppInitializer();
  // Tests: a fresh instance (the previous one is destroyed).
  static void resetForTests();

  HLVViewerAppInitializer();
  ~HLVViewerAppInitializer();

  void initializeApplication() {}

  // Launch parameters.
  std::string connectedHostName() const { return connectedHostName_.get(); }
  void setConnectedHostName(std::string v) { connectedHostName_.set(std::move(v)); }
  std::string userName() const { return userName_.get(); }
  void setUserName(std::string v) { userName_.set(std::move(v)); }
  std::string password() const { return password_.get(); }
  void setPassword(std::string v) { password_.set(std::move(v)); }
  std::string v_hostKey() const { return v_hostKey_.get(); }
  void setV_hostKey(std::string v) { v_hostKey_.set(std::move(v)); }
  std::string sessionType() const { return sessionType_.get(); }
  void setSessionType(std::string v) { sessionType_.set(std::move(v)); }
  std::string viewerToken() const { return viewerToken_.get(); }
  void setViewerToken(std::string v) { viewerToken_.set(std::move(v)); }
  std::string proxyTopic() const { return proxyTopic_.get(); }
  void setProxyTopic(std::string v) { proxyTopic_.set(std::move(v)); }
  std::string connectionBroker() const { return connectionBroker_.get(); }
  void setConnectionBroker(std::string v) { connectionBroker_.set(std::move(v)); }
  std::string ipAddressOfHost() const { return ipAddressOfHost_.get(); }
  void setIpAddressOfHost(std::string v) { ipAddressOfHost_.set(std::move(v)); }
  std::string osOfHost() const { return osOfHost_.get(); }
  void setOsOfHost(std::string v) { osOfHost_.set(std::move(v)); }
  std::string versionOfHost() const { return versionOfHost_.get(); }
  void setVersionOfHost(std::string v) { versionOfHost_.set(std::move(v)); }
  std::string ownerTopicId() const { return ownerTopicId_.get(); }
  void setOwnerTopicId(std::string v) { ownerTopicId_.set(std::move(v)); }
  std::string connectedHostMachineId() const { return connectedHostMachineId_.get(); }
  void setConnectedHostMachineId(std::string v) { connectedHostMachineId_.set(std::move(v)); }
  std::string hostOSVersion() const { return hostOSVersion_.get(); }
  void setHostOSVersion(std::string v) { hostOSVersion_.set(std::move(v)); }
  std::string hostPublicIP() const { return hostPublicIP_.get(); }
  void setHostPublicIP(std::string v) { hostPublicIP_.set(std::move(v)); }
  std::string hostOsName() const { return hostOsName_.get(); }
  void setHostOsName(std::string v) { hostOsName_.set(std::move(v)); }
  std::string hostOsPwd() const { return hostOsPwd_.get(); }
  void setHostOsPwd(std::string v) { hostOsPwd_.set(std::move(v)); }
  std::vector<std::string> proxyArray() const { return proxyArray_.get(); }
  void setProxyArray(std::vector<std::string> v) { proxyArray_.set(std::move(v)); }
  std::string isHostUpdatedProxy() const { return isHostUpdatedProxy_.get(); }
  void setIsHostUpdatedProxy(std::string v) { isHostUpdatedProxy_.set(std::move(v)); }

  // Session state.
  std::string bestProxy() const { return bestProxy_.get(); }
  void setBestProxy(std::string v) { bestProxy_.set(std::move(v)); }
  std::string hostNameForViewerLog() const { return hostNameForViewerLog_.get(); }
  void setHostNameForViewerLog(std::string v) { hostNameForViewerLog_.set(std::move(v)); }
  std::string awsScreenShotPath() const { return awsScreenShotPath_.get(); }
  void setAwsScreenShotPath(std::string v) { awsScreenShotPath_.set(std::move(v)); }
  std::string awsScreenShotNumber() const { return awsScreenShotNumber_.get(); }
  void setAwsScreenShotNumber(std::string v) { awsScreenShotNumber_.set(std::move(v)); }

  bool isReconnectionStart() const { return isReconnectionStart_; }
  void setIsReconnectionStart(bool v) { isReconnectionStart_ = v; }
  bool isLimitExceed() const { return isLimitExceed_; }
  void setIsLimitExceed(bool v) { isLimitExceed_ = v; }
  bool isViewerClosed() const { return isViewerClosed_; }
  void setIsViewerClosed(bool v) { isViewerClosed_ = v; }
  bool isInSession() const { return isInSession_; }
  void setIsInSession(bool v) { isInSession_ = v; }
  bool isViewerLaunchedFromWeb() const { return isViewerLaunchedFromWeb_; }
  void setIsViewerLaunchedFromWeb(bool v) { isViewerLaunchedFromWeb_ = v; }

  // Who bars this session from moving files and clipboard content, if anyone: on a web
  // launch the launcher's own restriction, asked through `launcherBars` (none given: not
  // barred); otherwise the account, a "Sub User" without the file-transfer right. Each
  // feature logs its own line for each answer.
  enum class FileTransferBar { None, Launcher, Account };
  FileTransferBar fileTransferBar(const std::function<bool()>& launcherBars) const;
  bool ftConnection() const { return ftConnection_; }
  void setFtConnection(bool v) { ftConnection_ = v; }
  bool isFullScreen() const { return isFullScreen_; }
  void setIsFullScreen(bool v) { isFullScreen_ = v; }
  bool isMouseIsInside() const { return isMouseIsInside_; }
  void setIsMouseIsInside(bool v) { isMouseIsInside_ = v; }
  bool isOrdane() const { return isOrdane_; }
  void setIsOrdane(bool v) { isOrdane_ = v; }

  // Remote sizes (absent until the host reports them).
  using Number = std::optional<std::int64_t>;
  Number currentWidth() const { return currentWidth_.get(); }
  void setCurrentWidth(Number v) { currentWidth_.set(v); }
  Number currentHeight() const { return currentHeight_.get(); }
  void setCurrentHeight(Number v) { currentHeight_.set(v); }
  Number currentWidthForScreen2() const { return currentWidthForScreen2_.get(); }
  void setCurrentWidthForScreen2(Number v) { currentWidthForScreen2_.set(v); }
  Number CurrentHeightForScreen2() const { return currentHeightForScreen2_.get(); }
  void setCurrentHeightForScreen2(Number v) { currentHeightForScreen2_.set(v); }
  Number scaleFitWidth() const { return scaleFitWidth_.get(); }
  void setScaleFitWidth(Number v) { scaleFitWidth_.set(v); }
  Number scaleFitHeight() const { return scaleFitHeight_.get(); }
  void setScaleFitHeight(Number v) { scaleFitHeight_.set(v); }
  Number originalWidth() const { return originalWidth_.get(); }
  void setOriginalWidth(Number v) { originalWidth_.set(v); }
  Number originalHeight() const { return originalHeight_.get(); }
  void setOriginalHeight(Number v) { originalHeight_.set(v); }
  std::int64_t inactivityTimeCounter() const { return inactivityTimeCounter_; }
  void setInactivityTimeCounter(std::int64_t v) { inactivityTimeCounter_ = v; }

  HLVRect windowRect() const { return windowRect_.get(); }
  void setWindowRect(HLVRect r) { windowRect_.set(r); }

  // Links to the objects that live as long as the process.
  HLVConnectionManagerLink* connectionManagerRef() const { return connectionManagerRef_; }
  void setConnectionManagerRef(HLVConnectionManagerLink* m) { connectionManagerRef_ = m; }
  HLVAppDelegateLink* viewerAppDelegate() const { return viewerAppDelegate_; }
  void setViewerAppDelegate(HLVAppDelegateLink* d) { viewerAppDelegate_ = d; }

  // The main session window and its screen view (main thread only). Created on first use
  // because widgets need the application object.
  HLVSessionWindow* hlvWindow();
  QWidget* hlvView();
  void setHlvView(QWidget* view);

  // Operations.
  // Waits a second, then starts the connection. The first call counts that second from the
  // moment given here (the program's start, on the shared clock's elapsed time), so that
  // the program's own start-up runs inside the wait instead of before it; every later call
  // (a reconnection) waits a whole second. The moment may lie before the clock's own start
  // (the process ran before the clock was first asked).
  void setFirstWaitCountedFrom(std::chrono::milliseconds elapsedAtStart) {
    firstWaitFrom_.store(elapsedAtStart.count());
  }
  void registerViewer(HLVConnectionManagerLink& manager);
  bool checkIfGivenAppIsRunning(const std::string& appName) const;
  // The marker type on pasteboard data the session program wrote itself (host files
  // offered for pasting), as a private MIME type.
  static constexpr const char* kCustomPasteboardType = "application/x-com.Ostrel.Pasteboard";
  // Main thread. Clears the general pasteboard when it holds exactly one item and that item
  // carries the marker type; anything else on it is the user's and stays.
  static void ClearCustomDataFromPasteBoard();
  std::int64_t connectingHostVersion() const;
  bool isHostIsLinux() const { return osOfHost() == "6"; }
  bool isHostIsWindows() const { return osOfHost() == "1"; }
  bool isInstantAccess() const { return sessionType() == "1"; }
  // The name under which this session is reported: the user name for an instant-access
  // session, else the host name.
  std::string sessionReportName() const;

  // Window delegate operations.
  void windowDidMove(const HLVRect& frame);
  // Ends the process; returns only when a test replaced the exit hook.
  void windowShouldClose();
  void windowWillEnterFullScreen();
  void windowDidEnterFullScreen();
  void windowDidExitFullScreen();
  void windowDidChangeScreenProfile(const HLVRect& frame);
  void windowDidBecomeKey(int viewScreenNumber);
  static int windowWillUseFullScreenPresentationOptions(int proposed);

  // The web launcher's list of open sessions: marks this host's entry closed ("0").
  void markSessionClosedForWebLauncher();
  static void markWebLauncherSessionClosed(const std::string& machineId);
  platform::store::PropertyList sizeDictionary(bool fullScreen) const;

 private:
  HLVLocked<std::string> connectedHostName_, userName_, password_, v_hostKey_, sessionType_,
      viewerToken_, proxyTopic_, connectionBroker_, ipAddressOfHost_, osOfHost_, versionOfHost_,
      ownerTopicId_, connectedHostMachineId_, hostOSVersion_, hostPublicIP_, hostOsName_,
      hostOsPwd_, isHostUpdatedProxy_, hostNameForViewerLog_, awsScreenShotPath_,
      awsScreenShotNumber_;
  HLVLocked<std::string> bestProxy_{std::string("NULL")};
  HLVLocked<std::vector<std::string>> proxyArray_;
  std::atomic<bool> isReconnectionStart_{false}, isLimitExceed_{false}, isViewerClosed_{false},
      isInSession_{false}, isViewerLaunchedFromWeb_{false}, ftConnection_{false},
      isFullScreen_{false}, isMouseIsInside_{false}, isOrdane_{false};
  HLVLocked<Number> currentWidth_, currentHeight_, currentWidthForScreen2_,
      currentHeightForScreen2_, scaleFitWidth_, scaleFitHeight_, originalWidth_, originalHeight_;
  std::atomic<std::int64_t> inactivityTimeCounter_{0};
  HLVLocked<HLVRect> windowRect_;
  std::atomic<HLVConnectionManagerLink*> connectionManagerRef_{nullptr};
  // Milliseconds of the shared clock's elapsed time (negative when the process started
  // before the clock); kNoFirstWait once used or never set.
  static constexpr std::int64_t kNoFirstWait = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> firstWaitFrom_{kNoFirstWait};
  std::atomic<HLVAppDelegateLink*> viewerAppDelegate_{nullptr};
  std::unique_ptr<HLVSessionWindow> window_;
  QPointer<QWidget> view_;
};

}  // namespace session
