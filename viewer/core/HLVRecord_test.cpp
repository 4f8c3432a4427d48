/*
 * Exercises the record templates through a sample type whose table covers each field kind, then
 * checks the real preferences table. Most tests start from full(), write it to a property list or
 * JSON, sometimes spoil a few keys, and compare what the strict and lenient readers make of the
 * result. Expected positions follow the order of the add() calls, so reordering a table breaks the
 * index checks here.
 */
#include "viewer/core/HLVRecord.h"

#include <gtest/gtest.h>

#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/core/UserPreferences.h"

namespace viewer::record {
namespace {

using platform::store::PropertyList;

// A small record with one field of each kind.
struct Sample {
  std::optional<std::string> text;
  std::optional<std::int64_t> number;
  std::optional<bool> flag;
  std::optional<std::vector<std::string>> list;
  std::optional<std::map<std::string, std::string>> dict;
  std::optional<HLVWindowsHostCredentials> nested;
  std::optional<std::map<std::string, HLVUpdateUserSettings>> nestedDict;

  static const FieldTable<Sample>& fields() {
    // Built once, on the first call. The table owns its fields through unique_ptr, so it can be
    // moved out of the lambda but not copied.
    static const auto t = [] {
      FieldTable<Sample> f;
      f.add("text", &Sample::text)
          .add("number", &Sample::number)
          .add("flag", &Sample::flag)
          .add("list", &Sample::list)
          .add("dict", &Sample::dict)
          .add("nested", &Sample::nested)
          .add("2falogintype", &Sample::nestedDict);
      return f;
    }();
    return t;
  }
};

// Sets each field, with values that are easy to lose: a false flag and a negative number must
// still count as present. The second member of the nested record stays empty to show that absence
// works one level down.
Sample full() {
  Sample s;
  s.text = "t";
  s.number = -5;
  s.flag = false;
  s.list = std::vector<std::string>{"a", "b"};
  s.dict = std::map<std::string, std::string>{{"k", "v"}};
  s.nested = HLVWindowsHostCredentials{"u", std::nullopt};
  s.nestedDict = std::map<std::string, HLVUpdateUserSettings>{{"h", {true, std::nullopt}}};
  return s;
}

TEST(HLVRecord, PlistKeepsKindsAndLeavesAbsentFieldsOut) {
  const PropertyList p = toPlist(full());
  EXPECT_TRUE(p.get("text").isString());
  EXPECT_EQ(p.get("number").asInteger(), -5);
  EXPECT_EQ(p.get("flag").asBoolean(), false);  // a Boolean, not the integer 0
  EXPECT_TRUE(p.get("list").isArray());
  EXPECT_TRUE(p.get("nested").isDict());
  EXPECT_EQ(p.get("nested").find("hostPassword"), nullptr);
  EXPECT_EQ(p.get("2falogintype").get("h").get("is_admin").asBoolean(), true);
  // An empty record is still a dictionary, not an empty value.
  EXPECT_TRUE(toPlist(Sample{}).asDict()->empty());

  const auto back = readPlist<Sample>(p);
  EXPECT_TRUE(back.badKeys.empty());
  EXPECT_TRUE(equalFields(back.record, full()));
}

TEST(HLVRecord, PlistReadDropsOnlyTheMistypedKeyAndNamesIt) {
  PropertyList p = toPlist(full());
  p.set("number", PropertyList("5"));       // text where an integer belongs
  p.set("flag", PropertyList::integer(1));  // integer where a Boolean belongs
  p.set("unknown", PropertyList("ignored"));
  PropertyList nested = p.get("nested");
  // Nested records are read strictly, so this one inner key drops the whole nested record, and the
  // report names "nested", not "hostusername".
  nested.set("hostusername", PropertyList::integer(3));  // spoils the nested record
  p.set("nested", nested);
  const auto read = readPlist<Sample>(p);
  // Reports come in table order, number, flag, nested, and the unknown key adds none.
  ASSERT_EQ(read.badKeys.size(), 3u);
  EXPECT_EQ(read.badKeys[0].key, "number");
  EXPECT_EQ(read.badKeys[0].expected, "integer");
  EXPECT_EQ(read.badKeys[0].found, "text");
  EXPECT_EQ(read.badKeys[1].key, "flag");
  EXPECT_EQ(read.badKeys[2].key, "nested");
  EXPECT_FALSE(read.record.number);
  EXPECT_FALSE(read.record.flag);
  EXPECT_FALSE(read.record.nested);
  EXPECT_EQ(read.record.text, "t");
  EXPECT_EQ(read.record.list, full().list);
  EXPECT_FALSE(readPlistStrict<Sample>(p));
  EXPECT_TRUE(readPlistStrict<Sample>(toPlist(full())));
}

TEST(HLVRecord, JsonWritesPresentFieldsOnlyUnderTheirWireKeys) {
  Sample s;
  // An empty string is a present value, unlike an unset field, and must be written.
  s.text = "";
  s.number = 7;
  const Json j = toJson(s);
  // The JSON object sorts its keys, so "number" precedes "text" although the table declares them
  // the other way round.
  EXPECT_EQ(j.dump(), R"({"number":7,"text":""})");
  EXPECT_EQ(toJson(Sample{}).dump(), "{}");
  EXPECT_EQ(toJson(full())["2falogintype"]["h"].dump(), R"({"is_admin":true})");
}

TEST(HLVRecord, StrictJsonFailsTheWholeRecordLenientDropsTheField) {
  struct Case {
    const char* json;
    bool strictOk;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
  };
  // Null counts as absent and passes the strict read. Neither 1.5 nor true is turned into an
  // integer, and 18446744073709551615 parses as unsigned but exceeds the signed 64-bit maximum, so
  // it is refused instead of wrapping to -1.
  const Case cases[] = {
      {R"({"text":"a","number":1})", true, "a", 1},
      {R"({"text":null,"number":1,"other":[1]})", true, std::nullopt, 1},
      {R"({"text":"a","number":"1"})", false, "a", std::nullopt},
      {R"({"text":5,"number":1})", false, std::nullopt, 1},
      {R"({"text":"a","number":1.5})", false, "a", std::nullopt},
      {R"({"text":"a","number":true})", false, "a", std::nullopt},
      {R"({"text":"a","number":18446744073709551615})", false, "a", std::nullopt},
      {R"({"text":"a","flag":1})", false, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json j = Json::parse(c.json);
    EXPECT_EQ(readJsonStrict<Sample>(j).has_value(), c.strictOk);
    std::vector<BadKey> bad;
    const Sample lenient = readJsonLenient<Sample>(j, &bad);
    EXPECT_EQ(lenient.text, c.text);
    EXPECT_EQ(lenient.number, c.number);
    // The lenient read reports a bad key in exactly the cases where the strict read fails.
    EXPECT_EQ(bad.empty(), c.strictOk);
  }
  EXPECT_FALSE(readJsonStrict<Sample>(Json::array()));
  const auto round = readJsonStrict<Sample>(toJson(full()));
  ASSERT_TRUE(round);
  EXPECT_TRUE(equalFields(*round, full()));
}

TEST(HLVRecord, FieldListFollowsDeclarationOrder) {
  Sample s;
  s.flag = true;
  const auto list = fieldList(s);
  // One entry per declared field, though only the flag is set.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].first, "text");
  EXPECT_FALSE(list[0].second);
  EXPECT_EQ(list[2].first, "flag");
  EXPECT_EQ(list[2].second, Json(true));
  EXPECT_EQ(list[6].first, "2falogintype");
}

TEST(HLVRecord, InstanceOfKeepsBooleansAndGivesNothingForAWrongKind) {
  PropertyList d = PropertyList::dict();
  d.set("is_admin", PropertyList(true));
  d.set("sso_flag", PropertyList(false));
  d.set("extra", PropertyList(1.5));
  const auto ok = instanceOf<HLVUpdateUserSettings>(d);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->is_admin, true);
  EXPECT_EQ(ok->sso_flag, false);

  PropertyList wrong = PropertyList::dict();
  // The integer 1 stays an integer through JSON, and a Boolean field accepts nothing but a
  // Boolean.
  wrong.set("is_admin", PropertyList::integer(1));
  EXPECT_FALSE(instanceOf<HLVUpdateUserSettings>(wrong));

  // The other keys are still valid, but the date stops the conversion of the whole dictionary
  // before any field is read.
  PropertyList dated = d;
  dated.set("when", PropertyList(PropertyList::Date{}));  // no JSON form
  EXPECT_FALSE(instanceOf<HLVUpdateUserSettings>(dated));
  EXPECT_FALSE(instanceOf<HLVUpdateUserSettings>(PropertyList("not a dictionary")));
}

TEST(HLVRecord, UserPreferencesTableHasTheNinetySixKeysInOrder) {
  const auto& t = UserPreferences::fields();
  // The count and the spot checks work together: a key added or removed ahead of a checked index
  // shifts what is found there.
  ASSERT_EQ(t.size(), 96u);
  EXPECT_EQ(t[0].key(), "viewerToken");
  EXPECT_EQ(t[12].key(), "LoggedInPassword");
  EXPECT_EQ(t[54].key(), "inactivityTimeOut");
  // Both kinds report the name "dictionary", so only kind() tells a nested record from a map.
  EXPECT_EQ(t[71].kind(), Kind::Record);
  EXPECT_EQ(t[72].kind(), Kind::Dictionary);
  EXPECT_EQ(t[76].key(), "isFTAllowed");
  EXPECT_EQ(t[76].kind(), Kind::Text);
  EXPECT_EQ(t[95].key(), "hostStateIsConfiguredWhileQuit");
}

}  // namespace
}  // namespace viewer::record
