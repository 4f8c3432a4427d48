/*
 * Runs real system programs through Process and checks what reaches them and what comes back:
 * arguments, input, environment, descriptors, exit status and output. Short cases use
 * Process::run, which gives the exit status and, on request, the output in one call. Cases about
 * waiting, signals, sessions and moves call start, wait and terminate themselves, and wait for the
 * child at the end so that it is not left behind.
 */
#include "platform/system/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

using namespace std::chrono_literals;

TEST(Process, ArgumentsReachTheChildVerbatimWithoutAShell) {
  // A shell would split, expand or run parts of these, and an empty argument or a line break is
  // easily lost on the way.
  const std::vector<std::string> tricky = {
      "two words", "it's \"quoted\"", "a;b && c | d > /dev/null", "$HOME `id` $(id)", "*", "",
      "-n",        "line\nbreak"};
  // printf repeats its format while arguments remain, so each one comes back in its own brackets,
  // the empty one as "[]". "-n" stands after the format and is plain data there.
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\n"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  std::string out;
  ASSERT_EQ(Process::run(argv, {}, &out), 0);
  std::string expected;
  for (const std::string& a : tricky)
    expected += "[" + a + "]\n";
  EXPECT_EQ(out, expected);
}

TEST(Process, NameWithoutSlashIsLookedUpInPath) {
  std::string out;
  ASSERT_EQ(Process::run({"printf", "%s", "found"}, {}, &out), 0);
  EXPECT_EQ(out, "found");
}

TEST(Process, StdinDataReachesTheChildAndIsClosed) {
  struct Case {
    const char* label;
    std::string input;
  };
  std::string large(3 * 1024 * 1024 + 17, '\0');  // far beyond a pipe's buffer both ways
  // The i / 4096 term makes neighbouring blocks differ: i * 7 alone repeats every 256 bytes, so a
  // lost or swapped block would go unseen. Index 0 gives 0, index 4096 gives 1.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7 + i / 4096);
  // An array, not a pointer: sizeof counts past the NUL in the middle, and the 1 taken off below
  // is the closing NUL.
  static const char kWithNul[] = "{\"token\":\"s3cr\xc3\xa9t\"}\n\0tail";
  const Case cases[] = {
      {"empty", ""},
      {"text with NUL", std::string(kWithNul, sizeof kWithNul - 1)},
      {"large", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Process::Options options;
    options.stdinData = c.input;
    std::string out;
    // cat ends only at end of input, so a pipe left open would hang here. With the large case cat
    // also stops reading once its output pipe is full, so input and output have to move in turns.
    ASSERT_EQ(Process::run({"/bin/cat"}, options, &out), 0);
    EXPECT_EQ(out.size(), c.input.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
    EXPECT_TRUE(out == c.input);
  }
}

TEST(Process, ChildThatIgnoresItsInputDoesNotTakeUsDown) {
  // Writing to a closed pipe would raise SIGPIPE in this program if it were not held back.
  Process::Options options;
  // More than a pipe holds by default, so the input cannot all be handed over before the child
  // closes its end.
  options.stdinData = std::string(4 * 1024 * 1024, 'x');
  EXPECT_EQ(Process::run({"/bin/sh", "-c", "exec 0<&-; exit 4"}, options), 4);
}

TEST(Process, ExitStatusAndSignals) {
  EXPECT_EQ(Process::run({"/bin/true"}), 0);
  EXPECT_EQ(Process::run({"/bin/false"}), 1);
  EXPECT_EQ(Process::run({"/bin/sh", "-c", "exit 7"}), 7);
  // A child ended by a signal reports 128 plus its number: SIGTERM is 15, so 143.
  EXPECT_EQ(Process::run({"/bin/sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
}

TEST(Process, MissingProgramDoesNotStart) {
  Process p;
  EXPECT_FALSE(p.start({"/nonexistent/halvane-no-such-program"}));
  // After a failed start there is no child, so waiting and terminating both report nothing done.
  EXPECT_FALSE(p.wait(10ms).has_value());
  EXPECT_FALSE(p.terminate());
  EXPECT_FALSE(Process::run({"halvane-no-such-program-in-path"}).has_value());
  EXPECT_FALSE(p.start({}));
}

TEST(Process, WaitTimesOutThenTerminateEndsTheChild) {
  Process p;
  ASSERT_TRUE(p.start({"/bin/sleep", "30"}));
  EXPECT_GT(p.pid(), 0);
  EXPECT_FALSE(p.wait(50ms).has_value());
  ASSERT_TRUE(p.terminate());
  EXPECT_EQ(p.wait(), 128 + SIGTERM);
  // Once reaped it stays reaped, and is not signalled again (its pid may be reused).
  EXPECT_EQ(p.wait(10ms), 128 + SIGTERM);
  EXPECT_EQ(p.exitStatus(), 128 + SIGTERM);
  EXPECT_FALSE(p.terminate());
}

TEST(Process, StopTokenEndsTheWaitButNotTheChild) {
  Process p;
  ASSERT_TRUE(p.start({"/bin/sleep", "30"}));
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  // The stop may come before or during the wait; either way the wait has to return without a
  // status.
  EXPECT_FALSE(p.wait(stop.get_token()).has_value());
  stopper.join();
  EXPECT_EQ(::kill(p.pid(), 0), 0);  // still running
  ASSERT_TRUE(p.terminate(SIGKILL));
  // This status shows that SIGKILL ended the child, not the stop request.
  EXPECT_EQ(p.wait(), 128 + SIGKILL);
}

TEST(Process, ExtraEnvironmentIsAddedAndOverrides) {
  halvane::test::ScopedEnv inherited("HALVANE_PROCESS_TEST_KEEP", "kept");
  halvane::test::ScopedEnv replaced("HALVANE_PROCESS_TEST_OVERRIDE", "old");
  Process::Options options;
  options.extraEnv = {{"HALVANE_PROCESS_TEST_OVERRIDE", "new value"},
                      {"HALVANE_PROCESS_TEST_ADDED", "a;b $c"}};
  std::string out;
  ASSERT_EQ(Process::run({"/usr/bin/env"}, options, &out), 0);
  // The line breaks on both sides make it match a whole line, not part of a longer value.
  EXPECT_NE(out.find("\nHALVANE_PROCESS_TEST_KEEP=kept\n"), std::string::npos);
  EXPECT_NE(out.find("\nHALVANE_PROCESS_TEST_OVERRIDE=new value\n"), std::string::npos);
  // Catches an old entry left beside the new one.
  EXPECT_EQ(out.find("HALVANE_PROCESS_TEST_OVERRIDE=old"), std::string::npos);
  EXPECT_NE(out.find("\nHALVANE_PROCESS_TEST_ADDED=a;b $c\n"), std::string::npos);
}

TEST(Process, NewSessionLeavesOurProcessGroup) {
  for (bool newSession : {false, true}) {
    Process::Options options;
    options.newSession = newSession;
    Process p;
    ASSERT_TRUE(p.start({"/bin/sleep", "30"}, options));
    // A session leader has its own pid as session id, and a new session also brings a new process
    // group.
    EXPECT_EQ(::getsid(p.pid()) == p.pid(), newSession);
    EXPECT_EQ(::getpgid(p.pid()) == ::getpgid(0), !newSession);
    p.terminate(SIGKILL);
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
  }
}

TEST(Process, OnlyTheStandardStreamsAreInherited) {
  // A descriptor of ours without close-on-exec must not leak into the child.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Process::Options options;
  options.stdinData = "";  // standard input is then ours to give, whatever the test runner's is
  std::string out;
  ASSERT_EQ(Process::run({"/bin/ls", "/proc/self/fd"}, options, &out), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // ls itself opens one descriptor for the listing.
  EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST(Process, MovedProcessKeepsItsChild) {
  Process::Options options;
  options.captureStdout = true;
  options.stdinData = "moved";
  Process a;
  ASSERT_TRUE(a.start({"/bin/cat"}, options));
  Process b(std::move(a));
  EXPECT_EQ(a.pid(), -1);
  Process c;
  c = std::move(b);
  // The child passed through the move constructor and the move assignment; its status and its
  // output must both have come along.
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.capturedStdout(), "moved");
}

}  // namespace
}  // namespace platform::system
