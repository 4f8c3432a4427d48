/*
 * Tests the log writer, the cut to the newest UTF-16 units and the repair of invalid UTF-8. The
 * LoggerTest fixture installs a clock the test can set and a fixed time zone, so that entry() can
 * give the exact text expected in the file. Most of its tests log something, call flush to wait
 * for the writer's queue, and compare the whole file. The last one works on the class's three
 * shared writers instead and has to reset them whenever the place the program runs from changes.
 */
#include "session/engine/util/HLVLogger.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/system/Paths.h"
#include "session/engine/util/HLVUtf8.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program; the Python processes started below are given this
// environment.
extern char** environ;

namespace session {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedEnv;
using halvane::test::ScopedRoot;
using halvane::test::TempDir;
using halvane::test::writeFile;
using namespace std::chrono;

// Repeats the writer's own limit, which is private to HLVLogger.cpp. The two have to change
// together, or the cut tests fail.
constexpr std::size_t kCap = 102400;

// Wall time set by the test. With the gate armed, the next now() reports the time of
// that moment and then waits until the test releases it, so the test can act while a
// job is known to be running.
class TestClock : public platform::dispatch::Clock {
 public:
  void set(system_clock::time_point t) {
    std::lock_guard l(m_);
    t_ = t;
  }
  void armGate() {
    std::lock_guard l(m_);
    gateArmed_ = true;
  }
  // The predicate is checked before waiting, so this also returns when the job reached the gate
  // before the test got here.
  void waitUntilGateEntered() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return entered_; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }
  system_clock::time_point now() const override {
    std::unique_lock l(m_);
    const auto v = t_;
    if (gateArmed_) {
      // Disarmed before the wait, so only one call is held and later calls return at once. The
      // wait gives up m_, which lets set() and release() run meanwhile. The gate serves once per
      // clock, since entered_ and released_ are not set back.
      gateArmed_ = false;
      entered_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    return v;
  }
  Duration elapsed() const override { return Duration(0); }
  // Sleeps return at once and scheduled jobs do not run under this clock, so code that depends on
  // a timer cannot be tested with it.
  void sleepFor(Duration) override {}
  TimerId schedule(Duration, bool, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  system_clock::time_point t_ = system_clock::from_time_t(1704164645);  // 2024-01-02 03:04:05Z
  mutable bool gateArmed_ = false, entered_ = false, released_ = false;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<TestClock>();
    platform::dispatch::Clock::setShared(clock_);
    // tz_ has changed TZ by now, but localtime_r need not notice that by itself; tzset makes the C
    // library read the variable again.
    tzset();
  }
  void TearDown() override {
    // The shared writers go before the clock is replaced, because destroying them writes what is
    // still queued, and that takes time stamps from the clock.
    HLVLogger::resetForTests();
    platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
    tzset();
  }
  std::string path() const { return dir_.path() + "/test.log"; }
  // The writer as the class operations make it: constructed, then given its path.
  std::unique_ptr<HLVLogger> makeLogger() {
    auto logger = std::make_unique<HLVLogger>(path());
    // The constructor only creates the file and does not store the path; without this call the
    // entries would not go to it.
    logger->setLogFilePath(path());
    return logger;
  }
  // 2024-01-02 03:04:05 UTC seen from UTC+2.
  static std::string entry(const std::string& message) {
    return "2024-01-02 05:04:05 : " + message + " ";
  }

  // In a POSIX TZ value the sign is reversed: -02 means two hours ahead of UTC, so 03:04:05Z is
  // written as 05:04:05.
  ScopedEnv tz_{"TZ", "XYZ-02"};
  TempDir dir_;
  std::shared_ptr<TestClock> clock_;
};

// UTF-16 length of valid UTF-8.
std::size_t utf16Units(const std::string& s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so only lead bytes count. A lead
    // byte from F0 up starts a four-byte character, which takes a surrogate pair: E2 82 AC counts
    // 1, F0 9F 98 80 counts 2.
    if ((c & 0xC0) != 0x80)
      units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

TEST_F(LoggerTest, FreshFileBeginsWithNewlineAndEntriesHaveTheFormat) {
  // The real clock is used here, so the pattern can check only the shape of the time stamps.
  platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
  auto logger = makeLogger();
  ASSERT_TRUE(std::filesystem::exists(path()));
  // The constructor leaves an empty file, and an existing file gets a newline before the new entry
  // even when it is empty. That is why the pattern below starts with one.
  EXPECT_EQ(readFile(path()), "");
  logger->logString("first");
  logger->logString("second line");
  logger->flush();
  const std::regex format(
      "\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : first \n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : second line ");
  EXPECT_TRUE(std::regex_match(readFile(path()), format)) << readFile(path());
}

TEST_F(LoggerTest, TimeStampIsLocalTime) {
  auto logger = makeLogger();
  logger->logString("x");
  logger->flush();
  EXPECT_EQ(readFile(path()), "\n" + entry("x"));
}

TEST_F(LoggerTest, TimeStampIsTakenWhenTheEntryIsWritten) {
  auto logger = makeLogger();
  clock_->armGate();
  logger->logString("a");  // its job holds the queue inside now(), at 03:04:05Z
  clock_->waitUntilGateEntered();
  logger->logString("b");  // queued at 03:04:05Z
  // An hour passes while "b" is waiting in the queue. "a" has already read its time, so it keeps
  // 05:04:05 and "b" gets 06:04:05.
  clock_->set(system_clock::from_time_t(1704164645 + 3600));
  clock_->release();
  logger->flush();
  EXPECT_EQ(readFile(path()), "\n" + entry("a") + "\n2024-01-02 06:04:05 : b ");
}

TEST_F(LoggerTest, CapKeepsExactlyTheNewestUnits) {
  auto logger = makeLogger();
  // The entry takes 19 units for the time, 3 for " : ", 1 for the message and 1 for the last
  // space, 24 in all. That leaves 102400 - 1 - 24 = 102375 for the old content, whose leading "AB"
  // shows whether anything was cut.
  const std::string e = entry("m");
  // Old content sized so that old + "\n" + entry is exactly the cap.
  const std::string old = "AB" + std::string(kCap - 1 - e.size() - 2, 'x');
  writeFile(path(), old);
  logger->logString("m");
  logger->flush();
  EXPECT_EQ(readFile(path()), old + "\n" + e);

  // One unit more: the file keeps exactly its newest units, and so on for every later
  // entry while the file stays full.
  writeFile(path(), old + "y");
  logger->logString("m");
  logger->flush();
  const std::string content = readFile(path());
  const std::string whole = old + "y" + "\n" + e;
  // whole has 102401 units, so just the leading "A" goes. The text is ASCII, so bytes and UTF-16
  // units agree and substr can work out the result.
  EXPECT_EQ(content, whole.substr(whole.size() - kCap));
  logger->logString("m");
  logger->flush();
  // The file is full now, so the newline and the 24 units of the entry push out the 25 oldest
  // units.
  const std::string next = content + "\n" + e;
  EXPECT_EQ(readFile(path()), next.substr(next.size() - kCap));
}

TEST_F(LoggerTest, HugeSingleEntryKeepsItsEnd) {
  auto logger = makeLogger();
  // With the file gone no newline comes before the entry. The entry is 150031 units long, so its
  // first 47631 are lost, time stamp and "HEAD" included, while "TAIL" stays.
  std::filesystem::remove(path());
  const std::string message = "HEAD" + std::string(150000, 'a') + "TAIL";
  logger->logString(message);
  logger->flush();
  const std::string e = entry(message);
  EXPECT_EQ(readFile(path()), e.substr(e.size() - kCap));
}

// The cut lands inside the first character of the file (in bytes): a character is
// dropped or kept whole, so the file stays valid UTF-8.
TEST_F(LoggerTest, CutNeverSplitsACharacter) {
  struct Case {
    std::string lead;
    std::size_t expectedUnits;
  } cases[] = {
      {"\xC3\xA9", kCap},              // é: 2 bytes, 1 unit
      {"\xE2\x82\xAC", kCap},          // €: 3 bytes, 1 unit
      {"\xF0\x9F\x98\x80", kCap - 1},  // 😀: 4 bytes, a surrogate pair, dropped whole
  };
  auto logger = makeLogger();
  const std::string e = entry("m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lead);
    // One unit over the cap, the cut of the oldest unit landing on the lead
    // character.
    const std::size_t leadUnits = utf16Units(c.lead);
    // Lead, rest, newline and entry add up to the cap plus one. Dropping é or € removes one unit
    // and leaves exactly 102400; dropping the emoji removes two and leaves 102399.
    const std::string rest(kCap - leadUnits - e.size(), 'x');
    writeFile(path(), c.lead + rest);
    logger->logString("m");
    logger->flush();
    const std::string content = readFile(path());
    EXPECT_EQ(content, rest + "\n" + e);
    EXPECT_EQ(utf16Units(content), c.expectedUnits);
  }
}

TEST(KeepNewestUtf16Units, Table) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string euro = "\xE2\x82\xAC";
  const std::string eAcute = "\xC3\xA9";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "bc"},
      {"abc", 0, ""},
      {eAcute + "ab", 3, eAcute + "ab"},
      {eAcute + "ab", 2, "ab"},
      {euro + "ab", 2, "ab"},
      {"a" + euro + "b", 2, euro + "b"},
      {emoji + "ab", 4, emoji + "ab"},
      {emoji + "ab", 3, "ab"},  // cutting one unit would split the pair
      {emoji + "ab", 2, "ab"},
      {"a" + emoji, 2, emoji},
      {"a" + emoji, 1, ""},
      {"", 5, ""},
  };
  // The limit counts units, not bytes: "a€b" cut to 2 keeps "€b", four bytes. "a😀" cut to 1 keeps
  // nothing, because the newest character alone needs 2.
  for (const Case& c : cases) {
    EXPECT_EQ(keepNewestUtf16Units(c.in, c.max), c.out) << c.in << " / " << c.max;
  }
}

TEST_F(LoggerTest, DeletedFileRestartsWithTheEntryAlone) {
  auto logger = makeLogger();
  logger->logString("a");
  logger->flush();
  std::filesystem::remove(path());
  logger->logString("b");
  logger->flush();
  // A missing file, unlike an empty one, gets no newline before its first entry.
  EXPECT_EQ(readFile(path()), entry("b"));
}

TEST_F(LoggerTest, InvalidUtf8FileIsReplacedByTheEntry) {
  auto logger = makeLogger();
  // Three ways to be invalid: bytes that occur nowhere in UTF-8, an overlong form, and a character
  // cut off after two of its three bytes. Each time the old content is given up whole.
  for (const std::string bad : {"old \xFF\xFE text", "over\xC0\xAFlong", "cut \xE2\x82"}) {
    writeFile(path(), bad);
    logger->logString("fresh");
    logger->flush();
    EXPECT_EQ(readFile(path()), entry("fresh"));
  }
}

// Runs python3 with args and returns its exit status (-1 when it did not run or exit).
int runPython(std::vector<std::string> args) {
  args.insert(args.begin(), halvane::test::kPython);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so they are taken after the insert, which may move
  // the strings, and args must not change until the process has been started.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, and takes argv[0] as a path
  // without searching PATH.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// A desktop name in a legacy code page (Windows-1252 and Latin-1 bytes) costs one
// garbled entry, never the entries before it.
TEST_F(LoggerTest, InvalidMessageIsRepairedAndKeepsTheLog) {
  // Written before the logger exists: its constructor creates a file only where there is none, so
  // this entry must survive.
  writeFile(path(), "\n2024-01-01 00:00:00 : earlier ");
  auto logger = makeLogger();
  logger->logString(
      "Desktop \x93\xC9"
      "cran\x94 \xE2\x82");
  logger->logString("valid \xE2\x82\xAC");
  logger->flush();
  const std::string content = readFile(path());
  // Four marks for five bad bytes: 93, C9 and 94 cost one each, while E2 82 is the start of a
  // valid character and costs one together.
  EXPECT_EQ(content, "\n2024-01-01 00:00:00 : earlier \n" +
                         entry("Desktop \xEF\xBF\xBD\xEF\xBF\xBD"
                               "cran\xEF\xBF\xBD \xEF\xBF\xBD") +
                         "\n" + entry("valid \xE2\x82\xAC"));
  // Python's strict decoder checks the file independently of this program's own UTF-8 code.
  EXPECT_EQ(
      runPython({"-c", "import sys; open(sys.argv[1], encoding='utf-8', errors='strict').read()",
                 path()}),
      0);
}

// One U+FFFD per maximal ill-formed subpart; the rows follow the examples that Unicode
// gives for this practice (chapter 3, U+FFFD substitution).
TEST(ReplacingInvalidUtf8, OneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  // F1 80 80 could begin a valid character, so its three bytes give one mark. ED A0 could not, as
  // ED must be followed by 80 to 9F, so each byte of ED A0 80 gives its own. The NUL row passes a
  // length, because a plain literal would end at the NUL.
  struct Case {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"empty", "", ""},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"mixed truncations",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"overlong and lone leads",
       "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82"
       "A",
       R + R + R + R + R + R + R + R + "A"},
      {"surrogate",
       "\xED\xA0\x80"
       "A",
       R + R + R + "A"},
      {"beyond U+10FFFF",
       "\xF4\x91\x92\x93\xFF"
       "A\x80\xBF"
       "B",
       R + R + R + R + R + "A" + R + R + "B"},
      {"prefixes of valid sequences",
       "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF"
       "A",
       R + R + R + R + "A"},
      {"cut at the end", "ab\xF0\x9F\x98", "ab" + R},
      {"lone continuation", "\xBF", R},
      {"F5 and above", "\xF5\x80\xFE", R + R + R},
      {"largest valid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string got = replacingInvalidUtf8(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(isValidUtf8(got));
  }
}

TEST_F(LoggerTest, BurstKeepsOrder) {
  auto logger = makeLogger();
  std::string expected;
  // The writer drops entries when too many are waiting, so the comparison also requires that 200
  // queued at once are accepted.
  for (int i = 0; i < 200; ++i) {
    logger->logString("m" + std::to_string(i));
    expected += "\n" + entry("m" + std::to_string(i));
  }
  logger->flush();
  EXPECT_EQ(readFile(path()), expected);
}

TEST_F(LoggerTest, MissingFolderIsNotCreatedAndEntriesAreDropped) {
  const std::string p = dir_.path() + "/absent/x.log";
  HLVLogger logger(p);
  logger.setLogFilePath(p);
  logger.logString("dropped");
  // flush has to return even though the entry could not be written anywhere.
  logger.flush();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/absent"));
}

TEST_F(LoggerTest, ExistingFileModeIsKept) {
  writeFile(path(), "old");
  ::chmod(path().c_str(), 0600);
  auto logger = makeLogger();
  logger->logString("m");
  logger->flush();
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // Files the writer creates get 0644, so 0600 shows that writing kept the mode of the file it
  // found. The mask removes the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(path()), "old\n" + entry("m"));
}

// Another program rewriting the same log under the same lock: neither loses entries.
TEST_F(LoggerTest, SharedLogWithAnotherProgramLosesNothing) {
  const std::string script = dir_.path() + "/writer.py";
  // The script waits for "cpp-start" so that both programs write at the same time. It locks path +
  // ".lock" and not the log, because os.replace puts a new file in the log's place and a lock on
  // the old one would no longer protect it.
  writeFile(script, R"(import fcntl, os, sys, time
path, n = sys.argv[1], int(sys.argv[2])
deadline = time.time() + 30
while "cpp-start" not in open(path, encoding="utf-8", errors="replace").read():
    if time.time() > deadline:
        sys.exit("no start entry")
    time.sleep(0.001)
for i in range(n):
    entry = "2024-01-01 00:00:00 : py%d " % i
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, "rb") as f:
                content = f.read().decode("utf-8") + "\n" + entry
        except (OSError, UnicodeDecodeError):
            content = entry
        tmp = path + ".py.tmp"
        with open(tmp, "wb") as f:
            f.write(content.encode("utf-8"))
        os.replace(tmp, path)
)");
  platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
  // Made before the script starts, because this creates the log and the script's first open would
  // fail without it.
  auto logger = makeLogger();
  // Both programs together write about 400 entries of some 30 units, far below the cap, so a
  // missing entry cannot be explained by the cut.
  constexpr int kEach = 200;
  std::vector<std::string> args = {halvane::test::kPython, script, path(), std::to_string(kEach)};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  logger->logString("cpp-start");
  for (int i = 0; i < kEach; ++i)
    logger->logString("cpp" + std::to_string(i));
  logger->flush();
  int status = 0;
  // The script must have ended before the file is read, or its last entries might still be on
  // their way.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string content = readFile(path());
  int cpp = 0, py = 0;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    // "cpp-start" has no digits after "cpp" and is not counted, so the total is exactly kEach.
    if (std::regex_search(line, std::regex(" : cpp\\d+ $")))
      ++cpp;
    if (std::regex_search(line, std::regex(" : py\\d+ $")))
      ++py;
  }
  EXPECT_EQ(cpp, kEach);
  EXPECT_EQ(py, kEach);
}

// The three writers' paths for the three places the program can run from.
TEST_F(LoggerTest, PathsFollowTheInstallation) {
  struct Case {
    std::string name;
    std::string bundle;  // "~" stands for the home folder
    std::string shared, host, viewer;
  } cases[] = {
      {"viewer folder", "/Library/Application Support/HLVViewForMac/HalvaneView.app",
       "/Library/Application Support/HLVForMac/Halvane.log",
       "/Library/Application Support/HLVViewForMac/HalvaneHost7.log",
       "/Library/Application Support/HLVViewForMac/HalvaneView7.log"},
      {"web launcher", "~/Library/HLVWebLauncher/HalvaneView.app",
       "/Library/Application Support/HLVForMac/Halvane.log",
       "/Library/Application Support/HLVForMac/HalvaneHost7.log",
       "~/Library/HLVWebLauncher/HalvaneView7.log"},
      {"elsewhere", "/Applications/HalvaneSuite/HalvaneView.app",
       "/Library/Application Support/HLVForMac/Halvane.log",
       "/Library/Application Support/HLVForMac/HalvaneHost7.log",
       "/Library/Application Support/HLVForMac/HalvaneView7.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRoot root;
    const std::string home = platform::Paths::home();
    // Paths under the home folder are expected as they are; the others are expected below the
    // test's root folder.
    auto local = [&](const std::string& mac) {
      return mac[0] == '~' ? home + mac.substr(1) : root.path() + mac;
    };
    // Set without the root, because the installation is recognised by comparing the bundle path
    // with unresolved paths.
    ScopedEnv bundle("HALVANE_BUNDLE_PATH",
                     c.bundle[0] == '~' ? home + c.bundle.substr(1) : c.bundle);
    // The writers create files but no folders, so without these the entries would be dropped.
    for (const char* folder :
         {"/Library/Application Support/HLVForMac", "/Library/Application Support/HLVViewForMac"}) {
      ASSERT_TRUE(platform::Paths::ensureDirectory(root.path() + folder));
    }
    ASSERT_TRUE(platform::Paths::ensureDirectory(home + "/Library/HLVWebLauncher"));
    // A writer keeps the path it was created with, so the old ones must go after the root and
    // bundle path are set and before the first instance call.
    HLVLogger::resetForTests();

    EXPECT_EQ(HLVLogger::instance().logFilePath(), local(c.shared));
    EXPECT_EQ(HLVLogger::instanceHost().logFilePath(), local(c.host));
    EXPECT_EQ(HLVLogger::instanceViewer().logFilePath(), local(c.viewer));
    EXPECT_EQ(&HLVLogger::instanceViewer(), &HLVLogger::instanceViewer());
    HLVLogger::instanceViewer().logString("v");
    HLVLogger::flushAll();
    EXPECT_EQ(readFile(local(c.viewer)), "\n" + entry("v"));
    // Nothing was logged to these two; creating the writer is enough to create its file.
    EXPECT_TRUE(std::filesystem::exists(local(c.shared)));
    EXPECT_TRUE(std::filesystem::exists(local(c.host)));
    // Done while root still exists, since destroying a writer may still write to its file.
    HLVLogger::resetForTests();
  }
}

}  // namespace
}  // namespace session
