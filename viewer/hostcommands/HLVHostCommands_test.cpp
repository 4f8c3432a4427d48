/*
 * Pins the written JSON, the payload kinds and the decision tables of the host commands. target()
 * and prefs() build a fresh fixture at each call, so a test can change its copy without touching
 * the others. Most outcomes are checked in tables of rows or as whole strings, so a changed key
 * name, type or order of checks shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include "viewer/core/HLVLocalized.h"
#include "viewer/hostcommands/HLVHostCommands.h"

namespace viewer::hostcommands {
namespace {

using platform::store::PropertyList;

HLVHost target() {
  HLVHost h;
  h.host_name = "Office";
  h.machine_id = "m1";
  h.username = "owner@x";
  return h;
}

// hostKey is left unset, so there are no personal key details until a test stores one.
// ProxyTopicHost is four characters followed by "SECRET", which makes "SECRET" the default key.
UserPreferences prefs() {
  UserPreferences p;
  p.proxyTopic = "topic@x";
  p.HostDescription = "My Laptop";
  p.ProxyTopicHost = "abcdSECRET";
  return p;
}

TEST(Route, Table) {
  struct Case {
    std::optional<bool> service, instant, configured;
    HLVRoute route;
  };
  // The first three columns are service, instant and configured. The rows with nullopt show that
  // an unset flag acts as false, and the third and fifth differ in configured alone, which decides
  // once instant access is on.
  const std::vector<Case> cases = {
      {true, std::nullopt, std::nullopt, HLVRoute::suite},
      {true, false, false, HLVRoute::suite},
      {true, true, false, HLVRoute::socket},
      {false, true, true, HLVRoute::suite},
      {true, true, true, HLVRoute::suite},
      {false, false, true, HLVRoute::socket},
      {std::nullopt, std::nullopt, std::nullopt, HLVRoute::socket},
  };
  for (const auto& c : cases) {
    UserPreferences p;
    p.isServiceEnabled = c.service;
    p.IsInstanstAccessEnabled = c.instant;
    p.ConfiguredState = c.configured;
    EXPECT_EQ(routeFor(p), c.route);
  }
  EXPECT_EQ(routeFor(std::nullopt), HLVRoute::socket);
}

TEST(Envelope, GoldenFrames) {
  const auto p = std::optional<UserPreferences>(prefs());
  // Keys come out in alphabetical order, whatever order the builders set them in, because
  // nlohmann's default object is a sorted map. That is what makes comparing whole strings stable.
  EXPECT_EQ(*messageText(constructBroadCastJson(endSessionDetails(target(), p), target())),
            R"({"message_details":{"computerName":"My Laptop","hostdesc":"Office","type":"EndInsession"},)"
            R"("message_type":"MESSAGE_TO","to_machine_id":"m1","to_username":"owner@x"})");
  // The 2 after rtype has no quotes: the mode must travel as a number.
  EXPECT_EQ(*messageText(constructBroadCastJson(restartDetails(target(), 2, p), target())),
            R"({"message_details":{"hostdesc":"Office","rtype":2,"type":"RemoteReboot","viewer_pt":"topic@x"},)"
            R"("message_type":"MESSAGE_TO","to_machine_id":"m1","to_username":"owner@x"})");
  EXPECT_EQ(*messageText(renameDetails(target(), "New PC", p)),
            R"({"hostdesc":"Office","newname":"New PC","type":"updatename","viewer_pt":"topic@x"})");
  // Nothing to address: the addressing keys are left out; the removal keeps a null id.
  EXPECT_EQ(*messageText(constructBroadCastJson(renameDetails(HLVHost{}, "x", std::nullopt),
                                                HLVHost{})),
            R"({"message_details":{"newname":"x","type":"updatename"},"message_type":"MESSAGE_TO"})");
  EXPECT_EQ(*messageText(removeHostMessage(HLVHost{})),
            R"({"details":{"machine_id":null},"message_type":"REMOVE_HOST"})");
  EXPECT_EQ(*messageText(removeHostMessage(target())),
            R"({"details":{"machine_id":"m1"},"message_type":"REMOVE_HOST"})");
  EXPECT_EQ(*messageText(removalNotice(target(), p)),
            R"({"hostdesc":"Office","machine_id":"m1","type":"HostRemoved","viewer_pt":"topic@x"})");
}

TEST(Envelope, PersonalKeyFormAndLog) {
  auto p = prefs();
  EXPECT_FALSE(personalKeyDetails(target(), p));  // no key stored: nothing is sent
  // The four bytes 6B C3 A9 79: the first three encode to "a8Op" and the last to "eQ==".
  p.hostKey = "k\xc3\xa9y";
  auto d = personalKeyDetails(target(), p);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["pkeyset"], "a8OpeQ==");
  EXPECT_EQ((*d)["type"], "personalkey");
  EXPECT_FALSE(detailsForLog(*d).contains("pkeyset"));
  p.hostKey = "SECRET";  // the host topic without its first four characters
  EXPECT_EQ((*personalKeyDetails(target(), p))["pkeyset"], "");
  // Nothing remains of this topic after the cut, so the default key is empty, "SECRET" no longer
  // matches it and goes out encoded.
  p.ProxyTopicHost = "abc";  // too short to hold a default key
  EXPECT_EQ((*personalKeyDetails(target(), p))["pkeyset"], "U0VDUkVU");
}

// The default key is the host topic after its first four characters, whatever bytes the
// preference file holds.
TEST(Envelope, PersonalKeyDefaultKeyCutsAnyTopic) {
  // Names the row in a failure message, since the topics themselves may not be printable.
  struct Row {
    const char* name;
    std::string topic;
    std::string key;
    bool isDefault;
  };
  // An invalid byte counts as one character, so five 0xFF bytes leave one. In the multi-byte row
  // four characters take ten bytes, leaving "key". The flag is two code points but one character,
  // so "abc" completes the four and "de" is left. Some literals are split in two because a hex
  // escape takes in each hex digit that follows: "\xb7abcde" would be read as a single escape.
  const std::vector<Row> rows = {
      {"five 0xFF bytes", std::string(5, '\xff'), std::string(1, '\xff'), true},
      {"five 0xFF bytes, another key", std::string(5, '\xff'), "x", false},
      {"multi-byte topic", "\xc3\xa9t\xe2\x82\xac\xf0\x9f\x98\x80key", "key", true},
      {"a flag is one character", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" "abcde", "de", true},
      {"a cut sequence at the end", "abcd\xe2\x82", "\xe2\x82", true},
      {"invalid before a valid sequence", "\xff\xc3\xa9\x80" "ab", "b", true},
  };
  for (const auto& row : rows) {
    auto p = prefs();
    p.ProxyTopicHost = row.topic;
    p.hostKey = row.key;
    const auto d = personalKeyDetails(target(), p);
    ASSERT_TRUE(d) << row.name;
    // An empty pkeyset means the key matched the cut topic. The first two rows share a topic, so
    // the key alone changes their outcome.
    EXPECT_EQ((*d)["pkeyset"] == "", row.isDefault) << row.name;
  }
}

TEST(Envelope, UnwritableMessagesAreNotSent) {
  // The byte 0xFF does not occur in UTF-8. renameDetails takes it without complaint, and the
  // refusal comes when the text is written.
  EXPECT_FALSE(messageText(renameDetails(target(), std::string("bad\xff", 4), std::nullopt)));
}

TEST(Envelope, PayloadKeepsKinds) {
  const PropertyList p = toPayload(constructBroadCastJson(restartDetails(target(), 1, prefs()), target()));
  const PropertyList details = p.get("message_details");
  // The mode has to arrive as an integer, not as text or a floating value, after passing through
  // the envelope and the conversion.
  EXPECT_TRUE(details.get("rtype").isInteger());
  EXPECT_EQ(details.get("rtype").asInteger(), 1);
  EXPECT_EQ(*p.get("to_machine_id").asString(), "m1");
  // JSON null has no payload form: the key is left out.
  EXPECT_TRUE(toPayload(removeHostMessage(HLVHost{})).get("details").isDict());
  // Looking with find shows that the key is absent, not merely present with an empty value.
  EXPECT_EQ(toPayload(removeHostMessage(HLVHost{})).get("details").find("machine_id"), nullptr);
}

TEST(Relay, OnlyMessageToDictionariesWithinTheLimit) {
  PropertyList ok = PropertyList::dict();
  ok.set("message_type", "MESSAGE_TO");
  ok.set("to_machine_id", "m1");
  PropertyList inner = PropertyList::dict();
  inner.set("n", PropertyList(std::int64_t{5}));
  ok.set("message_details", inner);
  EXPECT_EQ(relayText(ok), R"({"message_details":{"n":5},"message_type":"MESSAGE_TO","to_machine_id":"m1"})");

  PropertyList other = ok;
  other.set("message_type", "REMOVE_HOST");
  EXPECT_FALSE(relayText(other));
  // Here the key exists but holds a number, which tests the string check rather than the
  // comparison with the expected type.
  PropertyList wrongKind = ok;
  wrongKind.set("message_type", PropertyList(std::int64_t{1}));
  EXPECT_FALSE(relayText(wrongKind));
  // The right words in a bare string are still no dictionary.
  EXPECT_FALSE(relayText(PropertyList("MESSAGE_TO")));
  PropertyList big = ok;
  // The padding alone fills the limit, so the keys and quotes around it push the text over.
  big.set("pad", std::string(kMaxRelayBytes, 'x'));
  EXPECT_FALSE(relayText(big));
  PropertyList justUnder = ok;
  // The size of the written message plus the nine bytes that an empty "pad" member adds with its
  // comma. Each x then adds one byte, so the text ends exactly on the limit, which must still
  // pass.
  const std::size_t base = relayText(ok)->size() + std::string(R"(,"pad":"")").size();
  justUnder.set("pad", std::string(kMaxRelayBytes - base, 'x'));
  ASSERT_TRUE(relayText(justUnder));
  EXPECT_EQ(relayText(justUnder)->size(), kMaxRelayBytes);
}

TEST(RenameCheck, Table) {
  // The third host keeps no name, so the loop over stored names also meets an absent one.
  std::vector<HLVHost> all(3);
  all[0].host_name = "  Office PC\n";
  all[1].host_name = "Lab";
  struct Case {
    std::string name;
    HLVRenameCheck check;
  };
  // Lengths of 50 and 51 mark the boundary, and the row with a space shows that spaces count
  // towards it. Four spaces count as empty because spaces are removed before that test, while a
  // tab is not removed and fails as a character.
  const std::vector<Case> cases = {
      {"", HLVRenameCheck::empty},
      {"    ", HLVRenameCheck::empty},
      {std::string(50, 'a'), HLVRenameCheck::accepted},
      {std::string(51, 'a'), HLVRenameCheck::tooLong},
      {std::string(25, 'a') + " " + std::string(25, 'b'), HLVRenameCheck::tooLong},
      {"Team 7_x-y'z", HLVRenameCheck::accepted},
      {"Hello!", HLVRenameCheck::characters},
      {"caf\xc3\xa9", HLVRenameCheck::characters},
      {"Tab\tname", HLVRenameCheck::characters},
      {"Office PC", HLVRenameCheck::inUse},    // the stored name trimmed
      {"Office PC ", HLVRenameCheck::accepted},  // the typed name as typed
      {"lab", HLVRenameCheck::accepted},        // case counts
      {"Lab", HLVRenameCheck::inUse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkComputerName(c.name, all), c.check) << c.name;
  // Fifty characters as seen, though more bytes: refused for its letters, not its length.
  std::string accented;
  // Each round adds an "e" and a combining accent: three bytes but one character, so the name has
  // 150 bytes and 50 characters.
  for (int i = 0; i < 50; ++i)
    accented += "e\xcc\x81";
  EXPECT_EQ(checkComputerName(accented, all), HLVRenameCheck::characters);
  EXPECT_STREQ(renameMessageKey(HLVRenameCheck::tooLong), "COMPUTER_NAME_LENGTH_ERROR");
  EXPECT_STREQ(renameMessageKey(HLVRenameCheck::inUse), "COMPUTER_NAME_ALREADY_IN_USE");
  EXPECT_STREQ(renameMessageKey(HLVRenameCheck::empty), "");
}

}  // namespace
}  // namespace viewer::hostcommands
