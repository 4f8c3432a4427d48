/*
 * Checks how the directory's records are read from and written to JSON, and how hosts and groups
 * compare, copy themselves and choose an icon. Most JSON cases go through decode(), which parses a
 * literal and hands it to the strict record reader, so a value of the wrong kind shows up as an
 * empty optional and not as a half-filled record. The stop-progress case reads a property list
 * instead, and the write cases go the other way through record::toJson. Cases share only constant
 * text and build their own records, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/hostdirectory/HLVWSSResponse.h"

namespace viewer {
namespace {

// Malformed text makes nlohmann::json::parse throw, so an empty result means that the text was
// valid JSON and the record reader refused it.
template <class R>
std::optional<R> decode(const char* text) {
  return record::readJsonStrict<R>(nlohmann::json::parse(text));
}

// The top-level machine_id "m2" differs from the "m1" of the first host, which would expose a
// reader that mixed up the two levels. The number under unknown_key belongs to no field and must
// not fail the read.
constexpr const char* kHostList = R"({
  "type": "HOST_LIST", "requested_user": "ann", "from_machine_id": "m9",
  "host_details": [
    {"host_name": "Alpha", "machine_id": "m1", "host_status": "1", "wol": "1x",
     "group_info": "-1", "unknown_key": 5},
    {"host_name": "Beta", "host_status": null}
  ],
  "hostdesc": "Beta", "machine_id": "m2"
})";

TEST(BrokerMessage, OneTextReadsAsEachRecordWithItsOwnKeys) {
  const auto wss = decode<HLVWSSResponse>(kHostList);
  ASSERT_TRUE(wss);
  EXPECT_EQ(wss->type, "HOST_LIST");
  EXPECT_EQ(wss->requested_user, "ann");
  EXPECT_EQ(wss->hostdesc, "Beta");
  // These two assertions end the case early, because indexing an absent or shorter list below
  // would be undefined behaviour.
  ASSERT_TRUE(wss->host_details);
  ASSERT_EQ(wss->host_details->size(), 2u);
  const HLVHost& alpha = (*wss->host_details)[0];
  EXPECT_EQ(alpha.machine_id, "m1");
  EXPECT_EQ(alpha.host_status, "1");
  EXPECT_EQ(alpha.wol, "1x");
  EXPECT_EQ(alpha.group_info, "-1");
  // A JSON null reads as an absent field and does not fail the host.
  EXPECT_EQ((*wss->host_details)[1].host_status, std::nullopt);

  // The same text now fills a different record: machine_id comes from the top level, and
  // from_username stays empty because the text has no such key.
  const auto removed = decode<HLVRemoveHost>(kHostList);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->from_machine_id, "m9");
  EXPECT_EQ(removed->machine_id, "m2");
  EXPECT_EQ(removed->hostdesc, "Beta");
  EXPECT_EQ(removed->from_username, std::nullopt);
}

TEST(BrokerMessage, WrongKindsFailTheWholeRecord) {
  struct Case {
    const char* json;
    // Whether a record should come out. One bad element is enough to refuse the whole envelope, so
    // {"host_name":1} inside an otherwise proper array gives nothing at all.
    bool record;
  } cases[] = {
      {"{}", true},
      {R"({"host_details":[]})", true},
      {R"({"host_details":null})", true},
      {R"({"host_details":{}})", false},
      {R"({"host_details":[{"host_name":1}]})", false},
      {R"({"host_details":["Alpha"]})", false},
      {R"({"type":7})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode<HLVWSSResponse>(c.json).has_value(), c.record) << c.json;

  // sys_auth is text, so the number 1 is refused and "1" is taken. is_admin is a boolean, so the
  // number 1 does not pass for true.
  EXPECT_FALSE(decode<HLVUpdateComputerSettings>(R"({"sys_auth":1})"));
  EXPECT_EQ(decode<HLVUpdateComputerSettings>(R"({"sys_auth":"1","type":"T"})")->sys_auth, "1");
  EXPECT_FALSE(decode<HLVUpdateUserSettings>(R"({"is_admin":1})"));
  EXPECT_EQ(decode<HLVUpdateUserSettings>(R"({"is_admin":true})")->is_admin, true);
}

TEST(Host, IsKnownByItsName) {
  HLVHost a;
  a.host_name = "Alpha";
  a.host_status = "1";
  HLVHost b;
  b.host_name = "Alpha";
  b.host_status = "0";
  HLVHost c;
  c.host_name = "Gamma";
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::unordered_set<HLVHost> set{a, b, c};
  // An unordered_set needs equal hosts to have equal hashes. Here a and b fall into one entry
  // despite their different status, leaving Alpha and Gamma.
  EXPECT_EQ(set.size(), 2u);
  // Coded fields round-trip unchanged, however the back end spells their values.
  a.flag3 = " 01";
  const auto back = record::readJsonStrict<HLVHost>(record::toJson(a));
  ASSERT_TRUE(back);
  // operator== calls hosts with a different status equal, so it could miss a lost field;
  // equalFields is used for the round trip instead.
  EXPECT_TRUE(record::equalFields(*back, a));
  // Pins the size of the field table, so adding or removing a coded field means changing this
  // number too.
  EXPECT_EQ(HLVHost::fields().size(), 26u);
}

TEST(Group, ReadsNumbersByKind) {
  const auto g = decode<HLVHostGroup>(
      R"({"team_name":"Sales","team_id":"12","team_owner_id":3,"create_date":1700000000,
          "modified_date":1700000000.25,"team_user":2,"team_computer":5,"x":"y"})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->team_owner_id, 3);
  // A date may be written as a whole number or with a fraction; both end up as doubles, and the
  // .25 of the second one is kept.
  EXPECT_DOUBLE_EQ(*g->create_date, 1700000000.0);
  EXPECT_DOUBLE_EQ(*g->modified_date, 1700000000.25);
  EXPECT_EQ(g->team_computer, 5);
  // Each of these texts has one value of the wrong kind: a count as text, a count with a fraction,
  // a date as text and an id as a number.
  EXPECT_FALSE(decode<HLVHostGroup>(R"({"team_user":"2"})"));
  EXPECT_FALSE(decode<HLVHostGroup>(R"({"team_user":2.5})"));
  EXPECT_FALSE(decode<HLVHostGroup>(R"({"create_date":"2024"})"));
  EXPECT_FALSE(decode<HLVHostGroup>(R"({"team_id":12})"));
}

TEST(Group, UpdateAnswerAndBrokerChange) {
  const auto answer = decode<HLVGroupUpdateResponse>(
      R"({"group_info":{"team_name":"New","team_id":"9"},"desc":"created"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->group_info->team_name, "New");
  EXPECT_EQ(answer->desc, "created");
  // In this record group_info is a nested group, so plain text is refused, and so is a nested
  // group with a bad count.
  EXPECT_FALSE(decode<HLVGroupUpdateResponse>(R"({"group_info":"New"})"));
  EXPECT_FALSE(decode<HLVGroupUpdateResponse>(R"({"group_info":{"team_user":"1"}})"));

  // Here group_info is a string of escaped JSON, so reading it takes two parses: one for the outer
  // record and one for the text it carries.
  const auto outer = decode<HLVGroupUpdateWSServiceResponse>(
      R"({"type":"UPDATE_GROUP_DETAILS","group_info":"{\"op\":\"RENAME\",\"team_oldname\":\"A\",\"team_name\":\"B\",\"team_user\":1}"})");
  ASSERT_TRUE(outer);
  const auto change =
      record::readJsonStrict<HLVGroupUpdateWSSResponse>(nlohmann::json::parse(*outer->group_info));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->op, "RENAME");
  EXPECT_EQ(change->team_oldname, "A");
  EXPECT_EQ(change->team_user, 1);
  EXPECT_FALSE(decode<HLVGroupUpdateWSSResponse>(R"({"team_computer":"3"})"));
}

TEST(Requests, WriteTheirPresentFieldsInOrder) {
  const auto fields = record::fieldList(HLVHostGroupRequest{"tok", std::nullopt});
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "token");
  // fieldList keeps an entry for an absent field, with an empty value, while toJson below leaves
  // its key out.
  EXPECT_EQ(fields[1].second, std::nullopt);
  EXPECT_EQ(record::toJson(HLVHostGroupRequest{"tok", std::nullopt}).dump(), R"({"token":"tok"})");
  // nlohmann::json keeps object keys sorted, so the dump runs machineId, token, username although
  // the values are given as token, user, machine.
  EXPECT_EQ(record::toJson(HLDeleteCommentsRequest{"t", "u", "m"}).dump(),
            R"({"machineId":"m","token":"t","username":"u"})");
}

TEST(StopProgressHost, ComesFromANotificationDictionary) {
  platform::store::PropertyList info = platform::store::PropertyList::dict();
  info.set("id", "m1");
  info.set("hostName", "Alpha");
  info.set("sessionType", "Viewer");
  info.set("extra", platform::store::PropertyList::integer(3));
  const auto r = record::instanceOf<HLVStopProgressHost>(info);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (HLVStopProgressHost{"m1", "Alpha", "Viewer"}));
  // A number under a key that should hold text refuses the whole record, while the number under
  // the unused key "extra" did no harm.
  info.set("hostName", platform::store::PropertyList::integer(3));
  EXPECT_FALSE(record::instanceOf<HLVStopProgressHost>(info));
}

}  // namespace
}  // namespace viewer

TEST(Host, IconBySystemAndPresence) {
  struct Row {
    std::optional<std::string> os, status;
    const char* icon;
  };
  // Systems "1", "2" and "6" choose the prefix and statuses "0", "1" and "2" the ending. The
  // values are matched as exact text: "01", " 1", an unlisted system or an absent value all give
  // mac_online, even when the other half is known.
  const Row rows[] = {
      {"1", "0", "win_offline"},  {"1", "1", "win_online"},      {"1", "2", "win_insession"},
      {"2", "0", "mac_offline"},  {"2", "2", "mac_insession"},   {"6", "0", "linux_offline"},
      {"6", "1", "linux_online"}, {"6", "2", "linux_insession"}, {"6", std::nullopt, "mac_online"},
      {"3", "0", "mac_online"},   {"01", "1", "mac_online"},     {std::nullopt, "0", "mac_online"},
      {"1", " 1", "mac_online"},
  };
  for (const auto& r : rows) {
    viewer::HLVHost h;
    h.host_os = r.os;
    h.host_status = r.status;
    EXPECT_EQ(h.hostIcon(), r.icon) << r.os.value_or("-") << "/" << r.status.value_or("-");
  }
}

TEST(Host, CopiesAreUnselectedAndKeepTheirBusyState) {
  viewer::HLVHost h;
  h.host_name = "a";
  h.machine_id = "m1";
  h.isSelected = true;
  h.isActionInProgress = true;
  h.connectionInProgressType = viewer::HLVConstants::HostList::HLVHostConnectionType::remoteAccess;
  const auto c = h.copy();
  EXPECT_FALSE(c.isSelected);
  EXPECT_TRUE(c.isActionInProgress);
  EXPECT_EQ(c.connectionInProgressType,
            viewer::HLVConstants::HostList::HLVHostConnectionType::remoteAccess);
  EXPECT_EQ(c.machine_id, "m1");
}

TEST(Group, CopiesAreDeep) {
  viewer::HLVHostGroup g;
  g.team_name = "Lab";
  g.isExpanded = true;
  viewer::HLVHost h;
  h.host_name = "a";
  h.isSelected = true;
  g.hosts = std::vector<viewer::HLVHost>{h};
  auto c = g.copy();
  ASSERT_TRUE(c.hosts.has_value());
  EXPECT_FALSE(c.hosts->at(0).isSelected);
  // Renaming the copy's host must leave the original alone, which shows that the two groups do not
  // share one list.
  c.hosts->at(0).host_name = "b";
  EXPECT_EQ(g.hosts->at(0).host_name, "a");
  EXPECT_TRUE(c.isExpanded);
  // Never coded: the local fields stay out of the JSON.
  const auto json = viewer::record::toJson(g);
  EXPECT_FALSE(json.contains("hosts"));
  EXPECT_FALSE(json.contains("isExpanded"));
}
