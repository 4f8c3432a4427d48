/*
 * Checks the suite helpers in three ways. The text and identity helpers get literal inputs, with a
 * FixedSystemInfo in place of the real machine, so their results are the same on every host. The
 * helpers that start programs run real child processes: a small script that writes its arguments
 * to a file, or a Python one-liner that fills the output streams. What the child received or wrote
 * is then compared with what was passed in.
 */
#include "viewer/core/HLVSuiteUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLogger.h"

namespace viewer {
namespace {

using halvane::test::readFile;
using halvane::test::TempDir;
using halvane::test::writeFile;

// The log lines of these operations go to a private root, not the user's log.
const halvane::test::ScopedRoot gRoot;

// A second blank in a row and a trailing blank each add an empty word, so "a  b" gives three
// words. Semicolons and $(z) are ordinary characters because no shell reads the line.
TEST(HLVSuiteUtil, SplitCommandLineTable) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"killall Dock", {"killall", "Dock"}},
      {"defaults write com.apple.dock mineffect -string scale",
       {"defaults", "write", "com.apple.dock", "mineffect", "-string", "scale"}},
      {"killall -9 Host\\ File\\ Helper", {"killall", "-9", "Host File Helper"}},
      {"a  b", {"a", "", "b"}},
      {"a ", {"a", ""}},
      {"x;y $(z)", {"x;y", "$(z)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HLVSuiteUtil::splitCommandLine(c.line), c.words) << c.line;
}

// Colons go in after the first five pairs only, so fourteen digits end in "5E77" and ten digits
// end in a colon. Eight digits, text that already has colons and empty text come back unchanged.
TEST(HLVSuiteUtil, ValidMacAddressTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"001A2B3C4D5E", "00:1A:2B:3C:4D:5E"},     {"00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
      {"001A2B3C4D", "00:1A:2B:3C:4D:"},         {"001A2B3C", "001A2B3C"},
      {"001A2B3C4D5E77", "00:1A:2B:3C:4D:5E77"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HLVSuiteUtil::validMacAddress(c.in), c.out) << c.in;
}

TEST(HLVSuiteUtil, IdentityAndOsTexts) {
  platform::system::FixedSystemInfo info;
  EXPECT_EQ(HLVSuiteUtil::macAddressText(info), std::nullopt);
  info.mac = std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xFE};
  EXPECT_EQ(HLVSuiteUtil::macAddressText(info), "00:1a:2b:c3:d4:fe");
  info.interfaces = {{"eth0", "10.0.0.1", true, true},
                     {"eth0", "fe80::1", false, true},
                     {"wlan0", "192.168.1.5", true, true},
                     {"eth0", "10.0.0.2", true, true}};
  EXPECT_EQ(HLVSuiteUtil::lastIPv4Of(info, "eth0"), "10.0.0.2");
  EXPECT_EQ(HLVSuiteUtil::lastIPv4Of(info, "eth1"), std::nullopt);
  info.interfaces = {{"eth0", "fe80::1", false, true}};
  EXPECT_EQ(HLVSuiteUtil::lastIPv4Of(info, "eth0"), std::nullopt);
  // The three escaped bytes are the UTF-8 form of the curly apostrophe U+2019, which comes back as
  // a plain ASCII one.
  EXPECT_EQ(HLVSuiteUtil::macName("Ann\xE2\x80\x99s Laptop", "ann-laptop"), "Ann's Laptop");
  EXPECT_EQ(HLVSuiteUtil::macName(std::nullopt, "ann-laptop"), "ann-laptop");
  EXPECT_EQ(HLVSuiteUtil::macName(std::string(), ""), std::nullopt);
  EXPECT_EQ(HLVSuiteUtil::osVersionText({11, 2, 3}, false), "MACOSX11.2");
  EXPECT_EQ(HLVSuiteUtil::osVersionText({11, 2, 3}, true), "11.2.3");
  EXPECT_EQ(HLVSuiteUtil::osVersionText({6, 1, 0}, false), "MACOSX6.1");
}

TEST(HLVSuiteUtil, StringFromJson) {
  EXPECT_EQ(HLVSuiteUtil::stringFrom(std::nullopt, false), std::nullopt);
  EXPECT_EQ(HLVSuiteUtil::stringFrom(nlohmann::json::object(), false), "{}");
  EXPECT_EQ(HLVSuiteUtil::stringFrom(nlohmann::json{{"a", 1}}, false), "{\"a\":1}");
  EXPECT_EQ(HLVSuiteUtil::stringFrom(nlohmann::json{{"a", 1}}, true), "{\n  \"a\": 1\n}");
  // A lone 0xFF byte is never valid UTF-8, so serialising fails and the result is empty.
  EXPECT_EQ(HLVSuiteUtil::stringFrom(nlohmann::json{{"a", "\xFF"}}, false), std::nullopt);
}

class Stub : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = dir_.path() + "/stub";
    // Records its arguments as JSON, whole or not at all (the test may look at any time).
    writeFile(stub_,
              "#!/usr/bin/python3\nimport json,os,sys\nopen(sys.argv[0]+'.tmp','w').write("
              "json.dumps(sys.argv[1:]))\nos.rename(sys.argv[0]+'.tmp',sys.argv[0]+'.args')\n");
    ::chmod(stub_.c_str(), 0700);
  }
  // Waits up to 20 seconds (2000 polls of 10 ms), because executeCommandIn returns without waiting
  // for the script to finish.
  std::string argsSeen() {
    const std::string path = stub_ + ".args";
    for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(path);
  }
  TempDir dir_;
  std::string stub_;
};

TEST_F(Stub, PerformTaskPassesEachArgumentWhole) {
  const auto r = HLVSuiteUtil::performTask(stub_, {"a b", ";", "$(touch x)", "", "\\ q"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(nlohmann::json::parse(argsSeen()),
            nlohmann::json({"a b", ";", "$(touch x)", "", "\\ q"}));
}

TEST_F(Stub, ExecuteCommandSplitsAtBlanksOnly) {
  EXPECT_TRUE(HLVSuiteUtil::executeCommandIn(dir_.path(), "stub a\\ b x;y $(z)"));
  EXPECT_EQ(nlohmann::json::parse(argsSeen()), nlohmann::json({"a b", "x;y", "$(z)"}));
  // A program that cannot be started is reported at once, even though the call does not wait for
  // one that can.
  EXPECT_FALSE(HLVSuiteUtil::executeCommandIn(dir_.path(), "missing-program x"));
}

TEST(HLVSuiteUtil, PerformTaskReadsBothStreamsToTheEnd) {
  // 300 KB to standard error before anything on standard output: reading one stream after
  // the other would stall once the error pipe is full.
  const auto r = HLVSuiteUtil::performTask(
      halvane::test::kPython, {"-c",
                               "import sys; sys.stderr.write('e'*300000); sys.stderr.flush(); "
                               "sys.stdout.write('o'*300000); sys.exit(3)"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.error, std::string(300000, 'e'));
  EXPECT_EQ(r.output, std::string(300000, 'o'));
}

TEST(HLVSuiteUtil, PerformTaskCapsWhatItKeeps) {
  const auto r = HLVSuiteUtil::performTask(halvane::test::kPython,
                                           {"-c", "import sys; sys.stdout.write('o'*(3<<20))"});
  // The child writes 3 MiB and still exits with 0, so reading has to go on past the 1 MiB cap;
  // otherwise the child would stall on a full pipe.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.size(), HLVSuiteUtil::kTaskOutputCap);
}

TEST(HLVSuiteUtil, FailedStartsReportFailure) {
  const auto r = HLVSuiteUtil::performTask("/nonexistent/tool", {"x"});
  EXPECT_FALSE(r.started);
  // This tests that no status is present; a status holding 0 would fail here.
  EXPECT_FALSE(r.status);
}

}  // namespace
}  // namespace viewer
