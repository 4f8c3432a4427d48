#include "tests/support/PeerProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

extern char** environ;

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

// Gone, or a zombie that only waits for whoever adopted it.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return true;
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

// Reads fd into `seen` until it holds `needle` (a minute at most, for a loaded machine).
bool readUntil(int fd, std::string& seen, const std::string& needle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0)
      return false;
    if (n > 0)
      seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Run by the test below as a program of its own: starts a peer from a thread that then
// ends, says which peer it started and waits to be killed. The peer echoes its standard
// input (this program's) to its standard error (this program's too).
TEST(PeerProcessTest, DISABLED_HelperStartsAPeerFromAThreadThatEnds) {
  std::unique_ptr<PeerProcess> peer;
  pid_t tid = 0;
  std::thread([&] {
    tid = gettid();
    peer = std::make_unique<PeerProcess>(
        std::vector<std::string>{kPython, "-c",
                                 "import sys\n"
                                 "print('PORT 1', flush=True)\n"
                                 "for line in sys.stdin:\n"
                                 "    sys.stderr.write('echo ' + line)\n"
                                 "    sys.stderr.flush()\n"});
  }).join();
  ASSERT_EQ(peer->port(), 1) << peer->error();
  // Once the thread's task is gone its end has been dealt with, a death signal included.
  ASSERT_TRUE(
      waitFor([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }));
  std::printf("PEER %d\n", static_cast<int>(peer->pid()));
  std::fflush(stdout);
  for (;;)
    pause();
}

// A test program killed halfway (an interrupted run) takes its peers with it, also those
// that a thread which has since ended started; until then they live on.
TEST(PeerProcessTest, PeersEndWithTheirProgramWhicheverThreadStartedThem) {
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    env.emplace_back(*e);
  const pid_t helper = spawnEndingWithThisProgram(
      {"/proc/self/exe",
       "--gtest_filter=PeerProcessTest.DISABLED_HelperStartsAPeerFromAThreadThatEnds",
       "--gtest_also_run_disabled_tests"},
      env, {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}, {err[1], STDERR_FILENO}});
  ASSERT_GT(helper, 0) << std::strerror(errno);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  std::string said, echoed;
  const bool told = readUntil(out[0], said, "PEER ");
  const bool lineEnded = told && readUntil(out[0], said, "\n");
  const pid_t peer = lineEnded ? std::atoi(said.c_str() + said.find("PEER ") + 5) : -1;
  bool echo = false;
  if (peer > 0) {
    ASSERT_EQ(write(in[1], "ping\n", 5), 5);
    echo = readUntil(err[0], echoed, "echo ping\n");
  }
  kill(helper, SIGKILL);
  while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
  }
  const bool peerEnded = peer > 0 && waitFor([&] { return ended(peer); });
  if (peer > 0 && !peerEnded)
    kill(peer, SIGKILL);
  for (int fd : {in[1], out[0], err[0]})
    close(fd);

  ASSERT_GT(peer, 0) << said;
  EXPECT_TRUE(echo) << "the peer died with the thread that started it: " << echoed;
  EXPECT_TRUE(peerEnded) << "the peer outlived its program";
}

}  // namespace
}  // namespace halvane::test
