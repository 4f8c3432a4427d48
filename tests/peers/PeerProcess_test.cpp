#include "tests/support/PeerProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace halvane::test {
namespace {

bool alive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

TEST(PeerProcessTest, ReadsPortPassesEnvironmentAndStopsTheChild) {
  PeerProcess peer({kPython, "-c",
                    "import os, sys, time\n"
                    "print('PORT 4321', flush=True)\n"
                    "print('VALUE ' + os.environ['PEER_TEST_VALUE'], flush=True)\n"
                    "time.sleep(60)\n"},
                   {{"PEER_TEST_VALUE", "a b"}});
  ASSERT_EQ(peer.port(), 4321) << peer.error();
  pid_t pid = peer.pid();
  EXPECT_TRUE(alive(pid));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (peer.output().find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(peer.output(), "VALUE a b\n");
  peer.stop();
  EXPECT_FALSE(alive(pid));  // reaped, so not even a zombie answers
}

TEST(PeerProcessTest, FailsWhenThePeerEndsOrStaysSilent) {
  PeerProcess ended({kPython, "-c", "print('hello')"});
  EXPECT_EQ(ended.port(), 0);
  EXPECT_EQ(ended.error(), "unexpected first line: hello");

  PeerProcess silent({"/bin/sleep", "60"}, {}, std::chrono::milliseconds(200));
  EXPECT_EQ(silent.port(), 0);
  EXPECT_EQ(silent.error(), "no PORT line in time");
  EXPECT_EQ(silent.pid(), -1);

  PeerProcess missing({"/nonexistent/peer"});
  EXPECT_EQ(missing.port(), 0);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace halvane::test
