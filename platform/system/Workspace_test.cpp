/*
 * Runs the Linux workspace against real processes and checks the recording one by its lists. Most
 * Linux tests fill a temporary folder with a stub script or a copy of sleep and point
 * HALVANE_BIN_DIR at it; the xdg-open stub is found through PATH instead. As the workspace reaps
 * its children on threads of its own, the tests watch them with waitForExit and poll with
 * eventually for effects that come later.
 */
#include "platform/system/Workspace.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;
using halvane::test::writeFile;

void writeExecutable(const std::string& path, const std::string& text) {
  writeFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// Waits for a process that is not our direct concern (the workspace reaps it) to end.
bool waitForExit(pid_t pid) {
  // A pidfd turns readable when the process ends and takes no exit status, whereas waitpid here
  // would compete with the workspace's own reaper. The poll gives up after 20000 ms, and then its
  // result is 0 and not 1.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0)
    return errno == ESRCH;  // already gone
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  const bool exited = ::poll(&p, 1, 20000) == 1;
  ::close(static_cast<int>(fd));
  return exited;
}

// For results that another process produces in its own time.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tried before the clock is looked at, so it is tested at least once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each NUL ends an item, so "a\0\0b\0" gives "a", "" and "b". Text after the last NUL is
  // dropped; the stubs write one after each argument.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A stub program that records its arguments (NUL-separated) and its standard input.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "d=\"$(dirname \"$0\")\"\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args\"\n"
    "cat > \"$d/stdin\"\n";

TEST(LinuxWorkspace, LaunchPassesArgumentsAndStdinExactly) {
  TempDir bin;
  ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  // The stub finds its own folder from $0 and writes args and stdin there, which is why both are
  // read back from bin.
  writeExecutable(bin.path() + "/HLVStubView", kRecorder);
  auto ws = makeLinuxWorkspace();
  // A shell on the way would split, expand or drop several of these, the empty one included.
  const std::vector<std::string> args = {"-", "two words", "a;b|c", "$HOME", "", "--x=\"y\""};
  // A two-byte letter, a newline inside and none at the end show up text that is re-encoded or has
  // a newline added.
  const std::string input = "{\"token\":\"abc\",\"note\":\"l\xc3\xa9\"}\nno newline at end";
  const auto pid =
      ws->launchApplication("/Library/Application Support/X/HLVStubView.app", args, input);
  ASSERT_TRUE(pid.has_value());
  // The script must have ended before its files are complete. The pidfd is readable while the
  // child is still a zombie, and kill with signal 0 succeeds on one, so the reaping is polled for
  // separately at the end.
  ASSERT_TRUE(waitForExit(*pid));
  EXPECT_EQ(splitNul(readFile(bin.path() + "/args")), args);
  EXPECT_EQ(readFile(bin.path() + "/stdin"), input);
  // The workspace reaps its children: no zombie is left behind.
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }));
}

TEST(LinuxWorkspace, LaunchedApplicationRunsInItsOwnSession) {
  TempDir bin;
  ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  std::filesystem::copy_file("/bin/sleep", bin.path() + "/HLVSleeper");
  auto ws = makeLinuxWorkspace();
  const auto pid = ws->launchApplication("HLVSleeper", {"30"});
  ASSERT_TRUE(pid.has_value());
  // A session's id is the pid of its leader, so equal numbers mean that the child leads its own.
  EXPECT_EQ(::getsid(*pid), *pid);
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(waitForExit(*pid));
}

TEST(LinuxWorkspace, LaunchOfMissingProgramFails) {
  TempDir bin;
  ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  auto ws = makeLinuxWorkspace();
  EXPECT_FALSE(ws->launchApplication("/Applications/HLVNotThere.app", {}).has_value());
}

TEST(LinuxWorkspace, FindsRunningApplicationByExecutableName) {
  TempDir bin;
  ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  std::filesystem::copy_file("/bin/sleep", bin.path() + "/HLVRunnerApp");
  auto ws = makeLinuxWorkspace();
  EXPECT_FALSE(ws->isApplicationRunning("HLVRunnerApp.app"));
  const auto pid = ws->launchApplication("/Applications/HLVRunnerApp.app", {"30"});
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(ws->isApplicationRunning("HLVRunnerApp.app"));
  EXPECT_TRUE(ws->isApplicationRunning("HLVRunnerApp"));
  // The name must match as a whole: neither a shorter start of it nor a longer name will do.
  EXPECT_FALSE(ws->isApplicationRunning("HLVRunner"));
  EXPECT_FALSE(ws->isApplicationRunning("HLVRunnerApp2.app"));
  ::kill(*pid, SIGKILL);
  ASSERT_TRUE(waitForExit(*pid));
  // Ended (a zombie until reaped, or gone): no longer running.
  EXPECT_FALSE(ws->isApplicationRunning("HLVRunnerApp.app"));
}

TEST(LinuxWorkspace, FindsRunningScriptByCommandName) {
  // A script runs as its interpreter; its command name is its own.
  TempDir bin;
  ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  // Ending on wait keeps the shell alive under the script's name; a shell may replace itself with
  // its last command, and that would be sleep. The name has 13 characters, within the 15 the
  // kernel keeps.
  writeExecutable(bin.path() + "/HLVScriptStub", "#!/bin/sh\nsleep 30 &\nwait\n");
  auto ws = makeLinuxWorkspace();
  const auto pid = ws->launchApplication("HLVScriptStub.app", {});
  ASSERT_TRUE(pid.has_value());
  // Read without polling, so the child must already be running the script when launchApplication
  // returns.
  EXPECT_EQ(readFile("/proc/" + std::to_string(*pid) + "/comm"), "HLVScriptStub\n");
  EXPECT_TRUE(ws->isApplicationRunning("HLVScriptStub.app"));
  EXPECT_FALSE(ws->isApplicationRunning("HLVScriptStub2.app"));
  ::kill(-*pid, SIGKILL);  // the script and its sleep: it leads a process group of its own
  EXPECT_TRUE(waitForExit(*pid));
}

TEST(LinuxWorkspace, OpenURLHandsTheURLToXdgOpenAsOneArgument) {
  TempDir stubs;
  // The arguments go to a temporary name first and are then renamed, so once args exists it is
  // complete. openURL returns no pid to wait for, and the test polls for that file.
  writeExecutable(stubs.path() + "/xdg-open",
                  "#!/bin/sh\n"
                  "d=\"$(dirname \"$0\")\"\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.tmp\"\n"
                  "mv \"$d/args.tmp\" \"$d/args\"\n");
  const char* path = std::getenv("PATH");
  // The stub's folder comes first so that it is found before an installed xdg-open; the rest stays
  // because the stub needs dirname and mv.
  ScopedEnv pathEnv("PATH", stubs.path() + ":" + (path ? path : "/usr/bin:/bin"));
  auto ws = makeLinuxWorkspace();
  const std::string url = "https://example.invalid/a b?x=1;y=$(id)&z=`id` --help";
  ASSERT_TRUE(ws->openURL(url));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(stubs.path() + "/args"); }));
  EXPECT_EQ(splitNul(readFile(stubs.path() + "/args")), std::vector<std::string>{url});
}

TEST(RecordingWorkspace, RecordsAndAnswersFromItsSet) {
  RecordingWorkspace ws;
  ws.running = {"HalvaneView"};
  const auto pid = ws.launchApplication("/Applications/Morvenal.app", {"a", "b"}, "in");
  EXPECT_TRUE(pid.has_value());
  ASSERT_EQ(ws.launches.size(), 1u);
  EXPECT_EQ(ws.launches[0].macPath, "/Applications/Morvenal.app");
  EXPECT_EQ(ws.launches[0].args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ws.launches[0].stdinData, std::optional<std::string>("in"));
  EXPECT_TRUE(ws.isApplicationRunning("HalvaneView.app"));
  // Launching Morvenal above did not put it in running.
  EXPECT_FALSE(ws.isApplicationRunning("Morvenal.app"));
  EXPECT_TRUE(ws.openURL("https://example.invalid/"));
  EXPECT_EQ(ws.openedURLs, std::vector<std::string>{"https://example.invalid/"});
}

TEST(Workspace, SharedCanBeReplaced) {
  auto recorder = std::make_shared<RecordingWorkspace>();
  Workspace::setShared(recorder);
  EXPECT_EQ(&Workspace::shared(), recorder.get());
  Workspace::setShared(nullptr);
  // recorder still owns its object, so a different address does mean a different workspace.
  EXPECT_NE(&Workspace::shared(), recorder.get());
}

}  // namespace
}  // namespace platform::system
