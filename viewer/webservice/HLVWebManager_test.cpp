// The nine pages reach a stub xdg-open, first on PATH, as one argument each.
#include "viewer/webservice/HLVWebManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/system/Workspace.h"
#include "tests/support/TestSupport.h"

namespace viewer {
namespace {

using halvane::test::ScopedEnv;
using halvane::test::TempDir;

// Runs the real Linux workspace against a shell script standing in for xdg-open. The script logs
// its arguments to a file, which opened() polls, so the tests see exactly what a launched program
// would receive.
class WebManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each call appends "<argument count>|<first argument>" on a line of its own.
    const std::string stub = bin_.path() + "/xdg-open";
    // Logging the argument count as well as the first argument reveals a URL that was split on its
    // way: a correct call always gives a line starting with "1|".
    halvane::test::writeFile(stub,
                             "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record() + "'\n");
    ::chmod(stub.c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    // The stub's directory goes in front so that it is found before any installed xdg-open. The
    // previous PATH stays behind it for other commands.
    path_ = std::make_unique<ScopedEnv>("PATH",
                                        bin_.path() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
    platform::system::Workspace::setShared(platform::system::makeLinuxWorkspace());
  }
  void TearDown() override { platform::system::Workspace::setShared(nullptr); }

  std::string record() const { return bin_.path() + "/opened.txt"; }

  // Waits until the stub has written n lines (the workspace starts it without waiting).
  std::vector<std::string> opened(std::size_t n) const {
    std::vector<std::string> lines;
    // At most 3000 rounds of 10 ms, so about 30 seconds before giving up. The caller then gets the
    // lines read so far and must check the count itself.
    for (int spin = 0; spin < 3000; ++spin) {
      // The whole file is read again in each round, so lines from the round before must go or they
      // would be counted twice.
      lines.clear();
      if (std::filesystem::exists(record())) {
        std::istringstream in(halvane::test::readFile(record()));
        for (std::string line; std::getline(in, line);)
          lines.push_back(line);
      }
      if (lines.size() >= n)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  // Declared before path_ and so destroyed after it: the directory object outlives the PATH
  // setting that names it.
  TempDir bin_;
  // Created in SetUp() because its value needs the directory path and the PATH of that moment.
  std::unique_ptr<ScopedEnv> path_;
  ScopedEnv site_{"HALVANE_ORIGIN_NEWJSP", "https://www.example.test"};
  // Carries a port, so the download page also shows that a port survives in the final address.
  ScopedEnv download_{"HALVANE_ORIGIN_DOWNLOAD", "https://dl.example.test:8443"};
};

TEST_F(WebManagerTest, NinePagesEachAsOneArgument) {
  const std::pair<std::function<void()>, std::string> pages[] = {
      {HLVWebManager::openLogin, "https://www.example.test/hlvnew/login"},
      {HLVWebManager::openOTPHelp, "https://www.example.test/faq_security.htm#2fa1"},
      {[] { HLVWebManager::openHalvaneForSSOLogin("Abc123"); },
       "https://www.example.test/hlvnew/sso/token/Abc123"},
      {HLVWebManager::openHostKeyHelp, "https://www.example.test/faq.htm#34"},
      {HLVWebManager::openHalvaneHelp, "https://www.example.test/help/mac/default.htm"},
      {HLVWebManager::openForgotPassword, "https://www.example.test/hlvnew/forgotPassword"},
      {HLVWebManager::openViewerDownload,
       "https://dl.example.test:8443/downloads/hlv/autoupdate/HalvaneViewer.dmg"},
      {HLVWebManager::openSingup, "https://www.example.test/hlvnew/signup"},
      {HLVWebManager::openTrustedDeviceInfo, "https://www.example.test/faq_security.htm#sec8"},
  };
  std::size_t n = 0;
  for (const auto& [open, url] : pages) {
    SCOPED_TRACE(url);
    open();
    // One at a time, so that the lines come in the order of the table.
    const auto lines = opened(++n);
    // Must be fatal: lines.back() on an empty list would be undefined.
    ASSERT_EQ(lines.size(), n);
    EXPECT_EQ(lines.back(), "1|" + url);
  }
}

TEST_F(WebManagerTest, TokenIsOneSegmentAndABadOriginOpensNothing) {
  // "/", the space, "?" and "#" become %2F, %20, %3F and %23, while the dots stay. With the slash
  // encoded, ".." is no longer a path segment of its own.
  HLVWebManager::openHalvaneForSSOLogin("../a b?c#d");
  const auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1|https://www.example.test/hlvnew/sso/token/..%2Fa%20b%3Fc%23d");
}

TEST(WebManagerOriginTest, AnOriginThatMakesNoUrlOpensNothing) {
  // Records addresses in memory instead of starting a program, so a page that was not opened can
  // be checked without waiting.
  auto recorder = std::make_shared<platform::system::RecordingWorkspace>();
  platform::system::Workspace::setShared(recorder);
  {
    ScopedEnv broken("HALVANE_ORIGIN_NEWJSP", "not a url");
    ScopedEnv download("HALVANE_ORIGIN_DOWNLOAD", "https://dl.example.test");
    HLVWebManager::openLogin();
    HLVWebManager::openHalvaneForSSOLogin("t");
    // The download origin is valid, so this one entry proves that the recorder works and that the
    // two calls before it were really dropped.
    HLVWebManager::openViewerDownload();
  }
  platform::system::Workspace::setShared(nullptr);
  EXPECT_EQ(recorder->openedURLs,
            std::vector<std::string>{
                "https://dl.example.test/downloads/hlv/autoupdate/HalvaneViewer.dmg"});
}

}  // namespace
}  // namespace viewer
