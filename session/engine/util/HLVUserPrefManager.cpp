#include "session/engine/util/HLVUserPrefManager.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/system/ProxySettings.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

using platform::store::PlistFile;
using platform::store::PropertyList;

namespace {


std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logDroppedWrite(const std::string& path, const std::string& key, const char* why) {
  // Key names only: values may be secrets.
  HLVLogger::instanceViewer().logString("HLVUserPrefManager : \"" + key + "\" not written to " +
                                        fileName(path) + ": " + why);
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

int HLVUserPrefManager::compareVersionsNumerically(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      while (i < a.size() && a[i] == '0')
        ++i;
      while (j < b.size() && b[j] == '0')
        ++j;
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
        ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
        ++ej;
      if (ei - i != ej - j)
        return ei - i < ej - j ? -1 : 1;
      const int c = a.compare(i, ei - i, b, j, ej - j);
      if (c != 0)
        return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j])
      return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size())
    return 0;
  return i == a.size() ? -1 : 1;
}

std::string HLVUserPrefManager::MacOSVersionWithAllDigits() {
  const auto v = platform::system::SystemInfo::shared().osVersion();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", v.major, v.minor, v.patch);
  return buf;
}

bool HLVUserPrefManager::isMacProxySetUp() {
  // The proxy variables stand in for the system's proxy settings; the main program reads
  // them by the same rule.
  return platform::system::ProxySettings::isSystemProxySetUp();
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
