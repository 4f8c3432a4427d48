#pragma once
// What one-time access's screens run on in their in-process tests: a manual main queue, a
// virtual clock, an in-process notification centre, scripted alerts and reachability, a
// recording workspace, and a machine that has not offered access yet. The back end is the
// fake one of BackendTest.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Reachability.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer::test {

inline constexpr const char* kInstantAccessMachine = "aa:bb";

class InstantAccessTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    platform::dispatch::MainQueue::setShared(queue_);
    platform::dispatch::Clock::setShared(clock_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::ui::Alerts::setShared(alerts_);
    platform::system::Workspace::setShared(workspace_);
    platform::system::Reachability::setFactory([](const std::string& address) {
      return std::make_shared<platform::system::ScriptedReachability>(address);
    });
    HLVNetworkManager::resetForTests();
    HLVHostServiceHooks::shared() = HLVHostServiceHooks{};
    auto& pm = HLVUserPrefManager::shared();
    ASSERT_TRUE(pm.setMachineId(std::string(kInstantAccessMachine)));
    pm.setIsEnabledThroughtInstantAccess(false);
    pm.setEnableThroughInst(false);
  }
  void TearDown() override {
    queue_->runPending();
    platform::system::Workspace::setShared(nullptr);
    platform::ui::Alerts::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    platform::system::Reachability::setFactory(nullptr);
    HLVNetworkManager::resetForTests();
    BackendTest::TearDown();
  }
  // Runs the main queue until done() holds; `context` is shown if it never does.
  void settle(const std::function<bool()>& done,
              const std::function<std::string()>& context = nullptr) {
    ASSERT_TRUE(halvane::test::waitFor([&] {
      queue_->runPending();
      return done();
    })) << (context ? context() : std::string());
    queue_->runPending();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock_ =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_ =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts_ =
      std::make_shared<platform::ui::ScriptedAlerts>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace_ =
      std::make_shared<platform::system::RecordingWorkspace>();
};

}  // namespace viewer::test
