/*
 * Holds the group editor's data and rules apart from its widgets: copies of the directory's
 * groups, the group being edited, and a flat row list for the available table. Rows refer to
 * groups and computers by position, and two hash maps lead back from ids to rows. The selection
 * lives as flags on the copied computers, as a marked destination group and as positions in the
 * edited group; the arrow checks and the lists of computers to move read it from there. The move
 * methods change the copies but not the rows, so rebuildRows has to run before any row lookup that
 * follows them.
 */
#include "viewer/groups/HLVGroupEditorState.h"

#include <algorithm>

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/hostdirectory/HLVHostListUtil.h"

namespace viewer::groups {

namespace {

// Absent and present texts never meet: "" and none are different keys.
std::string key(const std::optional<std::string>& text) {
  return text ? "\x02" + *text : std::string("\x01");
}

std::string hostKey(const std::optional<std::string>& machineId,
                    const std::optional<std::string>& groupInfo) {
  // The separator keeps neighbouring ids apart: machine "1" in group "23" and machine "12" in
  // group "3" would otherwise share most of their key text.
  return key(machineId) + '\x1f' + key(groupInfo);
}

bool knownStatus(const HLVHost& h) {
  return h.host_status == "0" || h.host_status == "1" || h.host_status == "2";
}

}  // namespace

std::vector<HLVHostGroup> HLVGroupEditorState::workingCopies(
    const std::vector<HLVHostGroup>& directory,
    const std::optional<HLVHostGroup>& editGroup) {
  const std::string recently = HLVConstants::HostList::recentlyAccessed.text();
  const std::optional<std::string> editId = editGroup ? editGroup->team_id : std::nullopt;
  std::vector<HLVHostGroup> out;
  out.reserve(directory.size());
  for (const auto& g : directory) {
    // The recently-accessed group is recognised by its name, the edited one by its id. When a
    // group is being created, editId is none, so a directory group without an id is skipped as
    // well.
    if (g.team_name == recently || g.team_id == editId)
      continue;
    out.push_back(g.copy());
    out.back().isExpanded = true;
  }
  return out;
}

// Both indexes are cleared with the rows, since every position in them is stale once a group
// opens, closes or loses a computer.
void HLVGroupEditorState::rebuildRows() {
  rows_.clear();
  groupRow_.clear();
  hostRow_.clear();
  auto addHosts = [&](int gi) {
    const auto& hosts = groups[static_cast<std::size_t>(gi)].hosts;
    if (!hosts)
      return;
    for (int hi = 0; hi < static_cast<int>(hosts->size()); ++hi) {
      const auto& h = (*hosts)[static_cast<std::size_t>(hi)];
      // emplace keeps the first entry, so a computer listed twice under the same ids is found at
      // its upper row.
      hostRow_.emplace(hostKey(h.machine_id, h.group_info), static_cast<int>(rows_.size()));
      rows_.push_back({gi, hi});
    }
  };
  if (selectedGroup) {
    // In pop-up mode no header row is laid out, so indexOfGroup answers -1 for every group. A
    // choice outside groups leaves the table empty.
    if (*selectedGroup >= 0 && *selectedGroup < static_cast<int>(groups.size()))
      addHosts(*selectedGroup);
    return;
  }
  // One header per group plus the computers of open groups: four groups with three and one
  // computers give 4 + 3 + 1 = 8 rows.
  std::size_t total = groups.size();
  for (const auto& g : groups)
    if (g.isExpanded && g.hosts)
      total += g.hosts->size();
  rows_.reserve(total);
  hostRow_.reserve(total);
  for (int gi = 0; gi < static_cast<int>(groups.size()); ++gi) {
    groupRow_.emplace(key(groups[static_cast<std::size_t>(gi)].team_id),
                      static_cast<int>(rows_.size()));
    rows_.push_back({gi, -1});
    if (groups[static_cast<std::size_t>(gi)].isExpanded)
      addHosts(gi);
  }
}

int HLVGroupEditorState::selectedRowCount() const {
  return editGroup && editGroup->hosts ? static_cast<int>(editGroup->hosts->size()) : 0;
}

std::optional<EditorRow> HLVGroupEditorState::itemInGroup(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()))
    return std::nullopt;
  return rows_[static_cast<std::size_t>(row)];
}

int HLVGroupEditorState::indexOfGroup(const HLVHostGroup& group) const {
  // The id alone decides; the name and computers of the group passed in play no part, so a stale
  // copy still finds its row.
  const auto it = groupRow_.find(key(group.team_id));
  return it == groupRow_.end() ? -1 : it->second;
}

int HLVGroupEditorState::indexOfHost(const HLVHost& host) const {
  const auto it = hostRow_.find(hostKey(host.machine_id, host.group_info));
  return it == hostRow_.end() ? -1 : it->second;
}

const HLVHostGroup* HLVGroupEditorState::groupAt(const EditorRow& item) const {
  if (item.group < 0 || item.group >= static_cast<int>(groups.size()))
    return nullptr;
  return &groups[static_cast<std::size_t>(item.group)];
}

const HLVHost* HLVGroupEditorState::hostAt(const EditorRow& item) const {
  // Dropping const is harmless here: the other overload changes nothing, and its result becomes
  // const again on return.
  return const_cast<HLVGroupEditorState*>(this)->hostAt(item);
}

// Gives null for a header row, a group without a list or a position past the end. The pointer
// leads into the group's vector, so adding, erasing or sorting its computers invalidates it.
HLVHost* HLVGroupEditorState::hostAt(const EditorRow& item) {
  if (item.isGroup() || item.group < 0 || item.group >= static_cast<int>(groups.size()))
    return nullptr;
  auto& hosts = groups[static_cast<std::size_t>(item.group)].hosts;
  if (!hosts || item.host >= static_cast<int>(hosts->size()))
    return nullptr;
  return &(*hosts)[static_cast<std::size_t>(item.host)];
}

// Flags are cleared in closed groups too, so no hidden computer stays selected. A single header
// row marks a destination and selects no computer; among several rows a header is passed over,
// because hostAt gives null for it.
void HLVGroupEditorState::availableSelectionChanged(const std::vector<int>& selectedRows) {
  for (auto& g : groups)
    if (g.hosts)
      for (auto& h : *g.hosts)
        h.isSelected = false;
  if (selectedRows.size() == 1) {
    if (auto item = itemInGroup(selectedRows.front()); item && item->isGroup()) {
      moveGroup = item->group;
      return;
    }
  }
  moveGroup.reset();
  for (const int row : selectedRows)
    if (auto item = itemInGroup(row))
      if (HLVHost* h = hostAt(*item))
        h->isSelected = true;
}

// With header row 1 clicked and something already selected, row 2 is refused by the first test;
// with computer row 2 clicked, header row 5 is refused by the second, whether or not anything is
// selected.
bool HLVGroupEditorState::shouldSelectRow(int row, int clickedRow, bool anyRowSelected) const {
  if (clickedRow < 0)
    return true;
  const auto clicked = itemInGroup(clickedRow);
  const auto asked = itemInGroup(row);
  if (anyRowSelected && row != clickedRow && clicked && clicked->isGroup())
    return false;
  if (clicked && !clicked->isGroup() && asked && asked->isGroup())
    return false;
  return true;
}

bool HLVGroupEditorState::canMoveRight(bool busy) const {
  if (!editGroup || busy)
    return false;
  return !unSelectRowIndexes.empty() && rightDestination().has_value();
}

bool HLVGroupEditorState::canMoveLeft(bool busy) const {
  if (!editGroup || busy)
    return false;
  auto anySelected = [](const HLVHostGroup& g) {
    return g.hosts && std::any_of(g.hosts->begin(), g.hosts->end(),
                                  [](const HLVHost& h) { return h.isSelected; });
  };
  if (selectedGroup)
    return *selectedGroup >= 0 && *selectedGroup < static_cast<int>(groups.size()) &&
           anySelected(groups[static_cast<std::size_t>(*selectedGroup)]);
  return std::any_of(groups.begin(), groups.end(), anySelected);
}

// Returns copies, so the caller can hold them through a move while applyMoveLeft erases the
// originals from groups.
std::vector<HLVHost> HLVGroupEditorState::selectedAvailableHosts() const {
  std::vector<HLVHost> out;
  for (const auto& g : groups)
    if (g.hosts)
      for (const auto& h : *g.hosts)
        if (h.isSelected)
          out.push_back(h);
  return out;
}

std::vector<HLVHost> HLVGroupEditorState::selectedEditHosts() const {
  std::vector<HLVHost> out;
  if (!editGroup || !editGroup->hosts)
    return out;
  // The set runs in ascending order, so the computers come out in table order. Positions beyond
  // the current list are skipped.
  for (const int row : unSelectRowIndexes)
    if (row >= 0 && row < static_cast<int>(editGroup->hosts->size()))
      out.push_back((*editGroup->hosts)[static_cast<std::size_t>(row)]);
  return out;
}

std::optional<int> HLVGroupEditorState::rightDestination() const {
  return selectedGroup ? selectedGroup : moveGroup;
}

std::string HLVGroupEditorState::groupNameOf(const HLVHost& host) const {
  std::optional<std::string> info = host.group_info;
  // An empty group_info is read as "-1", so such a computer matches a group whose id is "-1" or
  // empty. The first match in groups wins.
  if (info && info->empty())
    info = "-1";
  for (const auto& g : groups) {
    const bool match = !g.team_id ? !info
                       : g.team_id->empty() ? (info == "-1" || info == "")
                                            : g.team_id == info;
    if (match)
      return g.team_name.value_or("");
  }
  return "";
}

// Uses the same matching as groupNameOf, but writes the "-1" back into the caller's host. The
// search ends at the first matching group, even if the computer is not listed there.
void HLVGroupEditorState::removeHostFromItsGroup(HLVHost& host) {
  if (host.group_info && host.group_info->empty())
    host.group_info = "-1";
  for (auto& g : groups) {
    const bool match = !g.team_id ? !host.group_info
                       : g.team_id->empty()
                           ? (host.group_info == "-1" || host.group_info == "")
                           : g.team_id == host.group_info;
    if (!match)
      continue;
    if (g.hosts)
      std::erase_if(*g.hosts,
                    [&](const HLVHost& h) { return h.machine_id == host.machine_id; });
    return;
  }
}

void HLVGroupEditorState::sortHosts(std::vector<HLVHost>& hosts) {
  // The directory's order leaves out computers of an unknown status; they keep their
  // places at the end rather than vanishing from the window.
  std::vector<HLVHost> known, other;
  for (auto& h : hosts)
    (knownStatus(h) ? known : other).push_back(std::move(h));
  hosts = HLVHostListUtil::sortByStatusAndName(std::move(known), true, true,
                                               HLVHostListUtil::storedUniqueId());
  for (auto& h : other)
    hosts.push_back(std::move(h));
}

void HLVGroupEditorState::applyMoveLeft(const std::vector<HLVHost>& moved) {
  if (!editGroup)
    return;
  for (HLVHost h : moved) {
    // Removal comes before group_info is overwritten, because the old value is what finds the
    // group to remove from.
    removeHostFromItsGroup(h);
    h.isSelected = false;
    h.group_info = editGroup->team_id;
    if (!editGroup->hosts)
      editGroup->hosts.emplace();
    editGroup->hosts->push_back(std::move(h));
    sortHosts(*editGroup->hosts);
  }
}

void HLVGroupEditorState::applyMoveRight(const std::vector<HLVHost>& moved,
                                         std::optional<int> destination) {
  if (!editGroup)
    return;
  // Without a valid destination the computers still leave the edited group, with no group_info,
  // and join none of the copies.
  HLVHostGroup* dest = destination && *destination >= 0 &&
                               *destination < static_cast<int>(groups.size())
                           ? &groups[static_cast<std::size_t>(*destination)]
                           : nullptr;
  for (HLVHost h : moved) {
    if (editGroup->hosts)
      std::erase_if(*editGroup->hosts,
                    [&](const HLVHost& e) { return e.machine_id == h.machine_id; });
    h.group_info = dest ? dest->team_id : std::nullopt;
    h.isSelected = false;
    if (!dest)
      continue;
    if (!dest->hosts) {
      dest->hosts.emplace();
      dest->hosts->push_back(std::move(h));
    } else {
      dest->hosts->push_back(std::move(h));
      sortHosts(*dest->hosts);
    }
  }
}

std::vector<int> HLVGroupEditorState::selectedHostRows() const {
  std::vector<int> out;
  for (const auto& g : groups) {
    // Computers of a closed group have no row, except when the pop-up shows one group: then
    // isExpanded is ignored and the row index, which holds that group alone, does the filtering.
    if (!g.hosts || (!selectedGroup && !g.isExpanded))
      continue;
    for (const auto& h : *g.hosts)
      if (h.isSelected)
        if (const int row = indexOfHost(h); row >= 0)
          out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace viewer::groups
