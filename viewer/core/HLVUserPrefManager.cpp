#include "viewer/core/HLVUserPrefManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/store/SecretStore.h"
#include "platform/system/Paths.h"

namespace viewer {

using platform::store::PropertyList;
using platform::store::SecretStore;

namespace {

constexpr const char* kUserPrefLogName = "UserPrefManager";
constexpr const char* kAccountKey = "LoggedInPassword";
constexpr const char* kProxyKey = "proxySettings";
constexpr const char* kTransferLoginsKey = "FTAuthCreds";
constexpr const char* kHostPasswordEntry = "hostPassword";
// Far larger than any status text; a bigger file is not read.
constexpr off_t kMaxWolBytes = 64 * 1024;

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

const std::string* storedText(const PropertyList& root, const char* key, const char* entry) {
  const PropertyList* v = root.find(key);
  if (v && entry)
    v = v->find(entry);
  return v ? v->asString() : nullptr;
}

// What a write does with one secret: the caller set it (store or remove it), or the file
// may still hold it from before the secret store was used (move it over unless the store
// already has one).
struct SecretChange {
  bool touched = false;
  std::optional<std::string> value;
};

void applySecret(SecretStore& store,
                 const char* item,
                 const SecretChange& change,
                 const std::string* inFile) {
  if (change.touched) {
    const bool ok = change.value ? store.set(item, *change.value) : store.remove(item);
    if (!ok)
      prefLog(std::string(kUserPrefLogName) + ": the secret store did not take \"" + item + "\"");
    return;
  }
  if (inFile && store.get(item).status != SecretStore::Status::Ok) {
    if (!store.set(item, *inFile))
      prefLog(std::string(kUserPrefLogName) + ": the secret store did not take \"" + item + "\"");
  }
}

void logRefusal(const std::string& item) {
  prefLog(std::string(kUserPrefLogName) + ": the secret store did not take \"" + item + "\"");
}

// The password of each remembered file-transfer login goes to the store and out of the
// file; the item of a login no longer remembered goes with it.
void moveTransferLogins(SecretStore& store, const PropertyList& before, PropertyList& after) {
  const PropertyList* now = after.find(kTransferLoginsKey);
  const bool nowDict = now && now->isDict();
  if (const PropertyList* old = before.find(kTransferLoginsKey); old && old->isDict()) {
    for (const auto& entry : *old->asDict()) {
      if (!nowDict || !now->find(entry.first))
        store.remove(HLVUserPrefManager::transferLoginItem(entry.first));
    }
  }
  if (!nowDict)
    return;
  PropertyList stripped = *now;
  bool changed = false;
  for (auto& [machineId, login] : *stripped.asDict()) {
    const PropertyList* password = login.find(kHostPasswordEntry);
    if (!password)
      continue;
    const std::string item = HLVUserPrefManager::transferLoginItem(machineId);
    // Out of the file even when the store refuses: the login is then typed again.
    if (const std::string* text = password->asString(); text && !store.set(item, *text))
      logRefusal(item);
    login.erase(kHostPasswordEntry);
    changed = true;
  }
  if (changed)
    after.set(kTransferLoginsKey, std::move(stripped));
}

HLVPreferenceFile<UserPreferences>::WriteHook secretHook(SecretStore& store,
                                                         SecretChange account,
                                                         SecretChange proxy) {
  return [&store, account, proxy](const PropertyList& before, PropertyList& after) {
    moveTransferLogins(store, before, after);
    applySecret(store, HLVUserPrefManager::kAccountPasswordItem, account,
                storedText(before, kAccountKey, nullptr));
    applySecret(store, HLVUserPrefManager::kProxyPasswordItem, proxy,
                storedText(before, kProxyKey, HLVUserPrefManager::kProxyPasswordEntry));
    // Never in the file, whatever the store said.
    after.erase(kAccountKey);
    if (const PropertyList* settings = after.find(kProxyKey); settings && settings->isDict()) {
      PropertyList stripped = *settings;
      if (stripped.erase(HLVUserPrefManager::kProxyPasswordEntry))
        after.set(kProxyKey, std::move(stripped));
    }
  };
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
                                       std::shared_ptr<SecretStore> secrets)
    : file_(std::move(userPrefPlist), kUserPrefLogName), secrets_(std::move(secrets)) {}

SecretStore& HLVUserPrefManager::secrets() const {
  return secrets_ ? *secrets_ : SecretStore::shared();
}

void HLVUserPrefManager::fillSecrets(UserPreferences& r) const {
  // A missing or unreadable item leaves what the file held (written before the rule).
  if (auto account = secrets().get(kAccountPasswordItem);
      account.status == SecretStore::Status::Ok) {
    r.LoggedInPassword = std::move(account.secret);
  }
  if (r.proxySettings) {
    if (auto proxy = secrets().get(kProxyPasswordItem); proxy.status == SecretStore::Status::Ok)
      (*r.proxySettings)[kProxyPasswordEntry] = std::move(proxy.secret);
  }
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
    fillSecrets(*r);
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
  proxy.touched = proxy.value != proxyPassword(base.proxySettings);
  return file_.write(*preferences, secretHook(secrets(), account, proxy));
}

std::optional<UserPreferences> HLVUserPrefManager::readField(std::string_view key) const {
  auto r = file_.readField(key);
  if (r && (key == kAccountKey || key == kProxyKey))
    fillSecrets(*r);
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
  } else if (key == kProxyKey) {
    proxy.touched = true;
    proxy.value = proxyPassword(carrier.proxySettings);
  }
  return file_.setField(key, carrier, secretHook(secrets(), account, proxy));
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
