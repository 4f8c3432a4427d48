/*
 * Looks up texts by key in a property list that is read on first use and then kept in memory. One
 * mutex covers both loading and lookup, so two threads cannot load the table at once. A key that
 * has no text in the table, or a table that cannot be read, gives the key itself as the answer.
 */
#include <mutex>
#include <optional>

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

constexpr const char* kTablePath =
    "/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/HLVLocalizable.plist";

struct Table {
  std::mutex mutex;
  std::optional<platform::store::PropertyList> texts;  // kept once loaded
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

std::string HLVLocalizableString::doLocalizeString(const std::string& key,
                                                   const std::string& /*comment*/) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (!t.texts) {
    // The host-side suite may be installed later, so a failed load is tried again.
    const platform::store::PlistFile file(platform::Paths::resolve(kTablePath));
    auto result = file.read();
    if (result.status == platform::store::PlistFile::ReadStatus::Ok) {
      t.texts = std::move(result.root);
    }
  }
  if (t.texts) {
    if (const platform::store::PropertyList* v = t.texts->find(key); v && v->asString()) {
      // The text is copied into the return value before the lock is released, so a later reset of
      // the table cannot affect it.
      return *v->asString();
    }
  }
  return key;
}

void HLVLocalizableString::resetForTests() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.texts.reset();
}

}  // namespace session
