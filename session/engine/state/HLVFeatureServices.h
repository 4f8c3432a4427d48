#pragma once
// What the session engine asks of the session features (clipboard, monitors, recording,
// toolbar, printing, uploads). The features plug in by replacing the shared instance;
// until then every call is answered by this default, which does nothing.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"

namespace session {

class HLVFeatureServices {
 public:
  virtual ~HLVFeatureServices() = default;

  static HLVFeatureServices& shared();
  static void setShared(std::shared_ptr<HLVFeatureServices> services);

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
  virtual void ClearCustomDataFromPasteBoard() {}

  // Monitors: the host's monitor names as last reported (empty until the features
  // report them).
  virtual std::vector<std::string> monitorArray() const { return {}; }

  // Session toolbar.
  virtual void installToolBar() {}
  virtual void setToolTipForCtlAltDel() {}
  virtual void hideForceQuitButton() {}
  virtual void setSoundButtonToolTip(bool) {}
  virtual void changeSoundButtonImage(bool) {}

  // --- Asked by the connection set-up and the reconnection (connection manager). ---
  // Main thread. A modal alert with one button; returns when it was dismissed.
  virtual void runModalAlert(const std::string& /*title*/, const std::string& /*message*/,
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
  virtual void setQualityMenuState(bool /*autoSpeed*/, bool /*betterQty*/,
                                   bool /*fasterSpeed*/) {}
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
  virtual void setHostMonitorIntoStruct(int /*monitors*/, bool /*extended*/,
                                        bool /*splitView*/) {}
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
};

}  // namespace session
