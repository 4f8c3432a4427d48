#pragma once
// The session program's view of the two preference files it shares with the main
// program: ".HostPref.plist" (user preferences) and ".ViewerPref.plist" (viewer
// preferences). Nothing is cached: every read goes to disk and every write rewrites the
// whole file under the file lock, keeping keys this program does not know.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/store/PropertyList.h"

namespace platform::store {
class UserDefaults;
}

namespace session {

class HLVUserPrefManager {
 public:
  enum class FileKind { HostPref = 0, ViewerPref = 1 };

  // One file, chosen by hostPref() or viewerPref(). Binding the choice to the object
  // means a selection on one thread can never redirect another thread's operation.
  class Pref {
   public:
    Pref(FileKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    FileKind kind() const { return kind_; }
    const std::string& urlForPrefFile() const { return path_; }

    // The whole root dictionary (empty when missing or unparseable; a missing file is
    // created empty).
    platform::store::PropertyList getPrefDictionary() const;
    platform::store::PropertyList objectForKey(const std::string& key) const;
    // A None value writes nothing (and returns false). Returns false when the file could
    // not be written (including a file that exists but cannot be parsed: it is left as it
    // is, and the viewer log says so) or the path is not a file path (a bare table key).
    bool setObject(const platform::store::PropertyList& value, const std::string& key) const;

    // Typed helpers: text getters give "" for absent keys; boolean getters use the
    // property-list boolean reading rule and give false when absent.
    std::string stringForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::optional<std::int64_t> integerForKey(const std::string& key) const;
    bool setString(const std::string& key, const std::string& value) const;
    bool setBool(const std::string& key, bool value) const;
    bool setInteger(const std::string& key, std::int64_t value) const;

    // User-preference keys.
    std::string firstName() const;
    bool setFirstName(const std::string& v) const;
    std::string halvaneVersion() const;
    bool setHalvaneVersion(const std::string& v) const;
    std::string externalIp() const;
    bool setExternalIp(const std::string& v) const;
    std::string viewerToken() const;
    bool setViewerToken(const std::string& v) const;
    std::string proxyTopic() const;
    bool setProxyTopic(const std::string& v) const;
    std::string connectionBroker() const;
    bool setConnectionBroker(const std::string& v) const;
    std::string uniqueID() const;  // "uniqueId" (both files)
    bool setUniqueID(const std::string& v) const;
    std::optional<std::int64_t> inactivityTimeOut() const;
    bool setInactivityTimeOut(std::int64_t seconds) const;
    std::optional<std::int64_t> enablingLANCheckBoxState() const;
    bool setEnablingLANCheckBoxState(std::int64_t v) const;
    bool isUserLoggedIn() const;
    bool setUserLoggedIn(bool v) const;
    std::string loggedInuserName() const;
    bool setLoggedInUserName(const std::string& v) const;
    bool userLevelNotificationIsActive() const;
    bool setUserLevelNotificationIsActive(bool v) const;
    bool isSendKeyCombination() const;
    bool setSendKeyCombination(bool v) const;
    std::optional<std::int64_t> vftProcessID() const;
    std::string userType() const;
    bool setUserType(const std::string& v) const;
    bool isFTAllowed() const;  // stored as text, read as a boolean
    bool setIsFTAllowed(const std::string& v) const;
    bool isBlankHostScreenDisabled() const;
    bool setIsBlankHostScreenDisabled(bool v) const;
    bool isBlockRemoteInputDisabled() const;
    bool setIsBlockRemoteInputDisabled(bool v) const;
    bool isRemoteRebootDisabled() const;
    bool setIsRemoteRebootDisabled(bool v) const;
    std::string ftHostDesc() const;
    bool shouldRememberPersonalKey() const;
    bool setShouldRememberPersonalKey(bool v) const;
    platform::store::PropertyList personalKeyDict() const;
    bool setPersonalKeyDict(const platform::store::PropertyList& v) const;
    platform::store::PropertyList windowsAuthCreds() const;
    bool setWindowsAuthCreds(const platform::store::PropertyList& v) const;
    platform::store::PropertyList proxySettings() const;  // "ProxySettings"
    bool setProxySettings(const platform::store::PropertyList& v) const;

    // Viewer-preference keys.
    std::string userName() const;  // "Username"
    bool setUserName(const std::string& v) const;
    std::string displayQuality() const;
    bool setDisplayQuality(const std::string& v) const;
    std::optional<std::int64_t> lockOnSessionEnd() const;
    bool setLockOnSessionEnd(std::int64_t v) const;
    std::optional<std::int64_t> syncRemoteCursor() const;
    bool setSyncRemoteCursor(std::int64_t v) const;
    std::optional<std::int64_t> isSoundEnable() const;
    bool setIsSoundEnable(std::int64_t v) const;
    std::string multipleMonitorAlert() const;
    bool setmultipleMonitorAlert(const std::string& v) const;
    bool shouldShowShortcutOverlay() const;
    bool setShouldShowShortcutOverlay(bool v) const;
    // "Password": Base64 of the UTF-8 text; nullopt when absent or not valid Base64/UTF-8.
    std::optional<std::string> password() const;
    bool setPassword(const std::string& v) const;

    // Read by the file-transfer code: the host description (no selection semantics).
    std::string hostDecription() const { return ftHostDesc(); }

   private:
    FileKind kind_;
    std::string path_;
  };

  static HLVUserPrefManager& sharedHLVUserPrefManager();

  Pref hostPref() const;
  Pref viewerPref() const;

  // "7.6.25" -> 7625: digits and dots kept, dots removed, read as decimal; empty -> 0.
  static std::int64_t integerFormatOfVersion(const std::string& version);
  // Dotted versions compared as a numeric text comparison does: runs of digits by value,
  // everything else character by character, a prefix first (-1, 0 or 1).
  static int compareVersionsNumerically(const std::string& a, const std::string& b);
  // "%ld.%ld.%ld" of the running OS.
  static std::string MacOSVersionWithAllDigits();
  // Whether web traffic goes through a proxy (https_proxy / HTTPS_PROXY, then
  // http_proxy / HTTP_PROXY, honouring no_proxy for the probe host).
  static bool isMacProxySetUp();

  bool userHostKeyNeedToSaved() const { return userHostKeyNeedToSaved_; }
  bool isclickedDisable() const { return isclickedDisable_; }

 private:
  bool userHostKeyNeedToSaved_ = false;
  bool isclickedDisable_ = false;
};

// Paths of the two files (`pathForApplicationFile:`).
class HLVFileManager {
 public:
  // 0: user preferences, 1: viewer preferences; nullopt for any other kind.
  static std::optional<std::string> pathForApplicationFile(int kind);
};

// A per-user defaults suite meant for host keys.
class HLVUserAccountManger {
 public:
  HLVUserAccountManger();
  ~HLVUserAccountManger();
  static HLVUserAccountManger& sharedHLVUserAccountManger();
  // Closes the open suite and opens the one of that name ("ABCD" without one).
  void userLoggedInNamed(const std::optional<std::string>& name);
  // Stores only while userHostKeyNeedToSaved() is set and userName is the open suite's.
  void saveHostName(const std::string& hostName,
                    const std::string& hostKey,
                    const std::string& userName);
  std::string currentSuite() const;

 private:
  mutable std::mutex mutex_;
  std::string suiteName_;
  std::unique_ptr<platform::store::UserDefaults> suite_;
};

// Text lookup in the host-side suite's table "HLVLocalizable.plist": the value for the
// key, or the key itself when the file or key is missing.
class HLVLocalizableString {
 public:
  static std::string doLocalizeString(const std::string& key, const std::string& comment = {});
  static void resetForTests();
};

}  // namespace session
