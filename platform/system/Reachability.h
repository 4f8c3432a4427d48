#pragma once
// Whether one IPv4 address can be reached, and a callback when that changes: the
// stand-in for the system's network reachability target. The Linux target asks the
// kernel's routing table and watches route, address and link changes on a netlink
// socket from the event loop of the thread that schedules it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::system {

class Reachability {
 public:
  // The bits the system's reachability flags use for these states.
  enum Flag : std::uint32_t {
    kTransientConnection = 1u << 0,
    kReachable = 1u << 1,
    kConnectionRequired = 1u << 2,
    kConnectionOnTraffic = 1u << 3,
    kInterventionRequired = 1u << 4,
    kConnectionOnDemand = 1u << 5,
    kIsLocalAddress = 1u << 16,
    kIsDirect = 1u << 17,
  };
  using Flags = std::uint32_t;
  using Callback = std::function<void(Flags)>;
  using Factory = std::function<std::shared_ptr<Reachability>(const std::string& ipv4)>;

  virtual ~Reachability() = default;
  // The flags as they are now.
  virtual Flags flags() const = 0;
  // The callback gets the new flags each time they change while scheduled.
  virtual void setCallback(Callback callback) = 0;
  // Starts watching in the calling thread's event loop (the main thread's, normally);
  // false when the watch cannot be set up.
  virtual bool scheduleWithRunLoop() = 0;
  virtual void unscheduleFromRunLoop() = 0;

  // A target for a dotted IPv4 address, made by the installed factory; nullptr when the
  // text is not such an address. The wildcard "0.0.0.0" stands for the network as a whole:
  // reachable when a default route leaves through a link that is up and not loopback (the
  // routing table itself answers loopback for that address).
  static std::shared_ptr<Reachability> withAddress(const std::string& ipv4);
  // Tests install a factory of scripted targets; nullptr restores the netlink one.
  static void setFactory(Factory factory);
};

std::shared_ptr<Reachability> makeNetlinkReachability(const std::string& ipv4);

// For tests: flags set by the test. A change while scheduled calls the callback at once
// on the test's thread.
class ScriptedReachability : public Reachability {
 public:
  explicit ScriptedReachability(std::string address, Flags initial = kReachable);
  Flags flags() const override;
  void setCallback(Callback callback) override;
  bool scheduleWithRunLoop() override;
  void unscheduleFromRunLoop() override;

  void setFlags(Flags flags);
  const std::string& address() const { return address_; }
  bool isScheduled() const { return scheduled_; }

 private:
  std::string address_;
  Flags flags_;
  Callback callback_;
  bool scheduled_ = false;
};

}  // namespace platform::system
