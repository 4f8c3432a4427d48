#include "platform/system/ProcessSignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/system/Process.h"
#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in program: a copy of sleep under the given path.
std::string sleeperAt(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

bool running(Process& p) {
  return !p.wait(0ms).has_value();
}

TEST(ProcessSignal, OnlyTheExpectedProgramOfThisUserIsSignalled) {
  halvane::test::TempDir dir;
  const fs::path root = dir.path();
  const std::string helper = sleeperAt(root / "bin" / "Morvenal");
  const std::string sameName = sleeperAt(root / "elsewhere" / "Morvenal");
  Process ours, lookalike, other;
  ASSERT_TRUE(ours.start({helper, "600"}));
  ASSERT_TRUE(lookalike.start({sameName, "600"}));
  ASSERT_TRUE(other.start({"/bin/sleep", "600"}));

  EXPECT_EQ(signalIfRunning(lookalike.pid(), helper, SIGKILL), SignalOutcome::OtherProgram)
      << "the same name in another folder";
  EXPECT_EQ(signalIfRunning(other.pid(), helper, SIGKILL), SignalOutcome::OtherProgram);
  EXPECT_EQ(signalIfRunning(ours.pid(), (root / "missing" / "Morvenal").string(), SIGKILL),
            SignalOutcome::OtherProgram)
      << "a program that is not installed runs nowhere";
  EXPECT_TRUE(running(lookalike));
  EXPECT_TRUE(running(other));
  EXPECT_TRUE(running(ours));

  // The expected path may name the program through a link; the comparison is of the
  // resolved paths.
  fs::create_directory_symlink(root / "bin", root / "linked");
  EXPECT_EQ(signalIfRunning(ours.pid(), (root / "linked" / "Morvenal").string(), SIGKILL),
            SignalOutcome::Signalled);
  EXPECT_EQ(ours.wait(), 128 + SIGKILL);

  for (Process* p : {&lookalike, &other}) {
    p->terminate(SIGKILL);
    p->wait();
  }
}

TEST(ProcessSignal, IdsThatNameNoSingleProcessAreRefused) {
  for (std::int64_t id : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-1}, std::int64_t{-42},
                          std::int64_t{0x100000000}}) {
    EXPECT_EQ(signalIfRunning(id, "/bin/sleep", 0), SignalOutcome::NotAProcessId) << id;
  }
}

TEST(ProcessSignal, AProcessThatEndedIsNotFoundAgain) {
  Process child;
  ASSERT_TRUE(child.start({"/bin/sleep", "600"}));
  const pid_t pid = child.pid();
  const PidFd pinned = PidFd::open(pid);
  ASSERT_TRUE(pinned.valid());
  EXPECT_TRUE(pinned.sendSignal(0)) << "alive";
  child.terminate(SIGKILL);
  child.wait();  // reaped: its id is free for any new process
  // The fd still names the ended process: whatever takes its id now is never hit.
  errno = 0;
  EXPECT_FALSE(pinned.sendSignal(SIGKILL));
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(signalIfRunning(pid, "/bin/sleep", SIGKILL), SignalOutcome::NoSuchProcess);
}

}  // namespace
}  // namespace platform::system
