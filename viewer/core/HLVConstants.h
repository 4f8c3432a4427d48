/*
 * Gives the modules one spelling of each shared text, grouped in namespaces by the area that uses
 * it. The constants are inline, so the header can be included anywhere without a second
 * definition. Values that must be read or put together at run time are functions, defined in
 * HLVConstants.cpp. Localised keys live in the same namespaces and come in through
 * HLVLocalizedKeys.h, so a new name here must not clash with one there.
 */
#pragma once
// Fixed values more than one module of the main program needs: wire texts, payload keys,
// stored-setting keys, file paths. Names and texts are contracts with the back end, the
// broker, the host-side suite and stored files, misspellings included. The four
// deployment values come from the build settings.
#include <string>
#include <vector>

#include "viewer/core/HLVLocalizedKeys.h"

namespace viewer::HLVConstants {

// Deployment values (build settings; see cmake/Settings.cmake).
std::string broker1();
// HLVEncrypt uses the bytes of this text directly as its AES-256 key and refuses to encrypt unless
// there are exactly 32. The tests also want only letters and digits.
std::string AES_KEY();
// The tests expect three dots in it, the form of a dotted IPv4 address.
std::string holePunchingID();

namespace WSSConnection::type {
// The spelling styles differ from text to text: a space here, underscores in "host_details",
// capitals in "HostRemoved". Bringing them into line would change the wire format.
inline constexpr const char* invalidToken = "invalid token";
inline constexpr const char* hostDetails = "host_details";
inline constexpr const char* incrementalHostDetails = "incremental_host_details";
inline constexpr const char* hostRemoved = "HostRemoved";
// Same text as HostList::updateName; change both or neither.
inline constexpr const char* updateName = "updatename";
// Same text as HostList::endSession, with a small "s" in "session". The tests pin both.
inline constexpr const char* endInSession = "EndInsession";
inline constexpr const char* wolDetails = "WolDetails";
inline constexpr const char* upgradeInfo = "upgrade_info";
inline constexpr const char* accSuspend = "account_suspended";
inline constexpr const char* parentAccSuspend = "parent_account_suspended";
inline constexpr const char* cancelInfo = "cancel_info";
inline constexpr const char* pwdInfo = "pwd_info";
inline constexpr const char* pwdReset = "password_reset";
// This text and the two after it are in upper case, unlike the others in this group.
inline constexpr const char* groupUpdate = "UPDATE_GROUP_DETAILS";
inline constexpr const char* settingsUpdate = "UPDATE_USER_COMPUTER_SETTINGS";
inline constexpr const char* userSettings = "UPDATE_USER_SETTINGS";
}  // namespace WSSConnection::type

namespace HostList {
inline constexpr const char* messageTypeKey = "message_type";
// Only the C++ name is misspelt; the text reads "MESSAGE_BROADCAST".
inline constexpr const char* messgaeBroadCastKey = "MESSAGE_BROADCAST";
inline constexpr const char* toMachineIdKey = "to_machine_id";
inline constexpr const char* toUserNameKey = "to_username";
inline constexpr const char* messageDetailsKey = "message_details";
inline constexpr const char* detailsKey = "details";
// The text is "machine_id", whatever the name suggests; searching the code for the wire text finds
// it here.
inline constexpr const char* mechineIdKey = "machine_id";
inline constexpr const char* typeKey = "type";
inline constexpr const char* hostDescKey = "hostdesc";
// Camel case, while "hostdesc" and "newname" are all lower case; the keys follow no common rule to
// derive them from.
inline constexpr const char* computerNameKey = "computerName";
inline constexpr const char* endSession = "EndInsession";
inline constexpr const char* updateName = "updatename";
inline constexpr const char* newNameKey = "newname";
inline constexpr const char* pkKeySet = "pkeyset";
inline constexpr const char* personalKey = "personalkey";
inline constexpr const char* viewerPTKey = "viewer_pt";
inline constexpr const char* withProxy = "withProxy";
inline constexpr const char* hlvBroadCastMessageKey = "HLVBroadcastMessage";
inline constexpr const char* hlvMessageKey = "HLVMessage";
// Group ids are texts, so this and the next are compared as strings, not as negative numbers.
inline constexpr const char* defaultGroupID = "-1";
inline constexpr const char* recentlyAccessedGroupID = "-2";
inline constexpr const char* name = "name";
inline constexpr const char* status = "status";
}  // namespace HostList

namespace FTNotifier {
inline constexpr const char* filePath = "FilePath";
inline constexpr const char* operationType = "OP";
// The text has an "And" that the name lacks.
inline constexpr const char* isCopyPaste = "isCopyAndPaste";
inline constexpr const char* percentage = "Percentage";
inline constexpr const char* processId = "ProcessID";
}  // namespace FTNotifier

namespace InstantAccess {
inline constexpr const char* idKey = "id";
inline constexpr const char* sessionTypeKey = "sessionType";
inline constexpr const char* hostNameKey = "hostName";
// Deployment value (build setting): 64 upper-case hexadecimal digits.
std::string instantAccessKey();
}  // namespace InstantAccess

namespace ProxySettings {
inline constexpr const char* typeOfProxy = "PROXY_TYPE";
// The proxy types in HLVEnums.h use the same texts: "MANUAL_PROXY" is read as manualProxy, and
// noProxy's raw value equals this constant. Change them together.
inline constexpr const char* noProxy = "NO_PROXY";
inline constexpr const char* autoProxy = "AUTO_PROXY";
inline constexpr const char* manualProxy = "MANUAL_PROXY";
inline constexpr const char* proxyAddress = "PROXY_ADDRESS";
inline constexpr const char* proxyPort = "PROXY_PORT";
inline constexpr const char* proxyUsername = "PROXY_USERNAME";
inline constexpr const char* proxyPassword = "PROXY_PASSWORD";
// No underscore between AUTH and ENABLE, unlike the other words in these keys.
inline constexpr const char* proxyAuthEnable = "PROXY_AUTHENABLE";
// The flag is the text "1" or "0", not a boolean or a number.
inline constexpr const char* proxyServerRequiresPasswordYes = "1";
inline constexpr const char* proxyServerRequiresPasswordNo = "0";
// This and the next two are spelled like the CFNetwork constants of the same names on macOS.
inline constexpr const char* CFProxyTypeKey = "kCFProxyTypeKey";
inline constexpr const char* CFProxyHostNameKey = "kCFProxyHostNameKey";
inline constexpr const char* CFProxyPortNumberKey = "kCFProxyPortNumberKey";
}  // namespace ProxySettings

namespace StatusBar {
// The log paths in ErrorReport repeat this folder as literals, so a change here does not move
// them. The viewer's folder, HLVViewForMac, is a different one.
inline constexpr const char* applicationSupportPath = "/Library/Application Support/HLVForMac";
inline constexpr const char* updateDateKey = "updatedate";
// Without the dot, which has to be added when a file name is put together.
inline constexpr const char* fileExtensionXml = "xml";
inline constexpr const char* dateKey = "date";
inline constexpr const char* monthKey = "month";
inline constexpr const char* yearKey = "year";
inline constexpr const char* hourKey = "hour";
inline constexpr const char* minKey = "min";
inline constexpr const char* secKey = "sec";
// The standard Info.plist key for the version shown to users.
inline constexpr const char* cfBundleVersionKey = "CFBundleShortVersionString";
inline constexpr const char* halvaneWithTM = "HalvaneTM";
}  // namespace StatusBar

namespace Login {
inline constexpr const char* subUser2FAWCKey = "subUser2FAWC";
namespace TwoStepVerification {
// Each method has two constants with the same text, one as verification type and one as type; keep
// the pairs equal.
inline constexpr const char* TwoFAVerificationTypeEmail = "email";
inline constexpr const char* TwoFAtypeEmail = "email";
inline constexpr const char* TwoFAVerificationTypeSMS = "sms";
inline constexpr const char* TwoFAtypeSMS = "sms";
}  // namespace TwoStepVerification
}  // namespace Login

namespace MainwindowConstants {
inline constexpr const char* connectionTypeInstant = "Instant";
// ConfigureView::hostRemovedKey has the same text, and a test holds the two together.
inline constexpr const char* hostRemovedErrorKey = "hostRemovedError";
inline constexpr const char* viewerInstallTextFilePath =
    "/Library/Application Support/HLVViewForMac/install.txt";
}  // namespace MainwindowConstants

namespace ConfigureView {
inline constexpr const char* hostRemovedKey = "hostRemovedError";
// Here the text is the constant's own name, unlike its neighbour.
inline constexpr const char* shouldShowHostRemovedKey = "shouldShowHostRemovedKey";
}  // namespace ConfigureView

namespace EmailAlertNotification {
// Also the localisation key of HostList::restart, so a new text here needs a matching change
// there.
inline constexpr const char* restartKey = "RESTART";
inline constexpr const char* deleteKey = "DELETE";
inline constexpr const char* renameKey = "RENAME";
}  // namespace EmailAlertNotification

namespace ErrorReport {
// Takes the place of "%@" in the file names below, so another value makes the program look for
// differently named logs.
inline constexpr const char* loggerVersion = "7";
// Has no "%@", so withLoggerVersion returns it unchanged and it can be used as it stands.
inline constexpr const char* HLVLogFile = "/Library/Application Support/HLVForMac/Halvane.log";
// A pattern, not a path: it must go through withLoggerVersion first, which gives
// ".../HalvaneHost7.log". The same holds for the other names with "%@".
inline constexpr const char* HLVHostFile =
    "/Library/Application Support/HLVForMac/HalvaneHost%@.log";
inline constexpr const char* HLVViewerFile =
    "/Library/Application Support/HLVForMac/HalvaneView%@.log";
inline constexpr const char* HLVFileTransferFile =
    "/Library/Application Support/HLVForMac/HalvaneViewerFileTransfer.log";
inline constexpr const char* HLVHostFileTransferFile =
    "/Library/Application Support/HLVForMac/HalvaneHostFileTransfer.log";
inline constexpr const char* HLVViewerFTUtilityFile =
    "/Library/Application Support/HLVForMac/HLVViewerFTUtility.log";
// The name lacks the V that the file name has.
inline constexpr const char* HLHostFTUtilityFile =
    "/Library/Application Support/HLVForMac/HLVHostFTUtility.log";
// From here on the files lie in HLVViewForMac. The names ending in "Viewer" repeat file names from
// HLVForMac, so mixing up the two sets gives a path that looks right but points to the other
// folder.
inline constexpr const char* HLVLogFileViewer =
    "/Library/Application Support/HLVViewForMac/Halvane.log";
inline constexpr const char* HLVViewerFileViewer =
    "/Library/Application Support/HLVViewForMac/HalvaneView%@.log";
inline constexpr const char* HLVFileTransferFileViewer =
    "/Library/Application Support/HLVViewForMac/HalvaneViewerFileTransfer.log";
inline constexpr const char* HLVViewerFTUtilityFileViewer =
    "/Library/Application Support/HLVViewForMac/HLVViewerFTUtility.log";
// A name with "%@" with loggerVersion in its place.
std::string withLoggerVersion(const std::string& name);
}  // namespace ErrorReport

namespace UnattendedLogin {
// "K" stands in it twice, giving 66 characters of which 65 differ. That makes no difference to a
// membership check, but it does to a count or to picking by index. The space is not in the set.
inline constexpr const char* charcterSet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLKMNOPQRSTUVWXYZ0123456789_-'";
}  // namespace UnattendedLogin

// List constants: the texts of their members, each looked up once.
namespace PopOver {
// Differs from withoutGroupsDataSource only in its first entry; online, in session and offline
// follow in both.
std::vector<std::string> groupsDataSource();
std::vector<std::string> withoutGroupsDataSource();
// The entries are 1, 2, 3, 4, 5, 10 and 15 days, so an index does not give the days by adding one:
// index 5 is ten days.
std::vector<std::string> upgradeDataSource();
// The error report entry comes first, log out second.
std::vector<std::string> logoutDataSource();
}  // namespace PopOver
namespace Groups {
std::vector<std::string> allGroupsTitleArray();
}  // namespace Groups

}  // namespace viewer::HLVConstants
