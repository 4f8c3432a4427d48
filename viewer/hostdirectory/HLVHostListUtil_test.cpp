/*
 * Checks the host orderings, the group orderings and the status filter on small hand-made records.
 * The host orderings share one table of rows, each holding a computed result and the expected
 * names, whereas groups and filtering are checked step by step. Several checks also confirm that
 * source groups are unchanged after a copy was sorted or filtered.
 */
#include "viewer/hostdirectory/HLVHostListUtil.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalized.h"

namespace viewer {
namespace {

// Defaults to an online host whose machine id is its name, so a host counts as this computer only
// when a test passes the matching id.
HLVHost h(std::optional<std::string> name,
          std::optional<std::string> status = std::string("1"),
          std::optional<std::string> id = std::nullopt) {
  HLVHost out;
  out.host_name = std::move(name);
  out.host_status = std::move(status);
  out.machine_id = id ? std::move(id) : out.host_name;
  return out;
}

std::vector<std::string> names(const std::vector<HLVHost>& hosts) {
  std::vector<std::string> out;
  for (const auto& x : hosts)
    out.push_back(x.host_name.value_or("<none>"));
  return out;
}

using U = HLVHostListUtil;
using Names = std::vector<std::string>;

TEST(HostOrder, Table) {
  // "Alpha" and "alpha" share the key "alpha", so only their input order can separate them.
  const std::vector<HLVHost> trio = {h("beta"), h("Alpha"), h("alpha")};
  const std::vector<HLVHost> withNameless = {h("b"), h(std::nullopt, "1", "x"), h("a")};
  const std::vector<HLVHost> withSelf = {h("a"), h("zed", "1", "me"), h("b")};
  const std::vector<HLVHost> selfOffline = {h("a"), h("zed", "0", "me"), h("b")};
  // One host for each known status, one unknown and one absent, to show which ordering keeps the
  // last two and which drops them.
  const std::vector<HLVHost> mixed = {h("on", "1"), h("off", "0"), h("in", "2"), h("odd", "7"),
                                      h("none", std::nullopt)};
  // Both names begin with the same key character, so "a" before "z" decides. Raw bytes would give
  // the opposite order, as 0x65 is less than 0xC3. The second literal is split because a hex
  // escape would otherwise swallow the following "a".
  const std::vector<HLVHost> composed = {h("e\xCC\x81z"), h("\xC3\xA9"
                                                            "a")};  // é decomposed / composed
  // The results are computed while the table is initialised, before the loop checks the first row.
  struct Row {
    const char* name;
    std::vector<HLVHost> result;
    Names expected;
  } rows[] = {
      {"equal lower-cased names keep input order",
       U::sortByName(trio, true, "me"),
       {"Alpha", "alpha", "beta"}},
      {"descending", U::sortByName(trio, false, "me"), {"beta", "Alpha", "alpha"}},
      {"absent flag is descending",
       U::sortByName(trio, std::nullopt, "me"),
       {"beta", "Alpha", "alpha"}},
      {"nameless first ascending", U::sortByName(withNameless, true, "me"), {"<none>", "a", "b"}},
      {"nameless last descending", U::sortByName(withNameless, false, "me"), {"b", "a", "<none>"}},
      {"this computer online first ascending",
       U::sortByName(withSelf, true, "me"),
       {"zed", "a", "b"}},
      {"this computer online first descending",
       U::sortByName(withSelf, false, "me"),
       {"zed", "b", "a"}},
      {"this computer offline by name", U::sortByName(selfOffline, true, "me"), {"a", "b", "zed"}},
      {"canonically equal names compare equal",
       U::sortByName(composed, true, "me"),
       {"\xC3\xA9"
        "a",
        "e\xCC\x81z"}},
      {"status ascending, absent first",
       U::sortByStatus(mixed, true),
       {"none", "off", "on", "in", "odd"}},
      {"status and name ascending drops unknown",
       U::sortByStatusAndName(mixed, true, true, "me"),
       {"on", "in", "off"}},
      {"status and name descending",
       U::sortByStatusAndName(mixed, true, false, "me"),
       {"off", "in", "on"}},
  };
  for (const auto& row : rows) {
    // Adds the row's name to a failure message, since all rows share one assertion.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names(row.result), row.expected);
  }
}

TEST(GroupOrder, ByNameAndByDescriptor) {
  HLVHostGroup b, a, none, noHosts;
  b.team_name = "b";
  b.hosts = std::vector<HLVHost>{h("y"), h("X")};
  a.team_name = "A";
  a.hosts = std::vector<HLVHost>{h("q", "0"), h("p", "1")};
  noHosts.team_name = "c";
  const std::vector<HLVHostGroup> groups = {b, a, none, noHosts};
  // The keys are "b", "a", empty and "c", so the unnamed group comes first and "A" second.
  const auto sorted = U::sort(groups, true);
  // Stops the test here on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].team_name, std::nullopt);
  EXPECT_EQ(sorted[1].team_name, "A");
  EXPECT_EQ(sorted[3].team_name, "c");

  auto inPlace = groups;
  U::sort(inPlace, HLVSortDescriptor{std::string("Name"), true}, std::nullopt);
  EXPECT_EQ(inPlace, groups);  // key differs in case only: nothing changes
  U::sort(inPlace, std::nullopt, std::nullopt);
  EXPECT_EQ(inPlace, groups);
  U::sort(inPlace, HLVSortDescriptor{std::string("name"), true}, std::nullopt);
  // Lower-cased, "x" precedes "y"; by raw bytes the capital would also come first.
  EXPECT_EQ(names(*inPlace[0].hosts), (Names{"X", "y"}));
  U::sort(inPlace, HLVSortDescriptor{std::string("status"), false}, std::nullopt);
  // Descending status puts p with "1" before q with "0". Index 1 is still group "A", because
  // sorting by descriptor does not move groups.
  EXPECT_EQ(names(*inPlace[1].hosts), (Names{"p", "q"}));
  EXPECT_FALSE(inPlace[3].hosts);
  EXPECT_EQ(names(*groups[0].hosts), (Names{"y", "X"}));  // the source is untouched
}

TEST(Filter, KeepsMatchingHostsInCopies) {
  halvane::test::ScopedRoot root;
  HLVHostGroup offline, mixed, noHosts, recent;
  offline.team_name = "off";
  offline.hosts = std::vector<HLVHost>{h("a", "0")};
  mixed.team_name = "mix";
  mixed.hosts = std::vector<HLVHost>{h("b", "0"), h("c", "1"), h("d", std::nullopt)};
  noHosts.team_name = "none";
  recent.team_name = localizedString("RECENTLY_ACCESSED");
  // The host is online, so only the group's name can keep it out of the result.
  recent.hosts = std::vector<HLVHost>{h("c", "1")};
  const std::vector<HLVHostGroup> groups = {offline, mixed, noHosts, recent};
  const auto kept = U::filterHosts(groups, HLVHostStatus::online);
  // "off" loses its only host and goes, "mix" keeps c alone, "none" has no list to empty and
  // stays, and the recent group is skipped.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].team_name, "mix");
  EXPECT_EQ(names(*kept[0].hosts), Names{"c"});
  EXPECT_EQ(kept[1].team_name, "none");
  // Shared records keep their hosts.
  EXPECT_EQ(groups[0].hosts->size(), 1u);
  EXPECT_EQ(groups[1].hosts->size(), 3u);
}

}  // namespace
}  // namespace viewer
