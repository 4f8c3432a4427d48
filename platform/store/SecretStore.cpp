#include "platform/store/SecretStore.h"

#include <libsecret/secret.h>

namespace platform::store {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.halvane.Viewer.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<SecretStore>& sharedSlot() {
  static std::shared_ptr<SecretStore> slot;
  return slot;
}

// What a lookup gave; the secret and the error are freed.
SecretStore::Lookup lookupResult(gchar* secret, GError* error) {
  SecretStore::Lookup out;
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

// Whether a store or clear call went through; the error is freed.
bool succeeded(GError* error, gboolean ok = TRUE) {
  if (error) {
    g_error_free(error);
    return false;
  }
  return ok != FALSE;
}

}  // namespace

SecretStore& SecretStore::shared() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot)
    slot = std::make_shared<LibsecretStore>();
  return *slot;
}

void SecretStore::setSharedForTests(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(store);
}

SecretStore::Lookup LibsecretStore::get(const std::string& item) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService,
                                              "item", item.c_str(), nullptr);
  return lookupResult(secret, error);
}

bool LibsecretStore::set(const std::string& item, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = std::string("Halvane ") + item;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &error, "service",
                                                 kService, "item", item.c_str(), nullptr);
  return succeeded(error, ok);
}

bool LibsecretStore::remove(const std::string& item) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "item", item.c_str(),
                             nullptr);
  return succeeded(error);
}

LibsecretAttributeStore::LibsecretAttributeStore(std::string schemaName,
                                                 std::string attribute,
                                                 std::string label)
    : schemaName_(std::move(schemaName)),
      attribute_(std::move(attribute)),
      label_(std::move(label)) {}

namespace {

// The schema of one attribute, pointing into the store's own texts.
SecretSchema attributeSchema(const std::string& name, const std::string& attribute) {
  SecretSchema s{};
  s.name = name.c_str();
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

}  // namespace

SecretStore::Lookup LibsecretAttributeStore::get(const std::string& item) {
  const SecretSchema s = attributeSchema(schemaName_, attribute_);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(&s, nullptr, &error, attribute_.c_str(), item.c_str(), nullptr);
  return lookupResult(secret, error);
}

bool LibsecretAttributeStore::set(const std::string& item, const std::string& secret) {
  const SecretSchema s = attributeSchema(schemaName_, attribute_);
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_sync(&s, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(),
                                 nullptr, &error, attribute_.c_str(), item.c_str(), nullptr);
  return succeeded(error, ok);
}

bool LibsecretAttributeStore::remove(const std::string& item) {
  const SecretSchema s = attributeSchema(schemaName_, attribute_);
  GError* error = nullptr;
  secret_password_clear_sync(&s, nullptr, &error, attribute_.c_str(), item.c_str(), nullptr);
  return succeeded(error);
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

void MemorySecretStore::setAvailable(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::optional<std::string> MemorySecretStore::peek(const std::string& item) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(item);
  if (it == items_.end())
    return std::nullopt;
  return it->second;
}

}  // namespace platform::store
