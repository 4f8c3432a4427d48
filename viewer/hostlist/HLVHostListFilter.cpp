/*
 * Builds the visible host list from the complete one. The view type sends a run down the group
 * path or the status path; each copies the groups and computers that pass, then lays the previous
 * result's selection and expansion over the copies. The input lists are only read, so the marks
 * land on the new result alone. Busy marks and sorting are separate in-place passes that the
 * filter run doesn't make, so a caller applies them to the lists it shows. Nothing is kept between
 * calls: what must survive a run comes in through FilterInput.
 */
#include "viewer/hostlist/HLVHostListFilter.h"

#include <QString>

#include <algorithm>
#include <set>

namespace viewer::hostlist {

using C = HLVConstants::HostList::ViewType;

// The empty result is what sends runFilter down the group path, so a view type without a case here
// would be filtered as a group view too.
std::optional<std::string> statusDigit(ViewType type) {
  switch (type) {
    case C::onlineComputers:
      return "1";
    case C::inSessionComputers:
      return "2";
    case C::offlineComputers:
      return "0";
    case C::groups:
    case C::allComputers:
      break;
  }
  return std::nullopt;
}

bool isGroupView(ViewType type) {
  return type == C::groups || type == C::allComputers;
}

namespace {

QString lowered(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

// A copy of the group holding copies of the computers that pass; computers that fail are
// never copied, so a keystroke costs the matches, not the whole account.
template <class Keep>
HLVHostGroup copyKeeping(const HLVHostGroup& g, Keep&& keep) {
  HLVHostGroup out = g.withoutHosts();
  if (!g.hosts)
    return out;
  // A present but empty list, even when no computer passes: searchGroups dereferences it
  // unchecked, and searchStatus tells "all filtered out" from "no list at all" by it.
  out.hosts = std::vector<HLVHost>{};
  for (const auto& h : *g.hosts)
    if (keep(h))
      out.hosts->push_back(h.copy());
  return out;
}

// Expects a needle that is already lower-cased, so that one run lowers the search text once and
// not again for each computer.
bool matches(const std::optional<std::string>& candidate, const QString& needle) {
  return candidate && lowered(*candidate).contains(needle);
}

std::vector<HLVHostGroup> copies(const std::vector<HLVHostGroup>* groups) {
  std::vector<HLVHostGroup> out;
  if (!groups)
    return out;
  out.reserve(groups->size());
  for (const auto& g : *groups)
    out.push_back(g.copy());
  return out;
}

// Expansion after a run: all groups for a run the user started, otherwise the master's
// flags plus the groups open in the previous result.
void carryExpansion(const FilterInput& in, std::vector<HLVHostGroup>& result) {
  if (in.userInitiated) {
    for (auto& g : result)
      g.isExpanded = true;
    return;
  }
  if (!in.previousFiltered)
    return;
  // Flags are only set here, not cleared: a group that is open in the master stays open even if
  // the previous result had it closed.
  for (const auto& before : *in.previousFiltered) {
    if (!before.isExpanded)
      continue;
    auto it = std::find_if(result.begin(), result.end(),
                           [&](const HLVHostGroup& g) { return g.team_id == before.team_id; });
    if (it != result.end())
      it->isExpanded = true;
  }
}

}  // namespace

bool textMatches(const std::optional<std::string>& candidate, const std::string& search) {
  return candidate && lowered(*candidate).contains(lowered(search));
}

FilterResult searchGroups(const FilterInput& in) {
  FilterResult out;
  if (!in.completeGroupList)
    return out;
  if (!in.searchText.empty()) {
    const QString needle = lowered(in.searchText);
    std::vector<HLVHostGroup> kept;
    for (const auto& g : *in.completeGroupList) {
      // The recent group is left out only while there is search text; without it, the plain copy
      // further down includes it.
      if (g.team_name == in.recentlyAccessedName)
        continue;
      // A matching group stays whole; otherwise only its matching computers, if any.
      if (matches(g.team_name, needle)) {
        kept.push_back(g.copy());
        continue;
      }
      if (!g.hosts)
        continue;
      // For "pC" the needle is "pc": "PCs" was taken whole above, Beta included, while "Office"
      // comes here and keeps Office-PC and pc2 but loses Laptop x.
      auto copy = copyKeeping(g, [&](const HLVHost& h) { return matches(h.host_name, needle); });
      if (!copy.hosts->empty())
        kept.push_back(std::move(copy));
    }
    out.groups = std::move(kept);
    if (in.previousFiltered)
      carrySelection(*in.previousFiltered, out.groups);
    carryExpansion(in, out.groups);
    out.searchInProgress = true;
    return out;
  }
  // userInitiated isn't consulted without search text, so clearing a search doesn't open every
  // group.
  out.groups = copies(in.completeGroupList);
  if (in.previousFiltered)
    carrySelection(*in.previousFiltered, out.groups);
  if (in.flatListEmpty && !out.groups.empty())
    out.groups.front().isExpanded = true;
  return out;
}

FilterResult searchStatus(const FilterInput& in, const std::string& status) {
  FilterResult out;
  if (!in.completeGroupList)
    return out;
  const bool searching = !in.searchText.empty();
  const QString needle = lowered(in.searchText);
  for (const auto& g : *in.completeGroupList) {
    if (g.team_name == in.recentlyAccessedName)
      continue;
    // Without search text this is true for every group and the status alone decides. With it, a
    // matching group name admits all the group's computers of that status, whatever they are
    // called.
    const bool nameMatches = !searching || matches(g.team_name, needle);
    auto copy = copyKeeping(g, [&](const HLVHost& h) {
      return h.host_status == status && (nameMatches || matches(h.host_name, needle));
    });
    if (copy.hosts) {
      // Also drops a group whose list was already empty in the master; only an absent list can
      // pass without computers.
      if (copy.hosts->empty())
        continue;
    } else if (searching && !nameMatches) {
      continue;  // an absent list holds no match
    }
    out.groups.push_back(std::move(copy));
  }
  if (in.previousFiltered)
    carrySelection(*in.previousFiltered, out.groups);
  carryExpansion(in, out.groups);
  // searchInProgress stays false even with search text, unlike in searchGroups.
  return out;
}

FilterResult runFilter(ViewType type, const FilterInput& in) {
  if (auto status = statusDigit(type))
    return searchStatus(in, *status);
  return searchGroups(in);
}

void carrySelection(const std::vector<HLVHostGroup>& previous, std::vector<HLVHostGroup>& next) {
  for (const auto& pg : previous) {
    if (!pg.hosts)
      continue;
    for (const auto& ph : *pg.hosts) {
      if (!ph.isSelected)
        continue;
      // All groups are searched, not just the one the computer was selected in, so a computer
      // listed twice with the same group_info is selected in both places. A selected computer that
      // the filter dropped finds no counterpart and carries nothing over.
      for (auto& g : next) {
        if (!g.hosts)
          continue;
        auto it = std::find_if(g.hosts->begin(), g.hosts->end(), [&](const HLVHost& h) {
          return h.machine_id == ph.machine_id && h.group_info == ph.group_info;
        });
        if (it != g.hosts->end())
          it->isSelected = true;
      }
    }
  }
}

// A computer without an id, or without an entry in the map, keeps the mark it came with; nothing
// is reset here.
void applyBusy(const BusyMap& busy, std::vector<HLVHost>& hosts) {
  if (busy.empty())
    return;
  for (auto& h : hosts) {
    if (!h.machine_id)
      continue;
    if (auto it = busy.find(*h.machine_id); it != busy.end())
      h.connectionInProgressType = it->second;
  }
}

void applyBusy(const BusyMap& busy, std::vector<HLVHostGroup>& groups) {
  for (auto& g : groups)
    if (g.hosts)
      applyBusy(busy, *g.hosts);
}

void sortGroups(std::vector<HLVHostGroup>& groups,
                const std::optional<SortOrder>& order,
                const std::optional<std::string>& uniqueId) {
  if (!order || (order->key != "name" && order->key != "status"))
    return;
  const bool byName = order->key == "name";
  for (auto& g : groups) {
    if (!g.hosts)
      continue;
    auto& hosts = *g.hosts;
    // Each key is lowered once and paired with the computer's index, so the sort neither repeats
    // the conversion in each comparison nor moves whole computers about. An absent name or status
    // counts as empty text and comes first when ascending.
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
      keys.emplace_back(
          lowered(byName ? hosts[i].host_name.value_or("") : hosts[i].host_status.value_or("")), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      // Descending swaps the operands instead of negating the result: equal keys still compare as
      // equal, so they keep their order, and the comparison stays strict as the sort requires.
      return order->ascending ? a.first < b.first : b.first < a.first;
    });
    std::vector<HLVHost> sorted;
    sorted.reserve(hosts.size());
    // Each index occurs once in the keys, so no computer is moved from twice.
    for (const auto& k : keys)
      sorted.push_back(std::move(hosts[k.second]));
    if (byName) {
      auto self = std::find_if(sorted.begin(), sorted.end(), [&](const HLVHost& h) {
        return h.machine_id == uniqueId && h.host_status == "1";
      });
      if (self != sorted.end())
        std::rotate(sorted.begin(), self, self + 1);
    }
    hosts = std::move(sorted);
  }
}

bool roleAllowsSelection(const std::optional<std::string>& userType) {
  // Compared exactly, case included; an absent role equals neither text and is refused.
  return userType == "Super Admin" || userType == "Admin Sub User";
}

}  // namespace viewer::hostlist
