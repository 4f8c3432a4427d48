/*
 * Delivers a banner with an empty middle field, first checking a stored preference unless the
 * caller overrides it; missing preferences and an unset value both count as a refusal.
 */
#include "viewer/shell/HLVUserNotificationManager.h"

#include "platform/ui/Banner.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer {

void HLVUserNotificationManager::showNotification(const std::string& title,
                                                  const std::string& message,
                                                  bool shouldOverride) {
  if (!shouldOverride) {
    const auto prefs = HLVUserPrefManager::shared().getPreferences();
    if (!prefs || !prefs->UserLevelNotificationIsActive.value_or(false))
      return;
  }
  platform::ui::Banner::shared().deliver({title, "", message});
}

}  // namespace viewer
