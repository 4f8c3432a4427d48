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

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits for n calls; the bound only stops a broken test.
  bool waitFor(std::size_t n) {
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

class SignInTest : public ::testing::Test {
 protected:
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
  void TearDown() override {
    HLVLoginProtocol::setDeviceNameSource(nullptr);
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

  halvane::test::ScopedRoot root_;
  std::shared_ptr<platform::store::MemorySecretStore> prefSecrets_ =
      std::make_shared<platform::store::MemorySecretStore>();
  std::shared_ptr<platform::store::MemorySecretStore> accountSecrets_ =
      std::make_shared<platform::store::MemorySecretStore>();
};

}  // namespace viewer::test
