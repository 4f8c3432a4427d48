/*
 * Decides which proxy applies to a host, and keeps the password of a proxy entered by hand.
 * systemProxyFor asks the desktop settings first; only when they give no answer does it turn to
 * the environment, where no_proxy is checked before https_proxy and http_proxy. Both routes test
 * exemptions with entryExempts, which lowers the entry but not the host, so the callers lower the
 * host. Passwords go through one process-wide PasswordStore, made on first use, with a mutex held
 * while it is fetched or replaced.
 */
#include "platform/system/ProxySettings.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/store/SecretStore.h"

namespace platform::system {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An empty variable counts as unset, so the capital form is read then too.
std::string firstSet(const char* lower, const char* upper) {
  std::string v = envValue(lower);
  return v.empty() ? envValue(upper) : v;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string toLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// An address in text (IPv4, or IPv6 with or without brackets) as its bytes: 4 or 16 of
// them, none for a name.
std::vector<unsigned char> addressBytes(std::string text) {
  // inet_pton takes no brackets: "[::1]" is tried as "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // Sized for IPv6; an IPv4 address fills the first 4 bytes.
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
    return {bytes, bytes + 4};
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1)
    return {bytes, bytes + 16};
  return {};
}

// An address entry, alone ("::1") or as a network ("127.0.0.0/8", "fd00::/8", the form the
// desktop's default list uses), covers a host given as an address of its family; nothing
// when the entry is not an address (a name is matched by name).
std::optional<bool> addressEntryExempts(const std::string& entry, const std::string& host) {
  const auto slash = entry.find('/');
  // Without a slash, slash is npos and substr takes the whole entry.
  const std::vector<unsigned char> network = addressBytes(entry.substr(0, slash));
  if (network.empty())
    return std::nullopt;
  const std::size_t bits = network.size() * 8;
  // An address without a prefix must match in all its bits, like "/32" for IPv4.
  std::size_t prefix = bits;
  if (slash != std::string::npos) {
    const std::string digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::stoul(digits);
    if (prefix > bits)
      return false;
  }
  const std::vector<unsigned char> address = addressBytes(host);
  if (address.size() != network.size())
    return false;
  for (std::size_t i = 0; i < prefix / 8; ++i) {
    if (address[i] != network[i])
      return false;
  }
  if (const std::size_t rest = prefix % 8; rest != 0) {
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    if ((address[prefix / 8] & mask) != (network[prefix / 8] & mask))
      return false;
  }
  return true;
}

// Whether one exemption entry covers the host: "*", an address or a network of addresses
// that holds it, the host itself, or a domain of it (".example.com", "*.example.com" or
// "example.com"); a port after the name is ignored.
bool entryExempts(std::string entry, const std::string& host) {
  entry = toLower(trimmed(entry));
  if (entry == "*")
    return true;
  // Any answer, also false, settles the entry; only an entry that is no address goes on to the
  // name rules.
  if (const auto byAddress = addressEntryExempts(entry, host))
    return *byAddress;
  // "*.example.com" becomes ".example.com" here and "example.com" below, so the three ways of
  // writing a domain end up the same.
  if (entry.rfind("*.", 0) == 0)
    entry.erase(0, 1);
  // Only a single colon starts a port: "localhost:8080" becomes "localhost". Text with more colons
  // is left whole.
  if (const auto colon = entry.find(':');
      colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
    entry.resize(colon);
  if (!entry.empty() && entry.front() == '.')
    entry.erase(0, 1);
  return !entry.empty() &&
         (host == entry || (host.size() > entry.size() &&
                            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                            host[host.size() - entry.size() - 1] == '.'));
}

// Whether no_proxy exempts the host.
bool exemptFromProxy(const std::string& host) {
  const std::string list = firstSet("no_proxy", "NO_PROXY");
  std::size_t pos = 0;
  // pos may equal the size, for an empty list or after a closing comma; substr then gives an empty
  // entry, which exempts nothing.
  while (pos <= list.size()) {
    const auto comma = list.find(',', pos);
    if (entryExempts(list.substr(pos, comma == std::string::npos ? comma : comma - pos), host))
      return true;
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return false;
}

// ---- the desktop's settings (GSettings) ----

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

constexpr const char* kProxySchema = "org.gnome.system.proxy";

// The settings of a schema, or nothing when the schema is not installed (GSettings would
// abort on an unknown one).
SettingsPtr settingsOf(const char* schemaId) {
  // The default source belongs to GLib and is not released; the schema found in it is a reference
  // of ours and is.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source)
    return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
  if (!schema)
    return nullptr;
  // GSettings also aborts on reading a key the schema lacks. The schema must therefore hold host
  // and port, as desktopEntry reads them, or mode and ignore-hosts, as desktopProxyFor does.
  const bool complete = g_settings_schema_has_key(schema, "host") &&
                        g_settings_schema_has_key(schema, "port");
  const bool top = g_settings_schema_has_key(schema, "mode") &&
                   g_settings_schema_has_key(schema, "ignore-hosts");
  g_settings_schema_unref(schema);
  if (!complete && !top)
    return nullptr;
  return SettingsPtr(g_settings_new(schemaId));
}

std::string stringOf(GSettings* settings, const char* key) {
  // GSettings hands over a newly allocated string, freed once it is copied.
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// One of the desktop's proxies ("https", "http", "socks"): its host and port, or nothing
// when it names no host.
std::optional<ProxySettings::Proxy> desktopEntry(const std::string& kind, ProxySettings::Type type) {
  const SettingsPtr settings = settingsOf((std::string(kProxySchema) + "." + kind).c_str());
  if (!settings)
    return std::nullopt;
  ProxySettings::Proxy proxy;
  proxy.host = trimmed(stringOf(settings.get(), "host"));
  if (proxy.host.empty())
    return std::nullopt;
  proxy.type = type;
  const int port = g_settings_get_int(settings.get(), "port");
  // A port outside the range, such as 0, leaves the port unset but keeps the proxy.
  if (port >= 1 && port <= 65535)
    proxy.port = port;
  return proxy;
}

// "[scheme://][user[:password]@]host[:port][/...]": the host and the port.
void parseAuthority(const std::string& value, ProxySettings::Proxy& proxy) {
  std::string rest = trimmed(value);
  if (const auto scheme = rest.find("://"); scheme != std::string::npos)
    rest.erase(0, scheme + 3);
  if (const auto slash = rest.find('/'); slash != std::string::npos)
    rest.resize(slash);
  // The last "@" ends the user part, so a password may hold one itself.
  if (const auto at = rest.rfind('@'); at != std::string::npos)
    rest.erase(0, at + 1);
  std::string portText;
  // The colons of a bracketed IPv6 address belong to the host, so a port is looked for only after
  // the closing bracket.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos)
      return;
    proxy.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':')
      portText = rest.substr(close + 2);
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    proxy.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  } else {
    proxy.host = rest;
  }
  // At most five digits, which atoi can hold; "99999" passes here and fails the range below. The
  // host set above stays either way.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  const int port = std::atoi(portText.c_str());
  if (port >= 1 && port <= 65535)
    proxy.port = port;
}

// The type of the proxy a variable names, as the system would list it for a URL of the
// given scheme: a SOCKS URL is a SOCKS proxy, anything else a web proxy of that scheme.
ProxySettings::Proxy proxyOf(const std::string& value, bool httpsProbe) {
  ProxySettings::Proxy proxy;
  // A blank value keeps Type::None, by which systemProxyFor knows to try the next variable.
  if (trimmed(value).empty())
    return proxy;
  const std::string v = toLower(trimmed(value));
  proxy.type = v.rfind("socks", 0) == 0
                   ? ProxySettings::Type::Socks
                   : (httpsProbe ? ProxySettings::Type::Https : ProxySettings::Type::Http);
  parseAuthority(value, proxy);
  return proxy;
}

// The proxy password's items: one schema whose attributes the session program looks up.
class SecretServiceProxyPasswords final : public ProxySettings::PasswordStore {
 public:
  ProxySettings::Lookup get(const ProxySettings::Key& key) override {
    const auto found = items_.lookup(attributesOf(key));
    ProxySettings::Lookup out;
    switch (found.status) {
      case store::SecretStore::Status::Ok:
        out.status = ProxySettings::Status::Ok;
        out.password = found.secret;
        break;
      case store::SecretStore::Status::NotFound:
        out.status = ProxySettings::Status::NotFound;
        break;
      // The status stays Failed, as Lookup starts out.
      case store::SecretStore::Status::Failed:
        break;
    }
    return out;
  }

  bool set(const ProxySettings::Key& key, const std::string& password) override {
    // Clearing first removes items stored under other keys too, so the new one is the only one.
    // When that fails nothing is stored.
    if (!clear())
      return false;
    return items_.store(attributesOf(key), "Halvane proxy " + key.address + ":" + key.port,
                        password);
  }

  // No attributes: every item of the schema.
  bool clear() override { return items_.clear({}); }

 private:
  static store::SecretSchemaItems::Attributes attributesOf(const ProxySettings::Key& key) {
    return {{"address", key.address}, {"port", key.port}, {"user", key.user}};
  }

  const store::SecretSchemaItems items_{"com.halvane.Proxy", {"address", "port", "user"}};
};

std::mutex& proxySettingsMutex() {
  static std::mutex m;
  return m;
}

// To be used with proxySettingsMutex held. An empty slot means that the default store is still to
// be made.
std::shared_ptr<ProxySettings::PasswordStore>& proxySettingsSlot() {
  static std::shared_ptr<ProxySettings::PasswordStore> slot;
  return slot;
}

bool sameKey(const ProxySettings::Key& a, const ProxySettings::Key& b) {
  return a.address == b.address && a.port == b.port && a.user == b.user;
}

}  // namespace

std::optional<ProxySettings::Proxy> ProxySettings::desktopProxyFor(const std::string& host) {
  const SettingsPtr top = settingsOf(kProxySchema);
  if (!top || stringOf(top.get(), "mode") != "manual")
    return std::nullopt;
  // The first kind that names a host wins, and the later ones are not read.
  const std::optional<Proxy> found = [] {
    if (auto https = desktopEntry("https", Type::Https))
      return https;
    if (auto http = desktopEntry("http", Type::Http))
      return http;
    return desktopEntry("socks", Type::Socks);
  }();
  if (!found)
    return std::nullopt;
  gchar** ignored = g_settings_get_strv(top.get(), "ignore-hosts");
  bool exempt = false;
  // The list ends with a null pointer, and the loop stops at the first entry that covers the host.
  for (gchar** entry = ignored; entry && *entry && !exempt; ++entry)
    exempt = entryExempts(*entry, toLower(host));
  g_strfreev(ignored);
  // An empty Proxy is an answer: systemProxyFor returns it and uses no proxy. Only nullopt sends
  // it on to the variables.
  return exempt ? Proxy{} : *found;
}

ProxySettings::Proxy ProxySettings::systemProxyFor(const std::string& host) {
  if (auto desktop = desktopProxyFor(host))
    return *desktop;
  if (exemptFromProxy(toLower(host)))
    return {};
  Proxy https = proxyOf(firstSet("https_proxy", "HTTPS_PROXY"), true);
  if (https.type != Type::None)
    return https;
  return proxyOf(firstSet("http_proxy", "HTTP_PROXY"), false);
}

// A SOCKS proxy does not count, nor does an exempt host, for which the type is None.
bool ProxySettings::isSystemProxySetUp(const std::string& host) {
  const Proxy proxy = systemProxyFor(host);
  return proxy.type == Type::Https || proxy.type == Type::Http;
}

ProxySettings::PasswordStore& ProxySettings::passwords() {
  std::lock_guard lock(proxySettingsMutex());
  auto& slot = proxySettingsSlot();
  if (!slot)
    slot = std::make_shared<SecretServiceProxyPasswords>();
  // The reference is used after the lock is released, so the store must not be replaced while a
  // caller still holds it.
  return *slot;
}

void ProxySettings::setPasswordsForTests(std::shared_ptr<PasswordStore> store) {
  std::lock_guard lock(proxySettingsMutex());
  // After a null store the next passwords() finds the slot empty and makes the default one again.
  proxySettingsSlot() = std::move(store);
}

ProxySettings::Lookup MemoryProxyPasswords::get(const ProxySettings::Key& key) {
  ProxySettings::Lookup out;
  // out starts as Failed, which keeps an unreachable store apart from one without the item.
  if (!available_)
    return out;
  if (!item_ || !sameKey(item_->first, key)) {
    out.status = ProxySettings::Status::NotFound;
    return out;
  }
  out.status = ProxySettings::Status::Ok;
  out.password = item_->second;
  return out;
}

bool MemoryProxyPasswords::set(const ProxySettings::Key& key, const std::string& password) {
  if (!available_)
    return false;
  // Replaces the item whatever its key was, as the secret store's version does by clearing first.
  item_ = std::make_pair(key, password);
  return true;
}

bool MemoryProxyPasswords::clear() {
  if (!available_)
    return false;
  // Clearing an empty store succeeds as well.
  item_.reset();
  return true;
}

}  // namespace platform::system
