#pragma once
// The group editor's working copies and the rows of its two tables. The available table's
// rows (group header rows, each followed by its computers when the group is open, or the
// computers of the group chosen in the pop-up) are laid out once per reload, with an
// index from group and computer to row, so that row <-> item lookups never walk the rows.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::groups {

// A row of the available table: a group of `groups`, and a computer of it (host < 0 for
// the group's header row).
struct EditorRow {
  int group = -1;
  int host = -1;
  bool isGroup() const { return host < 0; }
  bool operator==(const EditorRow&) const = default;
};

class HLVGroupEditorState {
 public:
  std::optional<HLVHostGroup> editGroup;
  std::vector<HLVHostGroup> groups;
  // The group chosen in the pop-up (an index into groups); none: all groups.
  std::optional<int> selectedGroup;
  // The destination group whose header row is the single selected row (index into groups).
  std::optional<int> moveGroup;
  // The selected rows of the selected-computers table: positions in editGroup's hosts.
  std::set<int> unSelectRowIndexes;

  // The editor's copies of the directory's groups: the recently-accessed group and the
  // edited group (same team_id; two absent ids count as equal) are left out; every group
  // stays open.
  static std::vector<HLVHostGroup> workingCopies(const std::vector<HLVHostGroup>& directory,
                                                 const std::optional<HLVHostGroup>& editGroup);

  // Lays the available table's rows out afresh; call after every change of the copies,
  // the pop-up or a group's isExpanded.
  void rebuildRows();
  int availableRowCount() const { return static_cast<int>(rows_.size()); }
  int selectedRowCount() const;
  // Row to item: nothing for a row outside the table.
  std::optional<EditorRow> itemInGroup(int row) const;
  // Item to row: a group's header row (by team_id), or a computer's row in an open or
  // chosen group (by machine_id and group_info); -1 when no row shows it.
  int indexOfGroup(const HLVHostGroup& group) const;
  int indexOfHost(const HLVHost& host) const;
  const HLVHostGroup* groupAt(const EditorRow& item) const;
  const HLVHost* hostAt(const EditorRow& item) const;
  HLVHost* hostAt(const EditorRow& item);

  // The available table's selection changed to these rows.
  void availableSelectionChanged(const std::vector<int>& selectedRows);
  // Whether the available table may add `row` to its selection: a group row is selected
  // alone, and group rows stay out of a selection of computers. clickedRow < 0: a
  // selection made without a click, always allowed.
  bool shouldSelectRow(int row, int clickedRow, bool anyRowSelected) const;

  // What the arrows may do now.
  bool canMoveRight(bool busy) const;
  bool canMoveLeft(bool busy) const;

  // The computers the left arrow moves: every selected one, group by group.
  std::vector<HLVHost> selectedAvailableHosts() const;
  // The computers the right arrow moves: the edited group's at unSelectRowIndexes.
  std::vector<HLVHost> selectedEditHosts() const;
  // The right arrow's destination: the pop-up's group, else the marked header's.
  std::optional<int> rightDestination() const;
  // The name of the group a computer sits in (by group_info), for the moved-computers
  // alert; empty when no working copy matches.
  std::string groupNameOf(const HLVHost& host) const;

  // A computer leaves its group in the working copies.
  void removeHostFromItsGroup(HLVHost& host);
  // The working copies after a confirmed move into the edited group / out of it.
  void applyMoveLeft(const std::vector<HLVHost>& moved);
  void applyMoveRight(const std::vector<HLVHost>& moved, std::optional<int> destination);

  // Every selected computer's row (computers of open groups with isSelected).
  std::vector<int> selectedHostRows() const;

 private:
  static void sortHosts(std::vector<HLVHost>& hosts);
  std::vector<EditorRow> rows_;
  std::unordered_map<std::string, int> groupRow_;  // team_id ("\x01" for none) -> row
  std::unordered_map<std::string, int> hostRow_;   // machine_id + group_info -> row
};

}  // namespace viewer::groups
