#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestNet.h"
#include "tests/support/TestSupport.h"
#include "viewer/hostcommands/HLVWakeOnLAN.h"

namespace viewer::hostcommands {
namespace {

TEST(WolData, ArgumentTable) {
  struct Case {
    std::optional<std::string> wol;
    std::optional<std::string> mac;
  };
  const std::vector<Case> cases = {
      {"1|aabbccddeeff|m2", "aa:bb:cc:dd:ee:ff"},
      {"1|AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
      {"2|001122334455", "00:11:22:33:44:55"},
      {std::nullopt, std::nullopt},
      {"1", std::nullopt},
      {"1||m2", std::nullopt},
      {"1|aabbccddee", std::nullopt},
      {"1|aabbccddeeffaa", std::nullopt},
      {"1|-aabbccddeef", std::nullopt},
      {"1|--help", std::nullopt},
      {"1|aa:bb:cc:dd:ee", std::nullopt},
      {"1|aa:bb:cc:dd:ee:fg", std::nullopt},
      {"1|aa-bb-cc-dd-ee-ff", std::nullopt},
      {"1|gghhiijjkkll", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wolMacArgument(c.wol).mac, c.mac) << c.wol.value_or("<none>");
}

TEST(WolData, KindAndMediators) {
  EXPECT_EQ(wakeKind("1|x"), HLVWakeKind::mediator);
  EXPECT_EQ(wakeKind("2"), HLVWakeKind::remoteIp);
  EXPECT_EQ(wakeKind("3|x"), HLVWakeKind::other);
  EXPECT_EQ(wakeKind(std::nullopt), HLVWakeKind::other);
  EXPECT_TRUE(isMediator("1|aabbccddeeff|m2|me", "me"));
  EXPECT_FALSE(isMediator("1|aabbccddeeff", "me"));
  EXPECT_FALSE(isMediator("1|me", "me"));  // the address is never a mediator
  // Empty fields are dropped by the mediator test: "me" is the third field here.
  EXPECT_TRUE(isMediator("1||aabbccddeeff|me", "me"));
  EXPECT_FALSE(isMediator("1|aabbccddeeff|me", std::nullopt));
  EXPECT_EQ(wakeDetails([] {
              HLVHost h;
              h.wol = "1|a|b";
              return h;
            }()).dump(),
            R"({"type":"WolDetails","wolData":"1|a|b"})");
  EXPECT_EQ(wakeBroadcastMessage({{"type", "WolDetails"}}).dump(),
            R"({"message_details":{"type":"WolDetails"},"message_type":"MESSAGE_BROADCAST"})");
}

class UdpListener {
 public:
  explicit UdpListener(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpListener() { ::close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // One datagram, waiting for it at most a minute.
  std::optional<std::string> receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1)
      return std::nullopt;
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, static_cast<std::size_t>(n)));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

std::string magicPacket(const std::string& mac) {
  std::string p(6, '\xff');
  for (int i = 0; i < 16; ++i)
    p += mac;
  return p;
}

TEST(WakeTool, SendsTheMagicPacketForBothAddressForms) {
  const std::string address = halvane::test::testLoopback(9);
  UdpListener listener(address);
  ASSERT_TRUE(listener.ok()) << address;
  halvane::test::ScopedEnv target("HALVANE_WOL_TARGET", address + ":" + std::to_string(listener.port()));
  const std::string mac("\xaa\xbb\xcc\x01\x02\x03", 6);
  for (const char* wol : {"1|aabbcc010203|m2", "1|AA:BB:CC:01:02:03"}) {
    std::optional<int> status;
    std::atomic<bool> done{false};
    HLVWakeOnLAN::shared().sendWakeOnLANToHost(wol, [&](std::optional<int> s) {
      status = s;
      done = true;
    });
    const auto packet = listener.receive();
    ASSERT_TRUE(packet) << wol;
    EXPECT_EQ(packet->size(), 102u);
    EXPECT_EQ(*packet, magicPacket(mac)) << wol;
    ASSERT_TRUE(halvane::test::waitFor([&] { return done.load(); }));
    EXPECT_EQ(status, 0);
  }
  HLVWakeOnLAN::shared().joinAll();
}

TEST(WakeTool, RefusedDescriptionsAndAMissingToolRunNothing) {
  EXPECT_FALSE(HLVWakeOnLAN::runTool("1|-rf"));
  EXPECT_FALSE(HLVWakeOnLAN::runTool(std::nullopt));
  halvane::test::TempDir empty;
  halvane::test::ScopedEnv bin("HALVANE_BIN_DIR", empty.path());
  EXPECT_FALSE(HLVWakeOnLAN::runTool("1|aabbccddeeff"));
}

}  // namespace
}  // namespace viewer::hostcommands
