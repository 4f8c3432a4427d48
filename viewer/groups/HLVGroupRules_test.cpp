/*
 * Checks the group rules that need no window or back end: the two name checks, the filling of
 * message texts, the set-up and search of the move dialog, and the look of a group's header row.
 * The name checks and the move set-up run from tables, whose first column is printed when a row
 * fails. Small builders make groups and computers with only the fields a case needs, so absent
 * values can be tested as well as empty ones.
 */
#include <gtest/gtest.h>

#include "viewer/core/HLVLocalized.h"
#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVCreateGroupViewController.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/groups/HLVGroupNameRules.h"

namespace viewer::groups {
namespace {

// A null name or id leaves the optional field unset, which is not the same as an empty string.
HLVHostGroup group(const char* name, const char* id = nullptr) {
  HLVHostGroup g;
  if (name)
    g.team_name = name;
  if (id)
    g.team_id = id;
  return g;
}

// One row of a name table: the arguments of a check, then the expected answer. An empty key means
// that no message is shown.
struct NameCase {
  const char* what;
  std::string name;
  bool rename;
  std::optional<std::string> oldName;
  bool valid;
  std::string key;
};

TEST(GroupNameRules, DialogTable) {
  // The nameless third group makes the duplicate step meet an absent name. It must be skipped,
  // neither matched nor read.
  const std::vector<HLVHostGroup> groups = {group("Sales", "3"), group("Lab", "4"), group(nullptr)};
  // The rows also pin the order of the steps. "Default" typed while renaming "Lab" is refused as
  // already existing, although no group in the list has that name, because the reserved step
  // answers first. "LAB" for "Lab" gives the same-as-old message even though "Lab" is in the list.
  const std::vector<NameCase> cases = {
      {"blank", "", false, {}, false, ""},
      {"spaces only", "   ", false, {}, false, ""},
      {"plain", "Team 7", false, {}, true, ""},
      {"hyphen", "Team-7", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"underscore", "Team_7", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"accented", "\xc3\x89quipe", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"tab", "a\tb", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"20 characters", std::string(20, 'a'), false, {}, true, ""},
      {"21 characters", std::string(21, 'a'), false, {}, false, "GROUP_NAME_LENGTH_EXCEEDS_ERROR"},
      {"duplicate in another case", "SALES", false, {}, false, "GROUP_NAME_ALREADY_EXISTS_ERROR"},
      {"duplicate with a space as typed", "Sales ", false, {}, true, ""},
      {"default group, create", "dEfAuLt", false, {}, false, "GROUP_NAME_CANNOT_BE_CREATED_ERROR"},
      {"recently accessed, create", "recently accessed", false, {}, false,
       "GROUP_NAME_CANNOT_BE_CREATED_ERROR"},
      {"default group, rename", "Default", true, "Lab", false, "GROUP_NAME_ALREADY_EXISTS_ERROR"},
      {"same as old in any case", "LAB", true, "Lab", false, "GROUP_NAME_SAME_AS_OLD_ERROR"},
      {"rename of a nameless group", "Bench", true, std::nullopt, true, ""},
      {"rename to a new name", "Bench", true, "Lab", true, ""},
  };
  for (const auto& c : cases) {
    const NameCheck got = checkDialogGroupName(c.name, c.rename, c.oldName, groups);
    // Compares the flag and the key together, so a refusal for the wrong reason fails too.
    EXPECT_EQ(got, (NameCheck{c.valid, c.key})) << c.what;
  }
}

TEST(GroupNameRules, EditorTable) {
  const std::vector<HLVHostGroup> groups = {group("Sales", "3")};
  // The blank rows expect a message here, where the dialog's table expects none. The full stop
  // shows that the wider character set is still a closed list.
  const std::vector<NameCase> cases = {
      {"blank", "", false, {}, false, "GROUP_NAME_CANNOT_BE_BLANK_ERROR"},
      {"spaces only", "  \n", false, {}, false, "GROUP_NAME_CANNOT_BE_BLANK_ERROR"},
      {"letters digits _ - ' space", "O'Neil_team-2 x", false, {}, true, ""},
      {"full stop", "Team.7", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"accented", "caf\xc3\xa9", false, {}, false, "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"},
      {"20 characters", std::string(20, 'b'), false, {}, true, ""},
      {"21 characters", std::string(21, 'b'), false, {}, false, "GROUP_NAME_LENGTH_EXCEEDS_ERROR"},
      {"duplicate", "sAlEs", false, {}, false, "GROUP_NAME_ALREADY_EXISTS_ERROR"},
      {"reserved, create", "RECENTLY ACCESSED", false, {}, false,
       "GROUP_NAME_CANNOT_BE_CREATED_ERROR"},
      {"reserved, edit", "default", true, "Lab", false, "GROUP_NAME_ALREADY_EXISTS_ERROR"},
      {"own name in another case", "lab", true, "Lab", false, "GROUP_NAME_SAME_AS_OLD_ERROR"},
  };
  for (const auto& c : cases) {
    const NameCheck got = checkEditorGroupName(c.name, c.rename, c.oldName, groups);
    EXPECT_EQ(got, (NameCheck{c.valid, c.key})) << c.what;
  }
}

TEST(GroupNameRules, FormatsInOrder) {
  EXPECT_EQ(formatted("The group \"%@\" was renamed to \"%@\".", {"A", "B"}),
            "The group \"A\" was renamed to \"B\".");
  // With two places and one value, the second place is filled with nothing and the marker does not
  // stay in the text.
  EXPECT_EQ(formatted("%@ and %@", {"only"}), "only and ");
}

// An empty group string sets group_info to "", while null leaves it unset. The move set-up test
// uses "" for a computer without a group.
HLVHost host(const char* name, const char* id, const char* group, const char* status = "1") {
  HLVHost h;
  if (name)
    h.host_name = name;
  if (id)
    h.machine_id = id;
  if (group)
    h.group_info = group;
  h.host_status = status;
  return h;
}

std::vector<std::string> names(const std::vector<HLVHostGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups)
    out.push_back(g.team_name.value_or("<none>"));
  return out;
}

TEST(AssignGroup, HidesTheGroupAllComputersShareAndNamesTheSelection) {
  const std::vector<HLVHostGroup> dir = {group("Recently Accessed", "-2"), group("Default", "-1"),
                                         group("Sales", "3"), group("Support", "4"),
                                         group("Wholesale", "5")};
  // The directory's own records. A computer picked under "Recently Accessed" carries the group id
  // "-2", and its real group is found here by machine id: m1 leads to "3", Sales.
  const std::vector<HLVHost> all = {host("Office-PC", "m1", "3"), host("Lab-1", "m2", "3"),
                                    host("Lab-2", "m3", "4")};
  struct Case {
    const char* what;
    std::vector<HLVHost> selected;
    std::vector<std::string> offered;
    std::optional<std::string> title, tip;
  };
  // A group is left out only when all selected computers are in it, and "Recently Accessed" is not
  // offered in any row. The title counts the computers after the first: three selected give "+ 2
  // more". A nameless computer still takes its line in the tool tip, hence the line end after
  // "Lab-1", but a nameless first one leaves both texts absent.
  const std::vector<Case> cases = {
      {"three in Sales",
       {host("Office-PC", "m1", "3"), host("Lab-1", "m2", "3"), host(nullptr, "m9", "3")},
       {"Default", "Support", "Wholesale"},
       "Office-PC + 2 more",
       "Office-PC\nLab-1\n"},
      {"Sales and Support",
       {host("Office-PC", "m1", "3"), host("Lab-2", "m3", "4")},
       {"Default", "Sales", "Support", "Wholesale"},
       "Office-PC + 1 more",
       "Office-PC\nLab-2"},
      {"without a group: the default group", {host("X", "m7", "")}, {"Sales", "Support", "Wholesale"},
       "X", "X"},
      {"picked in recently accessed, all in Sales",
       {host("Office-PC", "m1", "-2"), host("Lab-1", "m2", "-2")},
       {"Default", "Support", "Wholesale"},
       "Office-PC + 1 more",
       "Office-PC\nLab-1"},
      {"a pick without a record", {host("Gone", "m8", "-2")},
       {"Default", "Sales", "Support", "Wholesale"}, "Gone", "Gone"},
      {"first without a name", {host(nullptr, "m1", "3")}, {"Default", "Support", "Wholesale"},
       std::nullopt, std::nullopt},
  };
  // Copies each case because assignSetup changes the selection it is given, and the table is
  // const.
  for (auto c : cases) {
    const AssignSetup s = assignSetup(c.selected, dir, all);
    EXPECT_EQ(names(s.groups), c.offered) << c.what;
    EXPECT_EQ(s.title, c.title) << c.what;
    EXPECT_EQ(s.titleToolTip, c.tip) << c.what;
  }
  // The change is made in the caller's own list: the empty group id becomes "-1", the id of
  // "Default".
  std::vector<HLVHost> ungrouped = {host("X", "m7", "")};
  assignSetup(ungrouped, dir, all);
  EXPECT_EQ(ungrouped[0].group_info, "-1");
}

TEST(AssignGroup, SearchAndFromGroup) {
  const std::vector<HLVHostGroup> groups = {group("Sales", "3"), group("Support", "4"),
                                            group("Wholesale", "5")};
  EXPECT_EQ(names(searchGroups(groups, "ale")), (std::vector<std::string>{"Sales", "Wholesale"}));
  EXPECT_EQ(names(searchGroups(groups, "ALE")), (std::vector<std::string>{"Sales", "Wholesale"}));
  EXPECT_EQ(names(searchGroups(groups, "")), names(groups));
  // The space counts as part of the search text. Split into "s" and "p", it would have found
  // Support.
  EXPECT_TRUE(searchGroups(groups, "s p").empty());

  const std::vector<HLVHost> all = {host("Office-PC", "m1", "3")};
  // One computer: the name of the group it leaves; several: nothing.
  EXPECT_EQ(assignFromGroup({host("Office-PC", "m1", "3")}, groups, all), "Sales");
  // Picked under "Recently Accessed", m1 is looked up in the records and found in Sales. The next
  // line's m4 has no record, so no name comes back.
  EXPECT_EQ(assignFromGroup({host("Office-PC", "m1", "-2")}, groups, all), "Sales");
  EXPECT_EQ(assignFromGroup({host("Other", "m4", "-2")}, groups, all), "");
  EXPECT_EQ(assignFromGroup({host("A", "m1", "3"), host("B", "m2", "4")}, groups, all), "");
}

// The second value is true when the group has computers, and the icon follows isExpanded.
TEST(GroupHeaderRow, LooksFollowTheGroup) {
  HLVHostGroup withHosts = group("Sales");
  withHosts.hosts = std::vector<HLVHost>{host("A", "m1", "3")};
  withHosts.isExpanded = true;
  HLVHostGroup closed = withHosts;
  closed.isExpanded = false;
  HLVHostGroup empty = group("Empty");
  empty.hosts = std::vector<HLVHost>{};
  // Here the list of computers is absent, not empty as in the group above; both must give the same
  // look apart from the name.
  const HLVHostGroup noList = group(nullptr);
  EXPECT_EQ(headerLook(&withHosts), (HeaderLook{"Sales", true, "group_open_icon"}));
  EXPECT_EQ(headerLook(&closed), (HeaderLook{"Sales", true, "group_closed_icon"}));
  EXPECT_EQ(headerLook(&empty), (HeaderLook{"Empty", false, "group_closed_icon"}));
  EXPECT_EQ(headerLook(&noList), (HeaderLook{"", false, "group_closed_icon"}));
  // No group at all counts as open and filled, unlike a group without a list.
  EXPECT_EQ(headerLook(nullptr), (HeaderLook{"", true, "group_open_icon"}));
}

}  // namespace
}  // namespace viewer::groups
