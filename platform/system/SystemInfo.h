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
