#pragma once
// Small helpers the host-list manager's source files share. Not for other modules.
#include <optional>
#include <string>

#include "viewer/core/HLVUserPrefManager.h"

namespace viewer::directory_detail {

inline std::optional<UserPreferences> storedPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}

inline bool isText(const std::optional<std::string>& value, const char* text) {
  return value && *value == text;
}

}  // namespace viewer::directory_detail
