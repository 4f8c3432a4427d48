#include "session/engine/launch/HLVLaunchArgument.h"

#include <gtest/gtest.h>

#include <sstream>

#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {
namespace {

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

TEST(LaunchArgumentTest, SurvivesHostileShapes) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(decodeLaunchArgument(deep).size(), 0u);
  const std::string deepObject = "{\"a\":" + std::string(50000, '[') + std::string(50000, ']') +
                                 ",\"b\":1,\"c\":2,\"d\":3,\"e\":4}";
  EXPECT_EQ(decodeLaunchArgument(deepObject).size(), 5u);
  const std::string huge = "{\"host_name\":\"" + std::string(900000, 'x') + "\"}";
  EXPECT_EQ(decodeLaunchArgument(huge).size(), 1u);
  EXPECT_EQ(decodeLaunchArgument(std::string("\0\x01\x02", 3)).size(), 0u);
}

TEST(LaunchArgumentTest, ReadsArgumentOrStandardInput) {
  std::istringstream none;
  char prog[] = "HalvaneView";
  char dash[] = "-";
  char text[] = "%7B%7D";
  {
    char* argv[] = {prog, nullptr};
    EXPECT_FALSE(readLaunchText(1, argv, none).has_value());
  }
  {
    char* argv[] = {prog, text, nullptr};
    EXPECT_EQ(readLaunchText(2, argv, none).value(), "%7B%7D");
  }
  {
    std::istringstream in("{\"user_name\":\"u\"}\n");
    char* argv[] = {prog, dash, nullptr};
    EXPECT_EQ(readLaunchText(2, argv, in).value(), "{\"user_name\":\"u\"}");
  }
  {
    std::istringstream in(std::string(kMaxLaunchTextBytes + 10, 'x'));
    char* argv[] = {prog, dash, nullptr};
    EXPECT_FALSE(readLaunchText(2, argv, in).has_value());
  }
}

TEST(LaunchArgumentTest, ComparesVersionsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"7.4.5", "7.4.5", 0},  {"7.10.0", "7.4.5", 1}, {"7.4.4", "7.4.5", -1},
               {"8", "7.4.5", 1},      {"7.4", "7.4.5", -1},   {"07.4.5", "7.4.5", 0},
               {"", "7.4.5", -1},      {"7.4.5b", "7.4.5", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersionsNumerically(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(LaunchArgumentTest, PowerOptionsFollowHostVersion) {
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.4.5"}}));
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.10.0"}}));
  EXPECT_FALSE(isPowerOptionNeeded(nlohmann::json{{"host_version", "7.4.4"}}));
  EXPECT_TRUE(isPowerOptionNeeded(nlohmann::json::object()));
}

class ApplyLaunchObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { HLVViewerAppInitializer::resetForTests(); }
  void TearDown() override { HLVViewerAppInitializer::resetForTests(); }
  HLVViewerAppInitializer& state() { return HLVViewerAppInitializer::sharedHLVViewerAppInitializer(); }
  std::vector<std::string> logged;
  void apply(const nlohmann::json& object) {
    applyLaunchObject(object, state(), [this](const std::string& l) { logged.push_back(l); });
  }
};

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
  EXPECT_EQ(s.proxyArray(), (std::vector<std::string>{"relay1.example:443:x", "relay2.example:443"}));
  EXPECT_EQ(s.isHostUpdatedProxy(), "withProxy");
  EXPECT_EQ(s.connectingHostVersion(), 7625);
  EXPECT_TRUE(logged.empty());
}

TEST_F(ApplyLaunchObjectTest, ProxyKeysNeedEighteenKeys) {
  auto record = fullRecord();
  record.erase("hostOspass");  // 18 keys: proxies used
  apply(record);
  EXPECT_EQ(state().proxyArray().size(), 2u);
  EXPECT_EQ(state().isHostUpdatedProxy(), "withProxy");

  HLVViewerAppInitializer::resetForTests();
  record.erase("hostOsname");  // 17 keys: proxies ignored even though present
  apply(record);
  EXPECT_TRUE(state().proxyArray().empty());
  EXPECT_EQ(state().isHostUpdatedProxy(), "");
}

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
  ASSERT_EQ(logged.size(), 4u);
  for (const auto& line : logged) EXPECT_EQ(line.find("secret-value"), std::string::npos);
}

}  // namespace
}  // namespace session
