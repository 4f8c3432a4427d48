/*
 * Ties the viewer record's keys to its members in a table that is built on the first call and then
 * shared by later callers.
 */
#include "viewer/core/HLVViewerPrefManager.h"

namespace viewer {

const record::FieldTable<ViewerPreferences>& ViewerPreferences::fields() {
  static const auto table = [] {
    record::FieldTable<ViewerPreferences> t;
    // These rows are written by hand: a new member of ViewerPreferences has no key in the table
    // until a row is added here. The text is the key and need not follow a renaming of the member.
    t.add("Password", &ViewerPreferences::Password)
        .add("Username", &ViewerPreferences::Username)
        .add("displayquality", &ViewerPreferences::displayquality)
        .add("isLockOnSessionEnd", &ViewerPreferences::isLockOnSessionEnd)
        .add("isRemoteCursorInSync", &ViewerPreferences::isRemoteCursorInSync)
        .add("isSoundEnable", &ViewerPreferences::isSoundEnable)
        .add("uniqueId", &ViewerPreferences::uniqueId)
        .add("viewerPreference", &ViewerPreferences::viewerPreference)
        .add("multipleMonitorAlertNO", &ViewerPreferences::multipleMonitorAlertNO);
    return t;
  }();
  return table;
}

}  // namespace viewer
