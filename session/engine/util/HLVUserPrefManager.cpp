#include "session/engine/util/HLVUserPrefManager.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

using platform::store::PlistFile;
using platform::store::PropertyList;

namespace {

constexpr const char* kViewerBundlePath =
    "/Library/Application Support/HLVViewForMac/HalvaneView.app";
// The public address asked about by isMacProxySetUp (HTTPS form, then HTTP form).
constexpr const char* kProxyProbeHost = "www.example.com";

std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logDroppedWrite(const std::string& path, const std::string& key, const char* why) {
  // Key names only: values may be secrets.
  HLVLogger::instanceViewer().logString("HLVUserPrefManager : \"" + key + "\" not written to " +
                                        fileName(path) + ": " + why);
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string firstSet(const char* lower, const char* upper) {
  std::string v = envValue(lower);
  return v.empty() ? envValue(upper) : v;
}

std::string toLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Whether no_proxy exempts the probe host ("*", the host, or a domain suffix of it).
bool exemptFromProxy(const std::string& host) {
  const std::string list = firstSet("no_proxy", "NO_PROXY");
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const auto comma = list.find(',', pos);
    std::string entry =
        toLower(trimmed(list.substr(pos, comma == std::string::npos ? comma : comma - pos)));
    if (const auto colon = entry.find(':'); colon != std::string::npos)
      entry.resize(colon);
    if (!entry.empty() && entry.front() == '.')
      entry.erase(0, 1);
    if (entry == "*")
      return true;
    if (!entry.empty() &&
        (host == entry || (host.size() > entry.size() &&
                           host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                           host[host.size() - entry.size() - 1] == '.'))) {
      return true;
    }
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return false;
}

enum class ProxyType { None, Http, Https, Socks };

// The type of the proxy a proxy variable names, as the system would list it for a URL of
// the given scheme: a SOCKS URL is a SOCKS proxy, anything else a web proxy of that scheme.
ProxyType proxyTypeOf(const std::string& value, bool httpsProbe) {
  if (trimmed(value).empty())
    return ProxyType::None;
  const std::string v = toLower(trimmed(value));
  if (v.rfind("socks", 0) == 0)
    return ProxyType::Socks;
  return httpsProbe ? ProxyType::Https : ProxyType::Http;
}

// The table fallback can leave a bare key text as the "path". Such a text names no file
// of ours: writing it would drop a file into whatever folder the program started in, so
// it reads as empty and takes no writes.
bool isFilePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

// ---- The selected file ----------------------------------------------------------------

PropertyList HLVUserPrefManager::Pref::getPrefDictionary() const {
  if (!isFilePath(path_))
    return PropertyList::dict();
  const PlistFile file(path_, 0600);
  PlistFile::ReadResult result = file.read();
  if (result.status == PlistFile::ReadStatus::Ok)
    return result.root;
  if (result.status == PlistFile::ReadStatus::Unparseable)
    return PropertyList::dict();
  // Missing: create it empty, unless another writer made it meanwhile.
  file.update([&file](PropertyList&) { return !file.exists(); });
  result = file.read();
  return result.status == PlistFile::ReadStatus::Ok ? result.root : PropertyList::dict();
}

PropertyList HLVUserPrefManager::Pref::objectForKey(const std::string& key) const {
  return getPrefDictionary().get(key);
}

bool HLVUserPrefManager::Pref::setObject(const PropertyList& value, const std::string& key) const {
  if (value.isNone())
    return false;
  if (!isFilePath(path_)) {
    logDroppedWrite(path_, key, "no preference file path");
    return false;
  }
  const PlistFile file(path_, 0600);
  const auto result = file.update([&](PropertyList& root) {
    root.set(key, value);
    return true;
  });
  switch (result) {
    case PlistFile::UpdateResult::Written:
    case PlistFile::UpdateResult::Unchanged:
      return true;
    case PlistFile::UpdateResult::Unparseable:
      // Rewriting it would throw away every setting it holds.
      logDroppedWrite(path_, key, "the file cannot be read and is left as it is");
      return false;
    case PlistFile::UpdateResult::WriteFailed:
      break;
  }
  return false;
}

std::string HLVUserPrefManager::Pref::stringForKey(const std::string& key) const {
  const PropertyList v = objectForKey(key);
  const std::string* s = v.asString();
  return s ? *s : std::string();
}

bool HLVUserPrefManager::Pref::boolForKey(const std::string& key) const {
  return objectForKey(key).boolValue();
}

std::optional<std::int64_t> HLVUserPrefManager::Pref::integerForKey(const std::string& key) const {
  const PropertyList v = objectForKey(key);
  switch (v.kind()) {
    case PropertyList::Kind::Integer:
    case PropertyList::Kind::Real:
    case PropertyList::Kind::Boolean:
    case PropertyList::Kind::String:
      return v.integerValue();
    default:
      return std::nullopt;
  }
}

bool HLVUserPrefManager::Pref::setString(const std::string& key, const std::string& value) const {
  return setObject(PropertyList(value), key);
}

bool HLVUserPrefManager::Pref::setBool(const std::string& key, bool value) const {
  return setObject(PropertyList(value), key);
}

bool HLVUserPrefManager::Pref::setInteger(const std::string& key, std::int64_t value) const {
  return setObject(PropertyList::integer(value), key);
}

// ---- The manager ----------------------------------------------------------------------

HLVUserPrefManager& HLVUserPrefManager::sharedHLVUserPrefManager() {
  static HLVUserPrefManager manager;
  return manager;
}

HLVUserPrefManager::Pref HLVUserPrefManager::hostPref() const {
  return Pref(FileKind::HostPref, HLVFileManager::pathForApplicationFile(0).value_or(""));
}

HLVUserPrefManager::Pref HLVUserPrefManager::viewerPref() const {
  return Pref(FileKind::ViewerPref, HLVFileManager::pathForApplicationFile(1).value_or(""));
}

std::int64_t HLVUserPrefManager::integerFormatOfVersion(const std::string& version) {
  // Versions compare as one number ("7.6.25" -> 7625), so only the digits count.
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const char c : version) {
    if (c < '0' || c > '9')
      continue;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return static_cast<std::int64_t>(value);
}

std::string HLVUserPrefManager::MacOSVersionWithAllDigits() {
  const auto v = platform::system::SystemInfo::shared().osVersion();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", v.major, v.minor, v.patch);
  return buf;
}

bool HLVUserPrefManager::isMacProxySetUp() {
  // The proxy variables stand in for the system's proxy settings.
  if (exemptFromProxy(kProxyProbeHost))
    return false;
  const ProxyType https = proxyTypeOf(firstSet("https_proxy", "HTTPS_PROXY"), true);
  if (https != ProxyType::None)
    return https == ProxyType::Https;
  return proxyTypeOf(firstSet("http_proxy", "HTTP_PROXY"), false) == ProxyType::Http;
}

// ---- File locations -------------------------------------------------------------------

std::optional<std::string> HLVFileManager::pathForApplicationFile(int kind) {
  const char* standard = nullptr;
  const char* tableKey = nullptr;
  switch (kind) {
    case 0:
      standard = "/Library/Application Support/HLVViewForMac/.HostPref.plist";
      tableKey = "HLVHostPreference";
      break;
    case 1:
      standard = "/Library/Application Support/HLVViewForMac/.ViewerPref.plist";
      tableKey = "HLVViewerPreference";
      break;
    default:
      return std::nullopt;
  }
  if (platform::Paths::bundlePath() == kViewerBundlePath) {
    return platform::Paths::resolve(standard);
  }
  const std::string fromTable = HLVLocalizableString::doLocalizeString(tableKey);
  // An absolute table entry is a macOS path like any other; a bare key text is returned
  // as it is (and Pref refuses to treat it as a file).
  if (!fromTable.empty() && (fromTable.front() == '/' || fromTable.front() == '~')) {
    return platform::Paths::resolve(fromTable);
  }
  return fromTable;
}

}  // namespace session
