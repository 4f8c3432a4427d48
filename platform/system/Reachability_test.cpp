#include "platform/system/Reachability.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace platform::system {
namespace {

TEST(ReachabilityTest, OnlyDottedIpv4AddressesMakeATarget) {
  for (const char* text : {"", "example.com", "1.2.3", "::1", "1.2.3.4 ", "256.1.1.1"}) {
    EXPECT_EQ(Reachability::withAddress(text), nullptr) << text;
  }
  EXPECT_NE(Reachability::withAddress("127.0.0.1"), nullptr);
}

TEST(ReachabilityTest, LoopbackIsReachableWithoutAConnection) {
  auto target = makeNetlinkReachability("127.0.0.1");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->flags(), Reachability::kReachable);
}

// Sets the loopback interface of the calling thread's network namespace up or down.
bool setLoopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    if (up) {
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return ok;
}

// In a network namespace of its own, where only a loopback interface exists and starts
// down, the watch reports each change of the route to 127.0.0.1 through the event loop.
TEST(ReachabilityTest, RouteChangesReachTheCallback) {
  bool skipped = false;
  std::optional<Reachability::Flags> initial;
  std::vector<Reachability::Flags> seen;
  std::string failure;
  std::thread worker([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = true;  // no right to make a network namespace here
      return;
    }
    auto target = makeNetlinkReachability("127.0.0.1");
    initial = target->flags();
    QEventLoop loop;
    target->setCallback([&](Reachability::Flags flags) {
      seen.push_back(flags);
      loop.quit();
    });
    if (!target->scheduleWithRunLoop()) {
      failure = "schedule failed";
      return;
    }
    // Guards against a watch that never fires; the events themselves come at once.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (bool up : {true, false}) {
      if (!setLoopback(up)) {
        failure = std::string("ioctl: ") + std::strerror(errno);
        return;
      }
      guard.start(60000);
      loop.exec();
    }
    target->unscheduleFromRunLoop();
    // No longer watched: a change reaches nobody.
    setLoopback(true);
    loop.processEvents();
  });
  worker.join();
  if (skipped)
    GTEST_SKIP() << "network namespaces are not available";
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(initial, Reachability::Flags{0});
  EXPECT_EQ(seen, (std::vector<Reachability::Flags>{Reachability::kReachable, 0}));
}

TEST(ReachabilityTest, ScriptedTargetsComeFromTheInstalledFactory) {
  std::shared_ptr<ScriptedReachability> made;
  Reachability::setFactory([&](const std::string& address) {
    made = std::make_shared<ScriptedReachability>(address, 0);
    return made;
  });
  auto target = Reachability::withAddress("198.51.100.7");
  Reachability::setFactory(nullptr);
  ASSERT_EQ(target, made);
  EXPECT_EQ(made->address(), "198.51.100.7");

  std::vector<Reachability::Flags> seen;
  target->setCallback([&](Reachability::Flags f) { seen.push_back(f); });
  made->setFlags(Reachability::kReachable);  // not scheduled yet: nobody hears it
  target->scheduleWithRunLoop();
  made->setFlags(Reachability::kReachable);  // no change
  made->setFlags(Reachability::kReachable | Reachability::kConnectionRequired);
  made->setFlags(0);
  target->unscheduleFromRunLoop();
  made->setFlags(Reachability::kReachable);
  EXPECT_EQ(seen, (std::vector<Reachability::Flags>{
                      Reachability::kReachable | Reachability::kConnectionRequired, 0}));
}

}  // namespace
}  // namespace platform::system
