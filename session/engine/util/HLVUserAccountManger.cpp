/*
 * Keeps one per-user store open at a time and writes host keys into it. A login swaps the store,
 * and a later save goes through only if it names the same user, so userLoggedInNamed must run
 * before saveHostName can store anything. One mutex guards the store and its name as a pair.
 */
#include "platform/store/UserDefaults.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

HLVUserAccountManger::HLVUserAccountManger() = default;
// Defined here because the header only forward-declares UserDefaults, and unique_ptr needs the
// full type to delete it.
HLVUserAccountManger::~HLVUserAccountManger() = default;

HLVUserAccountManger& HLVUserAccountManger::sharedHLVUserAccountManger() {
  static HLVUserAccountManger manager;
  return manager;
}

void HLVUserAccountManger::userLoggedInNamed(const std::optional<std::string>& name) {
  std::lock_guard lock(mutex_);
  if (suite_) {
    suite_->synchronize();
    suite_.reset();
  }
  // The store keeps any suite name inside its own folder.
  suiteName_ = name.value_or("ABCD");
  suite_ = std::make_unique<platform::store::UserDefaults>(suiteName_);
}

void HLVUserAccountManger::saveHostName(const std::string& hostName,
                                        const std::string& hostKey,
                                        const std::string& userName) {
  if (!HLVUserPrefManager::sharedHLVUserPrefManager().userHostKeyNeedToSaved())
    return;
  std::lock_guard lock(mutex_);
  if (!suite_ || userName != suiteName_)
    return;
  // Name first, value second: the reverse of Pref::setObject.
  suite_->setObject(hostName, platform::store::PropertyList(hostKey));
  suite_->synchronize();
}

std::string HLVUserAccountManger::currentSuite() const {
  std::lock_guard lock(mutex_);
  return suiteName_;
}

}  // namespace session
