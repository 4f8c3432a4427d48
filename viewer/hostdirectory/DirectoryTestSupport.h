#pragma once
// Test set-up for the host directory: a fresh root, a manual main queue, an in-process
// distributed centre, a shell that records what the directory asks of it, and a fresh
// manager whose sockets are only recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace viewer::test {

// Keeps the arguments of each call instead of acting on it. One mutex covers all the records; they
// are public, so a test reading them while other threads may still call the shell has to lock it
// itself.
class RecordingShell : public HLVShellServices {
 public:
  void logoutOfApplication(const std::string& message) override {
    std::lock_guard lock(mutex);
    logouts.push_back(message);
  }
  void removeHostWithMachineId(const std::optional<std::string>& machineId) override {
    std::lock_guard lock(mutex);
    removedIds.push_back(machineId);
  }
  void showNotification(const std::string& title,
                        const std::string& message,
                        bool shouldOverride) override {
    std::lock_guard lock(mutex);
    banners.push_back(message);
    (void)title;
    (void)shouldOverride;
  }
  void refreshUserPlanType(RefreshCallback callback) override {
    std::lock_guard lock(mutex);
    // Kept and not called: the test decides when the refresh ends and with what. A second request
    // replaces the first callback.
    refresh = std::move(callback);
  }
  void reloadViewsAfterAccountRefresh() override {
    std::lock_guard lock(mutex);
    ++reloads;
  }
  void sendWakeOnLANToHost(const std::optional<std::string>& wolData) override {
    std::lock_guard lock(mutex);
    wol.push_back(wolData);
  }

  std::mutex mutex;
  std::vector<std::string> logouts;
  std::vector<std::optional<std::string>> removedIds;
  std::vector<std::string> banners;
  RefreshCallback refresh;
  int reloads = 0;
  std::vector<std::optional<std::string>> wol;
};

// Fixture that rebuilds the shared instances around each test. SetUp() and TearDown() are also
// called in the middle of a test by freshFiles(), so each must leave things fit for the other.
class DirectoryTest : public ::testing::Test {
 public:  // table rows reach into the fixture
  void SetUp() override {
    main_ = std::make_shared<platform::dispatch::ManualMainQueue>();
    platform::dispatch::MainQueue::setShared(main_);
    center_ = std::make_shared<platform::notify::InProcessDistributedCenter>();
    platform::notify::DistributedCenter::setShared(center_);
    HLVUserPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
    // The directories must exist before anything writes the preferences or the log.
    std::filesystem::create_directories(
        std::filesystem::path(HLVUserPrefManager::shared().userPrefPlist()).parent_path());
    std::filesystem::create_directories(
        std::filesystem::path(HLVLogger::logFilePath()).parent_path());
    HLVLogger::resetForTests();
    shell_ = std::make_shared<RecordingShell>();
    HLVShellServices::setShared(shell_);
    HLVHostListManager::resetSharedForTests();
    // Set on the new manager at once, before any message can make it open a socket; the address is
    // noted and no connection is made.
    manager().setSocketStarter([this](HLVWebSocket&, const std::string& url) {
      std::lock_guard lock(shell_->mutex);
      urls_.push_back(url);
    });
    updates_ = platform::notify::LocalCenter::shared().addObserver(
        "HLVHostListUpdate", [this](const platform::notify::Notification&) { ++announced_; });
  }

  void TearDown() override {
    // First, because the observer points into this fixture and must not count notices sent during
    // the tear-down.
    platform::notify::LocalCenter::shared().removeObserver(updates_);
    HLVHostListManager::resetSharedForTests();
    // Runs what is still queued while the shell and the centre it may use are installed.
    main_->runPending();
    HLVShellServices::setShared(nullptr);
    HLVLogger::resetForTests();
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    HLVUserPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
  }

  static HLVHostListManager& manager() { return HLVHostListManager::shared(); }
  static HLVUserPrefManager& prefs() { return HLVUserPrefManager::shared(); }

  // One message through the dispatcher, then everything it queued on the main thread.
  void feed(const std::string& text) {
    manager().receiveForTesting(text);
    // The manager has to finish first, since its work is what fills the main queue.
    manager().drain();
    main_->runPending();
  }
  void feed(const nlohmann::json& message) { feed(message.dump()); }
  // Work queued by queued work needs a second round.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      manager().drain();
      main_->runPending();
    }
  }
  // Table rows share the fixture's root: each starts from no files.
  void freshFiles() {
    TearDown();
    // The tear-down has reset the preferences manager, so this call makes a new one just to learn
    // the path; SetUp() resets it again.
    std::filesystem::remove(HLVUserPrefManager::shared().userPrefPlist());
    // Lines still waiting would otherwise be written after the file was removed and bring it back.
    HLVLogger::shared().flush();
    std::filesystem::remove(HLVLogger::logFilePath());
    std::filesystem::remove_all(root_.path() + "/Library/Preferences");
    SetUp();
  }

  // A host as it appears in a message. Passing std::nullopt for the group or the close time leaves
  // the key out altogether, which differs from sending it empty.
  static nlohmann::json host(const std::string& name,
                             const std::string& id,
                             const std::string& status,
                             std::optional<std::string> group = std::string("-1"),
                             std::optional<std::string> closeTime = std::nullopt) {
    nlohmann::json h = {{"host_name", name}, {"machine_id", id}, {"host_status", status}};
    if (group)
      h["group_info"] = *group;
    if (closeTime)
      h["viewer_session_close_time"] = *closeTime;
    return h;
  }
  static nlohmann::json fullList(const std::vector<nlohmann::json>& hosts) {
    return {{"type", "host_details"}, {"host_details", hosts}};
  }

  static std::vector<std::string> names(const std::vector<HLVHost>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts)
      out.push_back(h.host_name.value_or("<none>"));
    return out;
  }
  static std::vector<std::string> groupNames(const std::vector<HLVHostGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups)
      out.push_back(g.team_name.value_or("<none>"));
    return out;
  }
  static std::string logText() {
    // Without this, lines still held by the logger would be missing from the text.
    HLVLogger::shared().flush();
    if (!std::filesystem::exists(HLVLogger::logFilePath()))
      return "";
    return halvane::test::readFile(HLVLogger::logFilePath());
  }

  // The first member, so it is destroyed after all the others.
  halvane::test::ScopedRoot root_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> main_;
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_;
  std::shared_ptr<RecordingShell> shell_;
  // Guarded by the shell's mutex, as the socket starter appends under it.
  std::vector<std::string> urls_;
  platform::notify::ObserverId updates_ = 0;
  // SetUp() clears neither this nor urls_, so after freshFiles() they carry on from the earlier
  // row; compare with a value taken before. The shell's records do start empty, as the shell is
  // replaced.
  int announced_ = 0;
};

}  // namespace viewer::test
