/*
 * Checks reading a wake description, the JSON built from it, and the limits on running the wake
 * tool. The parsing tests touch no process; one test runs the tool against a loopback UDP socket
 * and compares the datagram it receives; the WakeRunsTest cases put a stub script in the tool's
 * place to count, hang and end runs. Time is a virtual clock installed as the program's shared
 * one, so repeat windows and timeouts pass only when a test advances it. Clock and runner are
 * shared by the whole process, so the tests that replace the clock put it back at their end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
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
  // The refused rows each miss by one rule. "-aabbccddeef" is twelve characters long, so only the
  // digit check stops it; "aa-bb-cc-dd-ee-ff" has the right seventeen but the wrong separator; in
  // "1||m2" the empty field is kept, so the address is empty and not "m2".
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
  // A computer without an id matches no field, even when the description lists mediators.
  EXPECT_FALSE(isMediator("1|aabbccddeeff|me", std::nullopt));
  EXPECT_EQ(wakeDetails([] {
              HLVHost h;
              h.wol = "1|a|b";
              return h;
            }()).dump(),
            R"({"type":"WolDetails","wolData":"1|a|b"})");
  // The JSON library keeps object keys sorted, so "message_details" comes before "message_type" in
  // the text whatever order they were set in.
  EXPECT_EQ(wakeBroadcastMessage({{"type", "WolDetails"}}).dump(),
            R"({"message_details":{"type":"WolDetails"},"message_type":"MESSAGE_BROADCAST"})");
}

// A UDP socket on the given address that takes the place of the sleeping computer. The constructor
// only records whether binding worked, because a fatal assertion cannot be used there; check ok()
// before using port() or receive().
class UdpListener {
 public:
  explicit UdpListener(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves the port at 0, which lets the system pick a free one; getsockname() then
    // tells which it was.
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
    // Real time, not the virtual clock: the packet comes from a separate process. A timeout gives
    // 0 and a failure -1, and both mean no datagram.
    if (::poll(&p, 1, 60000) != 1)
      return std::nullopt;
    // Much larger than the 102 bytes expected, so a packet that is too long shows in the size
    // check instead of being cut to fit.
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, static_cast<std::size_t>(n)));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// Takes the address as six raw bytes, not as text: 6 bytes of 0xff and 16 copies of the address
// make 6 + 16 * 6 = 102 bytes.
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
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::Clock::setShared(clock);
  for (const char* wol : {"1|aabbcc010203|m2", "1|AA:BB:CC:01:02:03"}) {
    std::optional<int> status;
    std::atomic<bool> done{false};
    // The same computer again only after a second.
    clock->advance(HLVWakeOnLAN::kRepeatWindow);
    ASSERT_TRUE(HLVWakeOnLAN::shared().sendWakeOnLANToHost(wol, [&](std::optional<int> s) {
      status = s;
      // Set after status: the test thread reads status only once it has seen done, so the two
      // threads never touch it together.
      done = true;
    }));
    const auto packet = listener.receive();
    ASSERT_TRUE(packet) << wol;
    EXPECT_EQ(packet->size(), 102u);
    EXPECT_EQ(*packet, magicPacket(mac)) << wol;
    // The packet arrives before the tool has exited, so the exit status needs a wait of its own.
    ASSERT_TRUE(halvane::test::waitFor([&] { return done.load(); }));
    EXPECT_EQ(status, 0);
  }
  // done is set inside the callback, while the run's thread is still alive; the thread must be
  // gone before the clock is taken away.
  HLVWakeOnLAN::shared().joinAll();
  platform::dispatch::Clock::setShared(nullptr);
}

// A wake tool that records its pid, then hangs on a FIFO nobody writes while
// $HALVANE_STUB_HANG names one.
constexpr const char* kStubTool =
    "#!/bin/sh\n"
    "echo $$ >> \"$HALVANE_STUB_LOG\"\n"
    "[ -n \"$HALVANE_STUB_HANG\" ] && exec cat \"$HALVANE_STUB_HANG\"\n"
    "exit 0\n";

// Gives each test a fresh runner, a virtual clock and a stub tool found through HALVANE_BIN_DIR. A
// test makes the stub hang by setting HALVANE_STUB_HANG before it starts a run.
class WakeRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dispatch::Clock::setShared(clock_);
    HLVWakeOnLAN::resetSharedForTests();
    halvane::test::writeFile(bin_.path() + "/wol", kStubTool);
    std::filesystem::permissions(bin_.path() + "/wol", std::filesystem::perms::owner_all);
    // Opening a FIFO for reading blocks until somebody opens it for writing, which is what holds
    // the stub's cat.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    // Stops the runs while the clock they measure their timeout on is still installed.
    HLVWakeOnLAN::resetSharedForTests();
    platform::dispatch::Clock::setShared(nullptr);
  }
  // One pid for each stub started, in the order they wrote them. The stub replaces itself with cat
  // through exec, so the recorded pid is also that of the hung process.
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    std::istringstream in(std::filesystem::exists(log_) ? halvane::test::readFile(log_) : "");
    for (long pid; in >> pid;)
      out.push_back(static_cast<pid_t>(pid));
    return out;
  }
  // The number becomes the last pair of the address: 10 gives "1|aabbccddee0a". Above 255 there
  // would be more than twelve digits and the description would be refused.
  static std::string target(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "1|aabbccddee%02x", i);
    return text;
  }

  std::shared_ptr<platform::dispatch::VirtualClock> clock_ =
      std::make_shared<platform::dispatch::VirtualClock>();
  // Declared ahead of the paths and variables below, which are initialised from it.
  halvane::test::TempDir bin_;
  std::string log_ = bin_.path() + "/pids";
  std::string fifo_ = bin_.path() + "/never";
  halvane::test::ScopedEnv binDir_{"HALVANE_BIN_DIR", bin_.path()};
  halvane::test::ScopedEnv logEnv_{"HALVANE_STUB_LOG", log_};
};

TEST_F(WakeRunsTest, AFloodRunsFewAtOnceOncePerTargetAndEndsWithTheProgram) {
  halvane::test::ScopedEnv hang("HALVANE_STUB_HANG", fifo_);
  auto& runner = HLVWakeOnLAN::shared();
  EXPECT_TRUE(runner.sendWakeOnLANToHost(target(0)));
  // The same computer within a second, in either form of its address: dropped.
  EXPECT_FALSE(runner.sendWakeOnLANToHost(target(0)));
  EXPECT_FALSE(runner.sendWakeOnLANToHost("1|AA:BB:CC:DD:EE:00"));
  // Counts the run of target(0) above, so three of the next 39 targets get a place and the other
  // 36 are refused.
  int started = 1;
  for (int i = 1; i < 40; ++i)
    started += runner.sendWakeOnLANToHost(target(i)) ? 1 : 0;
  EXPECT_EQ(started, static_cast<int>(HLVWakeOnLAN::kMaxRuns));
  // A run counts as soon as it is accepted, but its pid appears only once the script is running;
  // the pids are needed below.
  ASSERT_TRUE(halvane::test::waitFor([&] { return pids().size() == HLVWakeOnLAN::kMaxRuns; }));
  EXPECT_EQ(runner.running(), HLVWakeOnLAN::kMaxRuns);
  // A second later the target may be woken again, but not while the runs are all taken.
  clock_->advance(HLVWakeOnLAN::kRepeatWindow);
  EXPECT_FALSE(runner.sendWakeOnLANToHost(target(0)));

  // The termination step ends the hung tools at once and starts nothing after.
  const auto hung = pids();
  runner.stopAll();
  // Signal 0 only asks whether the process exists. A child that ended but was not waited for would
  // still be found, so this also shows the tools were reaped.
  for (const pid_t pid : hung)
    EXPECT_NE(::kill(pid, 0), 0) << pid;
  EXPECT_EQ(runner.running(), 0u);
  // A target not used before and no runs left: only the stop can be the reason for refusing it.
  EXPECT_FALSE(runner.sendWakeOnLANToHost(target(50)));
}

TEST_F(WakeRunsTest, FinishedRunsAreReapedAndAHungToolEndsOnTheClock) {
  auto& runner = HLVWakeOnLAN::shared();
  // Tools that end at once: their runs make room for new ones.
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> ended{0};
    for (int i = 0; i < static_cast<int>(HLVWakeOnLAN::kMaxRuns); ++i) {
      // Rounds use targets 0 to 3, 10 to 13 and 20 to 23, because the clock stands still and a
      // repeated target would be dropped.
      ASSERT_TRUE(runner.sendWakeOnLANToHost(target(round * 10 + i),
                                             [&](std::optional<int> s) {
                                               EXPECT_EQ(s, 0);
                                               ++ended;
                                             }))
          << round << " " << i;
    }
    ASSERT_TRUE(halvane::test::waitFor([&] { return runner.running() == 0; }));
    // Holds only if a run counts as finished after its callback has returned, not before.
    EXPECT_EQ(ended.load(), static_cast<int>(HLVWakeOnLAN::kMaxRuns));
  }

  // A hung tool is stopped when its time is up on the program's clock.
  halvane::test::ScopedEnv hang("HALVANE_STUB_HANG", fifo_);
  std::atomic<bool> done{false};
  // Starts with a value so that the check below proves the callback delivered an empty one.
  std::optional<int> status = 0;
  ASSERT_TRUE(runner.sendWakeOnLANToHost(target(99), [&](std::optional<int> s) {
    status = s;
    done = true;
  }));
  // Twelve pids from the rounds and one from the hung tool: the clock must not move before that
  // tool is running.
  ASSERT_TRUE(halvane::test::waitFor([&] { return pids().size() == 3 * HLVWakeOnLAN::kMaxRuns + 1; }));
  ASSERT_TRUE(halvane::test::waitFor([&] {
    // Advanced on every poll, so the time still runs out if one step came before the run noted its
    // start.
    clock_->advance(kToolTimeout);
    return done.load();
  }));
  EXPECT_FALSE(status);
  EXPECT_NE(::kill(pids().back(), 0), 0);
}

TEST(WakeTool, RefusedDescriptionsAndAMissingToolRunNothing) {
  // These results are optionals: false means no exit status at all, while a tool that exited with
  // 0 would count as true.
  EXPECT_FALSE(HLVWakeOnLAN::runTool("1|-rf"));
  EXPECT_FALSE(HLVWakeOnLAN::runTool(std::nullopt));
  halvane::test::TempDir empty;
  halvane::test::ScopedEnv bin("HALVANE_BIN_DIR", empty.path());
  EXPECT_FALSE(HLVWakeOnLAN::runTool("1|aabbccddeeff"));
}

}  // namespace
}  // namespace viewer::hostcommands
