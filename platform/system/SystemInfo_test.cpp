#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::system {
namespace {

// As the kernel prints it: tab-separated, titles first, trailing blanks.
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

TEST(ParseDefaultRouteInterface, PicksTheDefaultRouteWithTheLowestMetric) {
  const std::string table =
      std::string(kRouteHeader) +
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0              \n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0              \n"
      "enp3s0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0             \n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0              \n";
  EXPECT_EQ(parseDefaultRouteInterface(table), std::optional<std::string>("enp3s0"));
}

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
  EXPECT_EQ(parseMacAddress("52:54:00:ab:CD:ef\n"), (Mac{0x52, 0x54, 0x00, 0xab, 0xcd, 0xef}));
  EXPECT_EQ(parseMacAddress("00:00:00:00:00:01"), (Mac{0, 0, 0, 0, 0, 1}));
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
  EXPECT_NE(&SystemInfo::shared(), fixed.get());
}

}  // namespace
}  // namespace platform::system
