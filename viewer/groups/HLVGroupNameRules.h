#pragma once
// The checks of a group name as the user types it. The group name dialog and the group
// editor apply different rules (the editor also allows "_", "-" and "'" and has its own
// message for a blank name), so each has its table.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::groups {

// Longest group name, in characters; the name fields refuse a longer one as it is typed.
inline constexpr std::size_t kMaxGroupNameLength = 20;

struct NameCheck {
  bool valid = false;
  // The localisation key of the message to show; empty for none.
  std::string messageKey;
  bool operator==(const NameCheck&) const = default;
};

// Lower case as the user's letters go (not only ASCII).
std::string lowercased(const std::string& text);
// White space and line ends removed at both ends.
std::string trimmed(const std::string& text);

// The group name dialog. renameMode: the dialog renames a group, whose name is
// editGroupName (absent when the group has none).
NameCheck checkDialogGroupName(const std::string& name,
                               bool renameMode,
                               const std::optional<std::string>& editGroupName,
                               const std::vector<HLVHostGroup>& groups);

// The group editor. editMode: the editor has a group; editGroupName is its name.
NameCheck checkEditorGroupName(const std::string& name,
                               bool editMode,
                               const std::optional<std::string>& editGroupName,
                               const std::vector<HLVHostGroup>& groups);

}  // namespace viewer::groups
