#pragma once
// Whether the network is usable, and the local notification "InternetStatusChange"
// (object: a Boolean, true when usable) each time the system reports a change. Watches
// the wildcard address 0.0.0.0, which stands for "a default route over a link that is up".
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/Reachability.h"

namespace viewer {

enum class ReachabilityStatus { notReachable, reachableViaWiFi, reachableViaWWAN };

class HLVNetworkManager {
 public:
  // The process-wide manager for 0.0.0.0, made on first use; nullptr when the platform
  // refuses the reachability target.
  static HLVNetworkManager* shared();
  // The one check before going to the network: a monitor exists and reports a route.
  static bool isReachable();
  // Tests: forget the shared manager (a new one is made from the installed factory).
  static void resetForTests();
  // Ends the shared manager with its watch on the network (a socket and its notifier) while
  // the application exists; shared() answers nullptr from then on.
  static void endShared();

  // nullptr when no target can be made for the address.
  static std::unique_ptr<HLVNetworkManager> create(const std::string& hostAddress);
  ~HLVNetworkManager();

  // Computed from the flags on every read; any thread.
  ReachabilityStatus currentReachabilityStatus() const;
  // Installs change notification on the calling thread's event loop (the main thread's);
  // false when already installed or when it cannot be.
  bool startNotifier();

  // The status the flags mean.
  static ReachabilityStatus statusFor(platform::system::Reachability::Flags flags);

 private:
  explicit HLVNetworkManager(std::shared_ptr<platform::system::Reachability> target);
  void changed();

  std::shared_ptr<platform::system::Reachability> networkReachability_;
  std::mutex mutex_;
  bool notifying_ = false;
};

}  // namespace viewer
