#include "viewer/core/HLVLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/system/Paths.h"
#include "platform/text/Utf16Cut.h"
#include "tests/support/TestSupport.h"

namespace viewer {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedEnv;
using halvane::test::ScopedRoot;
using halvane::test::writeFile;

constexpr std::size_t kCap = HLVLogger::kMaxUtf16Units;
// 2024-01-02 03:04:05 UTC, seen from UTC+2.
const std::string kStamp = "2024-01-02 05:04:05";
const std::string kEmoji = "\xF0\x9F\x98\x80";

class ViewerLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tzset();
    platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::VirtualClock>(
        std::chrono::system_clock::from_time_t(1704164645)));
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    HLVLogger::resetForTests();
  }
  void TearDown() override {
    HLVLogger::resetForTests();
    platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
  }
  static std::string path() { return HLVLogger::logFilePath(); }
  static std::string line(const std::string& message) { return kStamp + " : " + message + "\n"; }
  static std::string written() {
    HLVLogger::shared().flush();
    return readFile(path());
  }

  ScopedEnv tz_{"TZ", "XYZ-02"};
  ScopedRoot root_;
};

TEST_F(ViewerLoggerTest, FirstMessageCreatesTheFileWithOneLine) {
  ASSERT_FALSE(std::filesystem::exists(path()));
  print("hello");
  EXPECT_EQ(written(), line("hello"));
  EXPECT_EQ(path(), root_.path() + "/Library/Application Support/HLVViewForMac/Halvane.log");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ViewerLoggerTest, LinesAppendInOrderAndKeepTheirForm) {
  print("first");
  print({"a", "b", "3"});
  print({"a", "b", "3"}, "-");
  print("");
  print("two\nlines");
  EXPECT_EQ(written(),
            line("first") + line("a b 3") + line("a-b-3") + line("") + line("two\nlines"));
}

TEST_F(ViewerLoggerTest, DebugPrintWritesNothing) {
  debugPrint("secret");
  debugPrint({"a", "b"});
  HLVLogger::shared().flush();
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ViewerLoggerTest, StampIsGregorianWhateverTheLocale) {
  // The stamp never goes through the locale's calendar.
  ScopedEnv lang("LC_ALL", "th_TH.UTF-8");
  print("x");
  EXPECT_EQ(written(), line("x"));
}

// Up to 102400 units the file is appended to; from 102401 it keeps exactly its newest
// 102400.
TEST_F(ViewerLoggerTest, CapKeepsExactly102400UnitsAndCutsFrom102401) {
  const std::string entry = line("m");
  const std::size_t entryUnits = entry.size();
  struct Case {
    std::size_t existing;  // units already in the file
    std::string expected;  // what stays of the old text before the new entry
  } cases[] = {
      {kCap - entryUnits, std::string(kCap - entryUnits, 'x')},       // exactly the cap
      {kCap - entryUnits + 1, std::string(kCap - entryUnits, 'x')},  // one over: cut
      {kCap + 500, std::string(kCap - entryUnits, 'x')},
  };
  for (const Case& c : cases) {
    writeFile(path(), std::string(c.existing, 'x'));
    print("m");
    const std::string content = written();
    EXPECT_EQ(content, c.expected + entry) << c.existing;
    EXPECT_EQ(platform::text::utf16Length(content), c.expected.size() + entryUnits);
  }
}

TEST_F(ViewerLoggerTest, NonBmpCharacterCountsTwoAndIsNeverSplit) {
  const std::string entry = line("m");
  // One unit over the cap, and the cut of the oldest unit would take half of the emoji.
  const std::string rest(kCap - 1 - entry.size(), 'y');
  writeFile(path(), kEmoji + rest);
  print("m");
  const std::string content = written();
  EXPECT_EQ(content, rest + entry);
  EXPECT_EQ(platform::text::utf16Length(content), kCap - 1);
  EXPECT_TRUE(platform::text::isValidUtf8(content));

  // Exactly at the cap with the emoji: nothing is cut.
  const std::string rest2(kCap - entry.size() - 2, 'y');
  writeFile(path(), kEmoji + rest2);
  print("m");
  EXPECT_EQ(written(), kEmoji + rest2 + entry);
}

TEST_F(ViewerLoggerTest, FileThatIsNotUtf8DoesNotStopLogging) {
  writeFile(path(), "old\xFF\xFE line\n");
  print("next");
  print("after");
  EXPECT_EQ(written(), "old\xEF\xBF\xBD\xEF\xBF\xBD line\n" + line("next") + line("after"));
}

TEST_F(ViewerLoggerTest, MissingFolderDropsTheLineAndCreatesNothing) {
  std::filesystem::remove_all(std::filesystem::path(path()).parent_path());
  print("lost");
  HLVLogger::shared().flush();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path()).parent_path()));
  // The log recovers once the folder is there.
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  print("kept");
  EXPECT_EQ(written(), line("kept"));
}

TEST_F(ViewerLoggerTest, FourThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kLines = 500;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          print("t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
  }
  const std::string content = written();
  std::map<int, int> next;
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t end = content.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string l = content.substr(pos, end - pos);
    ASSERT_EQ(l.rfind(kStamp + " : t", 0), 0u) << l;
    const std::string msg = l.substr(kStamp.size() + 4);
    const int t = std::stoi(msg.substr(0, msg.find(' ')));
    const int i = std::stoi(msg.substr(msg.find(' ') + 1));
    EXPECT_EQ(i, next[t]) << l;
    next[t] = i + 1;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

// A late answer's thread may log while the logger is replaced (between tests) or ends with
// the process: it must neither reach a writer that is gone nor lose its line.
TEST_F(ViewerLoggerTest, ALineLoggedWhileTheLoggerIsReplacedIsKept) {
  // The window is short: many rounds make meeting it likely.
  constexpr int kRounds = 100, kLines = 200;
  for (int round = 0; round < kRounds; ++round) {
    HLVLogger::resetForTests();
    std::filesystem::remove(path());
    {
      std::atomic<bool> done{false};
      std::jthread writer([&done] {
        for (int i = 0; i < kLines; ++i)
          print("late " + std::to_string(i));
        done = true;
      });
      while (!done)
        HLVLogger::resetForTests();
    }
    HLVLogger::shared().flush();
    const std::string content = written();
    std::size_t lines = 0;
    for (std::size_t pos = content.find('\n'); pos != std::string::npos;
         pos = content.find('\n', pos + 1))
      ++lines;
    ASSERT_EQ(lines, static_cast<std::size_t>(kLines)) << "round " << round;
  }
}

}  // namespace
}  // namespace viewer
