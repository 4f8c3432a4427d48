/*
 * Gives typed access to the viewer preference file, with a getter and setter for each key plus
 * reading and writing of the whole record. Getters go through getValue and setters through
 * setValue, which pair a key string with a record member and pass the work to file_. The display
 * quality is also converted between enum and stored text on the way. The shared instance is made
 * on first use under a mutex, while the public constructors allow separate instances.
 */
#include "viewer/core/HLVViewerPrefManager.h"

#include <mutex>

#include "platform/system/Paths.h"

namespace viewer {

namespace {

constexpr const char* kViewerPrefLogName = "ViewerPrefManager";

std::mutex& viewerPrefManagerMutex() {
  static std::mutex m;
  return m;
}
// Touch the slot only with viewerPrefManagerMutex() held, as shared() and resetSharedForTests()
// do.
std::unique_ptr<HLVViewerPrefManager>& viewerPrefManagerSlot() {
  static std::unique_ptr<HLVViewerPrefManager> slot;
  return slot;
}

}  // namespace

// These texts are what the file stores, so changing one makes values already saved under the old
// text unrecognised. The last return is reached only by a value cast from outside the enum.
const char* rawValue(HLVDisplayQuality quality) {
  switch (quality) {
    case HLVDisplayQuality::automatic:
      return "Automatic";
    case HLVDisplayQuality::optimizeQuality:
      return "Optimize Quality";
    case HLVDisplayQuality::optimizeSpeed:
      return "Optimize Speed";
  }
  return "Automatic";
}

// Compares with rawValue() so both directions share one set of texts. The match is exact, so
// "optimize speed" gives nothing. A new enum case must be added to this list too, or its stored
// text will not be read back.
std::optional<HLVDisplayQuality> displayQualityFromRaw(const std::string& raw) {
  for (const auto q : {HLVDisplayQuality::automatic, HLVDisplayQuality::optimizeQuality,
                       HLVDisplayQuality::optimizeSpeed}) {
    if (raw == rawValue(q))
      return q;
  }
  return std::nullopt;
}

// Relies on the declaration order of the enum: reordering it would break the match with the fixed
// numbers in displayQualityForPaneIndex().
int paneIndex(HLVDisplayQuality quality) {
  return static_cast<int>(quality);
}

HLVDisplayQuality displayQualityForPaneIndex(int index) {
  switch (index) {
    case 1:
      return HLVDisplayQuality::optimizeQuality;
    case 2:
      return HLVDisplayQuality::optimizeSpeed;
    default:
      return HLVDisplayQuality::automatic;
  }
}

// The lock covers both the check and the creation, so simultaneous first calls get the same
// instance. It is released on return and does not cover later use of the reference.
HLVViewerPrefManager& HLVViewerPrefManager::shared() {
  std::lock_guard lock(viewerPrefManagerMutex());
  auto& slot = viewerPrefManagerSlot();
  if (!slot)
    slot = std::make_unique<HLVViewerPrefManager>();
  return *slot;
}

// Destroys the instance, so references obtained earlier from shared() dangle. The next shared()
// call builds a new one and resolves the path again.
void HLVViewerPrefManager::resetSharedForTests() {
  std::lock_guard lock(viewerPrefManagerMutex());
  viewerPrefManagerSlot().reset();
}

HLVViewerPrefManager::HLVViewerPrefManager()
    : HLVViewerPrefManager(platform::Paths::resolve(kViewerPrefPlist)) {}

HLVViewerPrefManager::HLVViewerPrefManager(std::string viewerPrefPlist)
    : file_(std::move(viewerPrefPlist), kViewerPrefLogName) {}

// Whatever read() returns is dropped when it reports that creating the file failed.
std::optional<ViewerPreferences> HLVViewerPrefManager::getPreferences() const {
  bool createFailed = false;
  auto r = file_.read(&createFailed);
  if (createFailed)
    return std::nullopt;
  return r;
}

std::optional<ViewerPreferences> HLVViewerPrefManager::writeUserPreference(
    const std::optional<ViewerPreferences>& preferences) const {
  if (!preferences)
    return std::nullopt;
  return file_.write(*preferences);
}

// The key tells readField() what to load and m tells which member to take, so both must name the
// same setting; the compiler catches a mismatch only when the types differ. A failed read and an
// absent value both come back as nothing.
template <class T>
std::optional<T> HLVViewerPrefManager::getValue(std::string_view key,
                                                std::optional<T> ViewerPreferences::*m) const {
  auto r = file_.readField(key);
  if (!r)
    return std::nullopt;
  return std::move((*r).*m);
}

template <class T>
bool HLVViewerPrefManager::setValue(std::string_view key,
                                    std::optional<T> ViewerPreferences::*m,
                                    const std::optional<T>& v) const {
  // Only the member behind m is filled, and the key tells setField() which one to look at. An
  // empty v leaves it empty, which removes the key.
  ViewerPreferences carrier;
  carrier.*m = v;
  return file_.setField(key, carrier);
}

std::optional<std::string> HLVViewerPrefManager::password() const {
  return getValue("Password", &ViewerPreferences::Password);
}
bool HLVViewerPrefManager::setPassword(const std::optional<std::string>& v) const {
  return setValue("Password", &ViewerPreferences::Password, v);
}
std::optional<std::string> HLVViewerPrefManager::username() const {
  return getValue("Username", &ViewerPreferences::Username);
}
bool HLVViewerPrefManager::setUsername(const std::optional<std::string>& v) const {
  return setValue("Username", &ViewerPreferences::Username, v);
}

std::optional<HLVDisplayQuality> HLVViewerPrefManager::displayQuality() const {
  const auto raw = getValue("displayquality", &ViewerPreferences::displayquality);
  // A failed read also falls back to "Automatic" here, because getValue() gives nothing for it.
  return displayQualityFromRaw(raw.value_or(rawValue(HLVDisplayQuality::automatic)));
}

bool HLVViewerPrefManager::setDisplayQuality(const std::optional<HLVDisplayQuality>& v) const {
  std::optional<std::string> raw;
  if (v)
    raw = rawValue(*v);
  return setValue("displayquality", &ViewerPreferences::displayquality, raw);
}

std::optional<std::int64_t> HLVViewerPrefManager::isLockOnSessionEnd() const {
  return getValue("isLockOnSessionEnd", &ViewerPreferences::isLockOnSessionEnd);
}
bool HLVViewerPrefManager::setIsLockOnSessionEnd(const std::optional<std::int64_t>& v) const {
  return setValue("isLockOnSessionEnd", &ViewerPreferences::isLockOnSessionEnd, v);
}
std::optional<std::int64_t> HLVViewerPrefManager::isRemoteCursorInSync() const {
  return getValue("isRemoteCursorInSync", &ViewerPreferences::isRemoteCursorInSync);
}
bool HLVViewerPrefManager::setIsRemoteCursorInSync(const std::optional<std::int64_t>& v) const {
  return setValue("isRemoteCursorInSync", &ViewerPreferences::isRemoteCursorInSync, v);
}
std::optional<std::int64_t> HLVViewerPrefManager::isSoundEnable() const {
  return getValue("isSoundEnable", &ViewerPreferences::isSoundEnable);
}
bool HLVViewerPrefManager::setIsSoundEnable(const std::optional<std::int64_t>& v) const {
  return setValue("isSoundEnable", &ViewerPreferences::isSoundEnable, v);
}
std::optional<std::string> HLVViewerPrefManager::uniqueId() const {
  return getValue("uniqueId", &ViewerPreferences::uniqueId);
}
bool HLVViewerPrefManager::setUniqueId(const std::optional<std::string>& v) const {
  return setValue("uniqueId", &ViewerPreferences::uniqueId, v);
}
std::optional<HostChoices> HLVViewerPrefManager::viewerPreference() const {
  return getValue("viewerPreference", &ViewerPreferences::viewerPreference);
}
// The choices of all hosts form one value, so to change one host start from the map
// viewerPreference() returns.
bool HLVViewerPrefManager::setViewerPreference(const std::optional<HostChoices>& v) const {
  return setValue("viewerPreference", &ViewerPreferences::viewerPreference, v);
}
std::optional<std::string> HLVViewerPrefManager::multipleMonitorAlertNO() const {
  return getValue("multipleMonitorAlertNO", &ViewerPreferences::multipleMonitorAlertNO);
}
bool HLVViewerPrefManager::setMultipleMonitorAlertNO(const std::optional<std::string>& v) const {
  return setValue("multipleMonitorAlertNO", &ViewerPreferences::multipleMonitorAlertNO, v);
}

}  // namespace viewer
