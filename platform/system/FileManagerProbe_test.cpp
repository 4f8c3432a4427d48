// The paste-folder probe: bookmarks files, the Desktop and its folders, and the folders a
// file manager on the session bus reports open (the test's python file manager).
#include "platform/system/FileManagerProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;

// Writes a single zero byte, so the file exists and is not empty. The temporary stream closes at
// the end of the statement, so the file is complete before the test goes on.
void touch(const std::string& path) {
  std::ofstream(path).put('\0');
}

// Runs the Qt event loop in slices of up to 20 ms and tests done after each slice. Folder
// notifications, bus replies and process output arrive through that loop, so a plain sleep would
// never let them in.
bool pump(const std::function<bool()>& done) {
  return halvane::test::waitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  });
}

TEST(FileManagerProbe, ReadsGtkAndKdeBookmarksOfExistingLocalFolders) {
  TempDir dir;
  fs::create_directories(dir.path() + "/with space");
  fs::create_directories(dir.path() + "/b");
  // Four lines, two results: the first is unescaped and loses its label, the sftp line is not
  // local, and "missing" was never created. The order of the file is kept.
  const std::string gtk = "file://" + dir.path() + "/with%20space Label\n"
                          "sftp://host/x\n"
                          "file://" + dir.path() + "/missing\n"
                          "file://" + dir.path() + "/b\n";
  EXPECT_EQ(FileManagerProbe::gtkBookmarks(gtk),
            (std::vector<std::string>{dir.path() + "/with space", dir.path() + "/b"}));
  const std::string kde = "<?xml version=\"1.0\"?><xbel><bookmark href=\"file://" + dir.path() +
                          "/b\"><title>B</title></bookmark><bookmark href=\"remote:/\"/>"
                          "<bookmark href=\"trash:/\"/></xbel>";
  EXPECT_EQ(FileManagerProbe::kdeBookmarks(kde), (std::vector<std::string>{dir.path() + "/b"}));
  // Text that breaks off inside a tag must give an empty list.
  EXPECT_TRUE(FileManagerProbe::kdeBookmarks("<xbel><bookmark href=").empty());
  EXPECT_TRUE(FileManagerProbe::gtkBookmarks(std::string(5000, '\n')).empty());
}

TEST(FileManagerProbe, FindsThePlaceholderPastedIntoADesktopFolderOrABookmark) {
  TempDir home;
  fs::create_directories(home.path() + "/Desktop/Projects");
  fs::create_directories(home.path() + "/config/gtk-3.0");
  fs::create_directories(home.path() + "/Marked");
  std::ofstream(home.path() + "/config/gtk-3.0/bookmarks")
      << "file://" << home.path() << "/Marked Marked\n";
  ScopedEnv desktop("XDG_DESKTOP_DIR", home.path() + "/Desktop");
  ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/config");
  ScopedEnv data("XDG_DATA_HOME", home.path() + "/data");

  // The Desktop itself comes last, after one of its subfolders and a bookmarked folder, so the
  // three sources of standard folders are each tried with a fresh probe.
  for (const std::string target : {"/Desktop/Projects", "/Marked", "/Desktop"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> found;
    FileManagerProbe probe(".HLV_case", [&](const std::string& f) { found.push_back(f); });
    probe.start();
    const auto watched = probe.watchedFolders();
    EXPECT_NE(std::find(watched.begin(), watched.end(), home.path() + target), watched.end());
    // A file of another name changes nothing.
    touch(home.path() + target + "/other");
    // Gives a notification about "other" the chance to arrive before check() is expected to find
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(probe.check());
    touch(home.path() + target + "/.HLV_case");
    ASSERT_TRUE(pump([&] { return !found.empty(); }));
    // Comparing the whole vector also proves that found ran exactly once, although both the
    // watcher and check() can lead to it.
    EXPECT_EQ(found, std::vector<std::string>{home.path() + target});
    EXPECT_TRUE(probe.finished());
    EXPECT_TRUE(probe.watchedFolders().empty());
    // The next round uses the same file name, and its probe may watch this folder too, so a
    // leftover would be found in the wrong place.
    fs::remove(home.path() + target + "/.HLV_case");
    fs::remove(home.path() + target + "/other");
  }
}

TEST(FileManagerProbe, WatchesTheFoldersTheFileManagerHasOpen) {
  TempDir home;
  fs::create_directories(home.path() + "/Elsewhere/deep");
  // This folder is never created, and the config and data folders hold no bookmarks, so "deep" can
  // only become watched through the file manager's answer.
  ScopedEnv desktop("XDG_DESKTOP_DIR", home.path() + "/NoDesktop");
  ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/config");
  ScopedEnv data("XDG_DATA_HOME", home.path() + "/data");
  QProcess manager;
  manager.start(halvane::test::kPython,
                {QString::fromStdString(halvane::test::sourceDir() + "/tests/peers/fake_file_manager.py"),
                 "--open", QString::fromStdString(home.path() + "/Elsewhere/deep")});
  ASSERT_TRUE(pump([&] { return manager.canReadLine(); }));
  ASSERT_EQ(manager.readLine().trimmed(), "READY");

  std::vector<std::string> found;
  FileManagerProbe probe(".HLV_bus", [&](const std::string& f) { found.push_back(f); });
  probe.start();
  // The answer comes after start() has returned, so the file is created only once the folder is
  // watched.
  ASSERT_TRUE(pump([&] {
    const auto w = probe.watchedFolders();
    return std::find(w.begin(), w.end(), home.path() + "/Elsewhere/deep") != w.end();
  }));
  touch(home.path() + "/Elsewhere/deep/.HLV_bus");
  ASSERT_TRUE(pump([&] { return !found.empty(); }));
  EXPECT_EQ(found.front(), home.path() + "/Elsewhere/deep");
  // The peer sees end of file on its input and is expected to exit by itself.
  manager.closeWriteChannel();
  EXPECT_TRUE(manager.waitForFinished(60000));
}

}  // namespace
}  // namespace platform::system
