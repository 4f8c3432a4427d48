#include "platform/system/ProxySettings.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

using Type = ProxySettings::Type;

struct Env {
  const char* https;
  const char* http;
  const char* noProxy;
};

class ProxySettingsTest : public ::testing::Test {
 protected:
  // Every variable the rule reads, so that the machine's own do not leak in.
  void use(const Env& env) {
    scoped_.clear();
    for (const auto& [name, value] :
         {std::pair{"https_proxy", env.https}, std::pair{"HTTPS_PROXY", ""},
          std::pair{"http_proxy", env.http}, std::pair{"HTTP_PROXY", ""},
          std::pair{"no_proxy", env.noProxy}, std::pair{"NO_PROXY", ""}}) {
      scoped_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, value));
    }
  }
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> scoped_;
};

TEST_F(ProxySettingsTest, TheVariablesDecideWhetherAWebProxyIsInForce) {
  struct Case {
    Env env;
    Type type;
    const char* host;
    std::optional<int> port;
    bool inForce;
  };
  const Case cases[] = {
      {{"", "", ""}, Type::None, "", std::nullopt, false},
      {{"http://proxy.lan:3128", "", ""}, Type::Https, "proxy.lan", 3128, true},
      {{"", "http://proxy.lan:8080/", ""}, Type::Http, "proxy.lan", 8080, true},
      // The HTTPS variable wins; a SOCKS proxy is not a web proxy.
      {{"socks5://s:1080", "http://proxy.lan:8080", ""}, Type::Socks, "s", 1080, false},
      {{"http://user:pw@[::1]:3128", "", ""}, Type::Https, "::1", 3128, true},
      {{"proxy.lan", "", ""}, Type::Https, "proxy.lan", std::nullopt, true},
      {{"http://proxy.lan:99999", "", ""}, Type::Https, "proxy.lan", std::nullopt, true},
      {{"http://proxy.lan:3128", "", "*"}, Type::None, "", std::nullopt, false},
      {{"http://proxy.lan:3128", "", "other.org, .example.com"},
       Type::None,
       "",
       std::nullopt,
       false},
      {{"http://proxy.lan:3128", "", "ample.com"}, Type::Https, "proxy.lan", 3128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env.https) + " | " + c.env.http + " | " + c.env.noProxy);
    use(c.env);
    const auto proxy = ProxySettings::systemProxyFor();
    EXPECT_EQ(proxy.type, c.type);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(ProxySettings::isSystemProxySetUp(), c.inForce);
  }
}

TEST(MemoryProxyPasswordsTest, HoldsOnePasswordFoundByAddressPortAndUser) {
  MemoryProxyPasswords store;
  const ProxySettings::Key key{"proxy.lan", "3128", "ana"};
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::NotFound);
  ASSERT_TRUE(store.set(key, "pw"));
  EXPECT_EQ(store.get(key).password, "pw");
  EXPECT_EQ(store.get({"proxy.lan", "3129", "ana"}).status, ProxySettings::Status::NotFound);
  ASSERT_TRUE(store.set({"other", "1", ""}, "pw2"));
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::NotFound);
  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(store.item());
  store.setAvailable(false);
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::Failed);
  EXPECT_FALSE(store.set(key, "pw"));
}

}  // namespace
}  // namespace platform::system
