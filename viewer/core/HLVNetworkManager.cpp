/*
 * Turns the platform's reachability flags into a usable-or-not answer and posts that answer as a
 * Boolean when the watched target reports a change. One manager, made on first use, is shared
 * behind a global mutex. Nothing is posted until startNotifier() has succeeded, but the status can
 * be read without it. Queries and notifications both go through statusFor(), so they apply the
 * same rules.
 */
#include "viewer/core/HLVNetworkManager.h"

#include "platform/notify/LocalCenter.h"
#include "viewer/core/HLVNotificationNames.h"

namespace viewer {

namespace {

using platform::system::Reachability;

std::mutex gNetworkManagerMutex;
std::unique_ptr<HLVNetworkManager> gNetworkManager;
// Stays true after a failed create() or endShared(), so a null manager is a lasting answer, not a
// cue to retry.
bool gSharedMade = false;

}  // namespace

bool HLVNetworkManager::isReachable() {
  const HLVNetworkManager* monitor = shared();
  return monitor && monitor->currentReachabilityStatus() != ReachabilityStatus::notReachable;
}

HLVNetworkManager* HLVNetworkManager::shared() {
  std::lock_guard lock(gNetworkManagerMutex);
  if (!gSharedMade) {
    gSharedMade = true;
    gNetworkManager = create("0.0.0.0");
  }
  return gNetworkManager.get();
}

void HLVNetworkManager::resetForTests() {
  std::lock_guard lock(gNetworkManagerMutex);
  gNetworkManager.reset();
  gSharedMade = false;
}

void HLVNetworkManager::endShared() {
  // Declared outside the locked block so that the manager is destroyed after the mutex is
  // released.
  std::unique_ptr<HLVNetworkManager> old;
  {
    std::lock_guard lock(gNetworkManagerMutex);
    old = std::move(gNetworkManager);
    gSharedMade = true;
  }
}

std::unique_ptr<HLVNetworkManager> HLVNetworkManager::create(const std::string& hostAddress) {
  std::shared_ptr<Reachability> target = Reachability::withAddress(hostAddress);
  if (!target)
    return nullptr;
  return std::unique_ptr<HLVNetworkManager>(new HLVNetworkManager(std::move(target)));
}

HLVNetworkManager::HLVNetworkManager(std::shared_ptr<Reachability> target)
    : networkReachability_(std::move(target)) {}

HLVNetworkManager::~HLVNetworkManager() {
  if (networkReachability_) {
    // The callback captures this, so it is removed before the object goes away.
    networkReachability_->setCallback(nullptr);
    networkReachability_->unscheduleFromRunLoop();
  }
}

// Reachable with connection-required and on-demand set gives reachableViaWiFi; adding
// intervention-required gives notReachable. reachableViaWWAN is never returned.
ReachabilityStatus HLVNetworkManager::statusFor(Reachability::Flags flags) {
  if (!(flags & Reachability::kReachable))
    return ReachabilityStatus::notReachable;
  if (!(flags & Reachability::kConnectionRequired))
    return ReachabilityStatus::reachableViaWiFi;
  if (flags & (Reachability::kConnectionOnDemand | Reachability::kConnectionOnTraffic)) {
    return (flags & Reachability::kInterventionRequired) ? ReachabilityStatus::notReachable
                                                         : ReachabilityStatus::reachableViaWiFi;
  }
  return ReachabilityStatus::notReachable;
}

ReachabilityStatus HLVNetworkManager::currentReachabilityStatus() const {
  return statusFor(networkReachability_ ? networkReachability_->flags() : 0);
}

bool HLVNetworkManager::startNotifier() {
  std::lock_guard lock(mutex_);
  if (notifying_ || !networkReachability_)
    return false;
  // Installed before scheduling, so a change reported straight away finds it. If scheduling fails
  // it is removed and notifying_ stays false, which lets a later call try again.
  networkReachability_->setCallback([this](Reachability::Flags) { changed(); });
  if (!networkReachability_->scheduleWithRunLoop()) {
    networkReachability_->setCallback(nullptr);
    return false;
  }
  notifying_ = true;
  return true;
}

void HLVNetworkManager::changed() {
  // The flags handed to the callback are not used: the status is read afresh.
  const bool usable = currentReachabilityStatus() != ReachabilityStatus::notReachable;
  platform::notify::LocalCenter::shared().postValue(HLVNotificationNames::internetStatusChange,
                                                    platform::store::PropertyList(usable));
}

}  // namespace viewer
