#pragma once
// Facts about this machine: the primary interface's hardware address, the interface
// addresses, host name and OS version.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

struct InterfaceAddress {
  std::string name;     // "eth0", "lo", ...
  std::string address;  // dotted IPv4 or IPv6 text
  bool isIPv4 = false;
  bool isUp = false;
};

struct OsVersion {
  long major = 0, minor = 0, patch = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The MAC address that names this machine: that of the lowest-index interface backed
  // by a device with a permanent, globally administered address, so that it stays the
  // same from one network to the next. Without one, that of the interface carrying the
  // default route, else of the first non-loopback interface with one; nullopt when none
  // can be read.
  virtual std::optional<std::array<std::uint8_t, 6>> primaryMacAddress() const = 0;
  // Every interface address, in interface order (getifaddrs).
  virtual std::vector<InterfaceAddress> interfaceAddresses() const = 0;
  virtual std::string hostName() const = 0;
  virtual OsVersion osVersion() const = 0;

  static SystemInfo& shared();
  static void setShared(std::shared_ptr<SystemInfo> info);
};

// The Linux implementation, reading the interface folders under sysClassNet and the
// routing table at procNetRoute (tests pass folders and files of their own).
std::shared_ptr<SystemInfo> makeLinuxSystemInfo(std::string sysClassNet = "/sys/class/net",
                                                std::string procNetRoute = "/proc/net/route");

// What the kernel tells of one network interface under /sys/class/net/<name>.
struct NetInterface {
  std::string name;
  long index = 0;           // "ifindex"
  bool hasDevice = false;   // a "device" entry: backed by hardware, not a bridge or tunnel
  int addrAssignType = -1;  // "addr_assign_type": 0 permanent, 1 random, 2 stolen, 3 set
  std::string address;      // "address", as the kernel prints it
};
// The interfaces found in a folder laid out like /sys/class/net; an entry whose files
// cannot be read keeps the defaults above.
std::vector<NetInterface> readNetInterfaces(const std::string& sysClassNet);
// The address of the lowest-index interface with a device and a permanent address
// (assigned type 0, not marked locally administered); nullopt when there is none.
std::optional<std::array<std::uint8_t, 6>> stableMacAddress(
    const std::vector<NetInterface>& interfaces);

// The readers of the Linux implementation, on the texts the kernel gives.
// The interface of the default route in a /proc/net/route table (lowest metric wins).
std::optional<std::string> parseDefaultRouteInterface(const std::string& procNetRoute);
// "aa:bb:cc:dd:ee:ff" as in /sys/class/net/<if>/address; nullopt for other text or an
// all-zero address.
std::optional<std::array<std::uint8_t, 6>> parseMacAddress(const std::string& text);
// A kernel release ("6.1.0-18-amd64") as a version; missing parts are 0.
OsVersion parseKernelRelease(const std::string& release);

// For tests: answers from fields.
class FixedSystemInfo : public SystemInfo {
 public:
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::vector<InterfaceAddress> interfaces;
  std::string host = "testhost";
  OsVersion os{6, 1, 0};
  std::optional<std::array<std::uint8_t, 6>> primaryMacAddress() const override { return mac; }
  std::vector<InterfaceAddress> interfaceAddresses() const override { return interfaces; }
  std::string hostName() const override { return host; }
  OsVersion osVersion() const override { return os; }
};

}  // namespace platform::system
