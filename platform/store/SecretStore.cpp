/*
 * Saves, finds and removes secret texts through libsecret, and keeps two process-wide stores that
 * are built on first use and can be swapped by tests. The libsecret-backed stores turn an item
 * name into attribute pairs for SecretSchemaItems, which builds a schema and a hash table for each
 * call and turns the outcome into a status or a bool. MemorySecretStore answers from a map under
 * its own mutex. One mutex guards both process-wide slots; it covers creating or replacing a
 * store, not the calls made on it.
 */
#include "platform/store/SecretStore.h"

#include <libsecret/secret.h>

namespace platform::store {

namespace {

std::mutex& secretStoreMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<SecretStore>& secretStoreSlot() {
  static std::shared_ptr<SecretStore> slot;
  return slot;
}

std::shared_ptr<SecretStore>& accountPasswordsSlot() {
  static std::shared_ptr<SecretStore> slot;
  return slot;
}

// libsecret's description of a schema, pointing into the names it is made from.
SecretSchema schemaOf(const std::string& name, const std::vector<std::string>& attributes) {
  // The braces zero the whole struct, so the entry after the last filled one has a null name,
  // which is how libsecret finds the end of the list. With the names "service" and "item", entries
  // 0 and 1 are filled and entry 2 ends the list. The strings passed in must outlive the result.
  SecretSchema s{};
  s.name = name.c_str();
  // With no flags set, libsecret matches the schema name as well as the attributes, so an item of
  // another schema with equal attributes is not found.
  s.flags = SECRET_SCHEMA_NONE;
  for (std::size_t i = 0; i < attributes.size(); ++i)
    s.attributes[i] = {attributes[i].c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// An attribute table for the v-calls; its texts point into the given pairs.
class AttributeTable {
 public:
  explicit AttributeTable(const SecretSchemaItems::Attributes& attributes)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    for (const auto& [name, value] : attributes)
      g_hash_table_insert(table_, const_cast<char*>(name.c_str()),
                          const_cast<char*>(value.c_str()));
  }
  // The table was made without free functions, so dropping it leaves the strings alone; the pairs
  // must stay in place while the table is in use.
  ~AttributeTable() { g_hash_table_unref(table_); }
  // A copy would share the pointer and drop the same single reference a second time.
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// Whether a store or clear call went through; the error is freed.
bool succeeded(GError* error, gboolean ok = TRUE) {
  if (error) {
    g_error_free(error);
    return false;
  }
  return ok != FALSE;
}

// The most attributes a libsecret schema holds, less the closing entry.
constexpr std::size_t kMostAttributes = 31;

}  // namespace

SecretStore& SecretStore::shared() {
  std::lock_guard lock(secretStoreMutex());
  auto& slot = secretStoreSlot();
  if (!slot)
    slot = std::make_shared<LibsecretStore>();
  // The reference outlives the lock and holds only until setSharedForTests puts another store in
  // the slot, so it must not be kept across a swap.
  return *slot;
}

void SecretStore::setSharedForTests(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(secretStoreMutex());
  secretStoreSlot() = std::move(store);
}

SecretStore& accountPasswords() {
  std::lock_guard lock(secretStoreMutex());
  auto& slot = accountPasswordsSlot();
  if (!slot) {
    slot = std::make_shared<LibsecretAttributeStore>(kAccountPasswordSchema,
                                                     kAccountPasswordAttribute, "Halvane account");
  }
  return *slot;
}

void setAccountPasswordsForTests(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(secretStoreMutex());
  accountPasswordsSlot() = std::move(store);
}

SecretSchemaItems::SecretSchemaItems(std::string schemaName,
                                     std::vector<std::string> attributeNames)
    : name_(std::move(schemaName)), attributeNames_(std::move(attributeNames)) {
  // schemaOf fills a fixed array without checking its size, so the list is cut here: 40 names
  // would keep the first 31.
  if (attributeNames_.size() > kMostAttributes)
    attributeNames_.resize(kMostAttributes);
}

SecretStore::Lookup SecretSchemaItems::lookup(const Attributes& attributes) const {
  const SecretSchema schema = schemaOf(name_, attributeNames_);
  const AttributeTable table(attributes);
  GError* error = nullptr;
  gchar* secret = secret_password_lookupv_sync(&schema, table.get(), nullptr, &error);
  SecretStore::Lookup out;
  // The status is still the default Failed here, which keeps an error apart from NotFound, where
  // libsecret gives neither an error nor a secret.
  if (error) {
    g_error_free(error);
    if (secret)
      secret_password_free(secret);
    return out;
  }
  if (!secret) {
    out.status = SecretStore::Status::NotFound;
    return out;
  }
  out.status = SecretStore::Status::Ok;
  out.secret = secret;
  secret_password_free(secret);
  return out;
}

bool SecretSchemaItems::store(const Attributes& attributes,
                              const std::string& label,
                              const std::string& secret) const {
  const SecretSchema schema = schemaOf(name_, attributeNames_);
  const AttributeTable table(attributes);
  GError* error = nullptr;
  const gboolean ok = secret_password_storev_sync(&schema, table.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), secret.c_str(), nullptr, &error);
  return succeeded(error, ok);
}

bool SecretSchemaItems::clear(const Attributes& attributes) const {
  const SecretSchema schema = schemaOf(name_, attributeNames_);
  const AttributeTable table(attributes);
  GError* error = nullptr;
  // The call's own result is not used because it is also false when nothing matched; only an error
  // counts as failure.
  secret_password_clearv_sync(&schema, table.get(), nullptr, &error);
  return succeeded(error);
}

LibsecretStore::LibsecretStore() : items_("com.halvane.Viewer.Secret", {"service", "item"}) {}

SecretStore::Lookup LibsecretStore::get(const std::string& item) {
  return items_.lookup({{"service", kService}, {"item", item}});
}

bool LibsecretStore::set(const std::string& item, const std::string& secret) {
  return items_.store({{"service", kService}, {"item", item}}, "Halvane " + item, secret);
}

bool LibsecretStore::remove(const std::string& item) {
  return items_.clear({{"service", kService}, {"item", item}});
}

bool LibsecretStore::running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error)
      g_error_free(error);
    return false;
  }
  // The bus itself answers this question, so a Secret Service that is not running is not started
  // by it. The expected type "(b)" turns a reply of another shape into an error, and the wait ends
  // after 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    if (error)
      g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The class declares items_ before attribute_, so the attribute name is copied into the schema's
// list before it is moved from.
LibsecretAttributeStore::LibsecretAttributeStore(std::string schemaName,
                                                 std::string attribute,
                                                 std::string label)
    : items_(std::move(schemaName), {attribute}),
      attribute_(std::move(attribute)),
      label_(std::move(label)) {}

SecretStore::Lookup LibsecretAttributeStore::get(const std::string& item) {
  return items_.lookup({{attribute_, item}});
}

bool LibsecretAttributeStore::set(const std::string& item, const std::string& secret) {
  return items_.store({{attribute_, item}}, label_, secret);
}

bool LibsecretAttributeStore::remove(const std::string& item) {
  return items_.clear({{attribute_, item}});
}

SecretStore::Lookup MemorySecretStore::get(const std::string& item) {
  std::lock_guard lock(mutex_);
  Lookup out;
  if (!available_)
    return out;
  const auto it = items_.find(item);
  if (it == items_.end()) {
    out.status = Status::NotFound;
    return out;
  }
  out.status = Status::Ok;
  out.secret = it->second;
  return out;
}

bool MemorySecretStore::set(const std::string& item, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!available_)
    return false;
  items_[item] = secret;
  return true;
}

bool MemorySecretStore::remove(const std::string& item) {
  std::lock_guard lock(mutex_);
  if (!available_)
    return false;
  items_.erase(item);
  return true;
}

bool MemorySecretStore::running() {
  std::lock_guard lock(mutex_);
  return available_;
}

void MemorySecretStore::setAvailable(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

// Does not look at available_, so a test can see what is kept even while the store plays a missing
// service.
std::optional<std::string> MemorySecretStore::peek(const std::string& item) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(item);
  if (it == items_.end())
    return std::nullopt;
  return it->second;
}

}  // namespace platform::store
