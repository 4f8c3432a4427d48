/*
 * Declares a record of optional values, in which a field never set differs from one set to false,
 * zero or empty text. The list is expanded once below into the members and once in
 * UserPreferences::fields() into table rows, so a new row reaches both without further edits. The
 * aliases in prefs give a row a one-word type: a type such as std::map<std::string, std::string>
 * written in a row would be split at its comma into two macro arguments. asRead stands outside the
 * list and therefore outside both expansions.
 */
#pragma once
// The main program's user-preference record, stored as ".HostPref.plist" and shared with
// the session program. The field list below is the one declaration of the record: the
// members, the field table and the preference manager's properties all come from it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

namespace prefs {
using Text = std::string;
using Integer = std::int64_t;
using Flag = bool;
using TextList = std::vector<std::string>;
using TextDict = std::map<std::string, std::string>;
using TextDictList = std::vector<TextDict>;
using UserSettings = HLVUpdateUserSettings;
using Credentials = std::map<std::string, HLVWindowsHostCredentials>;
}  // namespace prefs

// X(key, type, property, setter, access). The key is the member's name and the file's
// key. Access: OPTIONAL (optional value, none removes the key), PLAIN_FLAG (absent reads
// false), SPECIAL (property written by hand in the manager), NONE (no property).
#define HLV_USER_PREFERENCES_FIELDS(X)                                                            \
  X(viewerToken, Text, viewerToken, setViewerToken, OPTIONAL)                                     \
  X(OneTimeToken, Text, oneTimeToken, setOneTimeToken, OPTIONAL)                                  \
  X(proxyTopic, Text, proxyTopic, setProxyTopic, OPTIONAL)                                        \
  X(connectionBroker, Text, connectionBroker, setConnectionBroker, OPTIONAL)                      \
  X(UserType, Text, userType, setUserType, OPTIONAL)                                              \
  X(APP_Password, Text, appPassword, setAppPassword, OPTIONAL)                                    \
  X(Password, Text, password, setPassword, OPTIONAL)                                              \
  X(trust_token, Text, trustToken, setTrustToken, OPTIONAL)                                       \
  X(account_status, Text, accountStatus, setAccountStatus, OPTIONAL)                              \
  X(UserCreationDate, Text, userCreationDate, setUserCreationDate, OPTIONAL)                      \
  X(Username, Text, userName, setUserName, OPTIONAL)                                              \
  X(LoggedInUsername, Text, loggedInUserName, setLoggedInUserName, OPTIONAL)                      \
  X(LoggedInPassword, Text, loggedInPassword, setLoggedInPassword, OPTIONAL)                      \
  X(LastLoggedInUserName, Text, lastLoggedInUserName, setLastLoggedInUserName, OPTIONAL)          \
  X(loggedInUsers, TextList, loggedInUsers, setLoggedInUsers, OPTIONAL)                           \
  X(loggedInSessionIds, TextList, loggedinSessionIds, setLoggedinSessionIds, OPTIONAL)            \
  X(uniqueId, Text, machineId, setMachineId, OPTIONAL)                                            \
  X(sessionId, Text, sessionId, setSessionId, OPTIONAL)                                           \
  X(InstantUsername, Text, instantUserName, setInstantUserName, OPTIONAL)                         \
  X(InstPassword, Text, instantPassword, setInstantPassword, OPTIONAL)                            \
  X(instantActionPwd, Text, instantActionPwd, setInstantActionPwd, OPTIONAL)                      \
  X(InstantHostDescription, Text, instantHostDescription, setInstantHostDescription, OPTIONAL)    \
  X(HalvaneVersion, Text, halvaneVersion, setHalvaneVersion, OPTIONAL)                            \
  X(HalvaneRelaseDate, Text, halvaneRelaseDate, setHalvaneRelaseDate, OPTIONAL)                   \
  X(HostClientSignature, Text, hostClientSignature, setHostClientSignature, OPTIONAL)             \
  X(IsInstanstAccessEnabled, Flag, isInstanstAccessEnabled, setIsInstanstAccessEnabled,           \
    PLAIN_FLAG)                                                                                   \
  X(hostID, Text, hostID, setHostID, OPTIONAL)                                                    \
  X(InstantHostID, Text, instantHostID, setInstantHostID, OPTIONAL)                               \
  X(InstantHostKey, Text, instantHostKey, setInstantHostKey, OPTIONAL)                            \
  X(HostDescriptionInstant, Text, hostDescriptionInstant, setHostDescriptionInstant, OPTIONAL)    \
  X(FTHostDesc, Text, ftHostDesc, setFtHostDesc, OPTIONAL)                                        \
  X(ProxyTopicHost, Text, proxyTopicHost, setProxyTopicHost, OPTIONAL)                            \
  X(InstantHostDecription, Text, instantHostDecription, setInstantHostDecription, OPTIONAL)       \
  X(InstantProxyTopic, Text, instantProxyTopic, setInstantProxyTopic, OPTIONAL)                   \
  X(LoggedInState, Flag, isUserLoggedIn, setIsUserLoggedIn, OPTIONAL)                             \
  X(isServiceEnabled, Flag, isServiceEnabled, setIsServiceEnabled, PLAIN_FLAG)                    \
  X(ConnectionType, Text, connectionType, setConnectionType, OPTIONAL)                            \
  X(HostDescription, Text, hostDescription, setHostDescription, OPTIONAL)                         \
  X(HolePunchingIp, Text, holePunchingIp, setHolePunchingIp, OPTIONAL)                            \
  X(ShowToolbarNewState, Integer, showToolbarNewState, setShowToolbarNewState, OPTIONAL)          \
  X(hostKey, Text, hostKey, setHostKey, OPTIONAL)                                                 \
  X(confirmhostKey, Text, confirmHostKey, setConfirmHostKey, OPTIONAL)                            \
  X(isPersonalKeySet, Flag, isPersonalKeySet, setIsPersonalKeySet, PLAIN_FLAG)                    \
  X(loggedInHostIDS, TextDictList, loggedInHostIDs, setLoggedInHostIDs, OPTIONAL)                 \
  X(removeWallpaperCheckBoxState, Integer, removeWallpaperDuringSession,                          \
    setRemoveWallpaperDuringSession, OPTIONAL)                                                    \
  X(disableAnimationCheckboxState, Integer, disableAnimationDuringSession,                        \
    setDisableAnimationDuringSession, OPTIONAL)                                                   \
  X(isLockOnSessionEnd, Integer, lockOnSessionEnd, setLockOnSessionEnd, OPTIONAL)                 \
  X(enablingLANCheckBoxState, Integer, enableLAN, setEnableLAN, OPTIONAL)                         \
  X(UseBlackAndWhiteMenuBarIcon, Integer, useBlackAndWhiteMenuBar, setUseBlackAndWhiteMenuBar,    \
    OPTIONAL)                                                                                     \
  X(sleepEnabled, Integer, disableSleepMode, setDisableSleepMode, OPTIONAL)                       \
  X(UserLevelNotificationIsActive, Flag, showDesktopNotifications, setShowDesktopNotifications,   \
    OPTIONAL)                                                                                     \
  X(isAutoUpdateState, Integer, autoUpdateSoftware, setAutoUpdateSoftware, OPTIONAL)              \
  X(StartSuiteWhileRestart, Integer, shouldLaunchHalvaneWithSystem,                               \
    setShouldLaunchHalvaneWithSystem, OPTIONAL)                                                   \
  X(isRemoteCursorInSync, Integer, syncRemoteCusrorOnComputer, setSyncRemoteCusrorOnComputer,     \
    OPTIONAL)                                                                                     \
  X(inactivityTimeOut, Integer, inactivityTimeOut, setInactivityTimeOut, SPECIAL)                 \
  X(instantConnectionBroker, Text, instantConnectionBroker, setInstantConnectionBroker, OPTIONAL) \
  X(displayquality, Text, displayQuality, setDisplayQuality, OPTIONAL)                            \
  X(proxySettings, TextDict, proxySettings, setProxySettings, OPTIONAL)                           \
  X(IsMachineAssigned, Flag, isMachineAssigned, setIsMachineAssigned, PLAIN_FLAG)                 \
  X(InstantOTA, Text, InstantOTA, setInstantOTA, OPTIONAL)                                        \
  X(planDescription, Text, planDescription, setPlanDescription, OPTIONAL)                         \
  X(firstName, Text, firstName, setFirstName, OPTIONAL)                                           \
  X(lastName, Text, lastName, setLastName, OPTIONAL)                                              \
  X(bestProxies, TextList, bestProxies, setBestProxies, OPTIONAL)                                 \
  X(EPassword, Text, ePassword, setEPassword, OPTIONAL)                                           \
  X(EUsername, Text, eUsername, setEUsername, OPTIONAL)                                           \
  X(isAutoConfigured, Flag, isAutoConfigured, setIsAutoConfigured, OPTIONAL)                      \
  X(RandomId, Text, randomId, setRandomId, OPTIONAL)                                              \
  X(loginType, Text, loginType, setLoginType, OPTIONAL)                                           \
  X(isSuperAdminConnected, Flag, isSuperAdminConnected, setIsSuperAdminConnected, OPTIONAL)       \
  X(shouldSendMailForHostAdded, Flag, shouldSendMailForHostAdded, setShouldSendMailForHostAdded,  \
    OPTIONAL)                                                                                     \
  X(userSettings, UserSettings, userSettings, setUserSettings, OPTIONAL)                          \
  X(windowsAuthCreds, Credentials, windowsAuthCreds, setWindowsAuthCreds, OPTIONAL)               \
  X(FTAuthCreds, Credentials, FTAuthCreds, setFTAuthCreds, OPTIONAL)                              \
  X(AllowMacLogin, Flag, allowMacLogin, setAllowMacLogin, OPTIONAL)                               \
  X(hideTrayIcon, Flag, hideTrayIcon, setHideTrayIcon, NONE)                                      \
  X(isFTAllowed, Text, isFTAllowed, setIsFTAllowed, OPTIONAL)                                     \
  X(isBlockRemoteInputDisabled, Flag, isBlockRemoteInputDisabled, setIsBlockRemoteInputDisabled,  \
    PLAIN_FLAG)                                                                                   \
  X(isBlankHostScreenDisabled, Flag, isBlankHostScreenDisabled, setIsBlankHostScreenDisabled,     \
    PLAIN_FLAG)                                                                                   \
  X(isRemoteRebootDisabled, Flag, isRemoteRebootDisabled, setIsRemoteRebootDisabled, PLAIN_FLAG)  \
  X(AutoInstall, Integer, autoInstall, setAutoInstall, OPTIONAL)                                  \
  X(ComputerSleep, Text, computerSleep, setComputerSleep, NONE)                                   \
  X(ConfiguredState, Flag, isUserConfigured, setIsUserConfigured, PLAIN_FLAG)                     \
  X(DisplaySleep, Text, displaySleep, setDisplaySleep, NONE)                                      \
  X(IsUserAfter01Aug, Flag, isUserAfter01Aug, setIsUserAfter01Aug, NONE)                          \
  X(RememberMe, Integer, rememberMe, setRememberMe, SPECIAL)                                      \
  X(HalvanePingToProxyDone, Flag, halvanePingToProxyDone, setHalvanePingToProxyDone, NONE)        \
  X(ShowToolbarState, Integer, showToolbarState, setShowToolbarState, NONE)                       \
  X(TotalFileSize, Integer, totalFileSize, setTotalFileSize, NONE)                                \
  X(enablingUDPCheckBoxState, Integer, enablingUDPCheckBoxState, setEnablingUDPCheckBoxState,     \
    NONE)                                                                                         \
  X(externalIp, Text, externalIP, setExternalIP, OPTIONAL)                                        \
  X(is2FAEnabled, Flag, is2FAEnabled, setIs2FAEnabled, NONE)                                      \
  X(rememberPassword, Integer, rememberPassword, setRememberPassword, NONE)                       \
  X(shouldRememberPersonalKey, Flag, shouldRememberPersonalKey, setShouldRememberPersonalKey,     \
    PLAIN_FLAG)                                                                                   \
  X(personalKeyDict, TextDict, hostPersonalKeys, setHostPersonalKeys, OPTIONAL)                   \
  X(hostStateIsConfiguredWhileQuit, Flag, hostStateIsConfiguredWhileQuit,                         \
    setHostStateIsConfiguredWhileQuit, OPTIONAL)

// Every field optional; absent until something sets it.
struct UserPreferences {
// Uses the key and type columns; the other three are accepted because a row always passes five
// arguments. X(hostID, Text, hostID, setHostID, OPTIONAL) becomes std::optional<prefs::Text>
// hostID. The prefs:: prefix means that a type column must name an alias from that namespace. The
// access word has no effect on the member: a PLAIN_FLAG row such as isServiceEnabled is still an
// optional, so the record itself keeps "absent" apart from "false", and code that reads the member
// directly has to handle both.
#define HLV_DECLARE_MEMBER(key, type, prop, setter, access) std::optional<prefs::type> key;
  // The members come out in list order, and a key given twice fails to compile as a repeated
  // member. Keep the spelling of existing keys, odd ones such as HalvaneRelaseDate included: the
  // table's key text is made from the member name, so a respelled member would be tied to a
  // different key and values stored under the old one would no longer reach it. The property name
  // is free to differ from the key, as in the row where uniqueId is offered as machineId; look
  // members up by the first column.
  HLV_USER_PREFERENCES_FIELDS(HLV_DECLARE_MEMBER)
#undef HLV_DECLARE_MEMBER

  // The record as it was read from the file, so that a whole-record write applies only
  // what changed since (not a field; empty for a record made in memory).
  std::shared_ptr<const UserPreferences> asRead;

  // Gives the key-to-member table through which code can go over the fields without naming them.
  // The reference is to one table that lives until the program ends, so it may be kept; its first
  // use is the moment it is built, and the language makes that safe when several threads arrive
  // together. asRead has no row, so a walk over the table neither compares nor copies the
  // snapshot. Copying a whole record does copy the pointer, and both copies then share the same
  // read-only snapshot.
  static const record::FieldTable<UserPreferences>& fields();
};

}  // namespace viewer
