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
  std::vector<HLVHostGroup> out(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    auto& r = out[i];
    r.team_name = g.team_name;
    r.team_id = g.team_id;
    r.team_creator_id = g.team_creator_id;
    r.team_owner_id = g.team_owner_id;
    r.create_date = g.create_date;
    r.modified_date = g.modified_date;
    r.team_user = g.team_user;
    r.team_computer = g.team_computer;
    r.isExpanded = g.isExpanded;
    r.isSelected = g.isSelected;
  }
  return out;
}

}  // namespace viewer::directory_detail
