/*
 * Answers questions about the machine from getifaddrs, uname, gethostname and the kernel's text
 * files. Fetching a file with readSmallFile is kept apart from parsing it, so the parsers work on
 * plain strings. primaryMacAddress chains them, trying the built-in interfaces, then the default
 * route's, then the getifaddrs list. Text that cannot be parsed gives nullopt or leaves a default
 * in place. shared() hands out one process-wide instance behind a mutex, made on first use.
 */
#include "platform/system/SystemInfo.h"

#include "platform/system/SmallFile.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>

namespace platform::system {

namespace {

constexpr unsigned long kRouteUp = 0x1;  // RTF_UP

// The whole text must be consumed: 1f gives 31, 1g nothing. Sixteen hex digits are 64 bits, so
// longer text is refused before the conversion. strtoul also takes a sign or leading space, which
// parseMacAddress rules out itself.
std::optional<unsigned long> parseHex(const std::string& text) {
  if (text.empty() || text.size() > 16)
    return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end != text.c_str() + text.size())
    return std::nullopt;
  return v;
}

bool isZeroMac(const std::array<std::uint8_t, 6>& mac) {
  for (std::uint8_t b : mac) {
    if (b != 0)
      return false;
  }
  return true;
}

// Owns the list getifaddrs gives.
struct InterfaceList {
  ifaddrs* head = nullptr;
  InterfaceList() {
    // On failure the null head makes the callers' loops run zero times and the destructor free
    // nothing.
    if (::getifaddrs(&head) != 0)
      head = nullptr;
  }
  ~InterfaceList() {
    if (head)
      ::freeifaddrs(head);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
};

class LinuxSystemInfo : public SystemInfo {
 public:
  LinuxSystemInfo(std::string sysClassNet, std::string procNetRoute)
      : sysClassNet_(std::move(sysClassNet)), procNetRoute_(std::move(procNetRoute)) {}

  std::optional<std::array<std::uint8_t, 6>> primaryMacAddress() const override {
    // The default route moves with the network (cable, wireless, a VPN), so the id would
    // too; a built-in interface's own address does not.
    if (auto mac = stableMacAddress(readNetInterfaces(sysClassNet_)))
      return mac;
    if (auto iface = parseDefaultRouteInterface(readSmallFile(procNetRoute_))) {
      // The name came from the kernel's table, never from outside input.
      if (iface->find('/') == std::string::npos) {
        if (auto mac = parseMacAddress(readSmallFile(sysClassNet_ + "/" + *iface + "/address"))) {
          return mac;
        }
      }
    }
    // No default route (or it runs over a link without a hardware address): the first
    // interface that has one.
    InterfaceList list;
    for (ifaddrs* a = list.head; a; a = a->ifa_next) {
      // ifa_addr may be null for an interface without an address; AF_PACKET entries are the ones
      // that carry a hardware address.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
        continue;
      if (a->ifa_flags & IFF_LOOPBACK)
        continue;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Other link types can have hardware addresses of other lengths, which do not fit the
      // six-byte result.
      if (ll->sll_halen != 6)
        continue;
      std::array<std::uint8_t, 6> mac{};
      std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
      if (!isZeroMac(mac))
        return mac;
    }
    return std::nullopt;
  }

  std::vector<InterfaceAddress> interfaceAddresses() const override {
    std::vector<InterfaceAddress> out;
    InterfaceList list;
    for (ifaddrs* a = list.head; a; a = a->ifa_next) {
      if (!a->ifa_addr || !a->ifa_name)
        continue;
      const int family = a->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6)
        continue;
      char text[INET6_ADDRSTRLEN] = {};
      // The address bytes sit at a different place in each of the two structures, so the family
      // picks the cast.
      const void* raw = family == AF_INET
                            ? static_cast<const void*>(
                                  &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
                            : static_cast<const void*>(
                                  &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
      if (!::inet_ntop(family, raw, text, sizeof text))
        continue;
      InterfaceAddress ia;
      ia.name = a->ifa_name;
      ia.address = text;
      ia.isIPv4 = family == AF_INET;
      ia.isUp = (a->ifa_flags & IFF_UP) != 0;
      out.push_back(std::move(ia));
    }
    return out;
  }

  std::string hostName() const override {
    // gethostname need not terminate a name it cuts short; the last byte is left out of the size
    // it is given and stays zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
      return {};
    return name;
  }

  OsVersion osVersion() const override {
    utsname u{};
    if (::uname(&u) != 0)
      return {};
    return parseKernelRelease(u.release);
  }

 private:
  std::string sysClassNet_;
  std::string procNetRoute_;
};

// A small decimal number from a sysfs attribute ("2\n"); nullopt for anything else.
std::optional<long> parseSysfsNumber(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
    t.pop_back();
  // Nine digits fit even a 32-bit long. A minus sign is refused too, so -1 gives nullopt.
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtol(t.c_str(), nullptr, 10);
}

std::mutex& systemInfoMutex() {
  static std::mutex m;
  return m;
}
// Callers hold systemInfoMutex() while they use this reference.
std::shared_ptr<SystemInfo>& sharedInfo() {
  static std::shared_ptr<SystemInfo> info;
  return info;
}

}  // namespace

std::optional<std::string> parseDefaultRouteInterface(const std::string& procNetRoute) {
  std::istringstream lines(procNetRoute);
  std::string line;
  std::getline(lines, line);  // the column titles
  std::optional<std::string> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flagsText, refCnt, use, metricText, mask;
    // Columns are read by position, and a row with fewer than these eight is skipped.
    if (!(fields >> iface >> destination >> gateway >> flagsText >> refCnt >> use >> metricText >>
          mask)) {
      continue;
    }
    const auto dest = parseHex(destination);
    const auto m = parseHex(mask);
    const auto flags = parseHex(flagsText);
    // A default route has both destination and mask zero. Flags 0003 pass, as 3 & 1 is 1; 0002 do
    // not, the route being down.
    if (!dest || !m || !flags || *dest != 0 || *m != 0 || !(*flags & kRouteUp))
      continue;
    char* end = nullptr;
    const unsigned long metric = std::strtoul(metricText.c_str(), &end, 10);
    // With metrics 600, 100 and 100 the second row wins: a tie keeps the earlier one.
    if (!best || metric < bestMetric) {
      best = iface;
      bestMetric = metric;
    }
  }
  return best;
}

std::vector<NetInterface> readNetInterfaces(const std::string& sysClassNet) {
  std::vector<NetInterface> out;
  std::error_code ec;
  // Given an error code, a folder that cannot be opened makes an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(sysClassNet, ec)) {
    NetInterface ni;
    ni.name = entry.path().filename().string();
    const std::string dir = entry.path().string() + "/";
    if (auto index = parseSysfsNumber(readSmallFile(dir + "ifindex")))
      ni.index = *index;
    std::error_code deviceEc;
    ni.hasDevice = std::filesystem::exists(dir + "device", deviceEc);
    if (auto type = parseSysfsNumber(readSmallFile(dir + "addr_assign_type")))
      ni.addrAssignType = static_cast<int>(*type);
    ni.address = readSmallFile(dir + "address");
    out.push_back(std::move(ni));
  }
  return out;
}

std::optional<std::array<std::uint8_t, 6>> stableMacAddress(
    const std::vector<NetInterface>& interfaces) {
  constexpr int kPermanent = 0;  // NET_ADDR_PERM
  constexpr std::uint8_t kLocallyAdministered = 0x02;
  const NetInterface* best = nullptr;
  std::optional<std::array<std::uint8_t, 6>> bestMac;
  for (const NetInterface& ni : interfaces) {
    // The defaults fail here: index 0 or assign type -1 shuts out an interface whose attributes
    // could not be read.
    if (!ni.hasDevice || ni.addrAssignType != kPermanent || ni.index <= 0)
      continue;
    const auto mac = parseMacAddress(ni.address);
    // The bit is in the first byte: 3e has it (3e & 02 = 02) and is dropped, 3c does not and
    // passes.
    if (!mac || ((*mac)[0] & kLocallyAdministered))
      continue;
    // Folder entries come in no fixed order, so the index decides, not the position.
    if (!best || ni.index < best->index) {
      best = &ni;
      bestMac = mac;
    }
  }
  return bestMac;
}

std::optional<std::array<std::uint8_t, 6>> parseMacAddress(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
    t.pop_back();
  if (t.size() != 17)
    return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Six pairs and five colons make the 17 characters; the colons stand at positions 2, 5, 8, 11
    // and 14.
    if (i > 0 && t[i * 3 - 1] != ':')
      return std::nullopt;
    const auto byte = parseHex(t.substr(i * 3, 2));
    // Without the sign and space test, strtoul would read +a as 10.
    if (!byte || t.substr(i * 3, 2).find_first_of("+- ") != std::string::npos) {
      return std::nullopt;
    }
    mac[i] = static_cast<std::uint8_t>(*byte);
  }
  if (isZeroMac(mac))
    return std::nullopt;
  return mac;
}

OsVersion parseKernelRelease(const std::string& release) {
  OsVersion v;
  long* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (long* part : parts) {
    std::size_t digits = 0;
    long value = 0;
    // Nine digits at most keep value below 1000000000, so it cannot overflow a 32-bit long.
    while (pos + digits < release.size() && release[pos + digits] >= '0' &&
           release[pos + digits] <= '9' && digits < 9) {
      value = value * 10 + (release[pos + digits] - '0');
      ++digits;
    }
    if (digits == 0)
      break;
    *part = value;
    pos += digits;
    // 6.1.0-18-amd64 gives 6, 1, 0; 6.1-rc1 stops at the dash and leaves patch 0.
    if (pos >= release.size() || release[pos] != '.')
      break;
    ++pos;
  }
  return v;
}

SystemInfo& SystemInfo::shared() {
  // The lock covers both the test and the creation, so two first callers get the same instance.
  std::lock_guard lock(systemInfoMutex());
  auto& info = sharedInfo();
  if (!info)
    info = makeLinuxSystemInfo();
  return *info;
}

void SystemInfo::setShared(std::shared_ptr<SystemInfo> info) {
  std::lock_guard lock(systemInfoMutex());
  // Null drops the instance, and the next shared() makes the Linux one anew.
  sharedInfo() = std::move(info);
}

std::shared_ptr<SystemInfo> makeLinuxSystemInfo(std::string sysClassNet, std::string procNetRoute) {
  return std::make_shared<LinuxSystemInfo>(std::move(sysClassNet), std::move(procNetRoute));
}

}  // namespace platform::system
