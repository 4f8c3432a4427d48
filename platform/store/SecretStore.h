#pragma once
// The user's secret store (the keychain's stand-in): one secret text per item name, kept
// by the Secret Service of the desktop session through libsecret. When no Secret Service
// answers, calls fail and callers go on without the secret.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::store {

class SecretStore {
 public:
  // How long the end of a window or of the program waits for keyring work still under way
  // (a locked keyring may be asking the user); past it the work is left to finish alone.
  static constexpr std::chrono::seconds kFinishBound{2};

  enum class Status { Ok, NotFound, Failed };
  struct Lookup {
    Status status = Status::Failed;
    std::string secret;  // set when Ok
  };

  virtual ~SecretStore() = default;
  virtual Lookup get(const std::string& item) = 0;
  virtual bool set(const std::string& item, const std::string& secret) = 0;
  // Removing an item that is not there succeeds.
  virtual bool remove(const std::string& item) = 0;
  // Whether a keyring answers now without being started for the question: a look for what
  // may not be there (an item older versions used) is not worth starting one.
  virtual bool running() { return true; }

  // The process's store: the Secret Service unless a test replaced it.
  static SecretStore& shared();
  // Tests: use this store instead (nullptr goes back to the Secret Service).
  static void setSharedForTests(std::shared_ptr<SecretStore> store);
};

// The items of one libsecret schema, told apart by the values of the schema's attributes:
// the one place that speaks to the Secret Service, for the stores below and for secrets
// kept under a schema of their own (the proxy password).
class SecretSchemaItems {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // At most 32 attribute names, all of them text.
  SecretSchemaItems(std::string schemaName, std::vector<std::string> attributeNames);
  SecretStore::Lookup lookup(const Attributes& attributes) const;
  bool store(const Attributes& attributes,
             const std::string& label,
             const std::string& secret) const;
  // Removes every item whose attributes match those given (none given: every item of the
  // schema); nothing to remove succeeds.
  bool clear(const Attributes& attributes) const;

 private:
  std::string name_;
  std::vector<std::string> attributeNames_;
};

// Items of the Secret Service carry the attributes service = "com.halvane.Viewer" and
// item = <item name>, so `secret-tool lookup service com.halvane.Viewer item <name>`
// finds them.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr const char* kService = "com.halvane.Viewer";
  LibsecretStore();
  Lookup get(const std::string& item) override;
  bool set(const std::string& item, const std::string& secret) override;
  bool remove(const std::string& item) override;
  // Whether the Secret Service's name has an owner on the session bus.
  bool running() override;

 private:
  SecretSchemaItems items_;
};

// Items of one schema told apart by one attribute whose value is the item name, for
// secrets that other programs look up by their own schema (`secret-tool lookup <attribute>
// <name>` finds them).
class LibsecretAttributeStore final : public SecretStore {
 public:
  LibsecretAttributeStore(std::string schemaName, std::string attribute, std::string label);
  Lookup get(const std::string& item) override;
  bool set(const std::string& item, const std::string& secret) override;
  bool remove(const std::string& item) override;

 private:
  SecretSchemaItems items_;
  std::string attribute_;
  std::string label_;
};

// The account password's one home: schema "com.halvane.Account", attribute "username" = the
// account's user name, so `secret-tool lookup username <name>` finds it. The sign-in stores
// it, the full log-out removes it, and the user preferences' "LoggedInPassword" reads and
// writes it for the signed-in user.
inline constexpr const char* kAccountPasswordSchema = "com.halvane.Account";
inline constexpr const char* kAccountPasswordAttribute = "username";
// The Secret Service unless a test replaced it.
SecretStore& accountPasswords();
// Tests: use this store instead (nullptr goes back to the Secret Service).
void setAccountPasswordsForTests(std::shared_ptr<SecretStore> store);

// The item that keeps the password of a remembered computer login. The main program stores
// it; whichever program drops the login removes the item with it.
inline std::string rememberedLoginItem(const std::string& machineId) {
  return "windowsAuthCreds." + machineId;
}

// In memory, for tests; can be switched to fail like a missing Secret Service.
class MemorySecretStore final : public SecretStore {
 public:
  Lookup get(const std::string& item) override;
  bool set(const std::string& item, const std::string& secret) override;
  bool remove(const std::string& item) override;
  void setAvailable(bool available);
  bool running() override;
  std::optional<std::string> peek(const std::string& item) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  bool available_ = true;
};

}  // namespace platform::store
