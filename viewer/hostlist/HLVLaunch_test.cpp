/*
 * Checks the launch texts first as pure functions and then the two start routes through a fixture
 * whose workspace records launches instead of leaving them to be observed from outside. The text
 * tests pin which values are trimmed, encoded or left alone, and what happens to absent or
 * unwritable ones. The route tests compare the recorded path, arguments and standard input, and
 * check that a refused request leaves no launch behind. Most cases are tables, so a new rule
 * usually means a new row.
 */
#include "viewer/hostlist/HLVLaunch.h"

#include <gtest/gtest.h>

#include "viewer/hostlist/LaunchTestSupport.h"

namespace viewer {
namespace {

// The first row holds all 21 reserved characters. The JSON marks, control characters and UTF-8
// bytes in other rows must pass unchanged, and "%40" must become "%2540": existing escapes are not
// recognised, so encoding twice differs from encoding once.
TEST(ReservedCharacterEncoding, EncodesExactlyTheTwentyOneCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"!*'();:@&+=$,/?%#[] \\", "%21%2A%27%28%29%3B%3A%40%26%2B%3D%24%2C%2F%3F%25%23%5B%5D%20%5C"},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"\"{}\n\t<>", "\"{}\n\t<>"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"", ""},
      {"%40", "%2540"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reservedCharacterEncoded(c.in), c.out) << c.in;
}

// Covers the multi-byte spaces U+00A0 and U+3000 at the ends, a text that is nothing but spaces,
// and a two-byte letter whose last byte must not be cut off on its own.
TEST(TrimmedWhitespace, RemovesSpacesAndLineBreaksAtBothEndsOnly) {
  EXPECT_EQ(trimmedWhitespace("  a b \n"), "a b");
  EXPECT_EQ(trimmedWhitespace("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trimmedWhitespace(" \t\r\n"), "");
  EXPECT_EQ(trimmedWhitespace("\xC3\xA9"), "\xC3\xA9");
}

// Sets every field of the request. Several values carry reserved characters or outer spaces, so
// that a field handled by the wrong rule gives a visibly different result. A field added to the
// request belongs here too, or the key count below no longer covers it.
HLVRemoteAccessRequest fullRequest() {
  HLVRemoteAccessRequest r;
  r.ownerTopicId = "owner-topic";
  r.machineId = "M1";
  r.isNewUser = true;
  r.personalKey = "k:y 1";
  r.proxyTopic = "pt";
  r.connectionBroker = "broker.example:443";
  r.hostIp = "127.0.0.2";
  r.hostOs = "6";
  r.version = "7.4.5";
  r.osVersion = "12.1";
  r.sessionType = "2";
  r.viewerToken = "tok";
  r.hostName = " Lab PC";
  r.userName = " a@b ";
  r.password = " a@b ";
  r.proxies = std::vector<std::string>{"p1:80", "p2:81"};
  r.hostWithproxy = "withProxy";
  r.hostPublicIp = "198.51.100.1";
  r.hostOsname = "dom\\user";
  r.hostOspass = "p@ss word";
  return r;
}

TEST(ViewerAccessObject, WritesEveryKeyWithItsEncoding) {
  UserPreferences prefs;
  prefs.HolePunchingIp = "203.0.113.9";
  prefs.ShowToolbarNewState = 0;
  const auto o = viewerAccessObject(fullRequest(), prefs);
  // The 20 request fields give one key each, and "holepunching_ip" and "toolbar_state" make 22.
  EXPECT_EQ(o.size(), 22u);
  EXPECT_EQ(o["user_name"], "a%40b");
  EXPECT_EQ(o["password"], "a%40b");
  EXPECT_EQ(o["holepunching_ip"], "203.0.113.9");
  EXPECT_EQ(o["host_key"], "k%3Ay%201");
  EXPECT_EQ(o["new_user"], 1);
  // A floating-point 1.0 would compare equal to 1, so the type is checked separately.
  EXPECT_TRUE(o["new_user"].is_number_integer());
  EXPECT_EQ(o["toolbar_state"], 0);
  EXPECT_TRUE(o["toolbar_state"].is_number_integer());
  // The host name is encoded but not trimmed: its leading space survives as "%20", unlike the
  // spaces around the user name.
  EXPECT_EQ(o["host_name"], "%20Lab%20PC");
  EXPECT_EQ(o["hostOsname"], "dom%5Cuser");
  // This value is written as given, neither trimmed nor encoded, while "hostOsname" beside it is
  // encoded.
  EXPECT_EQ(o["hostOspass"], "p@ss word");
  EXPECT_EQ(o["host_proxies"], nlohmann::json({"p1:80", "p2:81"}));
  EXPECT_EQ(o["host_version"], "7.4.5");
  EXPECT_EQ(o["owner_topicid"], "owner-topic");
  EXPECT_EQ(o["host_machineid"], "M1");
  EXPECT_EQ(o["host_osversion"], "12.1");
}

// Runs through the ways a default is reached: no preferences at all, preferences without the
// values, and an empty address. The last row shows stored values winning, with toolbar state 2
// passed on as it is.
TEST(ViewerAccessObject, AbsentValuesAreLeftOutAndDefaultsFillTheThreeFixedKeys) {
  struct Case {
    const char* name;
    std::optional<UserPreferences> prefs;
    std::optional<bool> isNewUser;
    std::string hole;
    int toolbar, newUser;
  };
  UserPreferences empty;
  UserPreferences emptyHole;
  emptyHole.HolePunchingIp = "";
  UserPreferences set;
  set.HolePunchingIp = "203.0.113.9";
  set.ShowToolbarNewState = 2;
  const Case cases[] = {
      {"unreadable", std::nullopt, std::nullopt, fallbackHolePunchingAddress(), 1, 1},
      {"absent", empty, true, fallbackHolePunchingAddress(), 1, 1},
      {"empty hole", emptyHole, false, fallbackHolePunchingAddress(), 1, 0},
      {"set", set, false, "203.0.113.9", 2, 0},
  };
  for (const auto& c : cases) {
    HLVRemoteAccessRequest r;
    r.isNewUser = c.isNewUser;
    const auto o = viewerAccessObject(r, c.prefs);
    // With no other request field set, just the three fixed keys may appear; a key written as null
    // would raise this count.
    EXPECT_EQ(o.size(), 3u) << c.name;
    EXPECT_EQ(o["holepunching_ip"], c.hole) << c.name;
    EXPECT_EQ(o["toolbar_state"], c.toolbar) << c.name;
    EXPECT_EQ(o["new_user"], c.newUser) << c.name;
    for (const auto& [key, value] : o.items())
      EXPECT_FALSE(value.is_null()) << key;
  }
}

// The keys come out sorted because nlohmann::json keeps objects in an ordered map. Quotes, braces
// and line breaks stay raw while colons, commas and spaces are encoded, and the "@" of the user
// name is encoded twice, through "%40" to "%2540".
TEST(LaunchArgumentText, IsThePrettyObjectEncodedAsAWhole) {
  HLVRemoteAccessRequest r;
  r.userName = " a@b ";
  UserPreferences prefs;
  prefs.HolePunchingIp = "1.2.3.4";
  const auto text = launchArgumentText(viewerAccessObject(r, prefs));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n%20%20\"holepunching_ip\"%3A%20\"1.2.3.4\"%2C\n%20%20\"new_user\"%3A%201%2C\n"
            "%20%20\"toolbar_state\"%3A%201%2C\n%20%20\"user_name\"%3A%20\"a%2540b\"\n}");
}

// The byte FF never occurs in UTF-8. The encoder lets it through because it is not a reserved
// character, so the refusal comes only when the object is written, in both output forms.
TEST(LaunchArgumentText, TextThatIsNotUtf8CannotBeWritten) {
  HLVRemoteAccessRequest r;
  r.hostName = std::string("bad\xFF");
  EXPECT_FALSE(launchArgumentText(viewerAccessObject(r, std::nullopt)));
  EXPECT_FALSE(launchStandardInputText(viewerAccessObject(r, std::nullopt)));
}

TEST(LaunchStandardInputText, IsOneLineOfTheObject) {
  const auto text = launchStandardInputText(viewerAccessObject(fullRequest(), std::nullopt));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->back(), '\n');
  // The first line break found is also the last character, so there is none inside the object.
  EXPECT_EQ(text->find('\n'), text->size() - 1);
  EXPECT_EQ(nlohmann::json::parse(*text), viewerAccessObject(fullRequest(), std::nullopt));
}

// Mixes plain, absent and secret arguments. The absent secret in fourth place must take no line,
// otherwise "token" would no longer be the second line that the second "-" stands for.
TEST(HelperCommand, SecretsGoToStandardInputInOrderAndAbsentIsEmpty) {
  const auto command = helperCommand({{std::string("a"), false},
                                      {std::nullopt, false},
                                      {std::string("key"), true},
                                      {std::nullopt, true},
                                      {std::string("token"), true}});
  EXPECT_EQ(command.args, (std::vector<std::string>{"a", "", "-", "", "-"}));
  EXPECT_EQ(command.standardInput, "key\ntoken\n");
}

// Each row is tried on the check alone and then through fileTransfer, which must refuse it before
// any launch. The first argument, "a\nb", is plain and holds a break in every row, showing that
// only secrets are restricted.
TEST(HelperCommand, ASecretWithALineBreakStartsNoHelper) {
  struct Case {
    const char* secret;
    bool fits;
  };
  const Case cases[] = {{"key", true},         {"", true},          {"k\ney", false},
                        {"k\rey", false},       {"key\n", false},   {"\r\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    const std::vector<HLVHelperArgument> args = {{std::string("a\nb"), false},
                                                 {std::string(c.secret), true},
                                                 {std::string("token"), true}};
    EXPECT_EQ(helperSecretsFitOnLines(args), c.fits);
    // A new fixture for each row keeps the launch count below to that row alone.
    test::LaunchFixture fx;
    std::optional<bool> started;
    const auto outcome =
        HLVRemoteAccess::fileTransfer(std::string("h"), args, [&](bool s) { started = s; });
    EXPECT_EQ(outcome, c.fits ? HLVRemoteAccess::FileTransferOutcome::started
                              : HLVRemoteAccess::FileTransferOutcome::failed);
    // An optional that was never set equals neither true nor false, so this also proves that the
    // callback ran before fileTransfer returned.
    EXPECT_EQ(started, c.fits);
    EXPECT_EQ(fx.workspace->launches.size(), c.fits ? 1u : 0u);
  }
}

// Two identical requests must give two launches, since a connect does not look for a running
// session program. The object is read back from the recorded input to show that the encoded key
// and the raw token both arrive there.
TEST(ConnectToHost, StartsTheSessionProgramWithDashAndTheObjectOnStandardInput) {
  test::LaunchFixture fx;
  ASSERT_TRUE(HLVRemoteAccess::connectToHost(fullRequest()));
  ASSERT_TRUE(HLVRemoteAccess::connectToHost(fullRequest()));
  ASSERT_EQ(fx.workspace->launches.size(), 2u);  // every call is a session of its own
  const auto& launch = fx.workspace->launches[0];
  EXPECT_EQ(launch.macPath, HLVRemoteAccess::kSessionProgramPath);
  EXPECT_EQ(launch.args, std::vector<std::string>{"-"});
  ASSERT_TRUE(launch.stdinData);
  const auto object = nlohmann::json::parse(*launch.stdinData);
  EXPECT_EQ(object["host_key"], "k%3Ay%201");
  EXPECT_EQ(object["viewer_token"], "tok");
}

// The log must name the program and the error but hold none of the request's values.
TEST(ConnectToHost, AMissingProgramStartsNothingAndLogsNoParameter) {
  test::LaunchFixture fx(false);
  EXPECT_FALSE(HLVRemoteAccess::connectToHost(fullRequest()));
  EXPECT_TRUE(fx.workspace->launches.empty());
  // Flushed first, so that lines still held by the logger are in the file when it is read.
  HLVLogger::shared().flush();
  const std::string log = halvane::test::readFile(HLVLogger::logFilePath());
  EXPECT_NE(log.find("HalvaneView"), std::string::npos);
  EXPECT_NE(log.find("errno"), std::string::npos);
  // Looks for each value in the form in which it stands in the JSON: the key, user name and
  // password encoded, the token and the OS password raw.
  for (const char* secret : {"k%3Ay", "tok", "p@ss", "a%40b"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// C3 opens a two-byte character that never follows, so the object cannot be written and
// connectToHost returns before it reaches startProgram.
TEST(ConnectToHost, ParametersThatCannotBeWrittenStartNothing) {
  test::LaunchFixture fx;
  HLVRemoteAccessRequest r;
  r.hostName = std::string("\xC3");
  EXPECT_FALSE(HLVRemoteAccess::connectToHost(r));
  EXPECT_TRUE(fx.workspace->launches.empty());
}

// The expected texts are the localization keys themselves, which shows how the alert text is put
// together whatever the language: prefix, description and suffix when one is stored, the single
// plain key otherwise.
TEST(FileTransfer, HelperRunningShowsTheAlertAndCallsBackFalse) {
  struct Case {
    std::optional<std::string> desc;
    std::string text;
  } cases[] = {
      {"Lab PC", "FT_ALREADY_ACTIVE_PREFIXLab PCFT_ALREADY_ACTIVE_SUFFIX"},
      {std::nullopt, "FT_ALREADY_ACTIVE"},
  };
  for (const auto& c : cases) {
    test::LaunchFixture fx;
    setLocalizationTableForTests(std::map<std::string, std::string>{});
    HLVUserPrefManager::shared().setFtHostDesc(c.desc);
    // Has to match kFileTransferHelperName, the name that fileTransfer asks the workspace about.
    fx.workspace->running = {"Morvenal"};
    std::vector<bool> calls;
    const auto outcome = HLVRemoteAccess::fileTransfer("x", {{std::string("a"), false}},
                                                       [&](bool s) { calls.push_back(s); });
    EXPECT_EQ(outcome, HLVRemoteAccess::FileTransferOutcome::alreadyRunning);
    // Calls are collected in a vector, so a second call would fail the test as surely as a missing
    // one.
    EXPECT_EQ(calls, std::vector<bool>{false});
    EXPECT_TRUE(fx.workspace->launches.empty());
    ASSERT_EQ(fx.alerts->count(), 1u);
    EXPECT_EQ(fx.alerts->records()[0].alert.informativeText, c.text);
    EXPECT_EQ(fx.alerts->records()[0].alert.messageText, "HALVANE");
    setLocalizationTableForTests(std::nullopt);
  }
}

// The first block follows one secret to the end: "k" becomes the argument "-" and the input "k\n".
// In the second the empty argument list passes the check of the secrets, so the failure comes from
// startProgram and still reaches the callback, once, as false.
TEST(FileTransfer, StartsTheHelperOrFailsWhenItIsMissing) {
  {
    test::LaunchFixture fx;
    std::vector<bool> calls;
    EXPECT_EQ(HLVRemoteAccess::fileTransfer(std::nullopt, {{std::string("k"), true}},
                                            [&](bool s) { calls.push_back(s); }),
              HLVRemoteAccess::FileTransferOutcome::started);
    EXPECT_EQ(calls, std::vector<bool>{true});
    ASSERT_EQ(fx.workspace->launches.size(), 1u);
    EXPECT_EQ(fx.workspace->launches[0].macPath, HLVRemoteAccess::kFileTransferHelperPath);
    EXPECT_EQ(fx.workspace->launches[0].args, std::vector<std::string>{"-"});
    EXPECT_EQ(fx.workspace->launches[0].stdinData, std::optional<std::string>("k\n"));
  }
  {
    test::LaunchFixture fx(false);
    std::vector<bool> calls;
    EXPECT_EQ(HLVRemoteAccess::fileTransfer(std::nullopt, {}, [&](bool s) { calls.push_back(s); }),
              HLVRemoteAccess::FileTransferOutcome::failed);
    EXPECT_EQ(calls, std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace viewer
