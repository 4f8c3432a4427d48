/*
 * Checks which proxy is chosen from the desktop settings and the environment variables, and how
 * the in-memory password store behaves. The fixture keeps the desktop settings in GSettings'
 * memory backend and sets every proxy variable itself, so the machine's own setup has no say. The
 * table tests call SetUp again for each desktop case, then use(), then write the settings, and
 * only then ask ProxySettings; the order matters because SetUp wipes what the case before it
 * wrote.
 */
#include "platform/system/ProxySettings.h"

// GLib names a member "signals", which Qt's headers (sharing this unity batch) define away.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

using Type = ProxySettings::Type;

// Values for the lower-case variables; an empty string stands for one that is not set.
struct Env {
  const char* https;
  const char* http;
  const char* noProxy;
};

class ProxySettingsTest : public ::testing::Test {
 protected:
  // The desktop settings of this process only (GSettings' memory store), reset to
  // their defaults: no proxy named by hand.
  void SetUp() override {
    // Has to come before the first settings object: GLib picks its default backend once and keeps
    // it for the process.
    backend_ = std::make_unique<halvane::test::ScopedEnv>("GSETTINGS_BACKEND", "memory");
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    // g_settings_new aborts the whole program on an unknown schema, so a missing one is reported
    // here first.
    ASSERT_TRUE(schema) << "the desktop's proxy schema (gsettings-desktop-schemas)";
    g_settings_schema_unref(schema);
    // The memory backend lives as long as the process, so values from an earlier case or test stay
    // until they are reset.
    for (const char* id : {"org.gnome.system.proxy", "org.gnome.system.proxy.https",
                           "org.gnome.system.proxy.http", "org.gnome.system.proxy.socks"}) {
      GSettings* s = g_settings_new(id);
      gchar** keys = g_settings_schema_list_keys(schemaOf(s));
      for (gchar** k = keys; *k; ++k)
        g_settings_reset(s, *k);
      g_strfreev(keys);
      g_object_unref(s);
    }
  }
  // The result is borrowed: it is valid only while the settings object lives.
  static GSettingsSchema* schemaOf(GSettings* s) {
    GSettingsSchema* schema = nullptr;
    g_object_get(s, "settings-schema", &schema, nullptr);
    g_settings_schema_unref(schema);  // the settings object keeps its own reference
    return schema;
  }
  static void desktop(const char* id, const char* key, const char* value) {
    GSettings* s = g_settings_new(id);
    g_settings_set_string(s, key, value);
    g_object_unref(s);
  }
  static void desktopPort(const char* id, int port) {
    GSettings* s = g_settings_new(id);
    g_settings_set_int(s, "port", port);
    g_object_unref(s);
  }
  // Taken by value because the closing null pointer that GSettings needs is added to it.
  static void desktopIgnored(std::vector<const char*> hosts) {
    GSettings* s = g_settings_new("org.gnome.system.proxy");
    hosts.push_back(nullptr);
    g_settings_set_strv(s, "ignore-hosts", hosts.data());
    g_object_unref(s);
  }

  // Every variable the rule reads, so that the machine's own do not leak in.
  void use(const Env& env) {
    // The scopes of the case before end here, before the new ones start.
    scoped_.clear();
    // The capital forms are set empty, which firstSet treats like unset.
    for (const auto& [name, value] :
         {std::pair{"https_proxy", env.https}, std::pair{"HTTPS_PROXY", ""},
          std::pair{"http_proxy", env.http}, std::pair{"HTTP_PROXY", ""},
          std::pair{"no_proxy", env.noProxy}, std::pair{"NO_PROXY", ""}}) {
      scoped_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, value));
    }
  }
  std::unique_ptr<halvane::test::ScopedEnv> backend_;
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> scoped_;
};

TEST_F(ProxySettingsTest, TheVariablesDecideWhetherAWebProxyIsInForce) {
  struct Case {
    Env env;
    // From here on, the expected result.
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
    // False for no proxy and for SOCKS, even where http_proxy names a web proxy that was passed
    // over.
    EXPECT_EQ(ProxySettings::isSystemProxySetUp(), c.inForce);
  }
}

// A proxy set by hand in the desktop's settings is the system's; where the desktop names
// none (mode "none", an automatic configuration, no host), the variables decide.
TEST_F(ProxySettingsTest, TheDesktopsManualProxyComesBeforeTheVariables) {
  struct Case {
    const char* mode;
    const char* httpsHost;
    // 0 means no port: only 1 to 65535 are taken over.
    int httpsPort;
    const char* httpHost;
    const char* socksHost;
    std::vector<const char*> ignored;
    Type type;
    const char* host;
    std::optional<int> port;
  };
  // The loop gives the HTTP proxy port 3128 and the SOCKS proxy 1080 in every case, and
  // https_proxy always names env.lan. A result of env.lan therefore shows that the variables were
  // asked, and a ".desk" host that the desktop decided.
  const Case cases[] = {
      {"manual", "secure.desk", 8443, "plain.desk", "", {}, Type::Https, "secure.desk", 8443},
      {"manual", "", 0, "plain.desk", "", {}, Type::Http, "plain.desk", 3128},
      {"manual", "", 0, "", "socks.desk", {}, Type::Socks, "socks.desk", 1080},
      {"manual", "secure.desk", 0, "", "", {}, Type::Https, "secure.desk", std::nullopt},
      // The desktop's exemptions are its own; the variables are not asked then.
      {"manual", "secure.desk", 8443, "", "", {"localhost", "*.example.com"}, Type::None, "",
       std::nullopt},
      {"manual", "secure.desk", 8443, "", "", {"ample.com"}, Type::Https, "secure.desk", 8443},
      // No proxy named by hand: the variable's.
      {"manual", "", 0, "", "", {}, Type::Https, "env.lan", 3128},
      {"none", "secure.desk", 8443, "", "", {}, Type::Https, "env.lan", 3128},
      {"auto", "secure.desk", 8443, "", "", {}, Type::Https, "env.lan", 3128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.httpsHost + " " + c.httpHost + " " + c.socksHost);
    // Clears the desktop values of the case before.
    SetUp();
    use({"http://env.lan:3128", "", ""});
    desktop("org.gnome.system.proxy", "mode", c.mode);
    desktop("org.gnome.system.proxy.https", "host", c.httpsHost);
    desktopPort("org.gnome.system.proxy.https", c.httpsPort);
    desktop("org.gnome.system.proxy.http", "host", c.httpHost);
    desktopPort("org.gnome.system.proxy.http", 3128);
    desktop("org.gnome.system.proxy.socks", "host", c.socksHost);
    desktopPort("org.gnome.system.proxy.socks", 1080);
    // Written even when empty, so that the schema's default list plays no part.
    desktopIgnored(c.ignored);
    const auto proxy = ProxySettings::systemProxyFor();
    EXPECT_EQ(proxy.type, c.type);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
  }
}

// Exemptions given as addresses and networks (the desktop's default list holds
// "127.0.0.0/8" and "::1") cover a host given as an address of the same family and inside
// the network; a name is matched by name only.
TEST_F(ProxySettingsTest, AddressAndNetworkExemptionsCoverTheAddressesInThem) {
  struct Case {
    const char* ignored;
    const char* host;
    bool exempt;
  };
  // Prefixes that end inside a byte test the mask. For "fe80::/10" the first byte is compared
  // whole and the top two bits of the second: 0xbf and 0x80 both give 0x80 under the mask 0xC0, so
  // febf::1 is inside, while 0xc0 gives 0xC0, so fec0::1 is not.
  const Case cases[] = {
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "127.255.3.9", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"127.0.0.0/8", "localhost", false},
      {"192.0.2.0/25", "192.0.2.127", true},
      {"192.0.2.0/25", "192.0.2.128", false},
      {"198.51.100.7", "198.51.100.7", true},
      {"198.51.100.7/32", "198.51.100.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"::1", "::1", true},
      {"::1", "[::1]", true},
      {"::1/128", "0:0:0:0:0:0:0:1", true},
      {"2001:db8::/32", "2001:db8:ffff::5", true},
      {"2001:db8::/33", "2001:db8:8000::5", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      // The families never cross.
      {"::/0", "127.0.0.1", false},
      {"0.0.0.0/0", "::1", false},
      // Not networks: nothing is covered.
      {"127.0.0.0/33", "127.0.0.1", false},
      {"127.0.0.0/", "127.0.0.1", false},
      {"127.0.0.0/x", "127.0.0.1", false},
      {"::/129", "::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ignored) + " " + c.host);
    SetUp();
    use({"http://env.lan:3128", "", ""});
    desktop("org.gnome.system.proxy", "mode", "manual");
    desktop("org.gnome.system.proxy.https", "host", "secure.desk");
    desktopPort("org.gnome.system.proxy.https", 8443);
    // The entry under test comes second, after one that covers none of the hosts, so the search
    // has to go past the first.
    desktopIgnored({"localhost.example", c.ignored});
    // The desktop names an HTTPS proxy, so None can only come from the exemption.
    EXPECT_EQ(ProxySettings::systemProxyFor(c.host).type, c.exempt ? Type::None : Type::Https);
    // The variables' list reads the same entries.
    SetUp();
    // The reset has put the mode back to its default, so here no_proxy decides, with https_proxy
    // behind it.
    use({"http://env.lan:3128", "", c.ignored});
    EXPECT_EQ(ProxySettings::systemProxyFor(c.host).type, c.exempt ? Type::None : Type::Https);
  }
}

TEST(MemoryProxyPasswordsTest, HoldsOnePasswordFoundByAddressPortAndUser) {
  MemoryProxyPasswords store;
  const ProxySettings::Key key{"proxy.lan", "3128", "ana"};
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::NotFound);
  ASSERT_TRUE(store.set(key, "pw"));
  EXPECT_EQ(store.get(key).password, "pw");
  // One differing field, here the port, is enough to miss the item.
  EXPECT_EQ(store.get({"proxy.lan", "3129", "ana"}).status, ProxySettings::Status::NotFound);
  // Storing under another key replaces the first item, as the next lookup shows.
  ASSERT_TRUE(store.set({"other", "1", ""}, "pw2"));
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::NotFound);
  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(store.item());
  store.setAvailable(false);
  // The store is empty as well by now, yet the answer is Failed and not NotFound: availability is
  // checked first.
  EXPECT_EQ(store.get(key).status, ProxySettings::Status::Failed);
  EXPECT_FALSE(store.set(key, "pw"));
}

}  // namespace
}  // namespace platform::system
