#include "viewer/hostlist/HLVHostListFlow.h"

#include <algorithm>
#include <memory>

#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace viewer {

HLVHostListFlow::HLVHostListFlow(HLVHostListViewController& pane, const hostlist::BusyMap& busy)
    : pane_(pane), busy_(busy) {}

std::vector<HLVHostGroup> HLVHostListFlow::directoryGroups() const {
  return hooks.groupsProvider ? hooks.groupsProvider() : std::vector<HLVHostGroup>{};
}

std::vector<HLVHost> HLVHostListFlow::directoryComputers() const {
  return hooks.computersProvider ? hooks.computersProvider() : std::vector<HLVHost>{};
}

void HLVHostListFlow::updateHostList() {
  pane_.stopLoadingIndicator();
  // A row some flow is working on keeps what the flow shows: the list is not rebuilt under
  // it, and the update is applied once the last flow ends (setActionInProgress).
  if (!heldRows_.empty()) {
    if (!updateWaiting_)
      HLVLogger::log("hostList: an update waits for the rows in use");
    updateWaiting_ = true;
    return;
  }
  updateWaiting_ = false;
  const auto prefs = pane_.cellPrefs();
  auto computers = directoryComputers();
  if (!statusItemMarked_) {
    for (const auto& h : computers) {
      if (h.machine_id == prefs.uniqueId && h.host_status == "2") {
        statusItemMarked_ = true;
        if (hooks.markStatusItemInSession)
          hooks.markStatusItemInSession();
        break;
      }
    }
  }
  std::vector<std::optional<std::string>> expanded;
  for (const auto& g : completeGroupList_)
    if (g.isExpanded)
      expanded.push_back(g.team_id);
  // The directory hands out its own copies: take them over as the pane's copies, which
  // start unselected.
  completeGroupList_ = directoryGroups();
  for (auto& g : completeGroupList_)
    if (g.hosts)
      for (auto& h : *g.hosts)
        h.isSelected = false;
  applyLocalNames(computers);
  directoryEmpty_ = computers.empty() && completeGroupList_.size() < 2;
  // Counts only: host names stay out of the log.
  HLVLogger::log("hostList: updated, " + std::to_string(completeGroupList_.size()) + " groups, " +
                 std::to_string(computers.size()) + " computers");
  hostlist::applyBusy(busy_, completeGroupList_);
  if (hostlist::isGroupView(viewType_)) {
    if (!filteredAllComputers_.empty()) {
      for (auto& g : completeGroupList_)
        if (std::find(expanded.begin(), expanded.end(), g.team_id) != expanded.end())
          g.isExpanded = true;
    } else if (!completeGroupList_.empty()) {
      completeGroupList_.front().isExpanded = true;
    }
  }
  auto flat = std::make_shared<std::vector<HLVHost>>(std::move(computers));
  for (auto& h : *flat)
    h.isSelected = false;
  pane_.later([this, flat] {
    refilter();
    filteredAllComputers_ = std::move(*flat);
    hostlist::applyBusy(busy_, filteredAllComputers_);
  });
  pane_.listRebuilt();
}

// The filter of the current view type over the master list; the result is sorted by the
// chosen column and keeps the starts under way.
void HLVHostListFlow::applyFilter(bool userInitiated) {
  hostlist::FilterInput in;
  in.completeGroupList = &completeGroupList_;
  in.previousFiltered = &filteredGroups_;
  in.searchText = hooks.searchText ? hooks.searchText() : std::string();
  in.userInitiated = userInitiated;
  in.flatListEmpty = filteredAllComputers_.empty();
  in.recentlyAccessedName = localizedString(HLVConstants::HostList::recentlyAccessed.key);
  auto result = hostlist::runFilter(viewType_, in);
  // A column sort holds until another is chosen: every rebuild sorts again.
  hostlist::sortGroups(result.groups, sortOrder_, pane_.cellPrefs().uniqueId);
  hostlist::applyBusy(busy_, result.groups);
  filteredGroups_ = std::move(result.groups);
  if (hostlist::isGroupView(viewType_)) {
    const bool allOpen = allGroupsOpen();
    pane_.later([this, allOpen] {
      if (hooks.changeGroupCollapseStatus)
        hooks.changeGroupCollapseStatus(allOpen ? 1 : 0);
    });
  }
  pane_.reloadHostList(result.searchInProgress);
}

void HLVHostListFlow::viewTypeChanged(ViewType type) {
  viewType_ = type;
  if (!hostlist::isGroupView(type)) {
    if (hooks.changeGroupCollapseStatus)
      hooks.changeGroupCollapseStatus(1);
    applyFilter(true);
    return;
  }
  if (hooks.changeGroupCollapseStatus)
    hooks.changeGroupCollapseStatus(0);
  for (auto& g : completeGroupList_)
    g.isExpanded = false;
  if (!completeGroupList_.empty())
    completeGroupList_.front().isExpanded = true;
  // Only the master's flags count: the previous result's expansions are dropped.
  filteredGroups_.clear();
  applyFilter(false);
}

void HLVHostListFlow::sortDescriptorsDidChange(std::optional<hostlist::SortOrder> order) {
  sortOrder_ = std::move(order);
  refilter();
}

void HLVHostListFlow::reset() {
  viewType_ = ViewType::groups;
  filteredGroups_.clear();
  completeGroupList_.clear();
  filteredAllComputers_.clear();
  // No row stays held for the next account's list.
  heldRows_.clear();
  updateWaiting_ = false;
  localNames_.clear();
}

void HLVHostListFlow::setActionInProgress(const std::optional<std::string>& machineId, bool busy) {
  if (busy) {
    ++heldRows_[machineId];
  } else if (const auto held = heldRows_.find(machineId); held != heldRows_.end()) {
    if (--held->second > 0)
      return;
    heldRows_.erase(held);
  }
  forEachCopy([&](HLVHost& h) {
    if (h.machine_id == machineId)
      h.isActionInProgress = busy;
  });
  // The last flow ended: the update that came meanwhile is applied now, not at the next
  // one, which in a quiet account may be hours away.
  if (heldRows_.empty() && updateWaiting_) {
    updateHostList();
    return;
  }
  refilter();
}

void HLVHostListFlow::renameHostLocally(const std::optional<std::string>& machineId,
                                        const std::string& name) {
  std::optional<std::string> before;
  bool found = false;
  for (const auto& h : directoryComputers())
    if (h.machine_id == machineId) {
      before = h.host_name;
      found = true;
      break;
    }
  if (found)
    localNames_[machineId] = LocalName{before, name};
  const auto rename = [&](HLVHost& h) {
    if (h.machine_id == machineId)
      h.host_name = name;
  };
  forEachIn(completeGroupList_, rename);
  refilter();
}

// A sent rename shows over the directory's name while the directory still has the name it
// had when the rename went out; once it shows the new name, another one, or no such
// computer, the directory speaks for the row again.
void HLVHostListFlow::applyLocalNames(std::vector<HLVHost>& flat) {
  for (auto it = localNames_.begin(); it != localNames_.end();) {
    const auto& id = it->first;
    const auto& local = it->second;
    const auto found = std::find_if(flat.begin(), flat.end(),
                                    [&id](const HLVHost& h) { return h.machine_id == id; });
    if (found == flat.end() || found->host_name != local.before) {
      it = localNames_.erase(it);
      continue;
    }
    const auto rename = [&](HLVHost& h) {
      if (h.machine_id == id)
        h.host_name = local.shown;
    };
    for (auto& h : flat)
      rename(h);
    forEachIn(completeGroupList_, rename);
    ++it;
  }
}

void HLVHostListFlow::groupExpansionChanged(int group, bool expanded) {
  if (group < 0 || group >= static_cast<int>(filteredGroups_.size()))
    return;
  auto& shown = filteredGroups_[static_cast<std::size_t>(group)];
  shown.isExpanded = expanded;
  // Expansions made in the group views without a search text are kept for the next fill.
  if (hostlist::isGroupView(viewType_) && (!hooks.searchText || hooks.searchText().empty())) {
    auto it = std::find_if(completeGroupList_.begin(), completeGroupList_.end(),
                           [&](const HLVHostGroup& g) { return g.team_id == shown.team_id; });
    if (it != completeGroupList_.end())
      it->isExpanded = expanded;
  }
}

bool HLVHostListFlow::toggleGroup(int group) {
  auto& shown = filteredGroups_[static_cast<std::size_t>(group)];
  const bool open = !shown.isExpanded;
  if (shown.hosts)
    for (auto& h : *shown.hosts)
      h.isSelected = false;
  shown.isExpanded = open;
  return open;
}

bool HLVHostListFlow::allGroupsOpen() const {
  return std::all_of(filteredGroups_.begin(), filteredGroups_.end(),
                     [](const HLVHostGroup& g) { return g.isExpanded; });
}

std::vector<std::pair<int, int>> HLVHostListFlow::setSelected(
    const std::set<std::pair<int, int>>& selected) {
  std::vector<std::pair<int, int>> lost;
  for (int g = 0; g < static_cast<int>(filteredGroups_.size()); ++g) {
    auto& group = filteredGroups_[static_cast<std::size_t>(g)];
    if (!group.hosts)
      continue;
    for (int h = 0; h < static_cast<int>(group.hosts->size()); ++h) {
      auto& host = (*group.hosts)[static_cast<std::size_t>(h)];
      const bool now = selected.count({g, h}) > 0;
      if (host.isSelected && !now)
        lost.emplace_back(g, h);
      host.isSelected = now;
    }
  }
  for (auto& h : filteredAllComputers_)
    h.isSelected = false;
  return lost;
}

void HLVHostListFlow::clearSelected() {
  const auto clear = [](HLVHost& h) { h.isSelected = false; };
  forEachIn(filteredGroups_, clear);
  for (auto& h : filteredAllComputers_)
    h.isSelected = false;
}

}  // namespace viewer
