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
  // The MAC address of the interface carrying the default route (else the first
  // non-loopback interface with one); nullopt when none can be read.
  virtual std::optional<std::array<std::uint8_t, 6>> primaryMacAddress() const = 0;
  // Every interface address, in interface order (getifaddrs).
  virtual std::vector<InterfaceAddress> interfaceAddresses() const = 0;
  virtual std::string hostName() const = 0;
  virtual OsVersion osVersion() const = 0;

  static SystemInfo& shared();
  static void setShared(std::shared_ptr<SystemInfo> info);
};

std::shared_ptr<SystemInfo> makeLinuxSystemInfo();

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
