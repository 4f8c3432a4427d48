#include "platform/system/SmallFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

using halvane::test::TempDir;
using halvane::test::writeFile;

TEST(ReadSmallFile, ReadsWhatIsThereAndNeverThrows) {
  TempDir dir;
  writeFile(dir.path() + "/ifindex", "2\n");
  writeFile(dir.path() + "/big", std::string(10000, 'x'));
  std::filesystem::create_directory(dir.path() + "/folder");
  EXPECT_EQ(readSmallFile(dir.path() + "/ifindex"), "2\n");
  EXPECT_EQ(readSmallFile(dir.path() + "/absent"), "");
  // Opening a folder works and reading it fails, as reading the /proc entry of a
  // process that has just gone does: nothing read, no exception.
  EXPECT_EQ(readSmallFile(dir.path() + "/folder"), "");
  EXPECT_EQ(readSmallFile(dir.path() + "/big", 4100), std::string(4100, 'x'));
  EXPECT_EQ(readSmallFile(dir.path() + "/big").size(), 10000u);
  EXPECT_EQ(readSmallFile("/proc/self/stat").substr(0, std::to_string(::getpid()).size()),
            std::to_string(::getpid()));
}

}  // namespace
}  // namespace platform::system
