/*
 * Checks the value type, its lenient readings, both parsers and the XML writer. Round trips start
 * from one tree with all kinds that can be written, and binary input is assembled by hand from raw
 * objects so that broken files can be made as easily as good ones. The last tests feed in damaged
 * data: fixed cases must be refused, while random edits of a good file need only be survived.
 */
#include "platform/store/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace platform::store {
namespace {

using namespace std::chrono_literals;

// The implicit conversions are tested along the way: "text" must arrive as String and not Boolean,
// and 1 as Integer.
TEST(PropertyList, KindsAndTypedAccess) {
  const PropertyList::Date when{1614834367s};
  PropertyList d = PropertyList::dict();
  d.set("s", "text");
  d.set("i", PropertyList::integer(-5));
  d.set("r", 2.5);
  d.set("b", true);
  d.set("t", when);
  d.set("x", PropertyList::Bytes{1, 2});
  d.set("a", PropertyList::Array{1, "two"});

  EXPECT_EQ(*d.get("s").asString(), "text");
  EXPECT_EQ(d.get("i").asInteger(), -5);
  EXPECT_EQ(d.get("r").asReal(), 2.5);
  EXPECT_EQ(d.get("b").asBoolean(), true);
  EXPECT_EQ(d.get("t").asDate(), when);
  EXPECT_EQ(*d.get("x").asData(), (PropertyList::Bytes{1, 2}));
  EXPECT_EQ(d.get("a").asArray()->size(), 2u);
  // A wrong kind gives nothing, never a coerced value.
  EXPECT_EQ(d.get("s").asInteger(), std::nullopt);
  EXPECT_EQ(d.get("b").asInteger(), std::nullopt);
  EXPECT_EQ(d.get("i").asString(), nullptr);
  EXPECT_TRUE(d.get("missing").isNone());
  EXPECT_EQ(d.find("missing"), nullptr);
  EXPECT_TRUE(d.erase("s"));
  EXPECT_FALSE(d.erase("s"));
  EXPECT_TRUE(PropertyList("x").get("k").isNone());
}

// After b = a both levels are shared. Reaching "inner" through b.asDict() detaches the outer Dict,
// and set then detaches the inner one; if either step were missed, a would read 2.
TEST(PropertyList, CopiesAreIndependent) {
  PropertyList a = PropertyList::dict();
  a.set("inner", PropertyList::Dict{{"k", 1}});
  PropertyList b = a;
  b.asDict()->at("inner").set("k", 2);
  b.set("new", true);
  EXPECT_EQ(a.get("inner").get("k").asInteger(), 1);
  EXPECT_TRUE(a.get("new").isNone());
  EXPECT_EQ(b.get("inner").get("k").asInteger(), 2);
  EXPECT_NE(a, b);
}

TEST(PropertyList, BoolValue) {
  const struct {
    PropertyList value;
    bool expected;
  } cases[] = {
      {true, true},
      {false, false},
      {1, true},
      {0, false},
      {-3, true},
      {0.0, false},
      {0.5, true},
      {"YES", true},
      {"yes", true},
      {"true", true},
      {"True", true},
      {"1", true},
      {"  +0012", true},
      {"-0009", true},
      {"0", false},
      {"no", false},
      {"", false},
      {"   ", false},
      {"000", false},
      {"+", false},
      {"false", false},
      {"x1", false},
      {"\t y", true},
      {PropertyList(), false},
      {PropertyList::dict(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.debugDescription();
  }
}

// Covers where reading stops and where it clamps: "12.7" ends at the point, "-42abc" at the
// letter, and the twenty-digit texts lie beyond 64 bits on both sides.
TEST(PropertyList, IntegerValue) {
  const struct {
    PropertyList value;
    std::int64_t expected;
  } cases[] = {
      {PropertyList::integer(7), 7},
      {true, 1},
      {false, 0},
      {3.9, 3},
      {-3.9, -3},
      {"  +0012", 12},
      {"-42abc", -42},
      {"12.7", 12},
      {"abc", 0},
      {"", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {1e300, INT64_MAX},
      {PropertyList::array(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.integerValue(), c.expected) << c.value.debugDescription();
  }
}

// Holds every kind except None, with values that are easy to lose on the way: markup characters,
// non-ASCII text, the integer extremes, a number above 32 bits and empty containers. The real is
// an exact binary fraction and the date a whole second, so that both survive being written as
// text.
PropertyList everyKind() {
  PropertyList root = PropertyList::dict();
  root.set("text", "a & <b> \"c\" é");
  root.set("empty", "");
  root.set("negative", PropertyList::integer(-5));
  root.set("large", PropertyList::integer((std::int64_t(1) << 40) + 7));
  root.set("min", PropertyList::integer(INT64_MIN));
  root.set("max", PropertyList::integer(INT64_MAX));
  root.set("real", -0.125);
  root.set("yes", true);
  root.set("no", false);
  root.set("when", PropertyList::Date(1614834367s));
  root.set("blob", PropertyList::Bytes{0, 1, 0xfe, 0xff});
  root.set("list", PropertyList::Array{1, "two", PropertyList::array(), PropertyList::dict()});
  root.set("nested", PropertyList::Dict{{"inner", PropertyList::Dict{{"k", "v"}}}});
  return root;
}

TEST(PropertyList, XmlRoundTripKeepsKinds) {
  const PropertyList root = everyKind();
  const std::string xml = toXmlPlist(root);
  // These fixed texts pin the written form. A round trip alone would also pass if writer and
  // reader made the same mistake, such as a wrong date offset that cancels out.
  EXPECT_NE(xml.find("<integer>-5</integer>"), std::string::npos);
  EXPECT_NE(xml.find("<true/>"), std::string::npos);
  EXPECT_NE(xml.find("<false/>"), std::string::npos);
  EXPECT_NE(xml.find("<date>2021-03-04T05:06:07Z</date>"), std::string::npos);
  EXPECT_NE(xml.find("&amp; &lt;b&gt;"), std::string::npos);
  const auto back = parsePlist(xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root) << back->debugDescription();
}

// The entry does exist in root, with the value None; toNode yields no node for it, so only "kept"
// comes back.
TEST(PropertyList, NoneEntriesAreNotWritten) {
  PropertyList root = PropertyList::dict();
  root.set("gone", PropertyList());
  root.set("kept", 1);
  const auto back = parsePlist(toXmlPlist(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->asDict()->size(), 1u);
}

// A binary property list from raw objects (object 0 is the top), with 1-byte references.
std::string bplist(const std::vector<std::string>& objects, int refSize = 1) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += o;
  }
  const std::uint64_t table = out.size();
  for (auto off : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out += char((off >> shift) & 0xff);
  }
  std::string trailer(32, '\0');
  // Bytes 6 and 7 give the widths of table entries and references; the three 8-byte numbers
  // written below are the object count, the top object and the table position.
  trailer[6] = 4;
  trailer[7] = char(refSize);
  const auto put64 = [&](int at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k)
      trailer[at + k] = char((v >> (56 - 8 * k)) & 0xff);
  };
  put64(8, objects.size());
  put64(16, 0);
  put64(24, table);
  return out + trailer;
}

// A two-byte reference, high byte first: 258 becomes 01 02. Needed where a file has more than 256
// objects.
std::string ref2(int i) {
  return std::string{char(i >> 8), char(i & 0xff)};
}

// Object 0 is a dictionary with key 1 and value 2, object 2 an array of objects 3 and 4, and
// object 3 an 8-byte integer of all ones, which is -1. The last literal is split because the
// letter a would otherwise be read as part of the hex escape.
TEST(PropertyList, ParsesBinary) {
  // {"k": [-1, "a"]}
  const auto parsed =
      parsePlist(bplist({std::string("\xd1\x01\x02", 3), "\x51k", std::string("\xa2\x03\x04", 3),
                         std::string("\x13\xff\xff\xff\xff\xff\xff\xff\xff", 9),
                         "\x51"
                         "a"}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (PropertyList(PropertyList::Dict{
                         {"k", PropertyList::Array{PropertyList::integer(-1), "a"}}})));
}

TEST(PropertyList, RefusesHostileInput) {
  std::vector<std::pair<std::string, std::string>> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"text", "hello"});
  cases.push_back({"truncated xml", "<plist><dict><key>a</key><array><string>x"});
  cases.push_back({"bplist header only", "bplist00"});
  {
    std::string deep = "<plist>";
    for (int i = 0; i < 100000; ++i)
      deep += "<array>";
    for (int i = 0; i < 100000; ++i)
      deep += "</array>";
    cases.push_back({"deep xml", deep + "</plist>"});
  }
  {
    // Deep nesting without closing tags, hidden from a naive count by self-closed siblings.
    std::string deep = "<plist>";
    // Every round leaves one more dict open; the key closes again and the array closes itself.
    for (int i = 0; i < 50000; ++i)
      deep += "<dict><key>k</key><array/>";
    cases.push_back({"deep unclosed xml", deep});
  }
  {
    // 20,000 arrays, each holding just the next one, far beyond the depth limit of 256.
    std::vector<std::string> chain;
    for (int i = 0; i < 20000; ++i)
      chain.push_back("\xa1" + ref2(i + 1));
    chain.push_back("\x10\x01");
    cases.push_back({"deep binary", bplist(chain, 2)});
  }
  {
    std::string wide = "<plist><array>";
    // The depth stays at two, so it is the element count that refuses this: 2,100,000 is above 2 *
    // 2^20 = 2,097,152.
    for (int i = 0; i < 2100000; ++i)
      wide += "<true/>";
    cases.push_back({"too many xml elements", wide + "</array></plist>"});
  }
  // Object 0 refers to itself. The length is given because the zero byte would end the literal.
  cases.push_back({"binary cycle", bplist({std::string("\xa1\x00", 2)})});
  {
    // Every level refers twice to the next: tiny on disk, 2^60 nodes when expanded.
    std::vector<std::string> levels;
    for (int i = 0; i < 60; ++i)
      levels.push_back("\xa2" + std::string(2, char(i + 1)));
    levels.push_back("\x10\x01");
    cases.push_back({"binary expansion", bplist(levels)});
  }
  {
    std::string bad = bplist({std::string("\xa1\x01", 2), "\x10\x01"});
    // The last trailer byte is the low byte of the table position; 127 lies past the end of this
    // 52-byte file.
    bad[bad.size() - 1] = '\x7f';  // offset table past the end
    cases.push_back({"binary bad table", bad});
  }
  {
    std::string bad = bplist({std::string("\xa1\x01", 2), "\x10\x01"});
    // Nine bytes from the end is the low byte of the top index, and 5 is too large for two
    // objects.
    bad[bad.size() - 9] = '\x05';  // top object out of range
    cases.push_back({"binary bad top", bad});
  }
  cases.push_back({"binary dangling ref", bplist({std::string("\xa1\x09", 2)})});
  cases.push_back({"binary oversized count", bplist({"\xaf\x13\x7f\xff\xff\xff\xff\xff\xff\xff"})});
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(parsePlist(bytes)) << name;
  }
}

// Passing means that no round crashes; whether an edited file still parses is left open. The fixed
// seed repeats the same edits from run to run.
TEST(PropertyList, SurvivesMutatedInput) {
  const std::string xml = toXmlPlist(everyKind());
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = xml;
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] = char(rng());
          break;
        case 1:
          bytes.erase(at, 1 + rng() % 16);
          break;
        default:
          bytes.insert(at, bytes.substr(rng() % bytes.size(), rng() % 32));
          break;
      }
      // An erase can remove everything, and the next edit takes a remainder by the size, which
      // must not be zero.
      if (bytes.empty())
        bytes = "<";
    }
    const auto parsed = parsePlist(bytes);
    // Whatever was accepted also goes through the writer, so odd but valid trees are tried there
    // too.
    if (parsed)
      (void)toXmlPlist(*parsed);
  }
}

}  // namespace
}  // namespace platform::store
