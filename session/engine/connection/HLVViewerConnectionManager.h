#pragma once
// The session's one connection manager. It owns the link to the host and the state of
// the running session; everything else reaches it through SharedController().
//
// Its behaviour is split by concern:
//   HLVViewerConnectionManager.cpp           creation, observers, connection-type record,
//                                            file-transfer and quality messages, host tests
//   HLVViewerConnectionManager_handshake.cpp the set-up on an open link and the session start
//   HLVViewerConnectionManager_reconnect.cpp teardown, retry, reconnection, give-up reports
//   HLVViewerConnectionManager_paths.cpp     the connection paths (direct LAN or relay)
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/notify/LocalCenter.h"
#include "platform/store/PropertyList.h"
#include "session/engine/connection/HLVSetupParser.h"
#include "session/engine/state/HLVLocked.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVSocketReader;
class HLVLinkWriter;
class HLVHopConnection;
class HLVConnectionDelegateLink;
class HLVWSSViewerConnectionMaker;
class HLVWSSoundConnectionMaker;
class HLVLanConnection;        // (connection paths)
class HLVViewerWebSockBroker;  // (connection paths)

// What the message loop, the send queue, the session timers and the sound channel provide
// to the set-up. A body left empty is not started (the log says so). A thread body returns
// soon after stop is requested: a teardown joins it before the link's socket is closed.
struct HLVSessionThreadBodies {
  // "startDecodeThread": the one reader of the link once the session runs.
  std::function<void(std::stop_token)> messageListener;
  // "sessionAlive": the session timers.
  std::function<void(std::stop_token)> startTimers;
  // One-shot sender of this computer's name.
  std::function<void()> sendViewerNameToHost;
  // The sound channel over the direct LAN link (second argument: reconnection).
  std::function<void(std::stop_token, bool)> startConnectionFromSoundForViewer;
  // Queues a quality change (level 0..6) on the send queue.
  std::function<void(int)> enqueueQualityChange;
  // Drops every queued outgoing message (a lost link).
  std::function<void()> invalidateAllEvents;
  // Empties the display layer before a new layout is shown.
  std::function<void()> flushDisplayLayer;
};

class HLVViewerConnectionManager : public HLVConnectionManagerLink {
 public:
  // The newest manager made is the shared one. Made on the main thread.
  HLVViewerConnectionManager();
  ~HLVViewerConnectionManager() override;
  HLVViewerConnectionManager(const HLVViewerConnectionManager&) = delete;
  HLVViewerConnectionManager& operator=(const HLVViewerConnectionManager&) = delete;
  static HLVViewerConnectionManager* SharedController();

  // ---- Launch record copies (set by registerViewer before a path starts) ----
  void setLoggedInUseName(const std::string& name) override { loggedInUseName_.set(name); }
  std::string loggedInUseName() const { return loggedInUseName_.get(); }
  void setPassword(const std::string& password) override { password_.set(password); }
  std::string password() const { return password_.get(); }
  void setConnectedHostDesc(const std::string& desc) override { connectedHostDesc_.set(desc); }
  std::string connectedHostDesc() const { return connectedHostDesc_.get(); }
  void setHostPublicIP(const std::string& address) override { hostPublicIP_.set(address); }
  std::string hostPublicIP() const { return hostPublicIP_.get(); }

  // ---- The link ----
  std::shared_ptr<HLVSocketReader> readNWriter() const { return readNWriter_.get(); }
  // A new link gets a writer of its own for the messages written straight on it (the
  // previous link's writer is ended); the same link again changes nothing.
  void setReadNWriter(std::shared_ptr<HLVSocketReader> reader);
  // Hands one message to the link's writer (HLVLinkWriter): written straight, not through
  // the send queue, whole and in the order handed over. Returns at once; false, with a log
  // line, when there is no link or its writer has ended or given it up.
  bool writeDirect(std::vector<std::vector<std::uint8_t>> message);
  // The same for a session's last message, which must leave before the process does:
  // waits on the clock until it is written, at most `wait`, and shuts the link down when
  // it is not. True when written.
  bool writeDirectAndWait(std::vector<std::vector<std::uint8_t>> message,
                          std::chrono::milliseconds wait);
  // Ends the link's writer (every teardown, the end of the session): what waits is
  // dropped. Messages handed over later are dropped until a new link is set.
  void endLinkWriter();
  std::shared_ptr<HLVLinkWriter> linkWriter() const;
  std::shared_ptr<HLVHopConnection> connection() const { return connection_.get(); }
  void setConnection(std::shared_ptr<HLVHopConnection> c) { connection_.set(std::move(c)); }
  // The current connection's reader (the copy-paste controller asks for it).
  std::shared_ptr<HLVSocketReader> getreadWrite() const;
  // The link makers the connection paths chose (null until a path takes one).
  HLVWSSViewerConnectionMaker* wssConnectionmaker() const { return wssConnectionmaker_; }
  void setWssConnectionmaker(HLVWSSViewerConnectionMaker* maker) { wssConnectionmaker_ = maker; }
  HLVWSSoundConnectionMaker* wsSoundConnectionmaker() const { return wsSoundConnectionmaker_; }
  void setWsSoundConnectionmaker(HLVWSSoundConnectionMaker* maker) {
    wsSoundConnectionmaker_ = maker;
  }

  // ---- Connection-type record and small messages (HLVViewerConnectionManager.cpp) ----
  struct RecordFields {
    bool instantAccess = false;
    std::string bestProxy, firstName, proxyTopic, hostOsName, hostOsPwd;
    std::uint8_t hostKind = 1;
  };
  // The record in its 133-, 389- or 900-byte form, without the byte before it.
  static std::vector<std::uint8_t> connectionTypeRecord(const RecordFields& fields, int form);
  // 2 for a Mac host of version 7620 or later or a Linux host above 102, else 1.
  static std::uint8_t hostKindCode(const std::string& hostOs, std::int64_t hostVersion);
  // Writes the record on a direct LAN link, in the form the host's version selects.
  void sendConnectionType();
  bool shouldSendNewViewerDetails() const;
  bool shouldSendNewViewerDetailswithAuthValues() const;
  std::string getViewerBestProxy();
  // The built-in proxy host used when the launch gives no proxy list (a build setting).
  static std::string defaultProxyHost();
  void SendFileTransferMessageToHost();
  void ftLanFailedGoToTcpConnection();
  void ftViewerClosed();
  // Observer of "passwordchangederror": the failure report, then the end.
  void doNecceseryAction();
  void sendQualityToHost();
  void resetMenu();
  void windowDidResizeNotification();

  // ---- Host capability tests ----
  bool isHostCompatibleWithViewer() const;
  bool isVideoPacketAckNeedToSentUpdate() const;
  bool isVideoPacketAckNeedToSent() const;
  bool isHostCompatibleWithViewerForNewImplementation() const;
  bool isSupportForRemoteCursorOrBlockInput() const;
  bool isSupportForRemoteCursor() const;
  bool isHealthDataSupported() const;
  bool CheckIfVersionIsCompatible() const;
  bool isSoundCompatible() const;
  bool isExtendedSetupSupported() const;
  int isViewerLessThanTen() const;
  bool isViewerSupportVideoEncoding() const;
  bool isSupportForSplitView() const;

  // ---- Set-up on an open link (HLVViewerConnectionManager_handshake.cpp) ----
  // Runs the set-up on readNWriter and starts the session. NO: the link is unusable.
  bool doConnectionEstablishmentProcess();
  bool sendInitialData();
  int readHostProtocolVersion();
  int sendViewerProtocolVersion();
  bool startDecoding37(const std::string& hostKey);
  bool startDecoding(const std::string& hostKey);
  // Challenge and answer on reader: the host's result 0..3, 5 for any other value, -1
  // when a read or write failed.
  static int authenticateViewer(HLVSocketReader& reader, const std::string& hostKey);

  // ---- Teardown, retry and reconnection (HLVViewerConnectionManager_reconnect.cpp) ----
  void closeAllActiveConnection();
  // Main thread; returns at once, the waits run on the reconnection worker.
  void reconnectionOnFailedNegotitaton();
  void reconnectionView();
  // The failure report before the program ends.
  void stopProgressForConnection();
  // What a connection path reports when it gives up: during a reconnection the alert and
  // "id" "3", otherwise "id" "1".
  void reportConnectionGiveUp();
  void disconnectSession();
  void doFreeContext();
  void switchingBetweenMonitors(int monitor);
  void switchingToPrimeMonitor() { switchingBetweenMonitors(1); }
  void switchingToSecMonitor() { switchingBetweenMonitors(2); }
  void sendChatMessage();
  void startRecording();
  // Tests: waits until the reconnection worker has run everything queued so far.
  void waitForReconnectionWork();
  // The link makers during a teardown.
  void stopConnectionProcess();  // stops `connection`
  void resetConnectionMakers();  // the relay link and its ping link, when a path used them
  void resetSoundConnectionMaker();
  void setMakersKeepPinging();  // a reconnection: the makers may ping again
  void startRelayPinger();
  void closeListingWebSocket();

  // ---- Connection paths (HLVViewerConnectionManager_paths.cpp) ----
  // Each runs on its path thread (startPathThread), checks its stop token between waits,
  // and ends in one of three ways: doConnectionEstablishmentProcess started the session;
  // a retry was handed to the main thread (closeAllActiveConnection, then
  // reconnectionOnFailedNegotitaton there); or, having given up, it reported
  // (reportConnectionGiveUp or stopProgressForConnection) and ended the application.
  void startConnection() override;
  void startConnectionFirstTime() override;
  void startConnectionForViewer();
  void startConnectionForViewerProxyGotFromWeb();
  void startConnectionFromSuite();
  // (connection paths, continued)
  // The three relay URLs of an attempt through proxyHost. They carry the viewer token:
  // never logged unredacted.
  struct RelayUrls {
    std::string session, ping, sound;
  };
  RelayUrls relayUrlsFor(const std::string& proxyHost) const;
  // The broker client of the running path (the shared one, or the suite path's own).
  std::shared_ptr<HLVViewerWebSockBroker> webSockBased() const { return webSockBased_.get(); }
  // The direct link of the last LAN attempt that connected.
  std::shared_ptr<HLVLanConnection> hlvLanConnection() const { return hlvLanConnection_.get(); }

 private:
  enum class PathKind { Viewer, ProxyGotFromWeb, Suite };
  enum class RelayOutcome { Connected, NotConnected, Ended };
  void runStartConnectionForViewer(std::stop_token stop);
  void runStartConnectionForViewerProxyGotFromWeb(std::stop_token stop);
  void runStartConnectionFromSuite(std::stop_token stop);
  void commonPathStart();
  bool tryLanConnection(PathKind kind);
  RelayOutcome relayConnectStep(PathKind kind, const std::stop_token& stop, std::size_t entry);
  void negotiationFailed(PathKind kind);
  void terminateApplication();
  HLVLocked<std::shared_ptr<HLVViewerWebSockBroker>> webSockBased_;
  HLVLocked<std::shared_ptr<HLVLanConnection>> hlvLanConnection_;

 public:

  // ---- Threads ----
  enum class PathThread { Connection, FirstConnection };
  // Starts a connection path on a named thread of its own (the previous one is joined).
  void startPathThread(PathThread which, std::function<void(std::stop_token)> body);
  // Asks the path threads to stop; they end on their own and are joined later.
  void cancelConnectionThreads();
  // Runs registerViewer on a thread of its own (a reconnection start).
  void startRegisterViewerThread();
  void setSessionThreadBodies(HLVSessionThreadBodies bodies);

  // ---- Session state ----
  std::string uniquieIDForWeb() const { return uniquieIDForWeb_.get(); }
  void setUniquieIDForWeb(std::string v) { uniquieIDForWeb_.set(std::move(v)); }
  bool isNeedSessionAlive() const { return isNeedSessionAlive_; }
  void setIsNeedSessionAlive(bool v) { isNeedSessionAlive_ = v; }
  int currentMonitor() const override { return currentMonitor_; }
  void setCurrentMonitor(int m) override { currentMonitor_ = m; }
  int numberOfMonitors() const { return numberOfMonitors_; }
  int attempts() const { return attempts_; }
  int updateRequired() const { return updateRequired_; }
  void setUpdateRequired(int v) { updateRequired_ = v; }
  bool isUpdateNeeded() const { return isUpdateNeeded_; }
  void setIsUpdateNeeded(bool v) { isUpdateNeeded_ = v; }
  bool isInactiveDisplay() const { return isInactiveDisplay_; }
  void setIsInactiveDisplay(bool v) { isInactiveDisplay_ = v; }
  bool isExtended() const { return isExtended_; }
  bool isNeedToSendACK() const { return isNeedToSendACK_; }
  bool isVTRequired() const { return isVTRequired_; }
  int viewerOsNumber() const { return viewerOsNumber_; }
  bool ftConnection() const { return ftConnection_; }
  std::string hostDesktopName() const { return hostDesktopName_.get(); }
  std::string viewerDesktopName() const { return viewerDesktopName_.get(); }
  void setViewerDesktopName(std::string v) { viewerDesktopName_.set(std::move(v)); }
  std::int64_t inACtivityTimeOut() const { return inACtivityTimeOut_; }
  double dataRate() const { return dataRate_; }
  void setDataRate(double rate) { dataRate_ = rate; }
  bool updateQualityToHost() const { return updateQualityToHost_; }
  void setUpdateQualityToHost(bool v) { updateQualityToHost_ = v; }
  int lastQualityState() const { return lastQualityState_; }
  int frameDecoderCount() const { return frameDecoderCount_; }
  void setFrameDecoderCount(int v) { frameDecoderCount_ = v; }
  std::uint8_t msgTypeOfVideo() const { return msgTypeOfVideo_; }
  bool scaleToFit() const { return scaleToFit_; }
  void setScaleToFit(bool v) { scaleToFit_ = v; }
  bool isStartRecord() const { return isStartRecord_; }
  void setIsStartRecord(bool v) { isStartRecord_ = v; }
  // The remote size dictionary the set-up fills ("monitor1width", ...).
  platform::store::PropertyList sizeDictionary() const { return sizeDictionary_.get(); }
  // Process-wide: link losses counted by the message loop; data seen on the link.
  static int reconnectCount();
  static void setReconnectCount(int count);
  static bool isGotData();
  static void setIsGotData(bool v);
  platform::dispatch::SerialQueue& backgroundQueue();
  // The reconnection banner shown over the screen view, when one is shown.
  QWidget* reconnectionTextLayer() const;

  // ---- Set by the session message loop (session/engine/protocol/HLVMessageLoop) ----
  void setNumberOfMonitors(int n) { numberOfMonitors_ = n; }
  void setFtConnection(bool v) { ftConnection_ = v; }
  bool isSplitScreenEnabled() const override { return isSplitScreenEnabled_; }
  void setIsSplitScreenEnabled(bool v) { isSplitScreenEnabled_ = v; }
  // The main window shows the host's original size (set by the window sizing).
  bool isOriginalDisplay() const { return isOriginalDisplay_; }
  void setIsOriginalDisplay(bool v) { isOriginalDisplay_ = v; }
  // The session window shows the host's second monitor (the two-monitor switch); the
  // window sizing reads it to size for that monitor.
  bool isSecondoryMonitor() const { return isSecondoryMonitor_; }
  void setIsSecondoryMonitor(bool v) { isSecondoryMonitor_ = v; }

  // ---- Video and window sizing (added for session/engine/media and window) ----
  // The quality level last asked for; the video decoder sets it, the message loop's
  // acknowledgement rule reads it.
  void setLastQualityState(int level) { lastQualityState_ = level; }
  // The window sizing code installs these; until then the sizing requests do nothing.
  struct WindowSizingHooks {
    std::function<void(const platform::store::PropertyList&)> setDisplaySize;
    std::function<void(const platform::store::PropertyList&)> setOriginalWindowSize;
    std::function<bool()> isOrignalSizeDisplaySet;
  };
  void setWindowSizingHooks(WindowSizingHooks hooks) { sizingHooks_.set(std::move(hooks)); }
  void setDisplaySize(const platform::store::PropertyList& sizeDict) override {
    if (const auto hook = sizingHooks_.get().setDisplaySize)
      hook(sizeDict);
  }
  void setOriginalWindowSize(const platform::store::PropertyList& sizeDict) override {
    if (const auto hook = sizingHooks_.get().setOriginalWindowSize)
      hook(sizeDict);
  }
  bool isOrignalSizeDisplaySet() const override {
    const auto hook = sizingHooks_.get().isOrignalSizeDisplaySet;
    return hook && hook();
  }

 private:
  // Where the manager finds the application delegate (none in some tests).
  HLVConnectionDelegateLink* viewerAppDelegate() const;
  void logViewer(const std::string& what) const;  // prefixed "HLVViewer(<host>) : "
  void writeMessage(const std::function<void(HLVSocketReader&)>& write);

  // Set-up steps.
  void clearPreviousScreenView();
  bool refusedKey(int result, bool extended);
  // The host-key challenge of both set-ups: nullopt when the key was accepted, otherwise
  // what the set-up returns.
  std::optional<bool> answerHostKey(const std::string& hostKey, bool extended);
  void reconnectAfterFailedSetup();
  void readExtendedLayout(setup::SetupReader& in, std::uint32_t monitorLength);
  void startSession(bool extended);
  void postConnected();
  void startNamedThread(std::jthread& slot, const char* name, std::function<void(std::stop_token)>);
  void startOneShot(const char* name, std::function<void(std::stop_token)> body);
  // Stops and joins a thread taken out of its slot (parked when it is the caller).
  void retire(std::jthread thread);

  // Teardown steps.
  void stopAndJoinSessionThreads();
  void showReconnectionBanner();
  void removeReconnectionBanner();
  void postFailureReport(const std::string& id);

  HLVLocked<std::string> loggedInUseName_, password_, connectedHostDesc_, hostPublicIP_,
      uniquieIDForWeb_, hostDesktopName_, viewerDesktopName_;
  HLVLocked<std::shared_ptr<HLVSocketReader>> readNWriter_;
  mutable std::mutex linkMutex_;  // guards linkWriter_ and the change of readNWriter_
  std::shared_ptr<HLVLinkWriter> linkWriter_;
  HLVLocked<std::shared_ptr<HLVHopConnection>> connection_;
  HLVLocked<platform::store::PropertyList> sizeDictionary_;
  HLVLocked<HLVSessionThreadBodies> bodies_;
  HLVLocked<WindowSizingHooks> sizingHooks_;  // video and window sizing addition

  std::atomic<bool> isNeedSessionAlive_{false}, isUpdateNeeded_{false}, isInactiveDisplay_{false},
      isExtended_{false}, isNeedToSendACK_{false}, isVTRequired_{false}, ftConnection_{false},
      didFTDisconnect_{false}, updateQualityToHost_{false}, isStartRecord_{false},
      scaleToFit_{false}, pasteboardWatchStarted_{false};
  std::atomic<int> currentMonitor_{1}, numberOfMonitors_{1}, attempts_{0}, updateRequired_{0},
      viewerOsNumber_{0}, lastQualityState_{0}, frameDecoderCount_{0};
  std::atomic<HLVWSSViewerConnectionMaker*> wssConnectionmaker_{nullptr};
  std::atomic<HLVWSSoundConnectionMaker*> wsSoundConnectionmaker_{nullptr};
  std::atomic<std::int64_t> inACtivityTimeOut_{0};
  std::atomic<double> dataRate_{0};
  std::atomic<bool> isSplitScreenEnabled_{false}, isOriginalDisplay_{false};  // message loop
  std::atomic<bool> isSecondoryMonitor_{false};
  std::uint8_t msgTypeOfVideo_ = '@';
  // Video packet assembly and the spare packet buffer.
  std::vector<std::uint8_t> videoPacketBuff_;
  int maxPacketLen_ = 100000;
  std::vector<std::uint8_t> packetBuffer_;

  std::vector<platform::notify::ObserverId> distributedObservers_;
  std::vector<platform::notify::ObserverId> localObservers_;
  std::unique_ptr<platform::dispatch::SerialQueue> backgroundQueue_;
  QPointer<QWidget> banner_;
  std::unique_ptr<QObject> windowWatch_;

  // Threads. The reconnection worker runs the waits of a teardown so that the main thread
  // never blocks; it is declared last so that it is joined before the threads it joins.
  std::mutex threadsMutex_;
  std::jthread connectionThread_, firstConnectionThread_, startDecodeThread_, sessionThread_,
      registerThread_, pasteboardThread_;
  std::vector<std::jthread> oneShotThreads_;
  std::unique_ptr<platform::dispatch::SerialQueue> reconnectionQueue_;
};

}  // namespace session
