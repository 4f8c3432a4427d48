/*
 * Holds the notification names as string constants and gathers them in three arrays by direction:
 * within the program, outgoing and incoming. Posters and observers meet only through the text, so
 * changing one letter makes it a different notification for the other side. Several texts differ
 * from their constant's name, so code should use the constant and not retype the text. A new
 * constant has to be added to its array by hand; the test of the tables expects 60 distinct texts
 * in all.
 */
#pragma once
// Names of every local and distributed notification the main program posts or observes.
// The texts are contracts with the session program, the host-side suite and the
// uninstaller, misspellings included.
#include <array>

namespace viewer::HLVNotificationNames {

// Local, inside the main program.
inline constexpr const char* internetStatusChange = "InternetStatusChange";
inline constexpr const char* instantDetailsWindowOpen = "InstantDetailsWindowOpen";
inline constexpr const char* instantDetailsWindowClosed = "InstantDetailsWindowClosed";
inline constexpr const char* hostConfigured = "HostConfigured";
inline constexpr const char* configurToEdit = "ConfigurToEdit";
// The text has a prefix that the constant lacks.
inline constexpr const char* serviceDisabled = "HLVServiceDisabled";
inline constexpr const char* networkEvent = "HLVNetworkEvent";
inline constexpr const char* closeWolWindow = "closeWolWindow";
inline constexpr const char* hostListUpdate = "HLVHostListUpdate";
// The lower-case "is" belongs to the text, and a test pins it.
inline constexpr const char* serviceIsEnabled = "HalvaneServiceisEnabled";
inline constexpr const char* personalKeyUpdate = "HLVPersonalKeyUpdate";
inline constexpr const char* changedPassword = "changedPassword";
// The text is shorter than the constant's name, so search for both when tracing its use.
inline constexpr const char* computerSettingsUpdate = "computerSettings";

// Distributed, towards the host-side suite and other programs.
inline constexpr const char* sleepState = "sleepState";
// The user info holds "suite_launch" as a Boolean.
inline constexpr const char* suiteLaunch = "SUITELAUNCH";
inline constexpr const char* allowMacLogin = "ALLOW_MAC_LOGIN";
// The user info holds the connection type as text under "CONNECTION_TYPE".
inline constexpr const char* enableBothHost = "ENABELE_BOTH_HOST";
inline constexpr const char* enableHalvaneService = "EnableAction";
// Unlike EnableAction, which is posted without user info, this one carries "isInstantAccess" as an
// integer.
inline constexpr const char* disableHalvaneService = "DisableAction";
inline constexpr const char* stopCurrentSession = "StopCurrentSession";
inline constexpr const char* startDownload = "StartDownlad";
// The user info holds "configureGroupId" as text.
inline constexpr const char* hostDetailsUpdate = "UpdateHostGroupDetails";
inline constexpr const char* notconfigured = "notconfigured";
inline constexpr const char* loggedState = "ViewerLoggedState";
// This name and the next six, down to sendNotificationToServiceBroadcatWol, have no builder in
// HLVNotificationPayloads, because their payload is the broker's message.
inline constexpr const char* endSession = "endSessionBradCast";
inline constexpr const char* restartHost = "RestartHost";
inline constexpr const char* removeHostFromSuite = "RemoveHostFromSuiteNotification";
inline constexpr const char* renameHost = "kHLVRenameHost";
inline constexpr const char* selfRename = "SELFRENAME";
inline constexpr const char* selfKeySet = "SELFKEYSET";
inline constexpr const char* sendNotificationToServiceBroadcatWol =
    "SendNotificationToServiceBroadcatWol";
// The uninstaller's own post, so it has no builder either.
inline constexpr const char* uninstallAction = "UNInstallAction";

// Distributed, received by the main program.
inline constexpr const char* userSessionState = "UserSessionStateNotificationName";
inline constexpr const char* hostListFromDaemon = "HostListFromDaemon";
inline constexpr const char* halvaneUpgrade = "remoteUpgrade";
inline constexpr const char* halvaneLocalUpgrade = "localUpgrade";
// Begins with a small letter, while RefreshHostListRow begins with a capital; the two are separate
// names.
inline constexpr const char* refreshHostList = "refreshHostList";
inline constexpr const char* emailAlertNotification = "EMAIL_ALERT";
inline constexpr const char* sendWolMessageToHost = "WOLOfTypeOne";
inline constexpr const char* unableToConnect = "UNABLE_TO_CONNECT";
inline constexpr const char* passwordchangederror = "passwordchangederror";
inline constexpr const char* startProgress = "startProgress";
inline constexpr const char* refreshHostListRow = "RefreshHostListRow";
inline constexpr const char* connectingRow = "CONNECTING_ROW";
// This text is the beginning of the next two, so names must be compared whole and not by prefix.
inline constexpr const char* stopProgress = "stopProgress";
inline constexpr const char* stopProgressViewer = "stopProgressViewer";
inline constexpr const char* stopProgressForInstantAccess = "stopProgressForInstantAccess";
inline constexpr const char* closedSessionInstant = "closedSessionInstant";
inline constexpr const char* closeInstantConnection = "CloseInstantConnection";
inline constexpr const char* broadcastMessege = "broadcastMessege";
inline constexpr const char* broadcastMessegeViewer = "broadcastMessegeOnlyViewer";
// Listed as incoming although HLVNotificationPayloads has a builder for it too, so a walk over
// kOutgoing does not meet it.
inline constexpr const char* halvaneConnectionAborted = "HalvaneConnectionAborted";
inline constexpr const char* installingDone = "InstallingDone";
inline constexpr const char* closeHostFT = "CLOSE_HOST_FT";
inline constexpr const char* dragAndDropProgress = "Update_Progress";
inline constexpr const char* cancelDragAndDropProgress = "CancelDragAndDropManually";
inline constexpr const char* kextAllowDialog = "KEXTALLOWDIALOG";
// The name macOS itself uses when the system appearance changes, so it is not ours to alter.
inline constexpr const char* themeChangeNotification = "AppleInterfaceThemeChangedNotification";
inline constexpr const char* sslFail = "SSL_INAVALID";
inline constexpr const char* sslFailNew = "SSL_CERITIFCATE_ERROR";

// The size follows from the initialisers, here 13. The elements are pointers, so compare their
// texts and not the pointers with ==.
inline constexpr std::array kLocal = {
    internetStatusChange,  instantDetailsWindowOpen, instantDetailsWindowClosed,
    hostConfigured,        configurToEdit,           serviceDisabled,
    networkEvent,          closeWolWindow,           hostListUpdate,
    serviceIsEnabled,      personalKeyUpdate,        changedPassword,
    computerSettingsUpdate};
// 19 names. The bus test walks this array and fails for a name that has neither a tested builder
// nor a place in its list of exceptions.
inline constexpr std::array kOutgoing = {
    sleepState,         suiteLaunch,          allowMacLogin,
    enableBothHost,     enableHalvaneService, disableHalvaneService,
    stopCurrentSession, startDownload,        hostDetailsUpdate,
    notconfigured,      loggedState,          endSession,
    restartHost,        removeHostFromSuite,  renameHost,
    selfRename,         selfKeySet,           sendNotificationToServiceBroadcatWol,
    uninstallAction};
// 28 names, which with the 13 local and 19 outgoing ones make the 60 the test expects.
inline constexpr std::array kIncoming = {userSessionState,
                                         hostListFromDaemon,
                                         halvaneUpgrade,
                                         halvaneLocalUpgrade,
                                         refreshHostList,
                                         emailAlertNotification,
                                         sendWolMessageToHost,
                                         unableToConnect,
                                         passwordchangederror,
                                         startProgress,
                                         refreshHostListRow,
                                         connectingRow,
                                         stopProgress,
                                         stopProgressViewer,
                                         stopProgressForInstantAccess,
                                         closedSessionInstant,
                                         closeInstantConnection,
                                         broadcastMessege,
                                         broadcastMessegeViewer,
                                         halvaneConnectionAborted,
                                         installingDone,
                                         closeHostFT,
                                         dragAndDropProgress,
                                         cancelDragAndDropProgress,
                                         kextAllowDialog,
                                         themeChangeNotification,
                                         sslFail,
                                         sslFailNew};

}  // namespace viewer::HLVNotificationNames
