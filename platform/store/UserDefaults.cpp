/*
 * Reads and writes named settings, with one property list file for each suite. Reads go through
 * file_ on each call and no values are cached here; writes go through file_.update and leave their
 * outcome in lastWriteOk_, which synchronize() returns. The program's own suite is built on first
 * use and kept until resetStandard().
 */
#include "platform/store/UserDefaults.h"

#include "platform/system/Paths.h"

namespace platform::store {

namespace {

// Suite names can come from outside (a user name): keep them to one file name inside the
// preferences folder.
std::string fileNameFor(const std::string& suite) {
  // "../../escape/me" first becomes ".._.._escape_me" and then, because of the leading dot,
  // "_.._.._escape_me". An empty name becomes "_".
  std::string name = suite;
  for (char& c : name) {
    if (c == '/' || c == '\0')
      c = '_';
  }
  if (name.empty() || name.front() == '.')
    name.insert(0, "_");
  return name;
}

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<UserDefaults>& standardSlot() {
  static std::unique_ptr<UserDefaults> s;
  return s;
}

}  // namespace

UserDefaults::UserDefaults(std::string suite)
    : suite_(std::move(suite)),
      file_(Paths::resolve("~/Library/Preferences/" + fileNameFor(suite_) + ".plist")) {}

UserDefaults& UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  auto& slot = standardSlot();
  if (!slot)
    slot = std::make_unique<UserDefaults>(Paths::programName());
  return *slot;
}

void UserDefaults::resetStandard() {
  // References handed out by standard() end here; the next call builds a new instance and asks for
  // the program name again.
  std::lock_guard lock(standardMutex());
  standardSlot().reset();
}

PropertyList UserDefaults::objectForKey(const std::string& key) const {
  const auto result = file_.read();
  if (result.status != PlistFile::ReadStatus::Ok)
    return {};
  return result.root.get(key);
}

std::string UserDefaults::stringForKey(const std::string& key) const {
  const PropertyList value = objectForKey(key);
  const std::string* s = value.asString();
  return s ? *s : std::string();
}

void UserDefaults::setObject(const std::string& key, PropertyList value) {
  // Setting no value removes the key: callers clear a setting this way.
  if (value.isNone()) {
    removeObject(key);
    return;
  }
  const auto result = file_.update([&](PropertyList& root) {
    root.set(key, std::move(value));
    return true;
  });
  // Taken only after the update, so the mutex guards the flag and not the file work.
  std::lock_guard lock(mutex_);
  lastWriteOk_ = result == PlistFile::UpdateResult::Written;
}

void UserDefaults::removeObject(const std::string& key) {
  const auto result = file_.update([&](PropertyList& root) { return root.erase(key); });
  std::lock_guard lock(mutex_);
  // Unchanged counts as success here, since a key that was not there needs no write.
  lastWriteOk_ =
      result == PlistFile::UpdateResult::Written || result == PlistFile::UpdateResult::Unchanged;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

}  // namespace platform::store
