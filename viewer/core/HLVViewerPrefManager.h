#pragma once
// ".ViewerPref.plist": the session settings that the main program and the session
// program both use. Same rules as the user-preference file: nothing cached, key-by-key
// reading, writes under the shared file lock that change only what the caller changed
// and keep every key the record does not know (the session program's own included).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "viewer/core/HLVPreferenceFile.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

enum class HLVDisplayQuality { automatic, optimizeQuality, optimizeSpeed };
const char* rawValue(HLVDisplayQuality quality);
std::optional<HLVDisplayQuality> displayQualityFromRaw(const std::string& raw);
// The preferences pane's pop-up index (0, 1, 2) and back (any other index: automatic).
int paneIndex(HLVDisplayQuality quality);
HLVDisplayQuality displayQualityForPaneIndex(int index);

// Per remote host: "blankHostScreen", "blockRemoteInput", "lockOnSessionEnd" -> 1 or 0.
using HostChoices = std::map<std::string, std::map<std::string, std::int64_t>>;

struct ViewerPreferences {
  std::optional<std::string> Password;
  std::optional<std::string> Username;
  std::optional<std::string> displayquality;
  std::optional<std::int64_t> isLockOnSessionEnd;
  std::optional<std::int64_t> isRemoteCursorInSync;
  std::optional<std::int64_t> isSoundEnable;
  std::optional<std::string> uniqueId;
  std::optional<HostChoices> viewerPreference;
  std::optional<std::string> multipleMonitorAlertNO;

  // The record as read (see UserPreferences).
  std::shared_ptr<const ViewerPreferences> asRead;

  static const record::FieldTable<ViewerPreferences>& fields();
};

class HLVViewerPrefManager {
 public:
  static constexpr const char* kViewerPrefPlist =
      "/Library/Application Support/HLVViewForMac/.ViewerPref.plist";

  static HLVViewerPrefManager& shared();
  static void resetSharedForTests();

  HLVViewerPrefManager();
  explicit HLVViewerPrefManager(std::string viewerPrefPlist);
  const std::string& viewerPrefPlist() const { return file_.path(); }

  // The record; a missing file is first created empty (nothing when that fails). Nothing
  // when the file is not a property list.
  std::optional<ViewerPreferences> getPreferences() const;
  // Applies the fields changed since the record was read; the record written, or nothing.
  std::optional<ViewerPreferences> writeUserPreference(
      const std::optional<ViewerPreferences>& preferences) const;

  std::optional<std::string> password() const;
  bool setPassword(const std::optional<std::string>& v) const;
  std::optional<std::string> username() const;
  bool setUsername(const std::optional<std::string>& v) const;
  // The stored text, "Automatic" when absent; a text that names no case gives nothing.
  std::optional<HLVDisplayQuality> displayQuality() const;
  bool setDisplayQuality(const std::optional<HLVDisplayQuality>& v) const;
  std::optional<std::int64_t> isLockOnSessionEnd() const;
  bool setIsLockOnSessionEnd(const std::optional<std::int64_t>& v) const;
  std::optional<std::int64_t> isRemoteCursorInSync() const;
  bool setIsRemoteCursorInSync(const std::optional<std::int64_t>& v) const;
  std::optional<std::int64_t> isSoundEnable() const;
  bool setIsSoundEnable(const std::optional<std::int64_t>& v) const;
  std::optional<std::string> uniqueId() const;
  bool setUniqueId(const std::optional<std::string>& v) const;
  std::optional<HostChoices> viewerPreference() const;
  bool setViewerPreference(const std::optional<HostChoices>& v) const;
  std::optional<std::string> multipleMonitorAlertNO() const;
  bool setMultipleMonitorAlertNO(const std::optional<std::string>& v) const;

 private:
  template <class T>
  std::optional<T> getValue(std::string_view key, std::optional<T> ViewerPreferences::*m) const;
  template <class T>
  bool setValue(std::string_view key,
                std::optional<T> ViewerPreferences::*m,
                const std::optional<T>& v) const;

  HLVPreferenceFile<ViewerPreferences> file_;
};

}  // namespace viewer
