/*
 * Checks the path mapping by setting environment variables for the length of a scope and comparing
 * the results with fixed strings or with folders made in a temporary directory. The bundle path
 * and program name are state of the whole process, so the tests that set them put back an empty
 * value at the end. An empty variable stands for an unset one throughout, which lets the fallbacks
 * be tested whatever the caller's environment holds.
 */
#include "platform/system/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace platform {
namespace {

using halvane::test::ScopedEnv;
using halvane::test::ScopedRoot;
using halvane::test::TempDir;

// Drops the file type bits and keeps the permissions with the set-id and sticky bits. A failed
// stat() is reported with the path and gives mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Paths, RootFollowsTheEnvironmentOnEachCall) {
  {
    ScopedEnv root("HALVANE_ROOT", "/tmp/r1/");
    EXPECT_EQ(Paths::root(), "/tmp/r1");
    EXPECT_EQ(Paths::home(), "/tmp/r1/home");
  }
  // From here on the root has to come from the fallbacks: first XDG_DATA_HOME, then HOME.
  ScopedEnv noRoot("HALVANE_ROOT", "");
  {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/data");
    EXPECT_EQ(Paths::root(), "/tmp/data/halvane");
  }
  ScopedEnv noData("XDG_DATA_HOME", "");
  ScopedEnv home("HOME", "/tmp/someone");
  EXPECT_EQ(Paths::root(), "/tmp/someone/.local/share/halvane");
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // ignored, as XDG says
  EXPECT_EQ(Paths::root(), "/tmp/someone/.local/share/halvane");
}

TEST(Paths, Resolve) {
  ScopedRoot scoped;
  ScopedEnv desktop("XDG_DESKTOP_DIR", "/tmp/xdg-desktop");
  ScopedEnv documents("XDG_DOCUMENTS_DIR", "/tmp/xdg-documents");
  ScopedEnv downloads("XDG_DOWNLOAD_DIR", "/tmp/xdg-downloads/");
  // The root is a fresh folder, so the expected paths are built from it; the user folders above
  // lie outside it, which shows clearly which way a path was sent.
  const std::string r = scoped.path();
  const struct {
    std::string mac;
    std::string local;
  } cases[] = {
      {"/Library/Application Support/HLVViewForMac/.HostPref.plist",
       r + "/Library/Application Support/HLVViewForMac/.HostPref.plist"},
      {"/Library", r + "/Library"},
      {"/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/HLVLocalizable.plist",
       r + "/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/HLVLocalizable.plist"},
      {"~/Library/Preferences/x.plist", r + "/home/Library/Preferences/x.plist"},
      {"~", r + "/home"},
      {r + "/home/Library/Logs/a.log", r + "/home/Library/Logs/a.log"},
      {"~/Desktop/shot.png", "/tmp/xdg-desktop/shot.png"},
      {"~/Documents", "/tmp/xdg-documents"},
      {"~/Downloads/f.txt", "/tmp/xdg-downloads/f.txt"},
      {r + "/home/Desktop/movie.mov", "/tmp/xdg-desktop/movie.mov"},
      {"~/DesktopNotes/a", r + "/home/DesktopNotes/a"},
      {"/LibraryX/a", "/LibraryX/a"},
      {"/usr/share/x", "/usr/share/x"},
      {"HLVHostPreference", "HLVHostPreference"},
  };
  // The table covers whole-component matching ("/LibraryX/a", "~/DesktopNotes/a"), a home prefix
  // already written out, a trailing slash in a variable, and plain names that pass through
  // unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(Paths::resolve(c.mac), c.local) << c.mac;
}

TEST(Paths, UserFolderFallsBackToHome) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  // Qt reads the user's own folder settings from the config folder, so it is pointed at an empty
  // place; otherwise a renamed desktop on the test machine would change the result.
  ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
  ScopedEnv desktop("XDG_DESKTOP_DIR", "");
  EXPECT_EQ(Paths::userFolder("Desktop"), home.path() + "/Desktop");
  // "Pictures" has no variable here and goes directly to the home folder.
  EXPECT_EQ(Paths::userFolder("Pictures"), home.path() + "/Pictures");
}

TEST(Paths, BundlePath) {
  ScopedEnv bundle("HALVANE_BUNDLE_PATH", "");
  Paths::setStandardBundlePath("/Library/Application Support/HLVViewForMac/HalvaneView.app");
  EXPECT_EQ(Paths::bundlePath(), "/Library/Application Support/HLVViewForMac/HalvaneView.app");
  // The variable must win although the standard path is still set.
  ScopedEnv other("HALVANE_BUNDLE_PATH", "/Users/x/Downloads/HalvaneView.app");
  EXPECT_EQ(Paths::bundlePath(), "/Users/x/Downloads/HalvaneView.app");
  Paths::setStandardBundlePath("");
}

TEST(Paths, ExecutableFor) {
  ScopedEnv bin("HALVANE_BIN_DIR", "/opt/halvane/bin/");
  EXPECT_EQ(Paths::binDir(), "/opt/halvane/bin");
  const struct {
    const char* mac;
    const char* local;
  } cases[] = {
      {"/Library/Application Support/HLVViewForMac/HalvaneView.app",
       "/opt/halvane/bin/HalvaneView"},
      {"/Library/Application Support/HLVViewForMac/HalvaneView.app/",
       "/opt/halvane/bin/HalvaneView"},
      {"Morvenal.app", "/opt/halvane/bin/Morvenal"},
      {"/usr/local/bin/Pendraxil", "/opt/halvane/bin/Pendraxil"},
      {"HLVSoundPlayer", "/opt/halvane/bin/HLVSoundPlayer"},
      {"", ""},
      {"/x/..", ""},
  };
  // A trailing slash after ".app" makes no difference, and an empty path or one ending in ".."
  // gives no executable at all.
  for (const auto& c : cases)
    EXPECT_EQ(Paths::executableFor(c.mac), c.local) << c.mac;
}

TEST(Paths, BinDirDefaultsToTheRunningProgramsFolder) {
  ScopedEnv bin("HALVANE_BIN_DIR", "");
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(Paths::binDir(), self.parent_path().string());
  // Holds only while no name has been set, so it must come before setProgramName().
  EXPECT_EQ(Paths::programName(), self.filename().string());
  Paths::setProgramName("HalvaneViewer");
  EXPECT_EQ(Paths::programName(), "HalvaneViewer");
  Paths::setProgramName("");
}

TEST(Paths, EnsureDirectory) {
  TempDir dir;
  const std::string deep = dir.path() + "/a/b/c";
  ASSERT_TRUE(Paths::ensureDirectory(deep));
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
  // The last folder and its created parents get the same mode.
  EXPECT_EQ(modeOf(deep), 0700u);
  ::chmod((dir.path() + "/a").c_str(), 0755);
  EXPECT_TRUE(Paths::ensureDirectory(deep + "/d"));
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0755u);  // never changed once it exists
  halvane::test::writeFile(dir.path() + "/file", "x");
  // A plain file at the end of the path fails the final folder test; in the middle of a path it
  // makes the next mkdir() fail.
  EXPECT_FALSE(Paths::ensureDirectory(dir.path() + "/file"));
  EXPECT_FALSE(Paths::ensureDirectory(dir.path() + "/file/sub"));
  EXPECT_FALSE(Paths::ensureDirectory(""));
}

}  // namespace
}  // namespace platform
