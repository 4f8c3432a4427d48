/*
 * Checks the form coder, the JSON coder and the query item helpers against expected results
 * written out in full. Records are encoded and compared byte by byte, and one body is also read
 * back by a separate form parser. For reading, the same texts go through both coders, which shows
 * where they differ. The tests share no state and can run in any order.
 */
#include "viewer/webservice/HLVCoder.h"

#include <gtest/gtest.h>

#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using test::SampleRecord;

// Escaping works on UTF-8 bytes, so one non-ASCII letter becomes two escapes, and a space becomes
// %20 rather than a plus sign. An unescaped & or = inside a value would be read as the start of
// another pair or value.
TEST(FormCoderTest, BodyBytesForTheRecordCases) {
  struct Case {
    const char* name;
    SampleRecord record;
    const char* body;
  };
  // The first two cases separate an absent field, which is left out, from a present but empty one,
  // which still writes its key.
  const Case cases[] = {
      {"no present field", {}, ""},
      {"empty text", {.name = ""}, "name="},
      {"integer one", {.count = 1}, "count=1"},
      {"escaped text", {.name = "Mac & Co"}, "name=Mac%20%26%20Co"},
      {"Base64 padding and plus", {.name = "a+b/c=="}, "name=a%2Bb%2Fc%3D%3D"},
      {"non-ASCII", {.name = "Zo\xC3\xAB"}, "name=Zo%C3%AB"},
      {"negative integer and text", {.name = "x", .count = -7}, "name=x&count=-7"},
      {"value that would split a body", {.token = "a=1&b=2%"}, "token=a%3D1%26b%3D2%25"},
      {"unreserved kept", {.name = "A-z.0_9~"}, "name=A-z.0_9~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = HLVStringCoder().encode(c.record);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, c.body);
  }
}

TEST(FormCoderTest, PythonReadsBackEveryValueUnchanged) {
  SampleRecord r;
  r.name = "Mac & Co = 100% + \xE2\x82\xAC \"q\" \\ #frag ?x";
  // The largest signed 64-bit value; a detour through a double would round it and change the
  // digits.
  r.count = 9223372036854775807;
  // Present but empty, so the pair must come back with an empty value instead of vanishing.
  r.token = "";
  auto body = HLVStringCoder().encode(r);
  ASSERT_TRUE(body);
  const auto pairs = test::parseForm(*body);
  ASSERT_TRUE(pairs.is_array()) << *body;
  EXPECT_EQ(pairs, nlohmann::json::parse(R"([["name", "Mac & Co = 100% + \u20ac \"q\" \\ #frag ?x"],
      ["count", "9223372036854775807"], ["token", ""]])"));
}

// Absent is a different result from the empty text that a record without present fields gives.
TEST(FormCoderTest, NotARecordGivesNothing) {
  EXPECT_FALSE(HLVStringCoder().encode(std::string("text")));
  EXPECT_FALSE(HLVStringCoder().encode(HLVData{"bytes"}));
}

TEST(NormalisingReaderTest, EdgesOfTheReaders) {
  struct Case {
    const char* name;
    std::string json;
    bool stringCoder;  // HLVStringCoder.decode gives a record
    bool coder;        // HLVCoder.decode gives a record
  };
  // Only the top-level array separates the two coders: the form coder reads it as an empty object,
  // while the JSON coder passes it to the record's codec, which refuses it. The 200 nested
  // brackets exceed the limit of 64; without that limit the form coder would accept them as just
  // another array. The 500 brackets inside a string don't count towards the depth.
  const Case cases[] = {
      {"object", R"({"name":"a","count":2,"unknown":{"deep":[1]}})", true, true},
      {"top-level array", "[1,2]", true, false},
      {"bare text", "\"x\"", false, false},
      {"bare number", "5", false, false},
      {"bare null", "null", false, false},
      {"malformed", "{\"name\":", false, false},
      {"HTML page", "<html><body>502</body></html>", false, false},
      {"empty", "", false, false},
      {"quoted number for integer", R"({"count":"2"})", false, false},
      {"integer beyond 64 bits", R"({"count":18446744073709551616})", false, false},
      {"unsigned beyond signed", R"({"count":9223372036854775808})", false, false},
      {"invalid UTF-8 in a text", "{\"name\":\"\xC3\x28\"}", false, false},
      {"null reads absent", R"({"name":null})", true, true},
      {"nested too deep", std::string(200, '[') + std::string(200, ']'), false, false},
      {"deep inside a string is fine", "{\"name\":\"" + std::string(500, '[') + "\"}", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the presence of a record is compared here; the field values are checked after the loop.
    EXPECT_EQ(HLVStringCoder().decode<SampleRecord>(c.json).has_value(), c.stringCoder);
    EXPECT_EQ(HLVCoder().decode<SampleRecord>(c.json).has_value(), c.coder);
  }
  auto array = HLVStringCoder().decode<SampleRecord>("[]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, SampleRecord{});
  auto object = HLVStringCoder().decode<SampleRecord>(R"({"name":"a","count":2,"proxies":["p"]})");
  ASSERT_TRUE(object);
  EXPECT_EQ(*object,
            (SampleRecord{.name = "a", .count = 2, .proxies = std::vector<std::string>{"p"}}));
}

// An absent block returns before any parsing, whereas an empty one reaches the parser and is
// refused there. The caller sees the same absent result.
TEST(NormalisingReaderTest, AbsentBlockGivesNothingAndEmptyBlockFails) {
  EXPECT_FALSE(HLVCoder().decode<SampleRecord>(std::nullopt));
  EXPECT_FALSE(HLVCoder().decode<SampleRecord>(std::string()));
}

// Each read takes the fields of its own record type from the same message, and the key that both
// types have must reach both.
TEST(NormalisingReaderTest, OneTextReadAsTwoRecordsGivesEachItsFields) {
  const std::string message = R"({"name":"n","group_name":"g","token":"t"})";
  auto a = HLVStringCoder().decode<SampleRecord>(message);
  auto b = HLVStringCoder().decode<test::TextRecord>(message);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "n");
  EXPECT_EQ(b->group_name, "g");
  EXPECT_EQ(a->token, "t");
  EXPECT_EQ(b->token, "t");
}

TEST(JsonCoderTest, EncodeWritesPresentFieldsOnly) {
  EXPECT_EQ(HLVCoder().encode(SampleRecord{}), "{}");
  auto text = HLVCoder().encode(SampleRecord{.count = 3, .proxies = std::vector<std::string>{"a"}});
  EXPECT_EQ(text, R"({"count":3,"proxies":["a"]})");
  // The byte FF can't occur in UTF-8. The library throws while writing it, and the coder turns
  // that into an absent result.
  EXPECT_FALSE(HLVCoder().encode(SampleRecord{.name = std::string("\xFF")}));
}

TEST(QueryItemsTest, OneItemPerEntryWithItsText) {
  EXPECT_TRUE(form::queryItems(nlohmann::json::object()).empty());
  auto items = form::queryItems(nlohmann::json::parse(R"({"a":"x y","n":42,"b":true})"));
  // The JSON library keeps object keys sorted, so b comes before n although the text has them the
  // other way round. A true value is written as 1.
  EXPECT_EQ(items, (std::vector<HLVQueryItem>{{"a", "x y"}, {"b", "1"}, {"n", "42"}}));
  auto nested = form::queryItems(nlohmann::json::parse(R"({"d":{"k":"v","m":1}})"));
  // A nested object is flattened into a single item, with a colon between key and value and a bar
  // between entries.
  EXPECT_EQ(nested, (std::vector<HLVQueryItem>{{"d", "k:v|m:1"}}));
  // An item without a value is written as its bare key, with no equals sign.
  EXPECT_EQ(form::encodeItems({{"e", "a@b.c&x=1"}, {"bare", std::nullopt}}),
            "e=a%40b.c%26x%3D1&bare");
}

}  // namespace
}  // namespace viewer
