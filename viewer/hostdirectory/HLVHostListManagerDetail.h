#pragma once
// Small helpers the host-list manager's source files share. Not for other modules.
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::directory_detail {

inline std::optional<UserPreferences> storedPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}

inline bool isText(const std::optional<std::string>& value, const char* text) {
  return value && *value == text;
}

// The groups' own records: a merge deals the hosts out again, so they are not copied.
inline std::vector<HLVHostGroup> groupRecords(const std::vector<HLVHostGroup>& groups) {
  std::vector<HLVHostGroup> out;
  out.reserve(groups.size());
  for (const auto& g : groups)
    out.push_back(g.withoutHosts());
  return out;
}

}  // namespace viewer::directory_detail
