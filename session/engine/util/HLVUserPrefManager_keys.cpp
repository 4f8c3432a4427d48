// One operation per preference key; the key texts are those the stored files use.
#include <cstdint>
#include <optional>

#include "session/engine/util/Base64.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {

using platform::store::PropertyList;
using Pref = HLVUserPrefManager::Pref;

// ---- User-preference file -------------------------------------------------------------

std::string Pref::firstName() const {
  // An absent key, a value that is not text and a stored empty text all come back as "", so a
  // caller cannot tell them apart.
  return stringForKey("firstName");
}
bool Pref::setFirstName(const std::string& v) const {
  // Goes through setObject, which changes this one entry inside a locked update of the file. False
  // means the value was not stored.
  return setString("firstName", v);
}
std::string Pref::halvaneVersion() const {
  return stringForKey("HalvaneVersion");
}
bool Pref::setHalvaneVersion(const std::string& v) const {
  return setString("HalvaneVersion", v);
}
std::string Pref::externalIp() const {
  return stringForKey("externalIp");
}
bool Pref::setExternalIp(const std::string& v) const {
  return setString("externalIp", v);
}
std::string Pref::viewerToken() const {
  return stringForKey("viewerToken");
}
bool Pref::setViewerToken(const std::string& v) const {
  return setString("viewerToken", v);
}
std::string Pref::proxyTopic() const {
  return stringForKey("proxyTopic");
}
bool Pref::setProxyTopic(const std::string& v) const {
  return setString("proxyTopic", v);
}
std::string Pref::connectionBroker() const {
  return stringForKey("connectionBroker");
}
bool Pref::setConnectionBroker(const std::string& v) const {
  return setString("connectionBroker", v);
}
std::string Pref::uniqueID() const {
  // The key ends in "Id" while the method ends in "ID". The stored spelling is the one that
  // counts: changing it would leave existing values unread.
  return stringForKey("uniqueId");
}
bool Pref::setUniqueID(const std::string& v) const {
  // Nothing here checks kind(): the value goes to whichever file this Pref was made for. Setting
  // it through hostPref() leaves the viewer file's "uniqueId" as it was.
  return setString("uniqueId", v);
}
std::optional<std::int64_t> Pref::inactivityTimeOut() const {
  // A stored 0 comes back as 0 and an absent key as nullopt, so the caller can apply its own
  // default. A number kept as text or as a boolean is converted, not refused.
  return integerForKey("inactivityTimeOut");
}
bool Pref::setInactivityTimeOut(std::int64_t seconds) const {
  // No range check: zero and negative values are stored as given.
  return setInteger("inactivityTimeOut", seconds);
}
std::optional<std::int64_t> Pref::enablingLANCheckBoxState() const {
  return integerForKey("enablingLANCheckBoxState");
}
bool Pref::setEnablingLANCheckBoxState(std::int64_t v) const {
  return setInteger("enablingLANCheckBoxState", v);
}
bool Pref::isUserLoggedIn() const {
  // Every getter reads the file afresh, so this flag and loggedInuserName() may come from two
  // different states of it. Take getPrefDictionary() once when both must match.
  return boolForKey("LoggedInState");
}
bool Pref::setUserLoggedIn(bool v) const {
  // The flag and the user name are two separate updates. Between them, another reader can see the
  // new flag with the old name.
  return setBool("LoggedInState", v);
}
std::string Pref::loggedInuserName() const {
  return stringForKey("LoggedInUsername");
}
bool Pref::setLoggedInUserName(const std::string& v) const {
  return setString("LoggedInUsername", v);
}
bool Pref::userLevelNotificationIsActive() const {
  return boolForKey("UserLevelNotificationIsActive");
}
bool Pref::setUserLevelNotificationIsActive(bool v) const {
  return setBool("UserLevelNotificationIsActive", v);
}
bool Pref::isSendKeyCombination() const {
  return boolForKey("SendKeyCombination");
}
bool Pref::setSendKeyCombination(bool v) const {
  return setBool("SendKeyCombination", v);
}
std::optional<std::int64_t> Pref::vftProcessID() const {
  return integerForKey("VFTProcessID");
}
std::string Pref::userType() const {
  return stringForKey("UserType");
}
bool Pref::setUserType(const std::string& v) const {
  return setString("UserType", v);
}
bool Pref::isFTAllowed() const {
  // boolForKey accepts the text form that setIsFTAllowed writes, because the property list's
  // boolean rule does the conversion.
  return boolForKey("isFTAllowed");
}
bool Pref::setIsFTAllowed(const std::string& v) const {
  // Takes the text as it is, without checking that it reads as a boolean.
  return setString("isFTAllowed", v);
}
bool Pref::isBlankHostScreenDisabled() const {
  // The key records the disabled state, so a file without it reads as false, meaning not disabled.
  // The two getters that follow work the same way.
  return boolForKey("isBlankHostScreenDisabled");
}
bool Pref::setIsBlankHostScreenDisabled(bool v) const {
  return setBool("isBlankHostScreenDisabled", v);
}
bool Pref::isBlockRemoteInputDisabled() const {
  return boolForKey("isBlockRemoteInputDisabled");
}
bool Pref::setIsBlockRemoteInputDisabled(bool v) const {
  return setBool("isBlockRemoteInputDisabled", v);
}
bool Pref::isRemoteRebootDisabled() const {
  return boolForKey("isRemoteRebootDisabled");
}
bool Pref::setIsRemoteRebootDisabled(bool v) const {
  return setBool("isRemoteRebootDisabled", v);
}
std::string Pref::ftHostDesc() const {
  return stringForKey("FTHostDesc");
}
bool Pref::shouldRememberPersonalKey() const {
  return boolForKey("shouldRememberPersonalKey");
}
bool Pref::setShouldRememberPersonalKey(bool v) const {
  return setBool("shouldRememberPersonalKey", v);
}
PropertyList Pref::personalKeyDict() const {
  // Returns the raw stored value without checking that it is a dictionary, so the caller must test
  // its kind before use.
  return objectForKey("personalKeyDict");
}
bool Pref::setPersonalKeyDict(const PropertyList& v) const {
  // The value comes first here, unlike setString and its siblings, which take the key first. A
  // None value leaves the stored entry in place, so it cannot be used to clear it.
  return setObject(v, "personalKeyDict");
}
PropertyList Pref::windowsAuthCreds() const {
  return objectForKey("windowsAuthCreds");
}
bool Pref::setWindowsAuthCreds(const PropertyList& v) const {
  return setObject(v, "windowsAuthCreds");
}
// "ProxySettings" with a capital P: the session program's own key.
PropertyList Pref::proxySettings() const {
  return objectForKey("ProxySettings");
}
bool Pref::setProxySettings(const PropertyList& v) const {
  return setObject(v, "ProxySettings");
}

// ---- Viewer-preference file -----------------------------------------------------------

std::string Pref::userName() const {
  // A separate entry from "LoggedInUsername", which loggedInuserName() reads; setting one does not
  // change the other.
  return stringForKey("Username");
}
bool Pref::setUserName(const std::string& v) const {
  return setString("Username", v);
}
std::string Pref::displayQuality() const {
  // The key is all lower case, unlike the method name, and must stay so to find values already
  // stored.
  return stringForKey("displayquality");
}
bool Pref::setDisplayQuality(const std::string& v) const {
  return setString("displayquality", v);
}
std::optional<std::int64_t> Pref::lockOnSessionEnd() const {
  // Stored as an integer despite the "is" in the key, which lets the caller tell "never set"
  // (nullopt) from 0. A boolean getter would give false for both.
  return integerForKey("isLockOnSessionEnd");
}
bool Pref::setLockOnSessionEnd(std::int64_t v) const {
  return setInteger("isLockOnSessionEnd", v);
}
std::optional<std::int64_t> Pref::syncRemoteCursor() const {
  return integerForKey("isRemoteCursorInSync");
}
bool Pref::setSyncRemoteCursor(std::int64_t v) const {
  return setInteger("isRemoteCursorInSync", v);
}
std::optional<std::int64_t> Pref::isSoundEnable() const {
  return integerForKey("isSoundEnable");
}
bool Pref::setIsSoundEnable(std::int64_t v) const {
  return setInteger("isSoundEnable", v);
}
std::string Pref::multipleMonitorAlert() const {
  // Holds text, not a flag, in spite of the "NO" at the end of the key.
  return stringForKey("multipleMonitorAlertNO");
}
bool Pref::setmultipleMonitorAlert(const std::string& v) const {
  return setString("multipleMonitorAlertNO", v);
}
bool Pref::shouldShowShortcutOverlay() const {
  // False both when the key is absent and when false was stored, so a caller that wants another
  // default has to look at objectForKey itself.
  return boolForKey("shouldShowShortcutOverlay");
}
bool Pref::setShouldShowShortcutOverlay(bool v) const {
  return setBool("shouldShowShortcutOverlay", v);
}

// Undoes setPassword in three steps: fetch the text, decode the Base64, check the bytes. A failure
// at any step gives nullopt rather than a partial or garbled password.
std::optional<std::string> Pref::password() const {
  const PropertyList v = objectForKey("Password");
  // Null when the entry is absent or is not text. The pointer refers into v, so v has to stay
  // alive until the decoding is done.
  const std::string* text = v.asString();
  if (!text)
    return std::nullopt;
  const auto bytes = dataWithBase64Encoding_xcd(*text);
  if (!bytes)
    return std::nullopt;
  std::string utf8(bytes->begin(), bytes->end());
  // Valid Base64 can still carry bytes that are not text: "/w==" decodes to the single byte 0xFF,
  // which never occurs in UTF-8, so the result is nullopt.
  if (!isValidUtf8(utf8))
    return std::nullopt;
  return utf8;
}

// Refuses the same texts that password() would refuse on reading, so whatever is stored here can
// be read back. A refused text leaves the earlier password in the file.
bool Pref::setPassword(const std::string& v) const {
  // A text that is not UTF-8 has no stored form.
  if (!isValidUtf8(v))
    return false;
  // For example, "é" is the bytes C3 A9 and is stored as "w6k=".
  return setString("Password", base64Encoding_xcd(std::string_view(v)));
}

}  // namespace session
