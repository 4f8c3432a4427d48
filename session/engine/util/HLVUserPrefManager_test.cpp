/*
 * Checks the preference manager and its neighbours against real plist files in a scoped root. The
 * typical path is to call a setter or getter on the host or viewer preference, then read the file
 * back directly with PlistFile, so that the stored form is tested apart from the getters. A Python
 * fixture run as a child process plays the other program that shares the files. Process-wide
 * state, such as the logger, the text table and the system information, has to be put back between
 * tests. The remaining tests cover version parsing, proxy detection, text lookup and account
 * suites.
 */
#include "session/engine/util/HLVUserPrefManager.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/store/PlistFile.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this for the program to declare. Passing it to posix_spawn gives the fixture the
// same environment as the test.
extern char** environ;

namespace session {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedEnv;
using halvane::test::ScopedRoot;
using halvane::test::writeFile;
using platform::store::PlistFile;
using platform::store::PropertyList;

// The bundle lies inside kFolder. With this location the preference files have fixed paths; with
// another one the text table names them.
constexpr const char* kStandardBundle =
    "/Library/Application Support/HLVViewForMac/HalvaneView.app";
constexpr const char* kFolder = "/Library/Application Support/HLVViewForMac";

std::string fixtureScript() {
  return halvane::test::sourceDir() + "/session/engine/util/HLVUserPrefManager_fixture.py";
}

// Starts the fixture and returns without waiting, so a test can write to the same file while the
// child runs. The result is -1 if the start failed; otherwise the caller must pass the pid to
// waitFixture to reap the child.
pid_t spawnFixture(std::vector<std::string> args) {
  args.insert(args.begin(), {halvane::test::kPython, fixtureScript()});
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must not change from here until the
  // spawn call has returned.
  for (auto& a : args)
    argv.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Unlike posix_spawnp, this does no PATH search, so the interpreter has to be given as a path.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

// Gives the exit code, or -1 for a child that never started, could not be waited for or was ended
// by a signal.
int waitFixture(pid_t pid) {
  int status = 0;
  // The sign test comes first because waitpid with -1 would wait for any child of this process.
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runFixture(std::vector<std::string> args) {
  return waitFixture(spawnFixture(std::move(args)));
}

// Keeps the permission bits together with setuid, setgid and sticky, so a stray special bit also
// fails a comparison. A missing path gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Drops the read status, so tests that care whether the read itself succeeded call PlistFile
// directly.
PropertyList fileRoot(const std::string& path) {
  return PlistFile(path).read().root;
}

// Gives each test its own root and the standard bundle location. Both members are built before
// SetUp and destroyed after TearDown, so the resets run while the root and the environment
// override are still in place.
class PrefTest : public ::testing::Test {
 protected:
  // The text table and the logger outlive a single test, so they are reset here as well as in
  // TearDown: an earlier test that is not based on this class may have used them.
  void SetUp() override {
    HLVLocalizableString::resetForTests();
    HLVLogger::resetForTests();
  }
  void TearDown() override {
    HLVLogger::resetForTests();
    HLVLocalizableString::resetForTests();
  }
  HLVUserPrefManager& prefs() { return HLVUserPrefManager::sharedHLVUserPrefManager(); }
  std::string hostFile() const { return root_.path() + kFolder + "/.HostPref.plist"; }
  std::string viewerFile() const { return root_.path() + kFolder + "/.ViewerPref.plist"; }

  ScopedRoot root_;
  ScopedEnv bundle_{"HALVANE_BUNDLE_PATH", kStandardBundle};
};

TEST_F(PrefTest, FreshMachineCreatesAnEmptyPrivateFile) {
  // This read is the only access before the file is checked, so a getter alone must create the
  // folder and the file.
  EXPECT_EQ(prefs().hostPref().viewerToken(), "");
  ASSERT_TRUE(std::filesystem::exists(hostFile()));
  const PlistFile::ReadResult r = PlistFile(hostFile()).read();
  ASSERT_EQ(r.status, PlistFile::ReadStatus::Ok);
  EXPECT_EQ(r.root, PropertyList::dict());
  // A match at position 0 means the text starts with the XML header, so the new file is in XML
  // form and not binary.
  EXPECT_EQ(readFile(hostFile()).rfind("<?xml", 0), 0u);
  EXPECT_EQ(modeOf(hostFile()), 0600u);
  EXPECT_EQ(modeOf(root_.path() + kFolder), 0700u);
}

// Index 0 selects the host file and 1 the viewer file; 2 and -1 have no file and give nullopt. The
// second half moves the bundle elsewhere, where the same indexes go through the text table.
TEST_F(PrefTest, FileSelection) {
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(0), hostFile());
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(1), viewerFile());
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(2), std::nullopt);
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(-1), std::nullopt);
  EXPECT_EQ(prefs().hostPref().urlForPrefFile(), hostFile());
  EXPECT_EQ(prefs().viewerPref().urlForPrefFile(), viewerFile());

  // Elsewhere the suite's text table names the files.
  ScopedEnv elsewhere("HALVANE_BUNDLE_PATH", "/Applications/HalvaneSuite/HalvaneView.app");
  // There is no table yet, so the lookup falls back to the key itself.
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(0), "HLVHostPreference");
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(1), "HLVViewerPreference");

  PropertyList table = PropertyList::dict();
  table.set("HLVHostPreference", "/Library/Application Support/HLVForMac/.HostPref.plist");
  table.set("HLVViewerPreference", "~/Library/Suite/.ViewerPref.plist");
  ASSERT_TRUE(PlistFile(root_.path() +
                        "/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/"
                        "HLVLocalizable.plist")
                  .write(table));
  // The earlier lookup found no table, so this passes only if that miss was not remembered. An
  // absolute entry is placed under the scoped root, while one starting with a tilde is placed
  // under the home folder.
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(0),
            root_.path() + "/Library/Application Support/HLVForMac/.HostPref.plist");
  EXPECT_EQ(HLVFileManager::pathForApplicationFile(1),
            platform::Paths::home() + "/Library/Suite/.ViewerPref.plist");
}

// Without a table entry the "path" is a bare key text: it reads as empty and takes no
// writes, rather than dropping a file into the current folder.
TEST_F(PrefTest, BareTableKeyIsNoFile) {
  ScopedEnv elsewhere("HALVANE_BUNDLE_PATH", "/Applications/HalvaneSuite/HalvaneView.app");
  // A bare key is a relative path, so a stray preference or lock file would appear here.
  const auto cwd = std::filesystem::current_path();
  const auto pref = prefs().hostPref();
  EXPECT_EQ(pref.getPrefDictionary(), PropertyList::dict());
  EXPECT_FALSE(pref.setFirstName("Ann"));
  EXPECT_EQ(pref.firstName(), "");
  EXPECT_FALSE(std::filesystem::exists(cwd / "HLVHostPreference"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "HLVHostPreference.lock"));
}

TEST_F(PrefTest, SelectionDoesNotLeakIntoTheOtherFile) {
  ASSERT_TRUE(prefs().hostPref().setSendKeyCombination(true));
  // An absent sound setting reads as nullopt, which keeps "never set" apart from a stored 0.
  EXPECT_EQ(prefs().viewerPref().isSoundEnable(), std::nullopt);
  EXPECT_TRUE(prefs().hostPref().isSendKeyCombination());
  EXPECT_EQ(fileRoot(viewerFile()), PropertyList::dict());
  EXPECT_EQ(fileRoot(hostFile()).get("SendKeyCombination"), PropertyList(true));
}

// Each thread sticks to one file but both go through the same shared manager. If the choice of
// file were state shared between calls, a counter would sooner or later land in the wrong file.
TEST_F(PrefTest, ThreadsUsingBothFilesNeverCross) {
  constexpr int kRounds = 40;
  std::thread host([&] {
    for (int i = 0; i < kRounds; ++i) {
      prefs().hostPref().setInteger("hostCounter", i);
      prefs().hostPref().setSendKeyCombination(i % 2 == 0);
    }
  });
  std::thread viewer([&] {
    for (int i = 0; i < kRounds; ++i) {
      prefs().viewerPref().setInteger("viewerCounter", i);
      prefs().viewerPref().isSoundEnable();
    }
  });
  host.join();
  viewer.join();
  const PropertyList h = fileRoot(hostFile());
  const PropertyList v = fileRoot(viewerFile());
  // The rounds run from 0 to 39, so the last value left by each thread is 39.
  EXPECT_EQ(h.get("hostCounter"), PropertyList(kRounds - 1));
  EXPECT_TRUE(h.get("viewerCounter").isNone());
  EXPECT_EQ(v.get("viewerCounter"), PropertyList(kRounds - 1));
  EXPECT_TRUE(v.get("hostCounter").isNone());
  EXPECT_TRUE(v.get("SendKeyCombination").isNone());
}

TEST_F(PrefTest, ChangeByAnotherProgramIsSeenAtTheNextRead) {
  ASSERT_TRUE(prefs().hostPref().setFirstName("Ann"));
  EXPECT_EQ(prefs().hostPref().firstName(), "Ann");
  // The change comes from a separate process, so nothing in this one can announce it. The next
  // getter sees "Bea" only if it goes back to the file.
  ASSERT_EQ(runFixture({"set", hostFile(), "firstName", "Bea"}), 0);
  EXPECT_EQ(prefs().hostPref().firstName(), "Bea");
}

TEST_F(PrefTest, NoValueLeavesTheKey) {
  ASSERT_TRUE(prefs().hostPref().setFirstName("Ann"));
  // A default-built PropertyList holds no value. Storing it is refused with false, and it does not
  // act as a way to delete the key.
  EXPECT_FALSE(prefs().hostPref().setObject(PropertyList(), "firstName"));
  EXPECT_EQ(prefs().hostPref().firstName(), "Ann");
}

// Leading blanks, a sign and zeros do not decide the result: " +007" is true because of the 7,
// while "-0" has nothing but zeros and is false. Words count by their start in either case, as
// "YES" and "yes" show, and real booleans and integers are accepted too.
TEST_F(PrefTest, FileTransferAllowedReadsTextAsBoolean) {
  const struct {
    PropertyList stored;
    bool allowed;
  } cases[] = {
      {"1", true},
      {"true", true},
      {"YES", true},
      {" +007", true},
      {"yes", true},
      {"0", false},
      {"no", false},
      {"", false},
      {"false", false},
      {"-0", false},
      {"N", false},
      {true, true},
      {PropertyList::integer(0), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(prefs().hostPref().setObject(c.stored, "isFTAllowed"));
    EXPECT_EQ(prefs().hostPref().isFTAllowed(), c.allowed) << c.stored.debugDescription();
  }
  // The setter keeps the text as given. Turning it into a boolean happens on reading, so the file
  // holds "YES" and not true.
  ASSERT_TRUE(prefs().hostPref().setIsFTAllowed("YES"));
  EXPECT_EQ(fileRoot(hostFile()).get("isFTAllowed"), PropertyList("YES"));
}

// The digits are joined without padding and the rest is skipped: "7.6.25" gives 7625, "10.1" gives
// 101 and "v8.0 (12)" gives 8012. Text without digits gives 0, and a number too large for 64 bits
// stops at the maximum instead of wrapping.
TEST(IntegerFormatOfVersion, Table) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"7.6.25", 7625},
      {"7.6.18", 7618},
      {"10.1", 101},
      {"", 0},
      {"beta", 0},
      {"7.6.1-beta", 761},
      {"v8.0 (12)", 8012},
      {"...", 0},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HLVUserPrefManager::integerFormatOfVersion(c.text), c.value) << c.text;
  }
}

TEST_F(PrefTest, PasswordIsBase64OfUtf8) {
  const auto pref = prefs().viewerPref();
  // The text is 14 bytes of UTF-8: two letters take two bytes each and the last symbol takes four.
  // Fourteen bytes make five Base64 groups, 20 characters, with one padding sign at the end.
  ASSERT_TRUE(pref.setPassword("p\xC3\xA4ssw\xC3\xB6rd\xF0\x9F\x94\x91"));
  EXPECT_EQ(fileRoot(viewerFile()).get("Password"), PropertyList("cMWqv9J9o8XpAIBzpCB="));
  EXPECT_EQ(pref.password(), "p\xC3\xA4ssw\xC3\xB6rd\xF0\x9F\x94\x91");
  ASSERT_TRUE(pref.setPassword("secret"));
  EXPECT_EQ(pref.objectForKey("Password"), PropertyList("c2VjcmV0"));
  // An empty password is a stored value and reads back as empty text, unlike an absent one, which
  // gives nullopt.
  ASSERT_TRUE(pref.setPassword(""));
  EXPECT_EQ(pref.password(), "");

  // A text that is not UTF-8 has no stored form; the old value stays.
  EXPECT_FALSE(pref.setPassword("bad\xFF"));
  EXPECT_EQ(pref.password(), "");

  // In order: surplus padding, a blank inside, characters outside the alphabet, padding in the
  // middle, too much padding, bytes that are not UTF-8, and a value that is not text. Each must
  // read as no password rather than as a partly decoded one.
  const PropertyList invalid[] = {"c2VjcmV0=",
                                  "c2Vj cmV0",
                                  "!!!!",
                                  "c2V=jcmV",
                                  "c===",
                                  "/w==" /* 0xFF: not UTF-8 */,
                                  PropertyList::integer(5)};
  for (const PropertyList& stored : invalid) {
    // setObject stores the value as it is, past the encoding in setPassword, which could not
    // produce these forms.
    ASSERT_TRUE(pref.setObject(stored, "Password"));
    EXPECT_EQ(pref.password(), std::nullopt) << stored.debugDescription();
  }
  // A good value after the bad ones shows that the rejections leave nothing behind.
  ASSERT_TRUE(pref.setObject("c2VjcmV0", "Password"));
  EXPECT_EQ(pref.password(), "secret");
}

TEST_F(PrefTest, PasswordAbsentIsNone) {
  EXPECT_EQ(prefs().viewerPref().password(), std::nullopt);
}

// A file another program wrote in binary form, with every kind of value, wrong kinds and
// keys we do not know: read as that program meant it, and our rewrite keeps it intact.
TEST_F(PrefTest, FileOfAnotherProgramIsReadAndKeptIntact) {
  // No preference call has run yet, so the folder is made here for the fixture to write into.
  ASSERT_TRUE(platform::Paths::ensureDirectory(root_.path() + kFolder));
  ASSERT_EQ(runFixture({"write-all", hostFile()}), 0);
  const auto pref = prefs().hostPref();
  EXPECT_EQ(pref.firstName(), "Ann");
  EXPECT_EQ(pref.halvaneVersion(), "7.6.25");
  EXPECT_EQ(pref.externalIp(), "203.0.113.7");
  EXPECT_EQ(pref.viewerToken(), "tok-1");
  EXPECT_EQ(pref.proxyTopic(), "topic-1");
  EXPECT_EQ(pref.connectionBroker(), "broker.example.invalid");
  EXPECT_EQ(pref.uniqueID(), "U-1");
  EXPECT_EQ(pref.inactivityTimeOut(), 900);
  EXPECT_EQ(pref.enablingLANCheckBoxState(), 1);
  EXPECT_TRUE(pref.isUserLoggedIn());
  EXPECT_EQ(pref.loggedInuserName(), "ann@example.invalid");
  EXPECT_TRUE(pref.userLevelNotificationIsActive());
  EXPECT_EQ(pref.vftProcessID(), 4242);
  EXPECT_EQ(pref.userType(), "Sub User");
  EXPECT_TRUE(pref.isFTAllowed());
  EXPECT_FALSE(pref.isBlankHostScreenDisabled());
  EXPECT_TRUE(pref.isBlockRemoteInputDisabled());
  EXPECT_TRUE(pref.isRemoteRebootDisabled());
  EXPECT_EQ(pref.ftHostDesc(), "desk");
  EXPECT_EQ(pref.hostDecription(), "desk");
  EXPECT_TRUE(pref.shouldRememberPersonalKey());
  EXPECT_EQ(pref.personalKeyDict().get("m1"), PropertyList("k1"));
  EXPECT_EQ(pref.windowsAuthCreds().get("m1").get("user"), PropertyList("u"));
  ASSERT_TRUE(pref.proxySettings().isArray());
  EXPECT_EQ(pref.proxySettings().asArray()->at(0).get("PROXY_PORT"), PropertyList("3128"));
  // An absent flag reads as false through this getter, while isSoundEnable reports absence as
  // nullopt.
  EXPECT_FALSE(pref.isSendKeyCombination());  // absent

  // One write changes a key the other program stored and the next adds a new one. Both rewrite the
  // file, so everything else must survive two passes.
  ASSERT_TRUE(pref.setFirstName("Zoe"));
  ASSERT_TRUE(pref.setSendKeyCombination(true));
  // The fixture does the comparison itself, and its exit code is the verdict.
  EXPECT_EQ(runFixture({"check", hostFile()}), 0);
}

// Several stored keys differ from the method names, for example setUserName writes "Username" and
// setLockOnSessionEnd writes "isLockOnSessionEnd". Other programs share these files, so the key
// spelling is part of the format.
TEST_F(PrefTest, ViewerKeys) {
  const auto pref = prefs().viewerPref();
  ASSERT_TRUE(pref.setUserName("ann"));
  ASSERT_TRUE(pref.setUniqueID("U-2"));
  ASSERT_TRUE(pref.setDisplayQuality("Optimize Speed"));
  ASSERT_TRUE(pref.setLockOnSessionEnd(1));
  ASSERT_TRUE(pref.setSyncRemoteCursor(0));
  ASSERT_TRUE(pref.setIsSoundEnable(1));
  ASSERT_TRUE(pref.setmultipleMonitorAlert("YES"));
  ASSERT_TRUE(pref.setShouldShowShortcutOverlay(true));
  PropertyList::Dict expected{{"Username", "ann"},
                              {"uniqueId", "U-2"},
                              {"displayquality", "Optimize Speed"},
                              {"isLockOnSessionEnd", PropertyList::integer(1)},
                              {"isRemoteCursorInSync", PropertyList::integer(0)},
                              {"isSoundEnable", PropertyList::integer(1)},
                              {"multipleMonitorAlertNO", "YES"},
                              {"shouldShowShortcutOverlay", true}};
  // Comparing the whole dictionary also catches extra keys and wrong kinds, such as a boolean
  // where an integer is expected.
  EXPECT_EQ(fileRoot(viewerFile()), PropertyList(expected));
  EXPECT_EQ(pref.userName(), "ann");
  EXPECT_EQ(pref.displayQuality(), "Optimize Speed");
  EXPECT_EQ(pref.lockOnSessionEnd(), 1);
  EXPECT_EQ(pref.syncRemoteCursor(), 0);
  EXPECT_EQ(pref.multipleMonitorAlert(), "YES");
  EXPECT_TRUE(pref.shouldShowShortcutOverlay());
}

// A file that cannot be parsed keeps every byte: the write is refused and logged, and the
// log line carries no value.
TEST_F(PrefTest, UnparseableFileIsNeverReplaced) {
  ASSERT_TRUE(platform::Paths::ensureDirectory(root_.path() + kFolder));
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>broken";
  writeFile(viewerFile(), garbage);
  const auto pref = prefs().viewerPref();
  // Reading a broken file gives an empty dictionary, just like a new file. The write path has to
  // tell the two apart, or it would replace the broken content with a fresh dictionary.
  EXPECT_EQ(pref.getPrefDictionary(), PropertyList::dict());
  EXPECT_EQ(pref.userName(), "");
  EXPECT_FALSE(pref.setPassword("s3cr3t-value"));
  EXPECT_FALSE(pref.setUserName("ann"));
  EXPECT_EQ(readFile(viewerFile()), garbage);

  // The logger may still hold lines in memory, so they are flushed before the file is read.
  HLVLogger::flushAll();
  const std::string log = readFile(root_.path() + kFolder + "/HalvaneView7.log");
  EXPECT_NE(log.find("\"Password\" not written to .ViewerPref.plist"), std::string::npos) << log;
  EXPECT_NE(log.find("\"Username\" not written to .ViewerPref.plist"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
  // This is the Base64 form of the first six bytes of the password. Six bytes fill two whole
  // groups, so the encoded full value would begin with exactly this text.
  EXPECT_EQ(log.find("czNjcjN0"), std::string::npos);
}

// Two programs writing different keys at once, each under the file lock: none is lost.
TEST_F(PrefTest, TwoProgramsWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  // The child is not waited for, so its writes of py0 to py39 can overlap the writes of cpp0 to
  // cpp39 below.
  const pid_t writer = spawnFixture({"writer", hostFile(), "py", std::to_string(kEach)});
  ASSERT_GT(writer, 0);
  const auto pref = prefs().hostPref();
  ASSERT_TRUE(pref.setBool("cppStart", true));
  for (int i = 0; i < kEach; ++i)
    ASSERT_TRUE(pref.setInteger("cpp" + std::to_string(i), i));
  // The file is examined only after the child has ended, when both sets of keys must be complete.
  // A read, change and write without the lock would drop keys the other side had added in between.
  ASSERT_EQ(waitFixture(writer), 0);
  const PropertyList root = fileRoot(hostFile());
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(root.get("cpp" + std::to_string(i)), PropertyList(i));
    EXPECT_EQ(root.get("py" + std::to_string(i)), PropertyList(i));
  }
}

TEST_F(PrefTest, PermissionsAreNeverWidened) {
  // An existing folder and file keep their modes through writes.
  const std::string folder = root_.path() + kFolder;
  ASSERT_TRUE(platform::Paths::ensureDirectory(folder));
  // Both modes are set with chmod because the modes given at creation depend on the umask. They
  // differ from the 0700 and 0600 that new entries get, so a write that applied the defaults would
  // show.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  writeFile(hostFile(), "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
  ASSERT_EQ(::chmod(hostFile().c_str(), 0640), 0);
  ASSERT_TRUE(prefs().hostPref().setFirstName("Ann"));
  EXPECT_EQ(modeOf(folder), 0750u);
  EXPECT_EQ(modeOf(hostFile()), 0640u);
}

// Uses its own root instead of the PrefTest class. The failing write must return false and must
// not touch the modes of the folders around it.
TEST(PrefFailedWrite, LeavesEveryFolderAlone) {
  ScopedRoot root;
  ScopedEnv bundle("HALVANE_BUNDLE_PATH", kStandardBundle);
  const std::string logFolder = root.path() + "/Library/Application Support/HLVForMac";
  ASSERT_TRUE(platform::Paths::ensureDirectory(logFolder));
  // The preference folder's place is taken by a file, so no write can succeed.
  writeFile(root.path() + kFolder, "not a folder");
  EXPECT_FALSE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setFirstName("Ann"));
  EXPECT_EQ(modeOf(logFolder), 0700u);
  EXPECT_EQ(modeOf(root.path() + "/Library/Application Support"), 0700u);
  EXPECT_EQ(readFile(root.path() + kFolder), "not a folder");
  // Runs while the scoped root still exists, so the logger does not carry this test's state into
  // the next one.
  HLVLogger::resetForTests();
}

TEST(MacOSVersionWithAllDigits, FormatsTheRunningOs) {
  auto info = std::make_shared<platform::system::FixedSystemInfo>();
  info->os = {6, 12, 3};
  // This replaces the system information of the whole process. The checks use EXPECT, which does
  // not leave the test early, so the last line still runs and installs a regular one for later
  // tests.
  platform::system::SystemInfo::setShared(info);
  EXPECT_EQ(HLVUserPrefManager::MacOSVersionWithAllDigits(), "6.12.3");
  platform::system::SystemInfo::setShared(platform::system::makeLinuxSystemInfo());
}

// The settings are consulted in column order, and an empty one counts as unset. The first one that
// is filled decides: a SOCKS address in https_proxy gives false even though http_proxy names an
// HTTP proxy. An exclusion of "example.com", ".example.com" or "*" also gives false, while
// "ample.com" does not, since being the tail of the name is not enough.
TEST(IsMacProxySetUp, Table) {
  const struct {
    const char* https_lower;
    const char* https_upper;
    const char* http_lower;
    const char* http_upper;
    const char* no_proxy;
    bool expected;
  } cases[] = {
      {"", "", "", "", "", false},
      {"http://proxy:3128", "", "", "", "", true},
      {"", "proxy:3128", "", "", "", true},
      {"socks5://proxy:1080", "", "http://proxy:3128", "", "", false},  // first entry decides
      {"", "", "http://proxy:3128", "", "", true},
      {"", "", "", "http://proxy:3128", "", true},
      {"", "", "socks5h://proxy:1080", "", "", false},
      {"http://proxy:3128", "", "", "", "example.com", false},
      {"http://proxy:3128", "", "", "", ".example.com", false},
      {"http://proxy:3128", "", "", "", "*", false},
      {"http://proxy:3128", "", "", "", "ample.com,other.org", true},
  };
  for (const auto& c : cases) {
    // All six variables are set in each round, so the settings of the machine running the tests
    // have no effect. They are restored at the end of the round, before the next case sets its
    // own.
    ScopedEnv a("https_proxy", c.https_lower), b("HTTPS_PROXY", c.https_upper),
        d("http_proxy", c.http_lower), e("HTTP_PROXY", c.http_upper), f("no_proxy", c.no_proxy),
        g("NO_PROXY", "");
    EXPECT_EQ(HLVUserPrefManager::isMacProxySetUp(), c.expected)
        << c.https_lower << "|" << c.https_upper << "|" << c.http_lower << "|" << c.http_upper
        << "|" << c.no_proxy;
  }
}

TEST(HLVLocalizableString, TableValueOrKeyAndRetryAfterAFailedLoad) {
  ScopedRoot root;
  HLVLocalizableString::resetForTests();
  // This lookup finds no table and returns the key. The failed load must not be remembered, or the
  // table written next would never be seen.
  EXPECT_EQ(HLVLocalizableString::doLocalizeString("Hello", "comment"), "Hello");

  PropertyList table = PropertyList::dict();
  table.set("Hello", "Bonjour");
  table.set("Number", PropertyList::integer(3));
  ASSERT_TRUE(PlistFile(root.path() +
                        "/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/"
                        "HLVLocalizable.plist")
                  .write(table));
  EXPECT_EQ(HLVLocalizableString::doLocalizeString("Hello"), "Bonjour");
  EXPECT_EQ(HLVLocalizableString::doLocalizeString("Missing"), "Missing");
  // The entry exists but is an integer, so the lookup returns the key as it does for a missing
  // entry.
  EXPECT_EQ(HLVLocalizableString::doLocalizeString("Number"), "Number");
  HLVLocalizableString::resetForTests();
}

TEST(HLVUserAccountManger, OpensSuitesButStoresNoKeyWhileTheFlagIsOff) {
  ScopedRoot root;
  auto& accounts = HLVUserAccountManger::sharedHLVUserAccountManger();
  // Without a user name the suite is "ABCD", so there is a current suite even when nobody is
  // logged in.
  accounts.userLoggedInNamed(std::nullopt);
  EXPECT_EQ(accounts.currentSuite(), "ABCD");
  accounts.userLoggedInNamed("alice");
  EXPECT_EQ(accounts.currentSuite(), "alice");
  // The rest of the test depends on this flag being off, hence ASSERT: with it on, a stored key
  // would be no error.
  ASSERT_FALSE(HLVUserPrefManager::sharedHLVUserPrefManager().userHostKeyNeedToSaved());
  accounts.saveHostName("host-1", "key-1", "alice");
  EXPECT_TRUE(platform::store::UserDefaults("alice").objectForKey("host-1").isNone());
  // Reading the key as absent is not enough: the suite's file must not have been created either.
  EXPECT_FALSE(
      std::filesystem::exists(platform::Paths::home() + "/Library/Preferences/alice.plist"));
}

}  // namespace
}  // namespace session
