// The per-host session choices (blank screen, block input, lock on end) kept in a viewer
// preference file, and the web launcher's restriction list for sub-users.
#include <QAction>

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
using platform::store::PlistFile;
using platform::store::PropertyList;

using engine::launchState;

}  // namespace

// isOrdane is asked first, so it decides even when the web flag is set as well. Saving and reading
// both take their path from here, so choices saved under one set of flags are looked for elsewhere
// once the flags change.
std::string HLVVAppDelegate::viewerPreferencePath() const {
  const auto& state = launchState();
  if (state.isOrdane()) {
    return platform::Paths::resolve("/Library/Application Support/HLVViewForMac/.ViewerPref.plist");
  }
  if (state.isViewerLaunchedFromWeb()) return webLauncherFile("viewerpref.plist");
  return platform::Paths::resolve("/Library/Application Support/HLVForMac/.ViewerPref.plist");
}

void HLVVAppDelegate::saveViewerPreferences() {
  // An instant access session leaves the file as it is, so choices saved earlier for the same
  // machine id stay.
  if (launchState().isInstantAccess()) return;
  saveBlankHostScreenValue(blankHostScreen_->isChecked() ? 1 : 0,
                           blockRemoteInput_->isChecked() ? 1 : 0,
                           lockOnSessionEnd_->isChecked() ? 1 : 0);
}

void HLVVAppDelegate::saveBlankHostScreenValue(std::int64_t blank, std::int64_t block,
                                               std::int64_t lock) {
  PlistFile file(viewerPreferencePath(), 0600);
  const std::string machineId = launchState().connectedHostMachineId();
  // Only a file the main program (or the web launcher) made is written to; an unreadable
  // one counts as missing and is left alone.
  if (file.exists()) {
    file.update([&](PropertyList& root) {
      PropertyList perHost = root.get("viewerPreference");
      // With no earlier choices, or a value of another type, the map starts empty; otherwise the
      // entries of the other hosts are carried over.
      if (!perHost.isDict()) perHost = PropertyList::dict();
      // The entry is built anew from the three numbers, so it replaces this host's old one as a
      // whole.
      PropertyList entry = PropertyList::dict();
      entry.set("blankHostScreen", PropertyList::integer(blank));
      entry.set("blockRemoteInput", PropertyList::integer(block));
      entry.set("lockOnSessionEnd", PropertyList::integer(lock));
      perHost.set(machineId, entry);
      root.set("viewerPreference", perHost);
      return true;
    });
  }
  logViewer("Saved BHS:" + std::to_string(blank) + ", BRI:" + std::to_string(block) +
            ", LOS:" + std::to_string(lock));
}

std::optional<PropertyList> HLVVAppDelegate::getSavedViewerPreference() const {
  PlistFile file(viewerPreferencePath(), 0600);
  const auto read = file.read();
  if (read.status != PlistFile::ReadStatus::Ok) return std::nullopt;
  const PropertyList perHost = read.root.get("viewerPreference");
  // The map is keyed by machine id, so a host that was never saved yields no entry even though the
  // file is readable. That case is logged; an unreadable file is not.
  const PropertyList* entry = perHost.find(launchState().connectedHostMachineId());
  if (!entry) {
    logViewer("No Viewer preference found");
    return std::nullopt;
  }
  logViewer("Read BHS:BRI:LOS:" + entry->debugDescription());
  // entry points into perHost, which ends with this call, so the caller gets a copy.
  return *entry;
}

// True means restricted. That takes a readable list whose User is exactly "Sub User" and a key
// that is absent or false: with ftDisabled true the answer is false, with ftDisabled false or
// missing it is true. A missing list or another user restricts nothing.
bool HLVVAppDelegate::readAppLauncherPreferenceWithKey(const std::string& key) const {
  PlistFile file(webLauncherFile("viewrlist.plist"), 0600);
  const auto read = file.read();
  if (read.status != PlistFile::ReadStatus::Ok) return false;
  const PropertyList* user = read.root.find("User");
  if (!user || !user->asString() || *user->asString() != "Sub User") return false;
  const PropertyList* allowed = read.root.find(key);
  return !(allowed && allowed->boolValue());
}

bool HLVVAppDelegate::appLauncherFTDisabled() const {
  const bool restricted = readAppLauncherPreferenceWithKey("ftDisabled");
  if (restricted) logViewer("Copy/Paste disabled from applauncher");
  return restricted;
}

bool HLVVAppDelegate::appLauncherRebootDisabled() const {
  const bool restricted = readAppLauncherPreferenceWithKey("rebootDisabled");
  if (restricted) logViewer("Restart disabled from applauncher");
  return restricted;
}

bool HLVVAppDelegate::appLauncherBlankHostScreenDisabled() const {
  const bool restricted = readAppLauncherPreferenceWithKey("bhsDisabled");
  if (restricted) logViewer("BHS disabled from applauncher");
  return restricted;
}

bool HLVVAppDelegate::appLauncherBlockRemoteInputDisabled() const {
  return readAppLauncherPreferenceWithKey("briDisabled");
}

}  // namespace session
