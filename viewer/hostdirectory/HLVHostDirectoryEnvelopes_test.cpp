// The host directory's records as the web-service coders read them: the group answers in
// the typed envelope and broker messages through the normalising reader.
#include <gtest/gtest.h>

#include <vector>

#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/hostdirectory/HLVWSSResponse.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"

namespace viewer {
namespace {

using GroupList = HLVJSONReponse<std::vector<HLVHostGroup>>;

// Each row says whether the envelope decodes and, if so, how many groups it holds. A single bad
// element fails the whole list, so callers never get a partial one, while a null or missing
// message still decodes and is merely absent.
TEST(GroupEnvelope, OneBadGroupFailsTheWholeAnswer) {
  struct Case {
    const char* name;
    const char* json;
    bool envelope;
    std::optional<std::size_t> groups;
  } cases[] = {
      {"two groups", R"({"status":"OK","code":200,"message":[{"team_name":"A"},{"team_id":"2"}]})",
       true, 2},
      {"empty list", R"({"code":200,"message":[]})", true, 0},
      {"message null", R"({"code":200,"message":null})", true, std::nullopt},
      {"message missing", R"({"code":200})", true, std::nullopt},
      {"one bad group", R"({"code":200,"message":[{"team_name":"A"},{"team_user":"3"}]})", false,
       std::nullopt},
      {"group not an object", R"({"code":200,"message":["A"]})", false, std::nullopt},
      {"message an object", R"({"code":200,"message":{"team_name":"A"}})", false, std::nullopt},
      {"message as text", R"({"code":200,"message":"[]"})", false, std::nullopt},
      {"code as text", R"({"code":"200","message":[]})", false, std::nullopt},
      {"top-level array", R"([{"code":200}])", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // This coder is strict about types: a code sent as "200" or a list sent as the text "[]" is
    // refused, not converted.
    const auto r = HLVCoder().decode<GroupList>(std::string(c.json));
    ASSERT_EQ(r.has_value(), c.envelope) << c.name;
    if (!r)
      continue;
    // An absent message and an empty list are kept apart: the first expects no value, the second a
    // size of 0.
    EXPECT_EQ(r->message ? std::optional(r->message->size()) : std::nullopt, c.groups) << c.name;
  }
}

TEST(GroupEnvelope, UpdateAnswerCarriesTheGroup) {
  const auto r = HLVCoder().decode<HLVJSONReponse<HLVGroupUpdateResponse>>(std::string(
      R"({"status":"OK","code":200,"message":{"group_info":{"team_name":"New","team_user":0},
          "desc":"Group created"}})"));
  ASSERT_TRUE(r);
  // The answer passes as accepted with status "OK" and code 200, the pair the other tests' good
  // answers use.
  EXPECT_TRUE(accepted(*r));
  ASSERT_TRUE(r->message && r->message->group_info);
  EXPECT_EQ(r->message->group_info->team_name, "New");
  // A zero must arrive as a present 0, not as an absent field.
  EXPECT_EQ(r->message->group_info->team_user, 0);
}

TEST(BrokerReader, EdgesOfTheNormalisingReader) {
  const HLVStringCoder coder;
  // A top-level array is read as a record with nothing set; the type inside its element is not
  // picked up.
  const auto array = coder.decode<HLVWSSResponse>(R"([{"type":"HOST_LIST"}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->type, std::nullopt);
  EXPECT_FALSE(coder.decode<HLVWSSResponse>(R"("HOST_LIST")"));
  // The closing brace is missing, so the text is not JSON at all.
  EXPECT_FALSE(coder.decode<HLVWSSResponse>(R"({"type":"HOST_LIST")"));
  EXPECT_FALSE(coder.decode<HLVWSSResponse>(R"({"host_details":[{"host_name":1}]})"));
  // An array alone would be accepted, as above; it is the nesting 100 deep that is refused.
  EXPECT_FALSE(coder.decode<HLVWSSResponse>(std::string(100, '[') + std::string(100, ']')));
  const auto settings = coder.decode<HLVUpdateUserSettings>(R"({"type":"X","is_admin":false})");
  ASSERT_TRUE(settings);
  // False has to survive as a present value, distinct from a flag that was not sent.
  EXPECT_EQ(settings->is_admin, false);
  EXPECT_FALSE(coder.decode<HLVUpdateUserSettings>(R"({"sso_flag":"true"})"));
}

// Fields of a host must be texts, so host_status "1" reads and the number 1 does not. One bad or
// null host fails the whole message, whereas null for an optional field just leaves it absent.
TEST(BrokerReader, RecordFixtures) {
  const HLVStringCoder coder;
  struct Row {
    const char* json;
    bool message;  // reads as an envelope
  } rows[] = {
      {R"({"type":"host_details","host_details":[{"host_status":"1"}]})", true},
      {R"({"type":"host_details","host_details":[{"host_status":1}]})", false},
      {R"({"type":"host_details","host_details":[{"machine_id":7}]})", false},
      {R"({"type":"host_details","host_details":[null]})", false},
      {R"({"type":null,"desc":null,"wolData":null})", true},
      {R"({"type":"x","hostdesc":["a"]})", false},
      {R"([])", true},
      {R"("text")", false},
      {R"(3)", false},
  };
  for (const auto& row : rows) {
    // The row's JSON is added to a failure's output, since the rows have no names.
    SCOPED_TRACE(row.json);
    EXPECT_EQ(coder.decode<HLVWSSResponse>(row.json).has_value(), row.message);
  }
  // Only a whole number fits this field: 7.5 is refused instead of being cut to 7.
  EXPECT_FALSE(coder.decode<HLVHostGroup>(R"({"team_owner_id":7.5})"));
  EXPECT_TRUE(coder.decode<HLVHostGroup>(R"({"team_owner_id":7})"));
  // Flags take JSON booleans only; neither the number 1 nor the text "true" is converted.
  EXPECT_FALSE(coder.decode<HLVUpdateUserSettings>(R"({"sso_flag":1})"));
  const auto empty = coder.decode<HLVUpdateUserSettings>("{}");
  ASSERT_TRUE(empty);
  // An empty object is valid and equals a record on which nothing was set.
  EXPECT_EQ(*empty, HLVUpdateUserSettings{});
  const auto removed = coder.decode<HLVRemoveHost>(R"({"type":"HostRemoved","machine_id":"m"})");
  ASSERT_TRUE(removed);
  // The message's type has no place in the expected record, so a key the record does not know is
  // skipped without an error.
  EXPECT_EQ(*removed, (HLVRemoveHost{std::nullopt, std::nullopt, std::nullopt, "m"}));
  // Encoding writes the present fields only.
  HLVWindowsHostCredentials creds;
  creds.hostusername = "ann";
  EXPECT_EQ(HLVCoder().encode(creds), R"({"hostusername":"ann"})");
  HLVWSSResponse envelope;
  envelope.type = "t";
  EXPECT_EQ(HLVCoder().encode(envelope), R"({"type":"t"})");
}

}  // namespace
}  // namespace viewer
