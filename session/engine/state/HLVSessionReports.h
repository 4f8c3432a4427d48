#pragma once
// How the session program reports to the main program: distributed notifications, and
// the one way the process ends.
#include <chrono>
#include <functional>
#include <string>

namespace session {

namespace names {
inline constexpr const char* kStopProgress = "stopProgress";
inline constexpr const char* kStopProgressViewer = "stopProgressViewer";
inline constexpr const char* kStopProgressForInstantAccess = "stopProgressForInstantAccess";
inline constexpr const char* kRefreshHostList = "refreshHostList";
inline constexpr const char* kViewerCloseAfterReconnection = "ViewerCloseAfterReconnection";
inline constexpr const char* kSoundPlayerQuit = "kHLVSoundPlayerQuit";
inline constexpr const char* kInstantAccessOnce = "instantAccessOnce";
inline constexpr const char* kConnectionAborted = "HalvaneConnectionAborted";
inline constexpr const char* kUpdateVersion = "UpdateVersion";
inline constexpr const char* kGotUniquedIDForWeb = "GotUniquedIDForWeb";
inline constexpr const char* kChangedToolbarState = "changedWindowToolbarElementState";
inline constexpr const char* kPrint = "print";
inline constexpr const char* kRemotePrint = "remotePrint";
inline constexpr const char* kSoundPlayerStartState = "HLVSoundPlayerStartState";
inline constexpr const char* kLockOnSessionEnd = "LockOnSessionEnd";
// The computer's machine id in the stop-progress reports and in "HalvaneConnectionAborted",
// beside its name, which two computers may share.
inline constexpr const char* kMachineIdKey = "machine_id";
}  // namespace names

// The stop-progress notification: "stopProgressForInstantAccess" for an instant-access
// session (type "1"), else "stopProgressViewer" when running from the viewer folder,
// else "stopProgress"; payload {"hostName", "id", "sessionType"} and "machine_id" when the
// session knows its computer's.
std::string stopProgressName(const std::string& sessionType, bool isOrdane);
void postStopProgress(const std::string& hostName,
                      const std::string& id,
                      const std::string& sessionType);
// Same, but the notification name is chosen by isOrdane alone (the abort and crash
// reports use "stopProgressViewer"/"stopProgress" whatever the session type).
void postStopProgressViewerOrPlain(const std::string& hostName,
                                   const std::string& id,
                                   const std::string& sessionType);

// How long the feature parts' "session will end" step may take before the process leaves.
inline constexpr std::chrono::seconds kSessionEndBound{5};

// Ends the process with this status: first the feature parts' "session will end" step
// (movies finished, snapshots written, what the session left on the desktop taken away),
// within kSessionEndBound, then the logs and the notification bus are flushed. Every end
// path comes here; a second end (the host's and a signal's together) waits for the first,
// which does not return. Returns only when a test installed a hook to observe the exit;
// callers return at once.
void exitProcess(int status);
void setExitHookForTests(std::function<void(int)> hook);

}  // namespace session
