/*
 * Checks the launch reading from the raw bytes up to the values in the launch state. The first
 * tests feed tables of cases to the free functions, with a real pipe and a writer thread in place
 * of standard input. The fixture tests then apply whole records to the shared
 * HLVViewerAppInitializer, which is reset around each test so that no value carries over. Many
 * decoding cases compare key counts, as a rejected text shows itself as an object of size 0.
 */
#include "session/engine/launch/HLVLaunchArgument.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {
namespace {

// Escapes all but letters, digits and "-_.~", so "{" (0x7B) becomes "%7B". The loop variable is
// unsigned so that bytes above 127 shift to an index from 0 to 15 and do not go negative.
std::string percentEncodeAll(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The process's age from the kernel's record: the name may hold spaces and parentheses; the
// start time (the 22nd field) counts clock ticks since boot.
TEST(LaunchArgumentTest, ProcessAgeFromTheKernelsRecord) {
  // Nineteen fields, from the state letter to the one before the start time, so whatever a case
  // appends first is read as the start time.
  const std::string fields = " S 1 2 3 0 -1 4194560 10 0 0 0 1 2 0 0 20 0 1 0 ";
  struct Case {
    const char* name;
    std::string stat;
    std::int64_t nowNs;
    std::optional<std::int64_t> ageMs;
  } cases[] = {
      {"plain name", "42 (HalvaneView)" + fields + "500 1000 2000", 6'000'000'000, 1000},
      {"name with spaces and parentheses", "42 (a) b (c))" + fields + "500 9 9", 5'250'000'000,
       250},
      {"started this very moment", "42 (x)" + fields + "500 1", 5'000'000'000, 0},
      {"start after now", "42 (x)" + fields + "600 1", 5'000'000'000, std::nullopt},
      {"record cut short", "42 (x) S 1 2 3", 5'000'000'000, std::nullopt},
      {"no name", "42 x" + fields + "500", 6'000'000'000, std::nullopt},
      {"start time not a number", "42 (x)" + fields + "soon 1", 6'000'000'000, std::nullopt},
  };
  // At 100 ticks a second a start of 500 ticks is 5 s after boot: a clock of 5.25 s gives 250 ms,
  // and a start of 600 ticks lies after a clock of 5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto age = processAgeFromStat(c.stat, c.nowNs, 100);
    ASSERT_EQ(age.has_value(), c.ageMs.has_value());
    if (c.ageMs)
      EXPECT_EQ(age->count(), *c.ageMs);
  }
  // A tick rate of zero must be refused before the division.
  EXPECT_FALSE(processAgeFromStat("42 (x)" + fields + "500", 6'000'000'000, 0).has_value());
}

// The texts turn into LaunchText through its implicit constructor and so count as arguments, which
// are percent-decoded. The array case holds six entries on purpose: its size would show if an
// array were let through.
TEST(LaunchArgumentTest, DecodesToObjectOrNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t keys;
  };
  const Case cases[] = {
      {"plain JSON without escapes", R"({"a":"1","b":"2"})", 2},
      {"percent-encoded JSON", percentEncodeAll(R"({"a":"1","b":"2","c":"3"})"), 3},
      {"not JSON", "hello%20world", 0},
      {"malformed escape", "%7B%22a%22%3A%221%22%7", 0},
      {"escape that is not hex", "%7B%ZZ%7D", 0},
      {"invalid UTF-8 after decoding", "%7B%22a%22%3A%22%FF%22%7D", 0},
      {"overlong UTF-8 form", "%7B%22a%22%3A%22%C0%AF%22%7D", 0},
      {"JSON array is no object", percentEncodeAll(R"(["a","b","c","d","e","f"])"), 0},
      {"JSON number", "42", 0},
      {"empty text", "", 0},
      {"nested objects count as one key each",
       percentEncodeAll(R"({"a":{"x":{"y":1}},"b":[1,[2]],"c":null})"), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeLaunchArgument(c.text).size(), c.keys) << c.name;
  }
}

// Extreme input must come back with a result and not exhaust the stack. The first text is deeply
// nested but is an array, hence no keys; the second nests inside one of five keys and keeps all
// five.
TEST(LaunchArgumentTest, SurvivesHostileShapes) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(decodeLaunchArgument(deep).size(), 0u);
  const std::string deepObject = "{\"a\":" + std::string(50000, '[') + std::string(50000, ']') +
                                 ",\"b\":1,\"c\":2,\"d\":3,\"e\":4}";
  EXPECT_EQ(decodeLaunchArgument(deepObject).size(), 5u);
  // 900000 letters stay below kMaxLaunchTextBytes, which is 1048576; the size limit itself belongs
  // to readLaunchText and is tested there.
  const std::string huge = "{\"host_name\":\"" + std::string(900000, 'x') + "\"}";
  EXPECT_EQ(decodeLaunchArgument(huge).size(), 1u);
  // The length is given because the text starts with a zero byte, where a plain literal would end
  // at once.
  EXPECT_EQ(decodeLaunchArgument(std::string("\0\x01\x02", 3)).size(), 0u);
}

// A pipe standing in for standard input; the write end stays open until the test closes it,
// as a writer that hands over the record and keeps its end does.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeWriter();
    ::close(fds[0]);
  }
  // A pipe may take part of the bytes at a time, so the loop goes on from what was accepted. A
  // failed assertion leaves this helper, not the calling test.
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // Setting the descriptor to -1 lets the destructor call this again without closing the same
  // number twice, which might by then belong to another file.
  void closeWriter() {
    if (fds[1] >= 0)
      ::close(fds[1]);
    fds[1] = -1;
  }
  int reader() const { return fds[0]; }
  // Read end first, write end second, as pipe() fills them.
  int fds[2] = {-1, -1};
};

// Calls readLaunchText with "-" as its argument, which makes it read from the pipe.
std::optional<LaunchText> readFromStandardInput(const Pipe& in) {
  char prog[] = "HalvaneView";
  char dash[] = "-";
  char* argv[] = {prog, dash, nullptr};
  return readLaunchText(2, argv, in.reader());
}

TEST(LaunchArgumentTest, ReadsTheArgumentAsPercentEncoded) {
  Pipe in;
  // With the write end closed, a mistaken read from the pipe would see the end of input and the
  // test would fail instead of hanging.
  in.closeWriter();
  char prog[] = "HalvaneView";
  char text[] = "%7B%7D";
  {
    char* argv[] = {prog, nullptr};
    EXPECT_FALSE(readLaunchText(1, argv, in.reader()).has_value());
  }
  {
    char* argv[] = {prog, text, nullptr};
    const auto read = readLaunchText(2, argv, in.reader());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, "%7B%7D");
    EXPECT_EQ(read->source, LaunchSource::Argument);
  }
  {
    // One byte over the limit, the smallest length that must be refused.
    std::string longText(kMaxLaunchTextBytes + 1, 'x');
    char* argv[] = {prog, longText.data(), nullptr};
    EXPECT_FALSE(readLaunchText(2, argv, in.reader()).has_value());
  }
}

// In the cases that leave the pipe open, a reader that waited for the end of input would never
// return. Input that ends without a byte is an empty text and not nullopt, so it differs from a
// missing argument.
TEST(LaunchArgumentTest, ReadsOneLineFromStandardInput) {
  struct Case {
    const char* name;
    std::string written;
    bool closeAfter;
    std::optional<std::string> expected;
  };
  // The longest record has exactly kMaxLaunchTextBytes letters; its line end does not count
  // against the limit.
  const Case cases[] = {
      {"line end, writer keeps the pipe open", "{\"user_name\":\"u\"}\n", false,
       "{\"user_name\":\"u\"}"},
      {"bytes after the line are not waited for", "{\"a\":1}\r\n{\"more\":", false, "{\"a\":1}"},
      {"no line end, writer closed", "{\"b\":2}", true, "{\"b\":2}"},
      {"nothing at all", "", true, ""},
      {"longest record accepted", std::string(kMaxLaunchTextBytes, 'y') + "\n", false,
       std::string(kMaxLaunchTextBytes, 'y')},
  };
  for (const auto& c : cases) {
    Pipe in;
    // The writer runs beside the reader: a record larger than the pipe's buffer needs both.
    std::thread writer([&] {
      in.write(c.written);
      if (c.closeAfter)
        in.closeWriter();
    });
    const auto read = readFromStandardInput(in);
    // Joined before the assertions, because a failed ASSERT leaves the function and a thread
    // destroyed while joinable ends the program.
    writer.join();
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
    EXPECT_EQ(read->text, *c.expected) << c.name;
    EXPECT_EQ(read->source, LaunchSource::StandardInput) << c.name;
  }
}

TEST(LaunchArgumentTest, OverlongStandardInputIsNoRecordEvenWhileTheWriterWaits) {
  Pipe in;
  // The reader gives up at the first chunk that takes it past the limit, so at most 99 of the 100
  // extra bytes are still unread.
  std::thread writer([&] { in.write(std::string(kMaxLaunchTextBytes + 100, 'x')); });
  EXPECT_FALSE(readFromStandardInput(in).has_value());
  writer.join();  // the rest fits the pipe's buffer: nobody is left blocked
}

// The same "50%off" sent as an argument would spoil the whole text, since "%of" is no escape; from
// standard input it must arrive unchanged.
TEST(LaunchArgumentTest, StandardInputIsRawJson) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t keys;
  };
  const Case cases[] = {
      {"raw JSON", R"({"a":"1","b":"2"})", 2},
      {"a lone percent sign", R"({"password":"50%off","b":"2"})", 2},
      {"percent-encoded text is not JSON here", percentEncodeAll(R"({"a":"1"})"), 0},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}", 0},
      {"not an object", "[1,2,3,4,5]", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeLaunchArgument(LaunchText(c.text, LaunchSource::StandardInput)).size(), c.keys)
        << c.name;
  }
  // The key count alone would not show a changed value, so the value is compared too.
  EXPECT_EQ(
      decodeLaunchArgument(LaunchText(R"({"password":"50%off"})", LaunchSource::StandardInput))
          .value("password", ""),
      "50%off");
}

// The pairs cover a longer digit run, a first number that decides alone, a text that is the start
// of the other, a leading zero, an empty text and a trailing letter.
TEST(LaunchArgumentTest, ComparesVersionsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"7.4.5", "7.4.5", 0}, {"7.10.0", "7.4.5", 1}, {"7.4.4", "7.4.5", -1},
               {"8", "7.4.5", 1},     {"7.4", "7.4.5", -1},   {"07.4.5", "7.4.5", 0},
               {"", "7.4.5", -1},     {"7.4.5b", "7.4.5", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersionsNumerically(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(LaunchArgumentTest, PowerOptionsFollowHostVersion) {
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.4.5"}}));
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.10.0"}}));
  EXPECT_FALSE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.4.4"}}));
  // Without a version the answer is yes, the same as for "7.4.5" itself.
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json::object()));
}

// Gives each test a freshly reset launch state and collects the log lines of applyLaunchObject.
// The state is one shared object, so it is reset after the test as well, for the sake of whatever
// runs next.
class ApplyLaunchObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { HLVViewerAppInitializer::resetForTests(); }
  void TearDown() override { HLVViewerAppInitializer::resetForTests(); }
  HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }
  std::vector<std::string> logged;
  void apply(const nlohmann::json& object) {
    applyLaunchObject(object, state(), [this](const std::string& l) { logged.push_back(l); });
  }
};

// A record of 19 keys, two more than the 17 that would leave the proxy keys unread. Several values
// carry escapes on purpose, some in keys that are decoded again and some in keys that are not.
nlohmann::json fullRecord() {
  return {
      {"host_name", "%20Studio%20Mac%C3%A9%0A"},
      {"user_name", "ana@example.com"},
      {"password", "pa ss%20word"},
      {"host_key", "k%2Fe%3Dy"},
      {"session_type", "2"},
      {"viewer_token", "tok123"},
      {"proxy_topic", "topic-9"},
      {"connection_broker", "broker.example"},
      {"host_ip", "192.168.1.20"},
      {"host_os", "2"},
      {"host_version", "7.6.25"},
      {"owner_topicid", "owner-1"},
      {"host_machineid", "MID-42"},
      {"host_osversion", "14.2.1"},
      {"host_publicip", "203.0.113.5:5970"},
      {"hostOsname", "%20admin%20"},
      {"hostOspass", "os%20pass"},
      {"host_proxies", {"relay1.example:443:x", "relay2.example:443"}},
      {"host_withproxy", "withProxy"},
  };
}

// The host name shows both steps: "%20Studio%20Mac%C3%A9%0A" is decoded first and then loses the
// blank in front and the line end behind, while the blank inside stays.
TEST_F(ApplyLaunchObjectTest, CopiesEveryKeyAsSpecified) {
  apply(fullRecord());
  auto& s = state();
  EXPECT_EQ(s.connectedHostName(), "Studio Mac\xC3\xA9");  // decoded again, trimmed
  EXPECT_EQ(s.userName(), "ana@example.com");
  EXPECT_EQ(s.password(), "pa ss%20word");  // taken as given
  EXPECT_EQ(s.v_hostKey(), "k/e=y");        // decoded again, not trimmed
  EXPECT_EQ(s.sessionType(), "2");
  EXPECT_EQ(s.viewerToken(), "tok123");
  EXPECT_EQ(s.proxyTopic(), "topic-9");
  EXPECT_EQ(s.connectionBroker(), "broker.example");
  EXPECT_EQ(s.ipAddressOfHost(), "192.168.1.20");
  EXPECT_EQ(s.osOfHost(), "2");
  EXPECT_EQ(s.versionOfHost(), "7.6.25");
  EXPECT_EQ(s.ownerTopicId(), "owner-1");
  EXPECT_EQ(s.connectedHostMachineId(), "MID-42");
  EXPECT_EQ(s.hostOSVersion(), "14.2.1");
  EXPECT_EQ(s.hostPublicIP(), "203.0.113.5:5970");
  EXPECT_EQ(s.hostOsName(), "admin");
  EXPECT_EQ(s.hostOsPwd(), "os%20pass");
  EXPECT_EQ(s.proxyArray(),
            (std::vector<std::string>{"relay1.example:443:x", "relay2.example:443"}));
  EXPECT_EQ(s.isHostUpdatedProxy(), "withProxy");
  // The state gives the version text "7.6.25" as the number 7625.
  EXPECT_EQ(s.connectingHostVersion(), 7625);
  EXPECT_TRUE(logged.empty());
}

// Tests both sides of the limit by taking keys away from the 19 of fullRecord.
TEST_F(ApplyLaunchObjectTest, ProxyKeysNeedEighteenKeys) {
  auto record = fullRecord();
  record.erase("hostOspass");  // 18 keys: proxies used
  apply(record);
  EXPECT_EQ(state().proxyArray().size(), 2u);
  EXPECT_EQ(state().isHostUpdatedProxy(), "withProxy");

  // Without the reset the proxies of the first half would still be in the state and hide the
  // result of the second.
  HLVViewerAppInitializer::resetForTests();
  record.erase("hostOsname");  // 17 keys: proxies ignored even though present
  apply(record);
  EXPECT_TRUE(state().proxyArray().empty());
  EXPECT_EQ(state().isHostUpdatedProxy(), "");
}

// The state was just reset, so an ignored key reads back as the empty text.
TEST_F(ApplyLaunchObjectTest, WrongKindsAreIgnoredWithoutLeakingValues) {
  auto record = fullRecord();
  record["host_os"] = 2;
  record["password"] = nlohmann::json{{"nested", "secret-value"}};
  record["host_proxies"] = "relay.example:443";
  record["host_name"] = "100% Mac";  // not percent-encoded: kept as given
  apply(record);
  EXPECT_EQ(state().osOfHost(), "");
  EXPECT_EQ(state().password(), "");
  EXPECT_TRUE(state().proxyArray().empty());
  EXPECT_EQ(state().connectedHostName(), "100% Mac");
  // One line each for the number in "host_os", the object in "password", the text in
  // "host_proxies" and the "host_name" that does not decode.
  ASSERT_EQ(logged.size(), 4u);
  for (const auto& line : logged)
    EXPECT_EQ(line.find("secret-value"), std::string::npos);
}

// Every text key carrying "%" signs, handed over both ways. Only "host_name", "host_key" and
// "hostOsname" are decoded a second time; every other value arrives exactly as written.
TEST_F(ApplyLaunchObjectTest, PercentSignsSurviveBothHandOvers) {
  using S = HLVViewerAppInitializer;
  struct Key {
    const char* key;
    std::string (S::*get)() const;
    bool decodedAgain;
  };
  // These 18 keys and "host_proxies" make 19, enough for the proxy keys to be read.
  const Key keys[] = {
      {"host_name", &S::connectedHostName, true},
      {"user_name", &S::userName, false},
      {"password", &S::password, false},
      {"host_key", &S::v_hostKey, true},
      {"session_type", &S::sessionType, false},
      {"viewer_token", &S::viewerToken, false},
      {"proxy_topic", &S::proxyTopic, false},
      {"connection_broker", &S::connectionBroker, false},
      {"host_ip", &S::ipAddressOfHost, false},
      {"host_os", &S::osOfHost, false},
      {"host_version", &S::versionOfHost, false},
      {"owner_topicid", &S::ownerTopicId, false},
      {"host_machineid", &S::connectedHostMachineId, false},
      {"host_osversion", &S::hostOSVersion, false},
      {"host_publicip", &S::hostPublicIP, false},
      {"hostOsname", &S::hostOsName, true},
      {"hostOspass", &S::hostOsPwd, false},
      {"host_withproxy", &S::isHostUpdatedProxy, false},
  };
  struct Value {
    std::string given, afterSecondDecoding;
  };
  // For "x%2541y" the second decoding turns "%25" into "%" and does not look at the result again,
  // which leaves "x%41y".
  const Value values[] = {
      {"50%off", "50%off"},  // not an escape: kept as given
      {"ab%41cd", "abAcd"},  // an escape: decoded by the second decoding only
      {"100%", "100%"},      // a sign at the end
      {"%25%", "%25%"},      // a malformed escape spoils the whole second decoding
      {"x%2541y", "x%41y"},  // decoded once, never twice
  };
  const LaunchSource sources[] = {LaunchSource::Argument, LaunchSource::StandardInput};
  for (const auto source : sources) {
    for (const auto& v : values) {
      const bool viaArgument = source == LaunchSource::Argument;
      SCOPED_TRACE(std::string(viaArgument ? "argument: " : "standard input: ") + v.given);
      nlohmann::json record;
      for (const auto& k : keys)
        record[k.key] = v.given;
      record["host_proxies"] = {v.given + ":443"};
      const std::string raw = record.dump();
      // The whole JSON text is encoded once for the argument, so "%" travels as "%25" and the
      // first decoding restores it. From there on both ways must give the same values.
      const LaunchText handed(viaArgument ? percentEncodeAll(raw) : raw, source);
      const nlohmann::json object = decodeLaunchArgument(handed);
      // A text that failed to decode would be an object without keys; stopping here keeps that
      // from showing up as many wrong values.
      ASSERT_EQ(object.size(), record.size());

      HLVViewerAppInitializer::resetForTests();
      apply(object);
      for (const auto& k : keys) {
        EXPECT_EQ((state().*k.get)(), k.decodedAgain ? v.afterSecondDecoding : v.given) << k.key;
      }
      EXPECT_EQ(state().proxyArray(), std::vector<std::string>{v.given + ":443"});
    }
  }
}

// Each text goes to three keys at once: both names must come out trimmed, while the host key keeps
// its white space.
TEST_F(ApplyLaunchObjectTest, NamesAreTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string given, expected;
  };
  const Case cases[] = {
      {"ASCII blanks and line ends", "%20%09Studio Mac%0D%0A", "Studio Mac"},
      {"no-break space", "%C2%A0Studio%C2%A0", "Studio"},
      {"ideographic space", "%E3%80%80Studio%E3%80%80", "Studio"},
      {"en space and line separator", "%E2%80%82Studio%E2%80%A8", "Studio"},
      {"next line", "%C2%85Studio", "Studio"},
      {"inner white space stays", "%C2%A0Studio%C2%A0Mac%C2%A0", "Studio\xC2\xA0Mac"},
      {"only white space", "%C2%A0%20%E3%80%80", ""},
      {"letters beyond ASCII are kept", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    HLVViewerAppInitializer::resetForTests();
    // Three keys are enough here: the limit of 18 concerns the proxy keys, not the text keys.
    apply({{"host_name", c.given}, {"hostOsname", c.given}, {"host_key", c.given}});
    EXPECT_EQ(state().connectedHostName(), c.expected) << c.name;
    EXPECT_EQ(state().hostOsName(), c.expected) << c.name;
    // The key is decoded again but never trimmed.
    EXPECT_EQ(state().v_hostKey(), *percentDecodeUtf8(c.given)) << c.name;
  }
}

}  // namespace
}  // namespace session
