/*
 * Pins down which keys the alert and group bodies carry, not just their values. writtenKeys gives
 * the set of keys a record writes, which tells an absent member from an empty one; the remaining
 * checks cover joined lists, field order and reading records back from JSON. The sets ignore
 * order, so the order has a test of its own.
 */
#include "viewer/webservice/HLVGroupRecords.h"

#include <gtest/gtest.h>

#include "viewer/webservice/RecordTestSupport.h"

namespace viewer {
namespace {

using testing::decodeText;
using testing::writtenKeys;
using Keys = std::set<std::string>;

// Comparing with "" also proves that mch is present, because an empty optional never equals a
// text.
TEST(GroupRequests, MchIsEmptyOnCreateAndRenameAndAbsentOnDelete) {
  const auto create = HLVCreateGroupRequest::create("Sales", "topic", "tok");
  EXPECT_EQ(create.mch, "");
  EXPECT_EQ(writtenKeys(create), (Keys{"group_name", "proxy_topic", "token", "mch"}));

  const auto remove = HLVCreateGroupRequest::remove("Sales", "topic", "tok");
  EXPECT_EQ(writtenKeys(remove), (Keys{"group_name", "proxy_topic", "token"}));

  const auto rename = HLVRenameGroupRequest::rename("Old", "New", "topic", "tok");
  EXPECT_EQ(rename.mch, "");
  EXPECT_EQ(writtenKeys(rename),
            (Keys{"oldgroup_name", "newgroup_name", "proxy_topic", "token", "mch"}));
}

TEST(GroupRequests, MoveJoinsMachineIdsWithBareCommas) {
  EXPECT_EQ(HLVCreateGroupRequest::move("G", "p", "t", {"m1"}).mch, "m1");
  EXPECT_EQ(HLVCreateGroupRequest::move("G", "p", "t", {"m1", "m2", "m3"}).mch, "m1,m2,m3");
  // No machines still yields a present, empty text rather than an absent field.
  EXPECT_EQ(HLVCreateGroupRequest::move("G", "p", "t", {}).mch, "");
}

// Uses create() because it sets all four members; the size is asserted first so that the indexing
// below stays in range.
TEST(GroupRequests, FieldOrderIsTheDeclaredOne) {
  const auto fields = record::fieldList(HLVCreateGroupRequest::create("a", "b", "c"));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].first, "group_name");
  EXPECT_EQ(fields[1].first, "proxy_topic");
  EXPECT_EQ(fields[2].first, "token");
  EXPECT_EQ(fields[3].first, "mch");
}

TEST(EmailAlertRequest, OwnAlertsCarryTheTopicTwice) {
  const auto added = HLVEmailAlertRequest::own("tok", "topic", "My Mac");
  EXPECT_EQ(added.viewer_pt, "topic");
  EXPECT_EQ(added.proxy_topic, "topic");
  EXPECT_EQ(writtenKeys(added), (Keys{"token", "proxy_topic", "computer_name", "viewer_pt"}));

  // Filled by hand instead of through own(), so viewer_pt stays absent and the topic is written
  // once.
  HLVEmailAlertRequest onlyTwo;
  onlyTwo.token = "tok";
  onlyTwo.proxy_topic = "topic";
  EXPECT_EQ(writtenKeys(onlyTwo), (Keys{"token", "proxy_topic"}));

  // A drag onto a group has no source group: its alert sends the key with an empty value.
  const auto moved = HLVEmailAlertRequest::move("tok", "topic", {"A", "B"}, "", "Sales");
  EXPECT_EQ(moved.computer_name, "A,B");
  EXPECT_EQ(moved.moved_from_group, "");
  EXPECT_EQ(moved.moved_to_group, "Sales");
  EXPECT_EQ(record::toJson(moved)["moved_from_group"], "");
  EXPECT_EQ(HLVEmailAlertRequest::move("t", "p", {"Solo"}, "x", "y").computer_name, "Solo");
}

TEST(EmailAlertRequest, ReadsBackStrictly) {
  // An unknown key is skipped whatever its type, and null reads as absent. A known key of the
  // wrong type, such as the number 3 for computer_name, fails the whole record.
  const auto r = decodeText<HLVEmailAlertRequest>(R"({"token":"t","other":1,"viewer_pt":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "t");
  EXPECT_EQ(r->viewer_pt, std::nullopt);
  EXPECT_FALSE(decodeText<HLVEmailAlertRequest>(R"({"computer_name":3})"));
  EXPECT_FALSE(decodeText<HLVCreateGroupRequest>(R"({"mch":["a"]})"));
  EXPECT_FALSE(decodeText<HLVRenameGroupRequest>(R"([])"));
}

}  // namespace
}  // namespace viewer
