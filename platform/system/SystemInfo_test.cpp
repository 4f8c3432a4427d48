/*
 * Checks the parsers of kernel text, the choice of a stable MAC address from a list of interfaces,
 * and the readers that join the two over files. Most file readers run on a FakeSysfs, a temporary
 * tree whose paths are handed to makeLinuxSystemInfo and readNetInterfaces, so their results don't
 * depend on the host. One test asks the real machine and expects little of it. The last one swaps
 * the process-wide SystemInfo and resets it with nullptr.
 */
#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

// As the kernel prints it: tab-separated, titles first, trailing blanks.
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

// A default route has an all-zero destination and mask. Two rows qualify, wlan0 with metric 600
// and enp3s0 with 100, so the later row wins. docker0 has metric 0, lower still, but its
// destination is a subnet and must not take part.
TEST(ParseDefaultRouteInterface, PicksTheDefaultRouteWithTheLowestMetric) {
  const std::string table =
      std::string(kRouteHeader) +
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0              \n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0              \n"
      "enp3s0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0             \n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0              \n";
  EXPECT_EQ(parseDefaultRouteInterface(table), std::optional<std::string>("enp3s0"));
}

// Flag bit 1 means that a route is up and bit 2 that it uses a gateway, so 0003 will do and 0002
// won't. Lines with missing fields or a bad number are passed over like any other route that
// doesn't fit.
TEST(ParseDefaultRouteInterface, IgnoresRoutesThatAreNotAnUsableDefault) {
  const struct {
    const char* label;
    std::string table;
  } cases[] = {
      {"empty", ""},
      {"titles only", kRouteHeader},
      {"only a subnet route",
       std::string(kRouteHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"},
      {"default route down",
       std::string(kRouteHeader) + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"},
      {"zero destination but a mask",
       std::string(kRouteHeader) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"},
      {"cut-off line", std::string(kRouteHeader) + "eth0\t00000000\t0101A8C0\t0003\n"},
      {"not hexadecimal",
       std::string(kRouteHeader) + "eth0\tzz000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseDefaultRouteInterface(c.table), std::nullopt);
  }
  // The first line is always the titles, whatever it holds.
  EXPECT_EQ(
      parseDefaultRouteInterface("eth9\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                 "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"),
      std::optional<std::string>("eth1"));
}

TEST(ParseMacAddress, ReadsSysfsText) {
  using Mac = std::array<std::uint8_t, 6>;
  // The parentheses round Mac{...} keep the macro from taking the commas between the braces as
  // argument separators.
  EXPECT_EQ(parseMacAddress("52:54:00:ab:CD:ef\n"), (Mac{0x52, 0x54, 0x00, 0xab, 0xcd, 0xef}));
  EXPECT_EQ(parseMacAddress("00:00:00:00:00:01"), (Mac{0, 0, 0, 0, 0, 1}));
  // The all-zero address is well formed but is what loopback reports, so it counts as none. The
  // sign and the leading blank are here because conversions such as strtoul would accept them.
  for (const char* bad :
       {"00:00:00:00:00:00\n", "", "52:54:00:ab:cd", "52:54:00:ab:cd:ef:01", "52-54-00-ab-cd-ef",
        "zz:54:00:ab:cd:ef", "+1:54:00:ab:cd:ef", " 2:54:00:ab:cd:ef", "52:54:00:ab:cd:e"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parseMacAddress(bad), std::nullopt);
  }
}

TEST(ParseKernelRelease, TakesTheLeadingNumbers) {
  const struct {
    const char* release;
    long major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
      {"6.10.3+rt14", 6, 10, 3},
      {"6.8", 6, 8, 0},
      {"4.4.0", 4, 4, 0},
      {"7", 7, 0, 0},
      {"", 0, 0, 0},
      {"linux", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    const OsVersion v = parseKernelRelease(c.release);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
  }
}

using Mac = std::array<std::uint8_t, 6>;

NetInterface iface(const char* name, long index, bool device, int type, const char* address) {
  return NetInterface{name, index, device, type, address};
}

// The type is the kernel's addr_assign_type: 0 permanent, 1 random, 2 taken from another device, 3
// set by software. An interface counts when it has a device, type 0, a known index and a readable
// address that isn't locally administered; the lowest index among those wins.
TEST(StableMacAddress, LowestIndexInterfaceWithADeviceAndAPermanentAddress) {
  const auto lo = iface("lo", 1, false, 0, "00:00:00:00:00:00\n");
  const auto wired = iface("enp3s0", 2, true, 0, "00:1a:2b:3c:4d:5e\n");
  const auto wireless = iface("wlp2s0", 3, true, 0, "08:11:22:33:44:55\n");
  const auto randomised = iface("wlp2s0", 3, true, 3, "08:11:22:33:44:55\n");
  const auto bridge = iface("docker0", 4, false, 3, "02:42:ac:11:00:01\n");
  const auto tunnel = iface("tun0", 5, false, 0, "");
  const auto usb = iface("usb0", 6, true, 0, "00:e0:4c:68:01:02\n");
  const auto veth = iface("veth1", 1, false, 1, "7a:1f:00:00:00:01\n");
  // Bit 0x02 of the first byte marks a locally administered address: 0x52 is 0101 0010 and has it,
  // 0x00 and 0x08 don't. The type is 0 here, so the type alone would let it through.
  const auto localAdmin = iface("eth0", 1, true, 0, "52:54:00:12:34:56\n");
  const auto stolen = iface("bond0", 1, true, 2, "00:1a:2b:3c:4d:5e\n");
  const struct {
    const char* label;
    std::vector<NetInterface> table;
    std::optional<Mac> expected;
  } cases[] = {
      {"wired before wireless, whatever the listing order",
       {usb, wireless, lo, wired, bridge},
       Mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"wireless alone", {lo, wireless, tunnel}, Mac{0x08, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"a randomised address is passed over",
       {lo, randomised, usb},
       Mac{0x00, 0xe0, 0x4c, 0x68, 0x01, 0x02}},
      {"virtual links have no device", {veth, bridge, tunnel, lo}, std::nullopt},
      {"locally administered", {localAdmin, usb}, Mac{0x00, 0xe0, 0x4c, 0x68, 0x01, 0x02}},
      {"borrowed from another interface", {stolen}, std::nullopt},
      {"unreadable address", {iface("eth0", 2, true, 0, "")}, std::nullopt},
      {"unknown index", {iface("eth0", 0, true, 0, "00:1a:2b:3c:4d:5e")}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // In the first row enp3s0 (2) beats wlp2s0 (3) and usb0 (6), though usb0 is listed first; lo
    // has index 1 but no device.
    EXPECT_EQ(stableMacAddress(c.table), c.expected);
  }
}

// A folder laid out like /sys/class/net, and a routing table beside it.
class FakeSysfs {
 public:
  // Values are written as the kernel prints them, with a newline, so an empty mac leaves an
  // address file holding just that. In the real tree device is a link; a directory is enough here
  // for hasDevice to be true.
  void add(const std::string& name, long index, bool device, int type, const std::string& mac) {
    const std::string dir = net() + "/" + name;
    std::filesystem::create_directories(dir);
    halvane::test::writeFile(dir + "/ifindex", std::to_string(index) + "\n");
    halvane::test::writeFile(dir + "/addr_assign_type", std::to_string(type) + "\n");
    halvane::test::writeFile(dir + "/address", mac + "\n");
    if (device)
      std::filesystem::create_directory(dir + "/device");
  }
  void route(const std::string& table) { halvane::test::writeFile(routeFile(), table); }
  std::string net() const { return dir_.path() + "/class/net"; }
  std::string routeFile() const { return dir_.path() + "/route"; }

 private:
  halvane::test::TempDir dir_;
};

// enp3s0 has the lowest index with a permanent address, so the answer must stay the same whichever
// interface carries the default route. One info object is asked again after each change of the
// table.
TEST(LinuxSystemInfo, MachineIdStaysWithTheBuiltInInterfaceWhenTheNetworkChanges) {
  FakeSysfs sys;
  sys.add("lo", 1, false, 0, "00:00:00:00:00:00");
  sys.add("enp3s0", 2, true, 0, "00:1a:2b:3c:4d:5e");
  sys.add("wlp2s0", 3, true, 0, "08:11:22:33:44:55");
  sys.add("tun0", 7, false, 0, "");
  const auto info = makeLinuxSystemInfo(sys.net(), sys.routeFile());
  const Mac wired{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // At the office over the cable, at home over wireless, then through a VPN.
  for (const char* routeVia : {"enp3s0", "wlp2s0", "tun0"}) {
    SCOPED_TRACE(routeVia);
    sys.route(std::string(kRouteHeader) + routeVia +
              "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    EXPECT_EQ(info->primaryMacAddress(), wired);
  }
}

// Nothing here is stable: lo and docker0 have no device and wlp2s0 has type 3. The interface of
// the default route then supplies its address, although 0x9a has the locally administered bit.
TEST(LinuxSystemInfo, WithoutAStableInterfaceTheDefaultRouteDecides) {
  FakeSysfs sys;
  sys.add("lo", 1, false, 0, "00:00:00:00:00:00");
  sys.add("wlp2s0", 3, true, 3, "9a:11:22:33:44:55");  // a randomised address
  sys.add("docker0", 4, false, 3, "02:42:ac:11:00:01");
  sys.route(std::string(kRouteHeader) +
            "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  EXPECT_EQ(makeLinuxSystemInfo(sys.net(), sys.routeFile())->primaryMacAddress(),
            (Mac{0x9a, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST(ReadNetInterfaces, ReadsTheKernelsFiles) {
  FakeSysfs sys;
  sys.add("enp3s0", 2, true, 0, "00:1a:2b:3c:4d:5e");
  sys.add("veth1", 12, false, 1, "7a:1f:00:00:00:01");
  std::filesystem::create_directories(sys.net() + "/bare");  // nothing readable in it
  auto table = readNetInterfaces(sys.net());
  // Directory entries come in no fixed order, and the rows below are addressed by position.
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "bare");
  // An interface without readable files is still listed, with values that stableMacAddress turns
  // down: index 0, no device, type -1.
  EXPECT_EQ(table[0].index, 0);
  EXPECT_FALSE(table[0].hasDevice);
  EXPECT_EQ(table[0].addrAssignType, -1);
  EXPECT_EQ(table[1].name, "enp3s0");
  EXPECT_EQ(table[1].index, 2);
  EXPECT_TRUE(table[1].hasDevice);
  EXPECT_EQ(table[1].addrAssignType, 0);
  EXPECT_EQ(table[1].address, "00:1a:2b:3c:4d:5e\n");
  EXPECT_EQ(table[2].name, "veth1");
  EXPECT_EQ(table[2].index, 12);
  EXPECT_FALSE(table[2].hasDevice);
  EXPECT_EQ(table[2].addrAssignType, 1);
  EXPECT_TRUE(readNetInterfaces(sys.net() + "/absent").empty());
}

TEST(LinuxSystemInfo, ReportsThisMachine) {
  auto info = makeLinuxSystemInfo();
  const auto addresses = info->interfaceAddresses();
  const auto loopback = std::find_if(addresses.begin(), addresses.end(),
                                     [](const auto& a) { return a.address == "127.0.0.1"; });
  ASSERT_NE(loopback, addresses.end());
  EXPECT_EQ(loopback->name, "lo");
  EXPECT_TRUE(loopback->isIPv4);
  EXPECT_TRUE(loopback->isUp);
  for (const auto& a : addresses) {
    EXPECT_EQ(a.isIPv4, a.address.find(':') == std::string::npos) << a.address;
  }
  EXPECT_FALSE(info->hostName().empty());
  EXPECT_GE(info->osVersion().major, 3);
  // A host or container may have no usable interface, so a missing address is accepted, but an
  // all-zero one is not.
  if (const auto mac = info->primaryMacAddress()) {
    EXPECT_NE(*mac, (std::array<std::uint8_t, 6>{}));
  }
}

TEST(SystemInfo, SharedCanBeReplaced) {
  auto fixed = std::make_shared<FixedSystemInfo>();
  fixed->host = "fixture-host";
  SystemInfo::setShared(fixed);
  EXPECT_EQ(SystemInfo::shared().hostName(), "fixture-host");
  SystemInfo::setShared(nullptr);
  // fixed still owns its object, so that address can't have been reused, and a different address
  // does mean a different object.
  EXPECT_NE(&SystemInfo::shared(), fixed.get());
}

}  // namespace
}  // namespace platform::system
