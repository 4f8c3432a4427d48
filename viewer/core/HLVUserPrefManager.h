#pragma once
// The main program's one gate to ".HostPref.plist". Nothing is cached: every read decodes
// the file, so changes by the session program and the host-side programs are seen at
// once. Writes happen under the file lock that the session program takes too, and change
// only what the caller changed, so concurrent writers of other keys lose nothing.
//
// Each password has one home in the secret store, which every reader and writer uses:
//  - the account password ("LoggedInPassword", Base64 text of the password) is the item of
//    the signed-in user's name (platform::store::accountPasswords), where the sign-in keeps
//    the password as typed;
//  - the proxy password ("PROXY_PASSWORD" of "proxySettings") is the item of the proxy it
//    was given for (ProxySettings::passwords), which the session program looks up;
//  - the password of a remembered file-transfer login ("hostPassword" of each "FTAuthCreds"
//    entry) is the item transferLoginItem(machine id).
// None lives in the file: a write that sets one puts it in its home, and
// moveSecretsOutOfFile moves a value still found in the file (written before this rule) or
// under the items older versions kept the two passwords in, then drops those copies. A
// plain read never asks the secret store (a locked keyring may hold it up on its prompt),
// nor does a plain write that leaves the secrets alone; only the read with secrets, a write
// of a secret and the move do, and never on the GUI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/ProxySettings.h"
#include "viewer/core/HLVPreferenceFile.h"
#include "viewer/core/UserPreferences.h"

namespace platform::store {
class SecretStore;
}

namespace viewer {

class HLVUserPrefManager {
 public:
  static constexpr const char* kUserPrefPlist =
      "/Library/Application Support/HLVViewForMac/.HostPref.plist";
  static constexpr const char* kWolFolder = "/Library/Application Support/HLVForMac/";
  // The items of the generic store where older versions kept the two passwords: read once
  // by the move, then removed.
  static constexpr const char* kOldAccountPasswordItem = "accountPassword";
  static constexpr const char* kOldProxyPasswordItem = "proxyPassword";
  static constexpr const char* kProxyPasswordEntry = "PROXY_PASSWORD";
  // The secret-store item of the password of a remembered file-transfer login.
  static std::string transferLoginItem(const std::string& machineId) {
    return "FTAuthCreds." + machineId;
  }

  static HLVUserPrefManager& shared();
  // Tests: forget the shared manager, so the next shared() resolves the path anew.
  static void resetSharedForTests();

  // The macOS path resolved under the files' root (or a path of the caller's choice).
  HLVUserPrefManager();
  // Each store left out is the process's own (tests give their own).
  explicit HLVUserPrefManager(
      std::string userPrefPlist,
      std::shared_ptr<platform::store::SecretStore> secrets = nullptr,
      std::shared_ptr<platform::store::SecretStore> accountPasswords = nullptr,
      std::shared_ptr<platform::system::ProxySettings::PasswordStore> proxyPasswords = nullptr);

  const std::string& userPrefPlist() const { return file_.path(); }

  // The whole record as the file holds it, without the secrets (absent here, and left as
  // they are by a write of this record). A missing file is first created empty. Nothing
  // only when the file is not a property list.
  std::optional<UserPreferences> getPreferences() const;
  // The same with the account and proxy passwords filled in from their homes: may wait on
  // the Secret Service, so it is for workers only.
  std::optional<UserPreferences> getPreferencesWithSecrets() const;
  // Moves the passwords an older file or the older items still hold to their homes. The
  // account and proxy passwords stay where they were while their home cannot be read or
  // refuses them (tried again at the next start); a transfer login's password leaves the
  // file even then (the login is typed again). May wait on the Secret Service: for a worker,
  // once at start. False when the file could not be read or written.
  bool moveSecretsOutOfFile() const;
  // Applies the fields changed since the record was read (every present field of a record
  // made in memory). Returns the record, now counting as read, or nothing on failure or
  // when given nothing.
  std::optional<UserPreferences> writeUserPreference(
      const std::optional<UserPreferences>& preferences) const;

  // One property per field, generated from the field list.
#define HLV_PROPERTY_OPTIONAL(key, type, prop, setter) \
  std::optional<prefs::type> prop() const;             \
  bool setter(const std::optional<prefs::type>& value) const;
#define HLV_PROPERTY_PLAIN_FLAG(key, type, prop, setter) \
  bool prop() const;                                     \
  bool setter(bool value) const;
#define HLV_PROPERTY_SPECIAL(key, type, prop, setter)
#define HLV_PROPERTY_NONE(key, type, prop, setter)
#define HLV_DECLARE_PROPERTY(key, type, prop, setter, access) \
  HLV_PROPERTY_##access(key, type, prop, setter)
  HLV_USER_PREFERENCES_FIELDS(HLV_DECLARE_PROPERTY)
#undef HLV_DECLARE_PROPERTY

  // Minutes, while the file holds seconds; an absent field counts as 30 seconds (0
  // minutes). Setting nothing changes nothing; a count whose seconds do not fit 64 bits
  // is refused.
  std::optional<std::int64_t> inactivityTimeOut() const;
  bool setInactivityTimeOut(std::optional<std::int64_t> minutes) const;
  // Absent reads as 1.
  std::int64_t rememberMe() const;
  bool setRememberMe(std::int64_t value) const;

  // The caller changes the remembered logins in place; the result is then stored without
  // touching any other key, so what others wrote meanwhile survives.
  bool changeWindowsAuthCreds(
      const std::function<void(std::optional<prefs::Credentials>& creds)>& change) const;

  // The Wake-on-LAN status text of the signed-in user, or nothing. A user name that is
  // not one plain path component gives nothing and creates nothing.
  std::optional<std::string> getWOLStatus() const;

  // In-memory flags (never saved).
  bool isclickedDisable() const {
    return isclickedDisable_;
  }
  void setIsclickedDisable(bool v) {
    isclickedDisable_ = v;
  }
  bool isPasswordChanged() const {
    return isPasswordChanged_;
  }
  void setIsPasswordChanged(bool v) {
    isPasswordChanged_ = v;
  }
  bool isUserSettingsChanged() const {
    return isUserSettingsChanged_;
  }
  void setIsUserSettingsChanged(bool v) {
    isUserSettingsChanged_ = v;
  }
  bool isInstantAccessInSession() const {
    return isInstantAccessInSession_;
  }
  void setIsInstantAccessInSession(bool v) {
    isInstantAccessInSession_ = v;
  }
  bool isEnabledThroughtInstantAccess() const {
    return isEnabledThroughtInstantAccess_;
  }
  void setIsEnabledThroughtInstantAccess(bool v) {
    isEnabledThroughtInstantAccess_ = v;
  }
  // Set with enableThroughInst when one-time access was started without the pane.
  bool isclickedInstantEnable() const {
    return isclickedInstantEnable_;
  }
  void setIsclickedInstantEnable(bool v) {
    isclickedInstantEnable_ = v;
  }
  bool enableThroughInst() const {
    return enableThroughInst_;
  }
  void setEnableThroughInst(bool v) {
    enableThroughInst_ = v;
  }
  // Set when this computer's host service was switched off while signed in; cleared by the
  // host set-up and the full log-out.
  bool needToCloseWS() const {
    return needToCloseWS_;
  }
  void setNeedToCloseWS(bool v) {
    needToCloseWS_ = v;
  }

 private:
  template <class T>
  std::optional<T> getValue(std::string_view key, std::optional<T> UserPreferences::*member) const;
  template <class T>
  bool setValue(std::string_view key,
                std::optional<T> UserPreferences::*member,
                const std::optional<T>& value) const;
  enum class Settled { Gone, Kept };
  platform::store::SecretStore& secrets() const;
  platform::store::SecretStore& accountPasswords() const;
  platform::system::ProxySettings::PasswordStore& proxyPasswords() const;
  // One field as stored, secrets filled in; nothing when the file cannot be read.
  std::optional<UserPreferences> readField(std::string_view key) const;
  bool setOne(std::string_view key, const UserPreferences& carrier) const;
  void fillSecrets(UserPreferences& r, const std::optional<std::string>& userName) const;
  std::optional<std::string> storedUserName() const;
  // Whether an old copy of a password may go: its home holds a value now, or it belongs to
  // no account or proxy.
  Settled settleAccountPassword(const std::string& value, const std::string* userName) const;
  Settled settleProxyPassword(const std::string& value,
                              const platform::store::PropertyList* settings) const;
  std::optional<UserPreferences> read(bool withSecrets) const;

  HLVPreferenceFile<UserPreferences> file_;
  std::shared_ptr<platform::store::SecretStore> secrets_;
  std::shared_ptr<platform::store::SecretStore> accountPasswords_;
  std::shared_ptr<platform::system::ProxySettings::PasswordStore> proxyPasswords_;
  std::atomic<bool> isclickedDisable_{false};
  std::atomic<bool> isPasswordChanged_{false};
  std::atomic<bool> isUserSettingsChanged_{false};
  std::atomic<bool> isInstantAccessInSession_{false};
  std::atomic<bool> isEnabledThroughtInstantAccess_{false};
  std::atomic<bool> enableThroughInst_{false};
  std::atomic<bool> isclickedInstantEnable_{false};
  std::atomic<bool> needToCloseWS_{false};
};

// Whether a user name can name the per-user folder: one path component, not "." or
// "..", no control characters.
bool isPlainPathComponent(const std::string& name);

}  // namespace viewer
