#include "viewer/core/HLVUserPrefManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/ProxySettings.h"
#include "viewer/core/HLVConstants.h"

namespace viewer {

using platform::store::PropertyList;
using platform::store::SecretStore;
using platform::system::ProxySettings;
namespace PS = HLVConstants::ProxySettings;

namespace {

constexpr const char* kUserPrefLogName = "UserPrefManager";
constexpr const char* kAccountKey = "LoggedInPassword";
constexpr const char* kUserNameKey = "LoggedInUsername";
constexpr const char* kProxyKey = "proxySettings";
constexpr const char* kTransferLoginsKey = "FTAuthCreds";
constexpr const char* kHostPasswordEntry = "hostPassword";
// Far larger than any status text; a bigger file is not read.
constexpr off_t kMaxWolBytes = 64 * 1024;
// Where the move at start notes that the keyring items older versions kept the two passwords
// under are gone, so that later starts do not ask the keyring for them again.
constexpr const char* kMarkerSuite = "HalvaneViewer";
constexpr const char* kOldItemsGoneKey = "oldPasswordItemsMoved";

std::mutex& userPrefManagerMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<HLVUserPrefManager>& userPrefManagerSlot() {
  static std::unique_ptr<HLVUserPrefManager> slot;
  return slot;
}

std::optional<std::string> proxyPassword(const std::optional<prefs::TextDict>& settings) {
  if (!settings)
    return std::nullopt;
  const auto it = settings->find(HLVUserPrefManager::kProxyPasswordEntry);
  if (it == settings->end())
    return std::nullopt;
  return it->second;
}

std::string entryOr(const prefs::TextDict& settings, const char* key) {
  const auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

// The proxy a password belongs to, as the proxy window and the session program name it.
ProxySettings::Key proxyKeyOf(const prefs::TextDict& settings) {
  return {entryOr(settings, PS::proxyAddress), entryOr(settings, PS::proxyPort),
          entryOr(settings, PS::proxyUsername)};
}

bool sameProxy(const ProxySettings::Key& a, const ProxySettings::Key& b) {
  return a.address == b.address && a.port == b.port && a.user == b.user;
}

// "LoggedInPassword" is the Base64 text of the password its home keeps as it was typed.
std::string toBase64(const std::string& raw) {
  return QByteArray::fromStdString(raw).toBase64().toStdString();
}
std::optional<std::string> fromBase64(const std::string& text) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return std::nullopt;
  return decoded.decoded.toStdString();
}

const std::string* storedText(const PropertyList& root, const char* key, const char* entry) {
  const PropertyList* v = root.find(key);
  if (v && entry)
    v = v->find(entry);
  return v ? v->asString() : nullptr;
}

// What a write does with one secret the caller may have set (stored, or removed when
// absent).
struct SecretChange {
  bool touched = false;
  std::optional<std::string> value;
};

void logRefusal(const std::string& item) {
  prefLog(std::string(kUserPrefLogName) + ": the secret store did not take \"" + item + "\"");
}

void logNote(const std::string& text) {
  prefLog(std::string(kUserPrefLogName) + ": " + text);
}

// No keyring call is ever made under the file's lock: a writer on the GUI thread waiting for
// the lock would wait on the keyring's prompt with it. What the caller set goes to the store
// before the file changes; the items of logins a write dropped go after it; the passwords an
// older file or older keyring items still hold move only in the step made for them
// (moveSecretsOutOfFile), and every other write leaves them where they are.
// The account password lives only in the item of the signed-in user's name.
void storeAccountChange(SecretStore& home,
                        const SecretChange& change,
                        const std::optional<std::string>& userName) {
  if (!change.touched)
    return;
  if (!userName || userName->empty()) {
    logNote("no signed-in user to keep the account password for; not stored");
    return;
  }
  if (!change.value) {
    if (!home.remove(*userName))
      logRefusal("account password");
    return;
  }
  const auto password = fromBase64(*change.value);
  if (!password) {
    logNote("LoggedInPassword is not Base64 text; not stored");
    return;
  }
  if (!home.set(*userName, *password))
    logRefusal("account password");
}

// The proxy password lives only in the item of the proxy it was given for.
void storeProxyChange(ProxySettings::PasswordStore& home,
                      const SecretChange& change,
                      const std::optional<prefs::TextDict>& settings) {
  if (!change.touched)
    return;
  const bool ok =
      change.value && settings ? home.set(proxyKeyOf(*settings), *change.value) : home.clear();
  if (!ok)
    logRefusal("proxy password");
}

void storeTransferLogins(SecretStore& store, const std::optional<prefs::Credentials>& logins) {
  if (!logins)
    return;
  for (const auto& [machineId, login] : *logins) {
    const std::string item = HLVUserPrefManager::transferLoginItem(machineId);
    // Out of the file even when the store refuses: the login is then typed again.
    if (login.hostPassword && !store.set(item, *login.hostPassword))
      logRefusal(item);
  }
}

// Under the lock, touching no keyring: the remembered file-transfer logins lose their
// passwords (stored beforehand) when this write changed them, and the logins it dropped
// are noted for their items to go after the write.
void stripTransferLogins(const PropertyList& before,
                         PropertyList& after,
                         std::vector<std::string>& dropped) {
  const PropertyList* now = after.find(kTransferLoginsKey);
  const PropertyList* old = before.find(kTransferLoginsKey);
  if (now == nullptr ? old == nullptr : old != nullptr && *now == *old)
    return;  // not this write's change: an old password stays for the move
  const bool nowDict = now && now->isDict();
  if (old && old->isDict()) {
    for (const auto& entry : *old->asDict()) {
      if (!nowDict || !now->find(entry.first))
        dropped.push_back(HLVUserPrefManager::transferLoginItem(entry.first));
    }
  }
  if (!nowDict)
    return;
  PropertyList stripped = *now;
  bool changed = false;
  for (auto& [machineId, login] : *stripped.asDict())
    changed = login.erase(kHostPasswordEntry) || changed;
  if (changed)
    after.set(kTransferLoginsKey, std::move(stripped));
}

HLVPreferenceFile<UserPreferences>::WriteHook stripHook(bool accountSet,
                                                        bool proxySet,
                                                        std::vector<std::string>& dropped) {
  return [accountSet, proxySet, &dropped](const PropertyList& before, PropertyList& after) {
    dropped.clear();  // the update may run its function again
    stripTransferLogins(before, after, dropped);
    const std::string* accountInFile = storedText(before, kAccountKey, nullptr);
    const std::string* proxyInFile =
        storedText(before, kProxyKey, HLVUserPrefManager::kProxyPasswordEntry);
    if (accountSet || !accountInFile)
      after.erase(kAccountKey);
    const bool keepOldProxy = !proxySet && proxyInFile;
    if (const PropertyList* settings = after.find(kProxyKey); settings && settings->isDict()) {
      PropertyList changed = *settings;
      if (keepOldProxy)  // also when this write replaced the rest of the settings
        changed.set(HLVUserPrefManager::kProxyPasswordEntry, PropertyList(*proxyInFile));
      else
        changed.erase(HLVUserPrefManager::kProxyPasswordEntry);
      if (changed != *settings)
        after.set(kProxyKey, std::move(changed));
    }
  };
}

void removeDropped(SecretStore& store, const std::vector<std::string>& dropped) {
  for (const auto& item : dropped)
    store.remove(item);
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size())
        return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxWolBytes) {
    std::string bytes;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        bytes.clear();
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0)
        break;
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > static_cast<std::size_t>(kMaxWolBytes))
        break;
    }
    if (bytes.size() <= static_cast<std::size_t>(kMaxWolBytes))
      out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

bool isPlainPathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c < 0x20 || c == 0x7F)
      return false;
  }
  return true;
}

// ---- Manager ------------------------------------------------------------------------------

HLVUserPrefManager& HLVUserPrefManager::shared() {
  std::lock_guard lock(userPrefManagerMutex());
  auto& slot = userPrefManagerSlot();
  if (!slot)
    slot = std::make_unique<HLVUserPrefManager>();
  return *slot;
}

void HLVUserPrefManager::resetSharedForTests() {
  std::lock_guard lock(userPrefManagerMutex());
  userPrefManagerSlot().reset();
}

HLVUserPrefManager::HLVUserPrefManager()
    : HLVUserPrefManager(platform::Paths::resolve(kUserPrefPlist)) {}

HLVUserPrefManager::HLVUserPrefManager(std::string userPrefPlist,
                                       std::shared_ptr<SecretStore> secrets,
                                       std::shared_ptr<SecretStore> accountPasswords,
                                       std::shared_ptr<ProxySettings::PasswordStore> proxyPasswords)
    : file_(std::move(userPrefPlist), kUserPrefLogName),
      secrets_(std::move(secrets)),
      accountPasswords_(std::move(accountPasswords)),
      proxyPasswords_(std::move(proxyPasswords)) {}

SecretStore& HLVUserPrefManager::secrets() const {
  return secrets_ ? *secrets_ : SecretStore::shared();
}

SecretStore& HLVUserPrefManager::accountPasswords() const {
  return accountPasswords_ ? *accountPasswords_ : platform::store::accountPasswords();
}

ProxySettings::PasswordStore& HLVUserPrefManager::proxyPasswords() const {
  return proxyPasswords_ ? *proxyPasswords_ : ProxySettings::passwords();
}

void HLVUserPrefManager::fillSecrets(UserPreferences& r,
                                     const std::optional<std::string>& userName) const {
  // A missing or unreadable item leaves what the file held (written before the rule).
  if (userName && !userName->empty()) {
    if (auto account = accountPasswords().get(*userName);
        account.status == SecretStore::Status::Ok) {
      r.LoggedInPassword = toBase64(account.secret);
    }
  }
  if (r.proxySettings) {
    if (auto proxy = proxyPasswords().get(proxyKeyOf(*r.proxySettings));
        proxy.status == ProxySettings::Status::Ok) {
      (*r.proxySettings)[kProxyPasswordEntry] = std::move(proxy.password);
    }
  }
}

std::optional<std::string> HLVUserPrefManager::storedUserName() const {
  auto r = file_.readField(kUserNameKey);
  return r ? r->LoggedInUsername : std::nullopt;
}

std::optional<UserPreferences> HLVUserPrefManager::read(bool withSecrets) const {
  auto r = file_.read();
  if (!r)
    return std::nullopt;
  // What the file may still hold from before the store was used is never handed out as a
  // value: the next write moves it.
  if (r->FTAuthCreds) {
    for (auto& login : *r->FTAuthCreds)
      login.second.hostPassword.reset();
  }
  if (withSecrets) {
    fillSecrets(*r, r->LoggedInUsername);
  } else {
    r->LoggedInPassword.reset();
    if (r->proxySettings)
      r->proxySettings->erase(kProxyPasswordEntry);
  }
  UserPreferences origin = *r;
  origin.asRead.reset();
  r->asRead = std::make_shared<const UserPreferences>(std::move(origin));
  return r;
}

std::optional<UserPreferences> HLVUserPrefManager::getPreferences() const {
  return read(false);
}

std::optional<UserPreferences> HLVUserPrefManager::getPreferencesWithSecrets() const {
  return read(true);
}

std::optional<UserPreferences> HLVUserPrefManager::writeUserPreference(
    const std::optional<UserPreferences>& preferences) const {
  if (!preferences)
    return std::nullopt;
  const UserPreferences base = preferences->asRead ? *preferences->asRead : UserPreferences{};
  SecretChange account;
  account.touched = preferences->LoggedInPassword != base.LoggedInPassword;
  account.value = preferences->LoggedInPassword;
  SecretChange proxy;
  proxy.value = proxyPassword(preferences->proxySettings);
  // A password kept while its proxy changed belongs to the new proxy now.
  proxy.touched =
      proxy.value != proxyPassword(base.proxySettings) ||
      (proxy.value && base.proxySettings &&
       !sameProxy(proxyKeyOf(*preferences->proxySettings), proxyKeyOf(*base.proxySettings)));
  if (account.touched) {
    storeAccountChange(
        accountPasswords(), account,
        preferences->LoggedInUsername ? preferences->LoggedInUsername : storedUserName());
  }
  storeProxyChange(proxyPasswords(), proxy, preferences->proxySettings);
  if (preferences->FTAuthCreds != base.FTAuthCreds)
    storeTransferLogins(secrets(), preferences->FTAuthCreds);
  std::vector<std::string> dropped;
  auto written = file_.write(*preferences, stripHook(account.touched, proxy.touched, dropped));
  if (written)
    removeDropped(secrets(), dropped);
  return written;
}

HLVUserPrefManager::Settled HLVUserPrefManager::settleAccountPassword(
    const std::string& value,
    const std::string* userName) const {
  const auto password = fromBase64(value);
  // Older sign-ins wrote the user name here in place of a password: nothing to keep.
  if (!userName || userName->empty() || !password || password->empty() || *password == *userName) {
    logNote("an old account password belongs to no signed-in account; dropped");
    return Settled::Gone;
  }
  auto& home = accountPasswords();
  switch (home.get(*userName).status) {
    case SecretStore::Status::Ok:
      return Settled::Gone;  // the home's own value is the newer one
    case SecretStore::Status::NotFound:
      if (home.set(*userName, *password))
        return Settled::Gone;
      logRefusal("account password");
      return Settled::Kept;
    case SecretStore::Status::Failed:
      break;
  }
  logNote("the secret store could not be read; the old account password stays for the next start");
  return Settled::Kept;
}

HLVUserPrefManager::Settled HLVUserPrefManager::settleProxyPassword(
    const std::string& value,
    const PropertyList* settings) const {
  const std::string* type = settings ? storedText(*settings, PS::typeOfProxy, nullptr) : nullptr;
  if (!type || *type != PS::manualProxy || value.empty()) {
    logNote("an old proxy password belongs to no proxy entered by hand; dropped");
    return Settled::Gone;
  }
  auto text = [settings](const char* key) {
    const std::string* v = storedText(*settings, key, nullptr);
    return v ? *v : std::string();
  };
  const ProxySettings::Key key{text(PS::proxyAddress), text(PS::proxyPort),
                               text(PS::proxyUsername)};
  auto& home = proxyPasswords();
  switch (home.get(key).status) {
    case ProxySettings::Status::Ok:
      return Settled::Gone;
    case ProxySettings::Status::NotFound:
      if (home.set(key, value))
        return Settled::Gone;
      logRefusal("proxy password");
      return Settled::Kept;
    case ProxySettings::Status::Failed:
      break;
  }
  logNote("the secret store could not be read; the old proxy password stays for the next start");
  return Settled::Kept;
}

bool HLVUserPrefManager::moveSecretsOutOfFile() const {
  // Read without the lock, stored, then taken out of the file under the lock where the file
  // still holds the value that was stored.
  const auto file = platform::store::PlistFile(userPrefPlist(), 0600).read();
  if (file.status != platform::store::PlistFile::ReadStatus::Ok &&
      file.status != platform::store::PlistFile::ReadStatus::Missing) {
    return false;
  }
  const PropertyList& root = file.root;
  platform::store::UserDefaults marker(kMarkerSuite);
  const bool oldItemsGone = marker.objectForKey(kOldItemsGoneKey).asBoolean().value_or(false);
  bool oldItemsLeft = false;

  // Each password moves to its one home unless the home holds one already; its older copies
  // (the item older versions used, which is the newer of the two, and the file's entry) go
  // once the home has a value or the value belongs to nothing. When the keyring cannot be
  // read or refuses, every copy stays for the next start.
  std::map<std::string, std::string> moved;  // file key -> value that may leave the file
  auto settle = [&](const char* oldItem, const char* fileKey, const std::string* fileValue,
                    const std::function<Settled(const std::string&)>& toHome) {
    SecretStore::Lookup old;
    old.status = SecretStore::Status::NotFound;
    if (!oldItemsGone) {
      // Not worth starting a keyring for; asked again at a start that finds one.
      if (!secrets().running()) {
        oldItemsLeft = true;
      } else {
        old = secrets().get(oldItem);
      }
    }
    if (old.status == SecretStore::Status::Failed) {
      oldItemsLeft = true;
      return;
    }
    const std::string* value = old.status == SecretStore::Status::Ok ? &old.secret : fileValue;
    if (value && toHome(*value) == Settled::Kept) {
      oldItemsLeft = oldItemsLeft || old.status == SecretStore::Status::Ok;
      return;
    }
    if (old.status == SecretStore::Status::Ok && !secrets().remove(oldItem)) {
      logRefusal(oldItem);
      oldItemsLeft = true;
    }
    if (fileValue)
      moved[fileKey] = *fileValue;
  };
  settle(kOldAccountPasswordItem, kAccountKey, storedText(root, kAccountKey, nullptr),
         [&](const std::string& value) {
           return settleAccountPassword(value, storedText(root, kUserNameKey, nullptr));
         });
  settle(
      kOldProxyPasswordItem, kProxyKey, storedText(root, kProxyKey, kProxyPasswordEntry),
      [&](const std::string& value) { return settleProxyPassword(value, root.find(kProxyKey)); });
  if (!oldItemsGone && !oldItemsLeft)
    marker.setObject(kOldItemsGoneKey, PropertyList(true));

  std::map<std::string, std::string> movedLogins;  // item -> value
  if (const PropertyList* logins = root.find(kTransferLoginsKey); logins && logins->isDict()) {
    for (const auto& [machineId, login] : *logins->asDict()) {
      const PropertyList* password = login.find(kHostPasswordEntry);
      const std::string* value = password ? password->asString() : nullptr;
      if (!value)
        continue;
      // Out of the file even when the store refuses: the login is then typed again.
      if (!secrets().set(transferLoginItem(machineId), *value))
        logRefusal(transferLoginItem(machineId));
      movedLogins[transferLoginItem(machineId)] = *value;
    }
  }
  if (moved.empty() && movedLogins.empty())
    return true;
  auto wasMoved = [](const std::map<std::string, std::string>& map, const std::string& key,
                     const std::string* value) {
    const auto it = map.find(key);
    return value && it != map.end() && it->second == *value;
  };
  return file_
      .write(UserPreferences{},
             [&](const PropertyList& before, PropertyList& after) {
               if (wasMoved(moved, kAccountKey, storedText(before, kAccountKey, nullptr)))
                 after.erase(kAccountKey);
               if (const PropertyList* settings = after.find(kProxyKey);
                   settings && settings->isDict() &&
                   wasMoved(moved, kProxyKey, storedText(before, kProxyKey, kProxyPasswordEntry))) {
                 PropertyList stripped = *settings;
                 stripped.erase(kProxyPasswordEntry);
                 after.set(kProxyKey, std::move(stripped));
               }
               const PropertyList* logins = after.find(kTransferLoginsKey);
               if (!logins || !logins->isDict())
                 return;
               PropertyList stripped = *logins;
               bool changed = false;
               for (auto& [machineId, login] : *stripped.asDict()) {
                 const PropertyList* password = login.find(kHostPasswordEntry);
                 if (password &&
                     wasMoved(movedLogins, transferLoginItem(machineId), password->asString()))
                   changed = login.erase(kHostPasswordEntry) || changed;
               }
               if (changed)
                 after.set(kTransferLoginsKey, std::move(stripped));
             })
      .has_value();
}

std::optional<UserPreferences> HLVUserPrefManager::readField(std::string_view key) const {
  auto r = file_.readField(key);
  if (r && key == kAccountKey)
    fillSecrets(*r, storedUserName());
  else if (r && key == kProxyKey)
    fillSecrets(*r, std::nullopt);
  if (r && r->FTAuthCreds) {
    for (auto& login : *r->FTAuthCreds)
      login.second.hostPassword.reset();
  }
  return r;
}

bool HLVUserPrefManager::setOne(std::string_view key, const UserPreferences& carrier) const {
  SecretChange account;
  SecretChange proxy;
  if (key == kAccountKey) {
    account.touched = true;
    account.value = carrier.LoggedInPassword;
    storeAccountChange(accountPasswords(), account, storedUserName());
  } else if (key == kProxyKey) {
    // Settings without a password leave the proxy's item alone: the proxy window stores and
    // removes it itself, before or after the settings it belongs to.
    proxy.value = proxyPassword(carrier.proxySettings);
    proxy.touched = proxy.value.has_value();
    storeProxyChange(proxyPasswords(), proxy, carrier.proxySettings);
  } else if (key == kTransferLoginsKey) {
    storeTransferLogins(secrets(), carrier.FTAuthCreds);
  }
  std::vector<std::string> dropped;
  // New settings take the place of a password an older file kept with the old ones.
  const bool written =
      file_.setField(key, carrier, stripHook(account.touched, key == kProxyKey, dropped));
  if (written)
    removeDropped(secrets(), dropped);
  return written;
}

template <class T>
std::optional<T> HLVUserPrefManager::getValue(std::string_view key,
                                              std::optional<T> UserPreferences::*member) const {
  auto r = readField(key);
  if (!r)
    return std::nullopt;
  return std::move((*r).*member);
}

template <class T>
bool HLVUserPrefManager::setValue(std::string_view key,
                                  std::optional<T> UserPreferences::*member,
                                  const std::optional<T>& value) const {
  UserPreferences carrier;
  carrier.*member = value;
  return setOne(key, carrier);
}

#define HLV_DEFINE_OPTIONAL(key, type, prop, setter)                               \
  std::optional<prefs::type> HLVUserPrefManager::prop() const {                    \
    return getValue(#key, &UserPreferences::key);                                  \
  }                                                                                \
  bool HLVUserPrefManager::setter(const std::optional<prefs::type>& value) const { \
    return setValue(#key, &UserPreferences::key, value);                           \
  }
#define HLV_DEFINE_PLAIN_FLAG(key, type, prop, setter)                        \
  bool HLVUserPrefManager::prop() const {                                     \
    return getValue(#key, &UserPreferences::key).value_or(false);             \
  }                                                                           \
  bool HLVUserPrefManager::setter(bool value) const {                         \
    return setValue(#key, &UserPreferences::key, std::optional<bool>(value)); \
  }
#define HLV_DEFINE_SPECIAL(key, type, prop, setter)
#define HLV_DEFINE_NONE(key, type, prop, setter)
#define HLV_DEFINE_PROPERTY(key, type, prop, setter, access) \
  HLV_DEFINE_##access(key, type, prop, setter)
HLV_USER_PREFERENCES_FIELDS(HLV_DEFINE_PROPERTY)
#undef HLV_DEFINE_PROPERTY

std::optional<std::int64_t> HLVUserPrefManager::inactivityTimeOut() const {
  auto r = readField("inactivityTimeOut");
  if (!r)
    return std::nullopt;
  return r->inactivityTimeOut.value_or(30) / 60;
}

bool HLVUserPrefManager::setInactivityTimeOut(std::optional<std::int64_t> minutes) const {
  if (!minutes)
    return false;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(*minutes, std::int64_t{60}, &seconds)) {
    prefLog(std::string(kUserPrefLogName) + ": inactivityTimeOut of " + std::to_string(*minutes) +
            " minutes does not fit in seconds; not stored");
    return false;
  }
  return setValue("inactivityTimeOut", &UserPreferences::inactivityTimeOut,
                  std::optional<std::int64_t>(seconds));
}

std::int64_t HLVUserPrefManager::rememberMe() const {
  return getValue("RememberMe", &UserPreferences::RememberMe).value_or(1);
}

bool HLVUserPrefManager::setRememberMe(std::int64_t value) const {
  return setValue("RememberMe", &UserPreferences::RememberMe, std::optional<std::int64_t>(value));
}

bool HLVUserPrefManager::changeWindowsAuthCreds(
    const std::function<void(std::optional<prefs::Credentials>& creds)>& change) const {
  auto r = readField("windowsAuthCreds");
  std::optional<prefs::Credentials> creds = r ? r->windowsAuthCreds : std::nullopt;
  change(creds);
  if (!r)
    return false;
  // Only this key is replaced, under the lock: other keys keep what was written meanwhile.
  return setValue("windowsAuthCreds", &UserPreferences::windowsAuthCreds, creds);
}

std::optional<std::string> HLVUserPrefManager::getWOLStatus() const {
  std::string folder = platform::Paths::resolve(kWolFolder);
  const auto r = readField("LoggedInUsername");
  if (r && r->LoggedInUsername && !r->LoggedInUsername->empty()) {
    if (!isPlainPathComponent(*r->LoggedInUsername)) {
      prefLog(std::string(kUserPrefLogName) +
              ": getWOLStatus: the signed-in user name cannot name a folder; no status");
      return std::nullopt;
    }
    folder += *r->LoggedInUsername;
  }
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  platform::Paths::ensureDirectory(folder);  // a failure shows when the file is read
  const std::string path = folder + "/wol";
  // Created empty when missing; O_EXCL never replaces a status written meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0)
    ::close(fd);
  auto text = readSmallFile(path);
  if (!text)
    return std::nullopt;
  if (!validUtf8(*text)) {
    prefLog(std::string(kUserPrefLogName) + ": getWOLStatus: the status file is not UTF-8 text");
    return std::nullopt;
  }
  return text;
}

}  // namespace viewer
