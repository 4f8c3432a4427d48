#pragma once
// The system's proxy for both programs, and the password of a proxy entered by hand.
//
// The desktop's proxy is the one its settings name by hand (GNOME's org.gnome.system.proxy
// through GSettings, mode "manual", with its ignore-hosts); where they name none (no such
// schema, mode "none", or an automatic configuration a program cannot apply itself), the
// proxy variables (https_proxy, http_proxy, no_proxy, also in capitals) stand for it. The password of a manual proxy lives in the secret store, in
// items of one schema told apart by the proxy's address, port and user name, so that the
// session program finds what the main program stored:
//   secret-tool lookup address <address> port <port> user <user>
#include <memory>
#include <optional>
#include <string>

namespace platform::system {

class ProxySettings {
 public:
  // The public address whose proxy the system is asked for.
  static constexpr const char* kProbeHost = "www.example.com";

  enum class Type { None, Http, Https, Socks };
  struct Proxy {
    Type type = Type::None;
    std::string host;         // empty when the variable names none
    std::optional<int> port;  // nothing when the variable gives no valid port
  };

  // The proxy the system would use for https://<host> (then http://<host>): the desktop's
  // HTTPS, HTTP, then SOCKS proxy, unless its ignore-hosts exempt the host; else the first
  // of https_proxy and http_proxy that is set, unless no_proxy exempts the host.
  static Proxy systemProxyFor(const std::string& host = kProbeHost);
  // The desktop settings' part of that alone: nothing when they name no proxy by hand.
  static std::optional<Proxy> desktopProxyFor(const std::string& host = kProbeHost);
  // Whether that proxy is a web proxy of the scheme it was asked for: the rule by which a
  // stored proxy is in force.
  static bool isSystemProxySetUp(const std::string& host = kProbeHost);

  // Which proxy a password belongs to.
  struct Key {
    std::string address;
    std::string port;
    std::string user;
  };
  enum class Status { Ok, NotFound, Failed };
  struct Lookup {
    Status status = Status::Failed;
    std::string password;  // set when Ok
  };

  class PasswordStore {
   public:
    virtual ~PasswordStore() = default;
    virtual Lookup get(const Key& key) = 0;
    virtual bool set(const Key& key, const std::string& password) = 0;
    // Removes every proxy password: at most one proxy is in use.
    virtual bool clear() = 0;
  };

  // The Secret Service unless a test replaced it.
  static PasswordStore& passwords();
  // nullptr goes back to the Secret Service.
  static void setPasswordsForTests(std::shared_ptr<PasswordStore> store);
};

// In memory, for tests; can be switched to fail like a missing Secret Service.
class MemoryProxyPasswords final : public ProxySettings::PasswordStore {
 public:
  ProxySettings::Lookup get(const ProxySettings::Key& key) override;
  bool set(const ProxySettings::Key& key, const std::string& password) override;
  bool clear() override;
  void setAvailable(bool available) { available_ = available; }
  // The one stored item, if any.
  std::optional<std::pair<ProxySettings::Key, std::string>> item() const { return item_; }

 private:
  std::optional<std::pair<ProxySettings::Key, std::string>> item_;
  bool available_ = true;
};

}  // namespace platform::system
