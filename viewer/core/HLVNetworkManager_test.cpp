/*
 * Tests how reachability flags turn into a status, and how a change of flags reaches observers of
 * the local notification. The first test is a plain table. The fixture tests put a scripted target
 * behind the Reachability factory, so that flags can be set by hand, and reset the shared manager
 * around each test. The last test removes the factory and uses this machine's own network.
 */
#include "viewer/core/HLVNetworkManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVNotificationNames.h"

namespace viewer {
namespace {

using platform::system::Reachability;
using platform::system::ScriptedReachability;

TEST(HLVNetworkManager, StatusIsAPureFunctionOfTheFlags) {
  constexpr auto R = Reachability::kReachable, C = Reachability::kConnectionRequired,
                 T = Reachability::kConnectionOnTraffic, D = Reachability::kConnectionOnDemand,
                 I = Reachability::kInterventionRequired;
  struct Case {
    Reachability::Flags flags;
    ReachabilityStatus status;
  } cases[] = {
      {0, ReachabilityStatus::notReachable},
      {R, ReachabilityStatus::reachableViaWiFi},
      {R | Reachability::kIsDirect | Reachability::kIsLocalAddress,
       ReachabilityStatus::reachableViaWiFi},
      {R | C, ReachabilityStatus::notReachable},
      {R | C | T, ReachabilityStatus::reachableViaWiFi},
      {R | C | D, ReachabilityStatus::reachableViaWiFi},
      {R | C | T | I, ReachabilityStatus::notReachable},
      {R | C | D | I, ReachabilityStatus::notReachable},
      {R | I, ReachabilityStatus::reachableViaWiFi},  // intervention matters only on demand
      {C | T, ReachabilityStatus::notReachable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HLVNetworkManager::statusFor(c.flags), c.status) << c.flags;
}

class ScriptedNetwork : public ::testing::Test {
 protected:
  // The factory stands before the reset, so the next shared() builds its manager on a scripted
  // target.
  void SetUp() override {
    Reachability::setFactory([this](const std::string& address) {
      addresses_.push_back(address);
      target_ = std::make_shared<ScriptedReachability>(address, Reachability::kReachable);
      return target_;
    });
    HLVNetworkManager::resetForTests();
  }
  // The factory captures this fixture, so it must not outlive it.
  void TearDown() override {
    HLVNetworkManager::resetForTests();
    Reachability::setFactory(nullptr);
  }
  std::vector<std::string> addresses_;
  std::shared_ptr<ScriptedReachability> target_;
};

TEST_F(ScriptedNetwork, ChangesPostOneNotificationWithABooleanObjectOnTheMainThread) {
  HLVNetworkManager* manager = HLVNetworkManager::shared();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(HLVNetworkManager::shared(), manager);
  // One entry after two shared() calls: the target was asked for once, with the wildcard address.
  EXPECT_EQ(addresses_, std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(manager->currentReachabilityStatus(), ReachabilityStatus::reachableViaWiFi);

  std::vector<platform::notify::Notification> seen;
  std::vector<bool> onMain;
  auto& center = platform::notify::LocalCenter::shared();
  const auto id = center.addObserver(
      HLVNotificationNames::internetStatusChange, [&](const platform::notify::Notification& n) {
        seen.push_back(n);
        onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
      });
  // Not yet notifying: changes post nothing.
  target_->setFlags(0);
  EXPECT_TRUE(seen.empty());
  // Back to the starting flags, so that the setFlags(0) after startNotifier() is a real change.
  target_->setFlags(Reachability::kReachable);

  EXPECT_TRUE(manager->startNotifier());
  EXPECT_TRUE(target_->isScheduled());
  // A second start reports false, as the manager is already notifying.
  EXPECT_FALSE(manager->startNotifier());

  target_->setFlags(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].objectValue, platform::store::PropertyList(false));
  EXPECT_TRUE(seen[0].userInfo.isNone());
  EXPECT_EQ(manager->currentReachabilityStatus(), ReachabilityStatus::notReachable);

  // R with C and T maps to reachableViaWiFi, so this change posts true.
  target_->setFlags(Reachability::kReachable | Reachability::kConnectionRequired |
                    Reachability::kConnectionOnTraffic);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].objectValue, platform::store::PropertyList(true));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  center.removeObserver(id);
}

// SetUp has reset the shared manager, so shared() must build one here and gets no target from the
// factory.
TEST_F(ScriptedNetwork, NoTargetMeansNoManager) {
  Reachability::setFactory([](const std::string&) { return nullptr; });
  EXPECT_EQ(HLVNetworkManager::shared(), nullptr);
  EXPECT_EQ(HLVNetworkManager::create("not an address"), nullptr);
}

TEST(HLVNetworkManagerNetlink, WildcardTargetAnswersFromTheRoutingTable) {
  // Whatever this machine's network looks like, the wildcard gives an answer without a
  // connection-required flag, and the watch can be set up.
  Reachability::setFactory(nullptr);
  auto manager = HLVNetworkManager::create("0.0.0.0");
  ASSERT_NE(manager, nullptr);
  const auto status = manager->currentReachabilityStatus();
  // Both reachableViaWiFi and notReachable pass, since the machine may be offline.
  EXPECT_NE(status, ReachabilityStatus::reachableViaWWAN);
  EXPECT_TRUE(manager->startNotifier());
  EXPECT_FALSE(manager->startNotifier());
}

}  // namespace
}  // namespace viewer
