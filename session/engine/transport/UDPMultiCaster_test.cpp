#include "session/engine/transport/UDPMultiCaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "tests/support/TestNet.h"

namespace session {
namespace {

using halvane::test::testLoopback;
using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;
using testing::acceptOne;
using testing::Fd;
using testing::listenOn;
using testing::openDescriptorCount;
using testing::readBytes;
using testing::TransportEnv;

// Each test binds a loopback address of its own (see TestNet.h) on the fixed port.
class LanMakerTest : public ::testing::Test {
 protected:
  ~LanMakerTest() override {
    UDPMultiCaster::setConnectedRecorder(nullptr);
    Clock::setShared(nullptr);
  }
  TransportEnv env_;
};

TEST_F(LanMakerTest, ConnectsToTheHostAndHandsTheDescriptorToTheConnection) {
  Fd listener = listenOn(testLoopback(71), UDPMultiCaster::kLanPort);
  ASSERT_GE(listener.fd, 0);
  std::string recordedAddress;
  int recordedPort = 0;
  UDPMultiCaster::setConnectedRecorder([&](const std::string& address, int port) {
    recordedAddress = address;
    recordedPort = port;
  });
  const int before = openDescriptorCount();
  {
    UDPMultiCaster caster("alice");
    caster.setLocalIPAddressOfHost(testLoopback(71));
    std::optional<HLVLanConnectionInfo> info =
        caster.tryLanConnectionWithUserName("owner", "Host A");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->connectionType);
    EXPECT_TRUE(caster.lanSucceed());
    EXPECT_EQ(caster.userName(), "owner");
    EXPECT_EQ(caster.hostDesc(), "Host A");
    Fd host = acceptOne(listener);
    ASSERT_GE(host.fd, 0);

    HLVLanConnection connection;
    EXPECT_EQ(connection.getConnectionReader(), nullptr);  // not started: no reader
    connection.startConnectionProcess(*info);
    info.reset();
    EXPECT_TRUE(connection.isLanConnectionSuccess());
    EXPECT_GE(connection.connectedSocket(), 0);
    std::shared_ptr<HLVSocketReader> reader = connection.getConnectionReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader, connection.getConnectionReader());  // created once
    EXPECT_EQ(reader->socketFD(), connection.connectedSocket());

    const std::uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(reader->writeExact(hello, 5, false), 5);
    EXPECT_EQ(readBytes(host.fd, 5), "hello");
    ::send(host.fd, "RFB", 3, 0);
    std::uint8_t in[3] = {};
    EXPECT_EQ(reader->readExact(in, 3, false), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 3), "RFB");

    connection.stopConnectionProcess();
    EXPECT_EQ(connection.connectedSocket(), -1);
    EXPECT_EQ(reader->socketFD(), -1);
    EXPECT_EQ(readBytes(host.fd, 1), "");  // the host sees the link end
    EXPECT_EQ(reader->readExact(in, 3, false), 0);
  }
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(recordedAddress, testLoopback(71));
  EXPECT_EQ(recordedPort, 5970);
}

// Nothing listens: the connect is refused at once. The shared clock never moves, so an
// attempt that waited for its one-second limit would never return.
TEST_F(LanMakerTest, RefusedConnectFailsAtOnceAndLeaksNothing) {
  auto clock = std::make_shared<VirtualClock>();
  Clock::setShared(clock);
  const int before = openDescriptorCount();
  UDPMultiCaster caster("alice");
  caster.setLocalIPAddressOfHost(testLoopback(72));
  EXPECT_FALSE(caster.tryLanConnectionWithUserName("alice", "Host B"));
  EXPECT_FALSE(caster.lanSucceed());
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_NE(testing::viewerLogText().find("HLVViewer : UDPCaster : Connection Failed : Timed Out"),
            std::string::npos);
}

// A host whose accept queue is full drops the connection request: the attempt gives up
// when one second has passed on the shared clock, closing its descriptor.
TEST_F(LanMakerTest, SilentHostIsGivenUpAfterOneSecond) {
  Fd listener = listenOn(testLoopback(73), UDPMultiCaster::kLanPort, 0);
  ASSERT_GE(listener.fd, 0);
  std::vector<Fd> fillers;
  for (int i = 0; i < 3; ++i) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(UDPMultiCaster::kLanPort);
    inet_pton(AF_INET, testLoopback(73).c_str(), &a.sin_addr);
    ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(std::move(s));
  }
  // The premise: the last request is left unanswered.
  pollfd pending{fillers.back().fd, POLLOUT, 0};
  ASSERT_EQ(::poll(&pending, 1, 200), 0);
  auto clock = std::make_shared<VirtualClock>();
  Clock::setShared(clock);
  const int before = openDescriptorCount();
  std::atomic<bool> done{false};
  std::optional<HLVLanConnectionInfo> info;
  std::thread attempt([&] {
    UDPMultiCaster caster("alice");
    caster.setLocalIPAddressOfHost(testLoopback(73));
    info = caster.tryLanConnectionWithUserName("alice", "Host C");
    done = true;
  });
  // Time moves on until the attempt has ended, however late a loaded machine starts it;
  // only a real minute ends an attempt that never gives up.
  std::chrono::milliseconds advanced{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    clock->advance(std::chrono::milliseconds(100));
    advanced += std::chrono::milliseconds(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  attempt.join();
  EXPECT_FALSE(info);
  EXPECT_GE(advanced, std::chrono::milliseconds(1000));
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(LanMakerTest, AddressThatIsNotDottedIPv4FailsAtOnce) {
  auto clock = std::make_shared<VirtualClock>();
  Clock::setShared(clock);
  const int before = openDescriptorCount();
  for (const char* address : {"", "host.local", "10.0.0", "::1", "127.0.0.256"}) {
    UDPMultiCaster caster("alice");
    caster.setLocalIPAddressOfHost(address);
    EXPECT_FALSE(caster.tryLanConnectionWithUserName("alice", "Host D")) << address;
  }
  EXPECT_EQ(openDescriptorCount(), before);
  const std::string log = testing::viewerLogText();
  EXPECT_NE(log.find("HLVViewer : UDPCaster : LAN Failed"), std::string::npos);
  EXPECT_EQ(log.find("LAN STARTED"), std::string::npos);
}

// The reader and the connection share the descriptor: whichever closes first closes it,
// and the other's close must not touch a new descriptor that reuses its number.
TEST_F(LanMakerTest, DescriptorIsClosedExactlyOnce) {
  Fd listener = listenOn(testLoopback(74), UDPMultiCaster::kLanPort);
  ASSERT_GE(listener.fd, 0);
  UDPMultiCaster caster("alice");
  caster.setLocalIPAddressOfHost(testLoopback(74));
  auto info = caster.tryLanConnectionWithUserName("alice", "Host E");
  ASSERT_TRUE(info);
  Fd host = acceptOne(listener);
  HLVLanConnection connection;
  connection.startConnectionProcess(*info);
  info.reset();
  auto reader = connection.getConnectionReader();
  const int fd = static_cast<int>(connection.connectedSocket());
  HLVLogger::flushAll();  // no log writer may open a file while the number is free
  reader->closeSocket();
  // The number is free again: take it.
  Fd probe(fcntl(listener.fd, F_DUPFD_CLOEXEC, fd));
  ASSERT_EQ(probe.fd, fd);
  connection.stopConnectionProcess();
  EXPECT_NE(fcntl(probe.fd, F_GETFD), -1) << "the descriptor was closed twice";
}

}  // namespace
}  // namespace session
