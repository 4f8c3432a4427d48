/*
 * Checks the list filter, the outline's row numbering and the hover tracker, mostly as tables of
 * input and expected output. The list tests share one small directory, which master() builds anew
 * on each call, so a test can set flags on its own lists without affecting another. Results are
 * flattened to strings by shape, so that one comparison covers which groups and computers are
 * there and in what order.
 */
#include "viewer/hostlist/HLVHostListFilter.h"

#include <gtest/gtest.h>

#include "viewer/hostlist/HLVHostOutline.h"
#include "viewer/hostlist/HLVHover.h"

namespace viewer::hostlist {
namespace {

// All four parameters have the same type, so swapped arguments would still compile: the order is
// machine id, name, status, group.
HLVHost host(const char* id, const char* name, const char* status, const char* group) {
  HLVHost h;
  h.machine_id = id;
  h.host_name = name;
  h.host_status = status;
  h.group_info = group;
  return h;
}

// Passing nullopt for hosts gives a group without a list, which the filters treat differently from
// a group with an empty one.
HLVHostGroup group(const char* id,
                   const char* name,
                   std::optional<std::vector<HLVHost>> hosts,
                   bool expanded = false) {
  HLVHostGroup g;
  g.team_id = id;
  g.team_name = name;
  g.hosts = std::move(hosts);
  g.isExpanded = expanded;
  return g;
}

const char* kRecent = "Recently Accessed";

// Tests address these groups by index: 0 PCs, 1 Office, 2 the recent group, 3 Empty. Reordering
// them, or their computers, breaks those tests. Alpha is there twice with the same machine id and
// group "1", although its second copy sits in group "-2"; the selection and busy tests depend on
// that.
std::vector<HLVHostGroup> master() {
  return {
      group("1", "PCs",
            std::vector<HLVHost>{host("m1", "Alpha", "1", "1"), host("m2", "Beta", "0", "1")}),
      group("2", "Office",
            std::vector<HLVHost>{host("m3", "Office-PC", "1", "2"), host("m4", "pc2", "2", "2"),
                                 host("m5", "Laptop x", "0", "2")}),
      group("-2", kRecent, std::vector<HLVHost>{host("m1", "Alpha", "1", "1")}),
      group("4", "Empty", std::nullopt),
  };
}

// "group:host,host" per group, in order.
std::vector<std::string> shape(const std::vector<HLVHostGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    // "PCs:" with nothing after it would be a present but empty list, while "Empty:-" stands for
    // an absent one.
    std::string s = g.team_name.value_or("?") + ":";
    if (g.hosts)
      for (std::size_t i = 0; i < g.hosts->size(); ++i)
        s += (i ? "," : "") + (*g.hosts)[i].host_name.value_or("?");
    else
      s += "-";
    out.push_back(s);
  }
  return out;
}

struct FilterCase {
  const char* name;
  ViewType view;
  std::string search;
  std::vector<std::string> expected;
  bool searchInProgress;
};

TEST(HLVHostListFilter, ViewsTimesSearch) {
  using V = ViewType;
  // Two rows are easy to misread. The blank also occurs in "Recently Accessed", but a search skips
  // that group, which leaves only Laptop x. In session with "PC", the group PCs matches by name
  // but has no computer of status "2", so only Office remains, through pc2.
  const std::vector<FilterCase> cases = {
      {"group view, p and c in any case: the PCs group whole, Office-PC and pc2",
       V::groups,
       "pC",
       {"PCs:Alpha,Beta", "Office:Office-PC,pc2"},
       true},
      {"one blank is a search", V::allComputers, " ", {"Office:Laptop x"}, true},
      {"no search: every group, the recent one too",
       V::groups,
       "",
       {"PCs:Alpha,Beta", "Office:Office-PC,pc2,Laptop x", "Recently Accessed:Alpha", "Empty:-"},
       false},
      {"group search matching nothing", V::groups, "zzz", {}, true},
      {"online: status 1 only, no recent group, an absent list passes",
       V::onlineComputers,
       "",
       {"PCs:Alpha", "Office:Office-PC", "Empty:-"},
       false},
      {"online with a search matching nothing asks for the no-computers state",
       V::onlineComputers,
       "zzz",
       {},
       false},
      {"offline", V::offlineComputers, "", {"PCs:Beta", "Office:Laptop x", "Empty:-"}, false},
      {"in session with a search", V::inSessionComputers, "PC", {"Office:pc2"}, false},
  };
  const auto groups = master();
  for (const auto& c : cases) {
    // A new input for each case, with no previous result and userInitiated false, so nothing
    // carries over from one row to the next.
    FilterInput in;
    in.completeGroupList = &groups;
    in.searchText = c.search;
    in.recentlyAccessedName = kRecent;
    const auto r = runFilter(c.view, in);
    EXPECT_EQ(shape(r.groups), c.expected) << c.name;
    EXPECT_EQ(r.searchInProgress, c.searchInProgress) << c.name;
  }
}

TEST(HLVHostListFilter, TextMatchingIsUnicodeLowerCase) {
  // The umlauts match only if both literals reach the function as UTF-8, which is how it decodes
  // them.
  EXPECT_TRUE(textMatches(std::string("ÄRGER-Büro"), "ärger-BÜ"));
  EXPECT_FALSE(textMatches(std::nullopt, ""));
  // Empty text is contained in any present text; the line above shows that an absent candidate
  // fails even then.
  EXPECT_TRUE(textMatches(std::string("x"), ""));
  // Containment runs one way: the candidate must hold the whole search text, not the other way
  // round.
  EXPECT_FALSE(textMatches(std::string("Alpha"), "alphab"));
}

TEST(HLVHostListFilter, ExpansionAfterEachKindOfRun) {
  auto groups = master();
  groups[1].isExpanded = true;  // the master has Office open
  // Supplies only an open flag: its computer list is empty, so no selection can be carried from
  // it.
  std::vector<HLVHostGroup> previous = {group("1", "PCs", std::vector<HLVHost>{}, true)};
  const auto expandedNames = [](const FilterResult& r) {
    std::vector<std::string> out;
    for (const auto& g : r.groups)
      if (g.isExpanded)
        out.push_back(*g.team_name);
    return out;
  };
  // One input serves all the steps below, and each step changes only some fields, so their order
  // matters.
  FilterInput in;
  in.completeGroupList = &groups;
  in.previousFiltered = &previous;
  in.recentlyAccessedName = kRecent;

  // "a" is in Alpha and Beta and in Laptop x, so PCs and Office both survive through their
  // computers; Empty has no match and the recent group is skipped.
  in.searchText = "a";
  in.userInitiated = true;
  EXPECT_EQ(expandedNames(searchGroups(in)), (std::vector<std::string>{"PCs", "Office"}));

  // Office is open through the master's flag and PCs through the previous result, so the answer
  // equals the one above but comes about differently.
  in.userInitiated = false;  // a refresh during a search: master plus previous result
  EXPECT_EQ(expandedNames(searchGroups(in)), (std::vector<std::string>{"PCs", "Office"}));

  in.searchText = "";  // cleared search: the master's flags, not all
  in.userInitiated = true;
  EXPECT_EQ(expandedNames(searchGroups(in)), (std::vector<std::string>{"Office"}));

  in.flatListEmpty = true;  // the first fill opens the first group as well
  EXPECT_EQ(expandedNames(searchGroups(in)), (std::vector<std::string>{"PCs", "Office"}));

  in.flatListEmpty = false;
  in.userInitiated = true;  // choosing a status view opens every group
  // Beta and Laptop x have status "0", and Empty passes because it has no list and there is no
  // search text.
  EXPECT_EQ(expandedNames(searchStatus(in, "0")),
            (std::vector<std::string>{"PCs", "Office", "Empty"}));
}

TEST(HLVHostListFilter, SelectionCarriedByMachineAndGroup) {
  const auto groups = master();
  // Only this list gets selection marks, so a computer found selected in the result must have been
  // carried over from it.
  auto previous = master();
  (*previous[1].hosts)[0].isSelected = true;  // Office-PC in group 2
  (*previous[2].hosts)[0].isSelected = true;  // Alpha as listed in the recent group ("1")
  FilterInput in;
  in.completeGroupList = &groups;
  in.previousFiltered = &previous;
  in.recentlyAccessedName = kRecent;
  // With no search text all four groups are kept in order, so the indexes below are the same as in
  // master().
  const auto r = searchGroups(in);
  EXPECT_TRUE((*r.groups[1].hosts)[0].isSelected);
  // Alpha carries machine m1 and group "1": both its copies match and are selected again.
  EXPECT_TRUE((*r.groups[0].hosts)[0].isSelected);
  EXPECT_TRUE((*r.groups[2].hosts)[0].isSelected);
  EXPECT_FALSE((*r.groups[0].hosts)[1].isSelected);
}

TEST(HLVHostListFilter, BusyMarksGoOnEveryCopy) {
  auto groups = master();
  applyBusy({{"m1", ConnectionType::remoteAccess}}, groups);
  EXPECT_EQ((*groups[0].hosts)[0].connectionInProgressType, ConnectionType::remoteAccess);
  EXPECT_EQ((*groups[2].hosts)[0].connectionInProgressType, ConnectionType::remoteAccess);
  // Beta's id isn't in the map, so it still has the value it was built with.
  EXPECT_EQ((*groups[0].hosts)[1].connectionInProgressType, ConnectionType::notInProgress);
}

TEST(HLVHostListFilter, SortInsideGroups) {
  struct Case {
    std::optional<SortOrder> order;
    std::optional<std::string> uniqueId;
    std::vector<std::string> expected;
  };
  // In Office, names and statuses give the same order: laptop x, office-pc, pc2 go with "0", "1",
  // "2". The unsorted order is Office-PC, pc2, Laptop x, which the last two rows expect back
  // because an unknown key and an absent order both leave the list alone.
  const std::vector<Case> cases = {
      {SortOrder{"name", true}, std::nullopt, {"Office:Laptop x,Office-PC,pc2"}},
      {SortOrder{"name", false}, std::nullopt, {"Office:pc2,Office-PC,Laptop x"}},
      // This computer, online, goes first after a name sort.
      {SortOrder{"name", true}, std::string("m3"), {"Office:Office-PC,Laptop x,pc2"}},
      {SortOrder{"status", true}, std::nullopt, {"Office:Laptop x,Office-PC,pc2"}},
      {SortOrder{"status", false}, std::nullopt, {"Office:pc2,Office-PC,Laptop x"}},
      {SortOrder{"date", true}, std::nullopt, {"Office:Office-PC,pc2,Laptop x"}},
      {std::nullopt, std::nullopt, {"Office:Office-PC,pc2,Laptop x"}},
  };
  for (const auto& c : cases) {
    // The sort works in place, so each case starts from a fresh copy of Office.
    std::vector<HLVHostGroup> groups = {master()[1]};
    sortGroups(groups, c.order, c.uniqueId);
    EXPECT_EQ(shape(groups), c.expected) << (c.order ? c.order->key : "none");
  }
}

TEST(HLVHostListFilter, SelectionOnlyForTwoRoles) {
  EXPECT_TRUE(roleAllowsSelection(std::string("Super Admin")));
  EXPECT_TRUE(roleAllowsSelection(std::string("Admin Sub User")));
  EXPECT_FALSE(roleAllowsSelection(std::string("User")));
  EXPECT_FALSE(roleAllowsSelection(std::string("Sub User")));
  EXPECT_FALSE(roleAllowsSelection(std::string("super admin")));
  EXPECT_FALSE(roleAllowsSelection(std::nullopt));
}

TEST(HLVHostOutlineRows, CollapsedChildrenHaveNoRow) {
  auto groups = master();
  groups[1].isExpanded = true;
  groups[3].isExpanded = true;  // no hosts list: no children
  // An item is a group index and a computer index, with -1 for the group's own row. Office is open
  // and adds three rows to its own, the other groups have one row each: 1 + 4 + 1 + 1 = 7.
  const std::vector<OutlineItem> expected = {{0, -1}, {1, -1}, {1, 0}, {1, 1},
                                             {1, 2},  {2, -1}, {3, -1}};
  EXPECT_EQ(outlineRows(groups), expected);
  // rowOf must undo outlineRows: looking up the item at each row gives that row back.
  for (int row = 0; row < static_cast<int>(expected.size()); ++row)
    EXPECT_EQ(rowOf(groups, expected[static_cast<std::size_t>(row)]), row);
  EXPECT_EQ(rowOf(groups, {0, 0}), -1);  // Alpha's group is collapsed
  // Office is open but has only the computers 0 to 2, and the next line asks for a group that
  // doesn't exist; both give -1 like a hidden row.
  EXPECT_EQ(rowOf(groups, {1, 3}), -1);
  EXPECT_EQ(rowOf(groups, {9, -1}), -1);
}

TEST(HLVHoverTracker, Sequences) {
  using E = HoverEvent;
  struct Step {
    const char* what;
    int row;
    std::vector<E> expected;
  };
  // One tracker goes through all the steps, so each expectation depends on the row the step before
  // left tracked. Inserting or moving a step changes what the later ones must report.
  HLVHoverTracker t;
  const auto run = [&](const Step& s) {
    std::string what = s.what;
    if (what == "move")
      return t.moved(s.row);
    if (what == "menu")
      return t.menu(s.row);
    // The row isn't passed on here, so the 0 in these steps has no effect, and their different
    // names only show up in a failure message.
    return t.left();  // leave, scroll, menu closed
  };
  // When the row changes, the exit of the old row is expected before the enter of the new one, as
  // in the move from 3 to 4.
  const std::vector<Step> steps = {
      {"move", 2, {{E::enter, 2}}},
      {"move", 2, {}},               // within the same row
      {"move", -1, {{E::exit, 2}}},  // the empty area below the last row
      {"move", 2, {{E::enter, 2}}},  // and back
      {"scroll", 0, {{E::exit, 2}}},
      {"scroll", 0, {}},  // nothing new until the pointer moves
      {"move", 3, {{E::enter, 3}}},
      {"move", 4, {{E::exit, 3}, {E::enter, 4}}},
      {"menu", 1, {{E::exit, 4}, {E::enter, 1}}},  // a secondary click takes the row
      {"closed", 0, {{E::exit, 1}}},
      {"menu", -1, {}},  // on empty space: no row tracked
      {"leave", 0, {}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(run(s), s.expected) << s.what << " " << s.row;
  }
  // The sequence ends with the pointer gone, and -1 stands for no tracked row.
  EXPECT_EQ(t.lastTrackedRow(), -1);
}

}  // namespace
}  // namespace viewer::hostlist
