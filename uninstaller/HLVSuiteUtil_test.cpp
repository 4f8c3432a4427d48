/*
 * Checks which tools trustedTool accepts for running as root and which it refuses with a reason.
 * Each test gets its own temporary folder, where it makes a link or a small script with a chosen
 * mode or owner. The accepted case links to a system tool, since an ordinary user cannot create
 * files owned by root.
 */
#include "uninstaller/HLVSuiteUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace uninstaller {
namespace {

namespace fs = std::filesystem;

class TrustedToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real path.
    char pattern[] = "/tmp/uninstaller-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The mode is set by chmod after the write, because a mode given at creation would be cut by the
  // umask.
  std::string file(const std::string& name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_F(TrustedToolTest, RootOwnedToolInRootOwnedFolderIsRunByItsRealPath) {
  // /usr/bin/true and /usr/bin belong to root on every system the tests run on.
  const std::string link = dir_ + "/Uninstaller";
  fs::create_symlink("/usr/bin/true", link);
  std::string why;
  const auto tool = HLVSuiteUtil::trustedTool(link, &why);
  ASSERT_TRUE(tool) << why;
  EXPECT_EQ(*tool, fs::canonical("/usr/bin/true").string());
}

TEST_F(TrustedToolTest, ToolOthersCanChangeIsRefused) {
  struct Case {
    const char* what;
    mode_t fileMode;
    mode_t folderMode;
  };
  // Each case spoils one of the two modes and keeps the other at 0755, so the refusal can be
  // traced to it.
  for (const Case& c :
       {Case{"file writable by all", 0777, 0755}, Case{"file writable by the group", 0775, 0755},
        Case{"folder writable by all", 0755, 0777}, Case{"not executable", 0644, 0755}}) {
    SCOPED_TRACE(c.what);
    const std::string tool = file("Uninstaller", c.fileMode);
    ::chmod(dir_.c_str(), c.folderMode);
    std::string why;
    EXPECT_FALSE(HLVSuiteUtil::trustedTool(tool, &why));
    EXPECT_FALSE(why.empty());
    ::chmod(dir_.c_str(), 0700);
  }
}

TEST_F(TrustedToolTest, FileOfAnotherOwnerIsRefused) {
  const std::string tool = file("Uninstaller", 0755);
  // Files made by root would pass an owner check, so here the file is first given to another id.
  if (::geteuid() == 0)
    ASSERT_EQ(::chown(tool.c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_FALSE(HLVSuiteUtil::trustedTool(tool, &why));
}

TEST_F(TrustedToolTest, MissingToolIsRefused) {
  std::string why;
  EXPECT_FALSE(HLVSuiteUtil::trustedTool(dir_ + "/none", &why));
  EXPECT_NE(why.find("none"), std::string::npos);
}

}  // namespace
}  // namespace uninstaller
