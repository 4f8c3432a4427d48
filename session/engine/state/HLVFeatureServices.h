#pragma once
// What the session engine asks of the session features (clipboard, monitors, recording,
// toolbar, printing, uploads). The features plug in by replacing the shared instance;
// until then every call is answered by this default, which does nothing (the pasteboard
// clean-up excepted: it is the engine's own).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace platform::media {
class Picture;
}

namespace session {

class HLVContainerWindowLink;

// A remote monitor's rectangle in the host desktop, in host pixels.
struct HLVScreenResols {
  std::int32_t x = 0, y = 0;
  std::int64_t width = 0, height = 0;
};
// What the multi-monitor controller reports of the primary window of a screen layout.
struct HLVPrimaryWindowInfo {
  HLVScreenResols boundInfo;
  std::vector<std::string> supportResolutions;
};

class HLVFeatureServices {
 public:
  virtual ~HLVFeatureServices() = default;

  static HLVFeatureServices& shared();
  static void setShared(std::shared_ptr<HLVFeatureServices> services);
  // The shared instance, kept alive by the caller (nullptr before any was set).
  static std::shared_ptr<HLVFeatureServices> current();

  // The session will end and the process leave: each part finishes what the user made and
  // takes away what the session left behind, returning by the deadline. Runs once, on the
  // thread that ends the process, which may not be the main thread.
  virtual void sessionWillEnd(std::chrono::steady_clock::time_point /*deadline*/) {}

  // Application-delegate services.
  virtual void fetchBucketIdAndAWSId() {}
  virtual void uploadScreenShotToAWSS3() {}
  virtual void switchingMonitorCommon(const std::string& /*monitorName*/) {}
  virtual void StartDragAndDropFromViewerToHost(const platform::notify::Notification&) {}
  virtual void StartDragAndDropFromHostToViewer(const platform::notify::Notification&) {}
  virtual void initiateMultipleDragAndDropFromViewerToHost(const platform::notify::Notification&) {}
  virtual void initiateMultipleDragAndDropFromHostToViewer(const platform::notify::Notification&) {}
  virtual void StartPasteFromHostToViewer(const platform::notify::Notification&) {}
  virtual void initiateMultiplePasteFromHostToViewer(const platform::notify::Notification&) {}
  virtual void printTheRemoteDoc(const platform::notify::Notification&) {}
  virtual void stopRecording() {}
  virtual void saveWindowCoordinates() {}
  // Main thread: takes our own marker item off the general pasteboard.
  virtual void ClearCustomDataFromPasteBoard() {
    HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
  }

  // Monitors: the host's monitor names as last reported (empty until the features
  // report them).
  virtual std::vector<std::string> monitorArray() const { return {}; }

  // Session toolbar.
  virtual void installToolBar() {}
  virtual void setToolTipForCtlAltDel() {}
  virtual void hideForceQuitButton() {}
  virtual void setSoundButtonToolTip(bool) {}
  virtual void changeSoundButtonImage(bool) {}
  virtual void enableSoundButton(bool /*enabled*/) {}

  // --- Subsystem 2's windows and commands, as the session menu and drawer call them. ---
  // Chat window: shown again, or made for this host and viewer name; forgotten when the
  // link is lost.
  virtual bool chatWindowExists() const { return false; }
  virtual void showChatWindow() {}
  virtual void createChatWindow(const std::string& /*hostName*/,
                                const std::string& /*viewerName*/) {}
  virtual void dismissChatWindow() {}
  // The chat window's typing label: nullopt without a chat window, else whether it is hidden.
  virtual std::optional<bool> isTypingLabelHidden() const { return std::nullopt; }
  virtual void setTypingLabelHidden(bool /*hidden*/) {}
  virtual void setTypingLabelText(const std::string& /*text*/) {}
  // Connection information window: made on first use, shown and refreshed.
  virtual void showConnectionInfoWindow() {}
  // Health-check window: made on first use, marked running, given the frame and title,
  // brought to the front and refreshing; or stopped, marked not running and closed.
  virtual void openHealthCheckWindow(const HLVRect& /*frame*/, const std::string& /*title*/) {}
  virtual void dismissHealthCheckWindow() {}
  // Whiteboard window: made on first use, pointer tool selected, show button off and
  // applied, in front; or its settings withdrawn from the host and closed.
  virtual void openWhiteboard() {}
  virtual void closeWhiteboard() {}
  // Commands that subsystem 2 carries out.
  virtual void LaunchFileTransferApp() {}
  virtual void TakeScreenShot() {}
  virtual void showMonitors() {}
  virtual void quickExtendMonitor() {}
  virtual void switchToSecondary() {}

  // --- Asked by the connection set-up and the reconnection (connection manager). ---
  // Main thread. A modal alert with one button; returns when it was dismissed.
  virtual void runModalAlert(const std::string& /*title*/,
                             const std::string& /*message*/,
                             const std::string& /*button*/) {}
  // Main thread, the caller waits. The host-key prompt: an empty prompt asks for a key
  // that was never given; otherwise the prompt text says why ("Enter Valid Personal Key").
  virtual void renterHostKey(const std::string& /*prompt*/) {}
  virtual void saveThePersonalKeyOfHostWithMachineID(const std::string& /*machineId*/,
                                                     const std::string& /*personalKey*/) {}
  virtual void removeSavedPersonalKeyOnFailure(const std::string& /*machineId*/) {}
  virtual void removeSavedWindowsCredentialsOnFailure(const std::string& /*machineId*/) {}
  // Main thread: the application delegate's own window (not the session window).
  virtual void closeDelegateWindow() {}
  // Turns the remote-cursor, block-remote-input and blank-host-screen items off.
  virtual void resetMenu() {}
  // Quality menu.
  virtual void selectFasterSpeed() {}
  virtual void setQualityMenuState(bool /*autoSpeed*/, bool /*betterQty*/, bool /*fasterSpeed*/) {}
  // Monitor and resolution menus, toolbar.
  virtual void addSubMenuFor() {}
  virtual void addSubMenuForMonitors() {}
  virtual void changeMonitorIcon() {}
  virtual void changeVieweForSideBar() {}
  virtual void enableToolbarButtonsForReconnection() {}
  virtual void enableDisableSecMonitor(const platform::store::PropertyList& /*sizeDict*/) {}
  virtual void hideSoundButton(bool /*hidden*/) {}
  // Multi-monitor controller and resolution handler.
  virtual void closeAllWindowAndRemoveFromSuperView() {}
  virtual void relaseAllWindowList() {}
  virtual void setHostDimensionIntoStructNew(const std::string& /*resolutions*/) {}
  virtual void setHostDimensionIntoStruct(const std::string& /*resolutions*/) {}
  virtual void setHostMonitorIntoStruct(int /*monitors*/, bool /*extended*/, bool /*splitView*/) {}
  // The pasteboard watch, run on a thread the connection manager owns, once per process;
  // it returns when stop is requested.
  virtual void launchPasteBoardCountWatch(const std::stop_token& /*stop*/) {}
  // Screen view leftovers of the previous connection (extra subviews), main thread.
  virtual void clearScreenViewForNewConnection(bool /*reconnection*/, bool /*recording*/) {}
  // A lost link: windows and controls that need a running session.
  virtual void closeHealthCheckWindow() {}
  virtual void resetScreenViewBaseOrigin() {}
  virtual void refreshSoundButtonImage() {}
  virtual void resetMenuItemStatesForReconnection() {}
  virtual void disableToolbarButtonsNeedingConnection() {}
  virtual void closeChatWindow() {}
  // Starts the session recording again (a running recording survives a reconnection).
  virtual void startRecording() {}

  // --- Asked by the video decoder (the decoding thread while the reader reads ahead of it,
  // else the reader thread). ---
  // All monitors in windows of their own: the multi-monitor controller hands the decoded
  // picture to vImageRGBCropping with its window list.
  virtual void drawImageBufferOnWindows(std::shared_ptr<const platform::media::Picture>) {}
  // Set while a monitor switch started from the multi-monitor windows is under way; the
  // decoder then shows nothing.
  virtual bool isMonitorSwitchedFromMultipleMonitorSupport() const { return false; }

  // --- Asked by the session message loop (reader thread unless said otherwise). ---
  // Chat window: the host's typing indicator, and the host opening the chat.
  virtual void hideTyping() {}
  virtual void showTyping() {}
  virtual void openChatWindowMessageGotFromHost() {}
  // The host's answer to the root-user request (message 251).
  virtual void rootUserCallback(bool /*isRootUser*/) {}
  // Host clipboard data for the general pasteboard by type code (4000 RTF, 4001 HTML,
  // 4002 RTFD, 4003 plain text, 4005 TIFF); false when it could not be written.
  virtual bool updatePasteboardWithData(const std::vector<std::uint8_t>& /*data*/,
                                        std::uint32_t /*typeCode*/) {
    return false;
  }
  // Copied host files: whether another remote-control tool placed the paths; the
  // general pasteboard emptied; then, on the main thread, the copy-paste controller's
  // list of files to paste and its promised-file pasteboard item.
  virtual bool IsCopiedFileInsertedViaTV(const std::string& /*paths*/) const { return false; }
  virtual void clearGeneralPasteboard() {}
  virtual void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& /*paths*/) {}
  virtual void InsertCustomDataIntoPasteboard() {}
  // The host's paste request (message 168).
  virtual void launchFileTransferCopyPaste() {}

  // --- Monitor-layout messages (types 17 to 20). ---
  // A monitor switch the host made (not one from the multi-monitor windows).
  virtual void setIsMonitorSwitchedFromMultipleMonitorSupport(bool /*value*/) {}
  // Menus, main thread.
  virtual void changeMonitorSelection() {}
  virtual void changeMenu() {}
  // Screen view: the origin of the host area it shows, and which monitor it is.
  virtual void setScreenViewBaseOrigin(double /*x*/, double /*y*/) {}
  virtual void setScreenNumber(int /*screen*/) {}
  // Multi-monitor controller.
  virtual void setExtendedSize(std::int64_t /*width*/, std::int64_t /*height*/) {}
  virtual void setMultiMonitorNumberOfMonitors(int /*monitors*/) {}
  virtual void setResolutionArray(const std::vector<std::string>& /*fields*/) {}
  virtual void setDimensionArray(const std::vector<std::string>& /*fields*/) {}
  virtual void updateResolutionsOfsplitWindows(const std::vector<std::string>& /*fields*/) {}
  virtual std::optional<HLVPrimaryWindowInfo> parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
      const std::vector<std::string>& /*fields*/) {
    return std::nullopt;
  }
  virtual void showAllWindowOnSuperView() {}
  // Resolution handler: both screens' resolution lists emptied, the first one filled.
  virtual void resetScreenResolutionArrays(const std::vector<std::string>& /*screenOne*/) {}
  // Saved monitor window coordinates (main thread).
  virtual bool shouldReadSavedCoordinatesForMonitor(int /*monitor*/) const { return false; }
  virtual HLVRect getRectForMonitor(int /*monitor*/) const { return {}; }

  // --- Asked by the window sizing and the extra-monitor windows. ---
  // The container of the multi-monitor controller whose screen number is `monitor`, kept
  // alive for as long as the caller holds it (a rebuild of the list may drop it meanwhile).
  virtual std::shared_ptr<HLVContainerWindowLink> containerWindowForMonitor(int /*monitor*/) {
    return nullptr;
  }
  // Session toolbar title, and the application delegate's window label.
  virtual void setTitleString(const std::string& /*title*/) {}
  virtual void setWindowLabel(const std::string& /*title*/) {}
  virtual void removeLastVisibleToolbarItem() {}
  // The outdated-version prompt: 1 the upgrade view, 2 the remote-update view.
  virtual void showUpdatePopover(int /*updateRequired*/) {}
};

}  // namespace session
