/*
 * Gives a test process-wide services that it can script and inspect, then takes them away again.
 * SetUp installs each double in its global slot and also keeps a typed pointer in the fixture, so
 * a test drives the same object that the code under test reaches. The preference helpers work on
 * the plist file itself and take its path from the shared preference manager, so they belong
 * between SetUp and TearDown.
 */
#pragma once
// The settings panes' test bed: a fresh root per test, a manual main queue, a virtual
// clock, an in-process notification centre, scripted alerts, and secrets in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/ProxySettings.h"
#include "platform/system/Reachability.h"
#include "platform/ui/Alerts.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"

namespace viewer::test {

class HostSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<halvane::test::ScopedRoot>();
    queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
    platform::dispatch::MainQueue::setShared(queue_);
    clock_ = std::make_shared<platform::dispatch::VirtualClock>();
    platform::dispatch::Clock::setShared(clock_);
    center_ = std::make_shared<platform::notify::InProcessDistributedCenter>();
    platform::notify::DistributedCenter::setShared(center_);
    alerts_ = std::make_shared<platform::ui::ScriptedAlerts>();
    platform::ui::Alerts::setShared(alerts_);
    secrets_ = std::make_shared<platform::store::MemorySecretStore>();
    platform::store::SecretStore::setSharedForTests(secrets_);
    proxyPasswords_ = std::make_shared<platform::system::MemoryProxyPasswords>();
    platform::system::ProxySettings::setPasswordsForTests(proxyPasswords_);
    accountPasswords_ = std::make_shared<platform::store::MemorySecretStore>();
    platform::store::setAccountPasswordsForTests(accountPasswords_);
    // The managers are reset after the new root exists and before userPrefPath() below asks for
    // the shared one again.
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
    // Only the parent directory is made; the preference file itself is left for the test or the
    // code under test to write.
    std::filesystem::create_directories(std::filesystem::path(userPrefPath()).parent_path());
    setReachable(true);
  }

  // The network as the reachability monitor reports it.
  static void setReachable(bool reachable) {
    // The flag is captured by value because the factory outlives this call. Unreachable is
    // reported as 0, with no flag set.
    platform::system::Reachability::setFactory([reachable](const std::string& address) {
      return std::make_shared<platform::system::ScriptedReachability>(
          address, reachable ? platform::system::Reachability::kReachable : 0);
    });
    // Reset comes after the factory is replaced, so a manager made from here on meets the new
    // answer; a test can call this midway to switch the network.
    HLVNetworkManager::resetForTests();
  }

  void TearDown() override {
    // Blocks still queued run first, while the doubles they may use are installed.
    queue_->runPending();
    platform::system::Reachability::setFactory(nullptr);
    HLVNetworkManager::resetForTests();
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
    platform::system::ProxySettings::setPasswordsForTests(nullptr);
    platform::store::setAccountPasswordsForTests(nullptr);
    platform::store::SecretStore::setSharedForTests(nullptr);
    platform::ui::Alerts::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    root_.reset();
  }

 public:
  static std::string userPrefPath() { return HLVUserPrefManager::shared().userPrefPlist(); }
  static platform::store::PropertyList userPrefRoot() {
    return platform::store::PlistFile(userPrefPath()).read().root;
  }
  // Replaces the file's root: a stored state to start from.
  static void writeUserPrefRoot(const platform::store::PropertyList& root) {
    // ASSERT_TRUE leaves only this helper when the write fails: the test is marked failed but its
    // body runs on.
    ASSERT_TRUE(platform::store::PlistFile(userPrefPath(), 0600).write(root));
  }

 protected:
  std::unique_ptr<halvane::test::ScopedRoot> root_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
  std::shared_ptr<platform::dispatch::VirtualClock> clock_;
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_;
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts_;
  std::shared_ptr<platform::store::MemorySecretStore> secrets_;
  std::shared_ptr<platform::system::MemoryProxyPasswords> proxyPasswords_;
  // Same type as secrets_ but a separate store, so an entry put in one does not appear in the
  // other.
  std::shared_ptr<platform::store::MemorySecretStore> accountPasswords_;
};

}  // namespace viewer::test
