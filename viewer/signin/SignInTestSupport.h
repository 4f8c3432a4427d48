#pragma once
// Shared by the sign-in tests: a fresh root with both preference files' folder, in-memory
// secret stores, a fixed device name, and a screen that records what it is told.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/signin/HLVLoginProtocol.h"
#include "viewer/signin/HLVSignInStore.h"

namespace viewer::test {

class RecordingScreen : public HLVLoginProtocol {
 public:
  // One record serves both outcomes. Fields that the outcome doesn't set keep their defaults, so a
  // failed call still shows responseType ok; look at succeeded first.
  struct Call {
    bool succeeded = false;
    LoginSuccess responseType = LoginSuccess::ok;
    std::optional<HLV2FAResponse> twoFAResponse;
    LoginStatus status = LoginStatus::unknown;
    std::optional<std::string> error;
  };

  void didLoginSucceed(LoginSuccess responseType,
                       const std::optional<HLV2FAResponse>& twoFAResponse) override {
    Call c;
    c.succeeded = true;
    c.responseType = responseType;
    c.twoFAResponse = twoFAResponse;
    add(std::move(c));
  }
  void didLoginFailed(LoginStatus status, const std::optional<std::string>& error) override {
    Call c;
    c.status = status;
    c.error = error;
    add(std::move(c));
  }

  // Hands out a copy made under the lock, so a test can walk through it while further calls
  // arrive.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits for n calls; the bound only stops a broken test.
  bool waitFor(std::size_t n) {
    // The condition is tested before sleeping, so calls that came earlier count too. More than n
    // calls also satisfy it; a test that needs an exact number must check calls() as well. False
    // means the time ran out.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return calls_.size() >= n; });
  }

 private:
  void add(Call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// A secret store that holds every call until opened, like a locked keyring waiting on its
// prompt, and notes the calls in the order they reached it.
class GatedSecretStore final : public platform::store::SecretStore {
 public:
  // The inner store is shared, so a test that keeps its own pointer can look at the contents
  // without passing the gate.
  explicit GatedSecretStore(std::shared_ptr<platform::store::MemorySecretStore> inner)
      : inner_(std::move(inner)) {}
  Lookup get(const std::string& item) override {
    enter("get " + item);
    return inner_->get(item);
  }
  bool set(const std::string& item, const std::string& secret) override {
    enter("set " + item);
    return inner_->set(item, secret);
  }
  bool remove(const std::string& item) override {
    enter("remove " + item);
    return inner_->remove(item);
  }
  // Opening lets every held call go on. Closing stops later calls, but not one that has already
  // passed the gate and is working on the inner store.
  void setOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until a call is held at the gate; the bound only stops a broken test.
  bool holdsACall() {
    // With the gate open, enter() raises and lowers held_ without letting go of the lock, so this
    // sees only calls that are really waiting.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ > 0; });
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // The call is noted before it waits, so calls() also lists those still held. Waiting releases
  // the mutex, which lets further calls arrive and be noted behind the first.
  void enter(std::string call) {
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --held_;
  }
  std::shared_ptr<platform::store::MemorySecretStore> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int held_ = 0;
  std::vector<std::string> calls_;
};

class SignInTest : public ::testing::Test {
 protected:
  // The singletons are reset first so that none carries state over from an earlier test, and the
  // folder is made before getPreferences() needs it.
  void SetUp() override {
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
    HLVLogger::resetForTests();
    std::filesystem::create_directories(std::filesystem::path(userFile()).parent_path());
    platform::store::SecretStore::setSharedForTests(prefSecrets_);
    signin::HLVAccountPassword::setStoreForTests(accountSecrets_);
    HLVLoginProtocol::setDeviceNameSource([] { return std::optional<std::string>("Demo Mac"); });
    ASSERT_TRUE(HLVUserPrefManager::shared().getPreferences());  // the file exists
  }
  // The check on pending work is an EXPECT, so the clean-up below still runs when it fails.
  void TearDown() override {
    HLVLoginProtocol::setDeviceNameSource(nullptr);
    // A removal still queued would otherwise reach the real Secret Service.
    EXPECT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
    signin::HLVAccountPassword::setStoreForTests(nullptr);
    platform::store::SecretStore::setSharedForTests(nullptr);
    HLVLogger::resetForTests();
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
  }

  static std::string userFile() { return HLVUserPrefManager::shared().userPrefPlist(); }
  static std::string viewerFile() { return HLVViewerPrefManager::shared().viewerPrefPlist(); }
  static platform::store::PropertyList root(const std::string& path) {
    return platform::store::PlistFile(path).read().root;
  }
  // A missing key and a value that isn't a string both give nullopt. The root is held in a local
  // because the found value points into it.
  static std::optional<std::string> text(const std::string& path, const std::string& key) {
    const auto r = root(path);
    const auto* v = r.find(key);
    const std::string* s = v ? v->asString() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
  static std::string logText() {
    HLVLogger::shared().flush();
    const auto path = HLVLogger::logFilePath();
    return std::filesystem::exists(path) ? halvane::test::readFile(path) : "";
  }

  // Declared first, so the root is set up before the stores below and outlives them.
  halvane::test::ScopedRoot root_;
  std::shared_ptr<platform::store::MemorySecretStore> prefSecrets_ =
      std::make_shared<platform::store::MemorySecretStore>();
  std::shared_ptr<platform::store::MemorySecretStore> accountSecrets_ =
      std::make_shared<platform::store::MemorySecretStore>();
};

}  // namespace viewer::test
