#include "platform/text/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "platform/text/Utf16Cut.h"
#include "tests/support/TestSupport.h"

namespace platform::text {
namespace {

using halvane::test::readFile;
using halvane::test::TempDir;
using halvane::test::writeFile;

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

CappedLogFile::Options smallLog() {
  CappedLogFile::Options o;
  o.maxUnits = 100;
  o.keepUnitsOnCut = 60;
  o.separator = "\n";
  return o;
}

// Under its cap the file is only appended to (it stays the same file); the entry that
// takes it over the cap rewrites it once, to its newest units, and appending goes on.
TEST(CappedLogFile, AppendsUntilTheCapThenCutsOnceToTheNewestUnits) {
  TempDir dir;
  const std::string path = dir.path() + "/a.log";
  CappedLogFile log(smallLog());
  std::string expected;
  ASSERT_TRUE(log.append(path, {"0123456789"}));  // a new file: no separator first
  expected = "0123456789";
  const ino_t first = inodeOf(path);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(log.append(path, {"abcdefghij"}));
    expected += "\nabcdefghij";
  }
  EXPECT_EQ(readFile(path), expected);  // 98 units
  EXPECT_EQ(inodeOf(path), first) << "appended, never rewritten";

  ASSERT_TRUE(log.append(path, {"XY"}));  // 101 units: over the cap
  expected += "\nXY";
  const std::string cut = readFile(path);
  EXPECT_EQ(cut, expected.substr(expected.size() - 60));
  EXPECT_NE(inodeOf(path), first);
  const ino_t second = inodeOf(path);
  ASSERT_TRUE(log.append(path, {"z"}));
  EXPECT_EQ(readFile(path), cut + "\nz");
  EXPECT_EQ(inodeOf(path), second);
}

// Another writer's change is seen (the file is read again), and the cut never splits a
// character: a surrogate pair is dropped whole.
TEST(CappedLogFile, FollowsOtherWritersAndCutsAtCharacterBoundaries) {
  TempDir dir;
  const std::string path = dir.path() + "/b.log";
  CappedLogFile log(smallLog());
  ASSERT_TRUE(log.append(path, {"first"}));
  writeFile(path, "replaced by someone else");
  ASSERT_TRUE(log.append(path, {"next"}));
  EXPECT_EQ(readFile(path), "replaced by someone else\nnext");

  const std::string emoji = "\xF0\x9F\x98\x80";
  // 40 units of 'x', then the emoji, so that the newest 60 units would start inside it.
  const std::string before = std::string(40, 'x') + emoji + std::string(57, 'y');
  writeFile(path, before);
  ASSERT_TRUE(log.append(path, {"z"}));  // 99 + 2 units
  const std::string content = readFile(path);
  EXPECT_TRUE(isValidUtf8(content));
  EXPECT_EQ(content, std::string(57, 'y') + "\nz");
  EXPECT_EQ(utf16Length(content), 59u);
}

// A writer that cannot keep up (its file held here) drops the newest messages past its
// bound, counts them and writes the count once there is room.
TEST(LogWriter, APastItsBoundDropsAndLaterLogsTheCount) {
  TempDir dir;
  const std::string path = dir.path() + "/c.log";
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  bool held = false;
  LogWriter::Options options;
  options.file = smallLog();
  options.file.maxUnits = 100000;
  options.maxPendingEntries = 10;
  LogWriter writer(
      "test.log", options,
      [&] {
        if (!held) {
          held = true;
          entered.set_value();
          released.wait();
        }
        return path;
      },
      [](const std::vector<std::string>& m) { return m; });
  writer.enqueue("m0");
  entered.get_future().wait();  // the writer is busy with m0
  for (int i = 1; i <= 15; ++i)
    writer.enqueue("m" + std::to_string(i));
  EXPECT_EQ(writer.droppedCount(), 5u);
  release.set_value();
  writer.flush();
  std::string expected = "m0";
  for (int i = 1; i <= 10; ++i)
    expected += "\nm" + std::to_string(i);
  expected += "\n5 log entries dropped: too many at once";
  EXPECT_EQ(readFile(path), expected);
}

}  // namespace
}  // namespace platform::text
