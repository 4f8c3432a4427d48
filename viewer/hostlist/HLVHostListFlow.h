#pragma once
// The host list's list-and-filter flow: the directory's groups and computers as the pane
// lists them, the view type and column sort that filter them, the sent renames shown over
// the directory's names, and the rows that another flow holds while it works on them (the
// list is not rebuilt under such a row; an update that came meanwhile waits for the last
// hold to end).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/hostlist/HLVHostListFilter.h"

namespace viewer {

class HLVHostListViewController;

class HLVHostListFlow {
 public:
  using ViewType = hostlist::ViewType;

  struct Hooks {
    // The directory's groups and computers.
    std::function<std::vector<HLVHostGroup>()> groupsProvider;
    std::function<std::vector<HLVHost>()> computersProvider;
    // The main window: its search text, its group control.
    std::function<std::string()> searchText;
    std::function<void(int)> changeGroupCollapseStatus;
    // The status item is told that this computer is in session.
    std::function<void()> markStatusItemInSession;
  };

  // busy: the starts under way, which the row-progress flow owns and every rebuilt list
  // shows again.
  HLVHostListFlow(HLVHostListViewController& pane, const hostlist::BusyMap& busy);

  Hooks hooks;

  // The directory changed: the lists are rebuilt from it, unless a row is held.
  void updateHostList();
  // The filter of the current view type over the master list, then a redraw.
  void refilter() { applyFilter(false); }
  void applyFilter(bool userInitiated);
  void viewTypeChanged(ViewType type);
  void setViewType(ViewType type) { viewType_ = type; }
  void sortDescriptorsDidChange(std::optional<hostlist::SortOrder> order);
  void renameHostLocally(const std::optional<std::string>& machineId, const std::string& name);
  // A flow holds the row of this computer (busy) or lets it go; see the pane's
  // setActionInProgress.
  void setActionInProgress(const std::optional<std::string>& machineId, bool busy);
  bool updateWaiting() const { return updateWaiting_; }
  // A log-out: every list, hold, waiting update and local name goes.
  void reset();

  // A shown group opened or closed in the outline; in the group views without a search
  // text the master keeps it for the next fill.
  void groupExpansionChanged(int group, bool expanded);
  // The group's disclosure: opens or closes it, its computers unselected. The new state.
  bool toggleGroup(int group);
  bool allGroupsOpen() const;
  // The shown computers at these (group, computer) places are selected, the others not;
  // the places that lost their selection.
  std::vector<std::pair<int, int>> setSelected(const std::set<std::pair<int, int>>& selected);
  void clearSelected();

  // Applies f to every copy of a computer the flow keeps: the master list, the shown groups
  // and the flat list.
  template <class F>
  void forEachCopy(F&& f) {
    forEachStoredCopy(f);
    forEachIn(filteredGroups_, f);
  }
  // The master list and the flat list only; the shown groups follow at the next filter.
  template <class F>
  void forEachStoredCopy(F&& f) {
    forEachIn(completeGroupList_, f);
    for (auto& h : filteredAllComputers_)
      f(h);
  }

  std::vector<HLVHostGroup> directoryGroups() const;
  std::vector<HLVHost> directoryComputers() const;

  const std::vector<HLVHostGroup>& completeGroupList() const { return completeGroupList_; }
  const std::vector<HLVHostGroup>& filteredGroups() const { return filteredGroups_; }
  const std::vector<HLVHost>& filteredAllComputers() const { return filteredAllComputers_; }
  ViewType viewType() const { return viewType_; }
  // As the directory stood at its last update: every change of it comes with one.
  bool directoryEmpty() const { return directoryEmpty_; }
  std::size_t heldRowCount() const { return heldRows_.size(); }

 private:
  template <class F>
  static void forEachIn(std::vector<HLVHostGroup>& groups, F& f) {
    for (auto& g : groups)
      if (g.hosts)
        for (auto& h : *g.hosts)
          f(h);
  }
  void applyLocalNames(std::vector<HLVHost>& flat);

  HLVHostListViewController& pane_;
  const hostlist::BusyMap& busy_;
  std::vector<HLVHostGroup> completeGroupList_;
  std::vector<HLVHostGroup> filteredGroups_;
  std::vector<HLVHost> filteredAllComputers_;
  ViewType viewType_ = ViewType::groups;
  std::optional<hostlist::SortOrder> sortOrder_;
  bool directoryEmpty_ = true;
  bool statusItemMarked_ = false;
  // Machine ids whose rows a flow holds busy, with the number of flows holding each; while
  // any is held, updates wait, and updateWaiting_ says that one came.
  std::map<std::optional<std::string>, int> heldRows_;
  bool updateWaiting_ = false;
  // Renames sent but not yet seen in the directory: the name the directory had, and the
  // new one shown over it.
  struct LocalName {
    std::optional<std::string> before;
    std::string shown;
  };
  std::map<std::optional<std::string>, LocalName> localNames_;
};

}  // namespace viewer
