#pragma once
// The list logic of the host-list pane, kept apart from any widget so that each rule can be
// checked by a table: the view filters with search text, how a rebuilt list takes over the
// expansion, selection and busy marks of the previous one, the sort of the computers inside
// their groups, and who may select rows.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVEnums.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::hostlist {

using ViewType = HLVConstants::HostList::ViewType;
using ConnectionType = HLVConstants::HostList::HLVHostConnectionType;

// The status view a view type filters on ("0", "1", "2"); nothing for the two group views.
std::optional<std::string> statusDigit(ViewType type);
bool isGroupView(ViewType type);

// Lower-cased containment; an absent candidate never matches. The search text is used as
// typed (a blank is a search).
bool textMatches(const std::optional<std::string>& candidate, const std::string& search);

struct FilterInput {
  const std::vector<HLVHostGroup>* completeGroupList = nullptr;
  const std::vector<HLVHostGroup>* previousFiltered = nullptr;
  std::string searchText;
  bool userInitiated = false;
  // The pane's flat list of computers is empty (the first fill).
  bool flatListEmpty = false;
  // The localised name of the recently accessed group.
  std::string recentlyAccessedName;
};

struct FilterResult {
  std::vector<HLVHostGroup> groups;
  // The text of "no search results" is to show when the result is empty.
  bool searchInProgress = false;
};

// The group views ("All Computers / Groups", "All Computers").
FilterResult searchGroups(const FilterInput& in);
// The status views; status is "0", "1" or "2".
FilterResult searchStatus(const FilterInput& in, const std::string& status);
// The filter of the view type, as every refresh runs it.
FilterResult runFilter(ViewType type, const FilterInput& in);

// Marks as selected, in the new groups, the first computer of each group with the machine
// id and group of a computer selected in the previous list.
void carrySelection(const std::vector<HLVHostGroup>& previous, std::vector<HLVHostGroup>& next);

// The start under way per machine id, which outlives every copy of the directory.
using BusyMap = std::map<std::string, ConnectionType>;
// Puts the pane's busy marks on every copy of a computer that has one.
void applyBusy(const BusyMap& busy, std::vector<HLVHostGroup>& groups);
void applyBusy(const BusyMap& busy, std::vector<HLVHost>& hosts);

// The column sort: inside each group, stable by lower-cased name ("name"; this computer,
// when online, then first) or by status text ("status"); any other key keeps the order.
struct SortOrder {
  std::string key;
  bool ascending = true;
};
void sortGroups(std::vector<HLVHostGroup>& groups,
                const std::optional<SortOrder>& order,
                const std::optional<std::string>& uniqueId);

// Rows may be selected only by these two account roles.
bool roleAllowsSelection(const std::optional<std::string>& userType);

}  // namespace viewer::hostlist
