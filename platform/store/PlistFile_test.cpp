#include "platform/store/PlistFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace platform::store {
namespace {

using halvane::test::kPython;
using halvane::test::readFile;
using halvane::test::TempDir;
using halvane::test::writeFile;
using namespace std::chrono_literals;

std::string peerScript() {
  return halvane::test::sourceDir() + "/platform/store/testdata/plist_peer.py";
}

// Starts the Python peer without a shell; returns its pid.
pid_t spawnPeer(std::vector<std::string> args) {
  args.insert(args.begin(), {kPython, peerScript()});
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kPython, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

int waitPeer(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runPeer(std::vector<std::string> args) {
  return waitPeer(spawnPeer(std::move(args)));
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(PlistFile, ReadsEveryKindWrittenByPlistlib) {
  TempDir dir;
  const std::string xml = dir.path() + "/fixture.plist";
  const std::string bin = dir.path() + "/fixture.bplist";
  ASSERT_EQ(runPeer({"write", xml, bin}), 0);
  EXPECT_EQ(readFile(bin).substr(0, 8), "bplist00");

  for (const auto& path : {xml, bin}) {
    SCOPED_TRACE(path);
    const auto result = PlistFile(path).read();
    ASSERT_EQ(result.status, PlistFile::ReadStatus::Ok);
    const PropertyList& r = result.root;
    EXPECT_EQ(*r.get("text").asString(), "Grüße & <tags>");
    EXPECT_EQ(*r.get("empty").asString(), "");
    EXPECT_EQ(r.get("small").asInteger(), 42);
    EXPECT_EQ(r.get("negative").asInteger(), -5);
    EXPECT_EQ(r.get("large").asInteger(), (std::int64_t(1) << 40) + 7);
    EXPECT_EQ(r.get("min64").asInteger(), INT64_MIN);
    EXPECT_EQ(r.get("real").asReal(), 2.5);
    EXPECT_EQ(r.get("yes").asBoolean(), true);
    EXPECT_EQ(r.get("no").asBoolean(), false);
    EXPECT_EQ(r.get("when").asDate(), PropertyList::Date(1614834367s));  // 2021-03-04T05:06:07Z
    EXPECT_EQ(*r.get("blob").asData(), (PropertyList::Bytes{0x00, 0x01, 0xfe, 0xff}));
    const PropertyList listValue = r.get("list");
    const auto* list = listValue.asArray();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 6u);
    EXPECT_TRUE((*list)[0].isInteger());
    EXPECT_TRUE((*list)[2].isReal());
    EXPECT_TRUE((*list)[3].isBoolean());
    EXPECT_TRUE((*list)[4].isArray());
    EXPECT_TRUE((*list)[5].isDict());
    EXPECT_EQ(*r.get("nested").get("inner").get("deep").asArray()->at(0).get("k").asString(), "v");
    // A boolean stored as text: typed access refuses it, the coercion reads it.
    EXPECT_EQ(r.get("LoggedInState").asBoolean(), std::nullopt);
    EXPECT_TRUE(r.get("LoggedInState").boolValue());
  }
}

TEST(PlistFile, WritesWhatPlistlibReadsWithTheSameKinds) {
  TempDir dir;
  const std::string bin = dir.path() + "/fixture.bplist";
  const std::string out = dir.path() + "/out.plist";
  ASSERT_EQ(runPeer({"write", dir.path() + "/fixture.plist", bin}), 0);
  // Binary in, XML out, every unknown key carried through an update.
  const auto copied = PlistFile(out).update([&](PropertyList& root) {
    root = PlistFile(bin).read().root;
    root.set("written", true);
    root.set("counter", PropertyList::integer(-123456789012));
    return true;
  });
  ASSERT_EQ(copied, PlistFile::UpdateResult::Written);
  EXPECT_NE(readFile(out).find("<?xml"), std::string::npos);
  EXPECT_EQ(runPeer({"check", out}), 0);
}

TEST(PlistFile, ReadStatuses) {
  TempDir dir;
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
    PlistFile::ReadStatus expected;
  } cases[] = {
      {"missing", nullptr, PlistFile::ReadStatus::Missing},
      {"empty", "", PlistFile::ReadStatus::Unparseable},
      {"garbage", "not a plist {", PlistFile::ReadStatus::Unparseable},
      {"array root", "<plist><array><string>a</string></array></plist>",
       PlistFile::ReadStatus::Unparseable},
      {"text root", "<plist><string>a</string></plist>", PlistFile::ReadStatus::Unparseable},
      {"dict", "<plist><dict><key>a</key><integer>1</integer></dict></plist>",
       PlistFile::ReadStatus::Ok},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name + ".plist";
    if (c.content)
      writeFile(path, c.content);
    const auto result = PlistFile(path).read();
    EXPECT_EQ(result.status, c.expected) << c.name;
    EXPECT_TRUE(result.root.isDict()) << c.name;
    EXPECT_EQ(PlistFile(path).exists(), c.content != nullptr) << c.name;
  }
  // A folder where the file should be is not a missing file.
  std::filesystem::create_directory(dir.path() + "/folder.plist");
  EXPECT_EQ(PlistFile(dir.path() + "/folder.plist").read().status,
            PlistFile::ReadStatus::Unparseable);
}

TEST(PlistFile, NewFilesAndFoldersArePrivateAndNoTempFileRemains) {
  TempDir dir;
  const std::string folder = dir.path() + "/a/b";
  const std::string path = folder + "/.HostPref.plist";
  ASSERT_TRUE(PlistFile(path).write(PropertyList::Dict{{"k", "v"}}));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(PlistFile(path).write(PropertyList::Dict{{"i", i}}));
  // The lock file stays, as it must: another program may be waiting on it.
  EXPECT_EQ(entries(folder), (std::set<std::string>{".HostPref.plist", ".HostPref.plist.lock"}));
  EXPECT_EQ(modeOf(path + ".lock"), 0600u);
  EXPECT_EQ(PlistFile(path).read().root.get("i").asInteger(), 4);

  const std::string shared = folder + "/shared.plist";
  ASSERT_TRUE(PlistFile(shared, 0644).write(PropertyList::dict()));
  EXPECT_EQ(modeOf(shared), 0644u);
}

TEST(PlistFile, ExistingModeIsKept) {
  TempDir dir;
  const std::string wide = dir.path() + "/wide.plist";
  writeFile(wide, "<plist><dict/></plist>");
  ::chmod(wide.c_str(), 0644);
  ASSERT_TRUE(PlistFile(wide, 0600).write(PropertyList::Dict{{"k", 1}}));
  EXPECT_EQ(modeOf(wide), 0644u);

  const std::string narrow = dir.path() + "/narrow.plist";
  writeFile(narrow, "<plist><dict/></plist>");
  ::chmod(narrow.c_str(), 0600);
  ASSERT_EQ(PlistFile(narrow, 0644).update([](PropertyList& r) {
    r.set("k", 1);
    return true;
  }),
            PlistFile::UpdateResult::Written);
  EXPECT_EQ(modeOf(narrow), 0600u);

  // An existing folder keeps its mode too.
  const std::string open = dir.path() + "/open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(PlistFile(open + "/x.plist").write(PropertyList::dict()));
  EXPECT_EQ(modeOf(open), 0755u);
}

TEST(PlistFile, WriteFailureLeavesNoTrace) {
  TempDir dir;
  writeFile(dir.path() + "/notafolder", "x");
  EXPECT_FALSE(PlistFile(dir.path() + "/notafolder/p.plist").write(PropertyList::dict()));
  EXPECT_EQ(
      PlistFile(dir.path() + "/notafolder/p.plist").update([](PropertyList&) { return true; }),
      PlistFile::UpdateResult::WriteFailed);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"notafolder"}));
}

TEST(PlistFile, UpdateKeepsUnknownKeys) {
  TempDir dir;
  const std::string path = dir.path() + "/p.plist";
  writeFile(path,
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>theirs</key><dict><key>deep</key><true/></dict>"
            "<key>count</key><integer>1</integer></dict></plist>");
  PlistFile file(path);
  ASSERT_EQ(file.update([](PropertyList& root) {
    root.set("mine", "x");
    root.set("count", root.get("count").integerValue() + 1);
    return true;
  }),
            PlistFile::UpdateResult::Written);
  const auto root = file.read().root;
  EXPECT_EQ(root.get("theirs").get("deep").asBoolean(), true);
  EXPECT_EQ(root.get("count").asInteger(), 2);
  EXPECT_EQ(*root.get("mine").asString(), "x");
}

TEST(PlistFile, UpdateNeverReplacesAnUnreadableFile) {
  TempDir dir;
  for (const std::string& content :
       {std::string("garbage \x01\x02"), std::string("<plist><array/></plist>")}) {
    const std::string path = dir.path() + "/p.plist";
    writeFile(path, content);
    bool called = false;
    EXPECT_EQ(PlistFile(path).update([&](PropertyList&) { return called = true; }),
              PlistFile::UpdateResult::Unparseable);
    EXPECT_FALSE(called);
    EXPECT_EQ(readFile(path), content);
  }
}

TEST(PlistFile, UpdateOfMissingFileStartsEmptyAndUnchangedWritesNothing) {
  TempDir dir;
  const std::string path = dir.path() + "/p.plist";
  PlistFile file(path);
  EXPECT_EQ(file.update([](PropertyList& root) {
    EXPECT_TRUE(root.isDict());
    EXPECT_TRUE(root.asDict()->empty());
    return false;
  }),
            PlistFile::UpdateResult::Unchanged);
  EXPECT_FALSE(file.exists());
  EXPECT_EQ(file.update([](PropertyList& root) { return root.set("a", 1), true; }),
            PlistFile::UpdateResult::Written);
  EXPECT_EQ(file.read().root.get("a").asInteger(), 1);
}

TEST(PlistFile, ThreadsUpdatingDifferentKeysLoseNothing) {
  TempDir dir;
  const std::string path = dir.path() + "/p.plist";
  constexpr int kThreads = 6, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PlistFile file(path);  // each thread its own object: the lock is per path
      for (int i = 0; i < kRounds; ++i) {
        file.update([&](PropertyList& root) {
          root.set("t" + std::to_string(t) + "_" + std::to_string(i), i);
          return true;
        });
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(PlistFile(path).read().root.asDict()->size(), std::size_t(kThreads * kRounds));
}

TEST(PlistFile, TwoProcessesUpdatingDifferentKeysLoseNothing) {
  TempDir dir;
  const std::string path = dir.path() + "/shared.plist";
  constexpr int kRounds = 150, kPeerRounds = 400;  // the peer is faster: keep it busy
  const pid_t peer = spawnPeer({"hammer", path, "py", std::to_string(kPeerRounds)});
  ASSERT_GT(peer, 0);
  PlistFile file(path);
  // Start once the peer is writing, so that the two loops overlap.
  for (int i = 0; i < 10000 && file.read().root.get("py0").isNone(); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(file.update([&](PropertyList& root) {
      root.set("cc" + std::to_string(i), i);
      return true;
    }),
              PlistFile::UpdateResult::Written);
  }
  ASSERT_EQ(waitPeer(peer), 0);
  const auto root = file.read().root;
  for (int i = 0; i < kRounds; ++i)
    EXPECT_EQ(root.get("cc" + std::to_string(i)).asInteger(), i);
  for (int i = 0; i < kPeerRounds; ++i) {
    EXPECT_EQ(root.get("py" + std::to_string(i)).asInteger(), i);
  }
}

// Runs python3 with args (no shell); its exit status, -1 when it did not run or exit.
int runPython(std::vector<std::string> args) {
  args.insert(args.begin(), kPython);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kPython, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return waitPeer(pid);
}

// plistlib (expat) reads the file, and key "k" holds exactly the expected text.
int plistlibReads(const std::string& path, const std::string& expected) {
  return runPython({"-c",
                    "import plistlib, sys\n"
                    "with open(sys.argv[1], 'rb') as f:\n"
                    "    d = plistlib.load(f)\n"
                    "sys.exit(0 if d.get('k') == sys.argv[2] else 3)\n",
                    path, expected});
}

// Texts XML 1.0 cannot carry are refused whole: the write fails and the file keeps
// what it held, which every reader can still read.
TEST(PlistFile, TextsXmlCannotCarryAreRefusedAndTheFileIsKept) {
  TempDir dir;
  const std::string path = dir.path() + "/p.plist";
  const struct {
    const char* label;
    std::string key, value;
  } cases[] = {
      {"start of heading", "k", "host\x01name"},
      {"escape", "k", "\x1b[31m"},
      {"NUL", "k", std::string("cut\0here", 8)},
      {"vertical tab in a key", "k\x0b", "v"},
      {"form feed", "k", "a\x0c"},
      {"not UTF-8", "k", "Bildschirm \xDC"},
      {"U+FFFF", "k", "x\xEF\xBF\xBF"},
      {"U+FFFE", "k", "\xEF\xBF\xBEx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(PlistFile(path).write(PropertyList::Dict{{"k", "before"}}));
    const std::string before = readFile(path);

    EXPECT_EQ(toXmlPlist(PropertyList::Dict{{c.key, c.value}}), "");
    EXPECT_FALSE(PlistFile(path).write(PropertyList::Dict{{c.key, c.value}}));
    EXPECT_EQ(readFile(path), before);
    // Deep inside, next to texts that are fine.
    EXPECT_EQ(PlistFile(path).update([&](PropertyList& root) {
      root.set("list", PropertyList::Array{"fine", PropertyList::Dict{{c.key, c.value}}});
      return true;
    }),
              PlistFile::UpdateResult::WriteFailed);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(plistlibReads(path, "before"), 0);
  }
}

// Tab, line feed, carriage return, DEL and characters beyond the first plane are XML
// text: written, and read back unchanged by plistlib and by ourselves.
TEST(PlistFile, TextsXmlCarriesReadBackUnchangedEverywhere) {
  TempDir dir;
  const std::string path = dir.path() + "/p.plist";
  for (const std::string value : {"tab\there", "two\nlines", "cr\rlf\r\n", "del\x7f",
                                  "emoji \xF0\x9F\x98\x80 & <b>", "\xEF\xBF\xBD replacement", ""}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(PlistFile(path).write(PropertyList::Dict{{"k", value}}));
    EXPECT_EQ(plistlibReads(path, value), 0);
    EXPECT_EQ(*PlistFile(path).read().root.get("k").asString(), value);
  }
}

// "<file>.lock" held through an open file description of its own, as another program
// holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The virtual clock, counting the sleeps that began, so that a test advances it exactly
// once per sleep of the writer.
class CountingClock : public platform::dispatch::VirtualClock {
 public:
  void sleepFor(Duration d) override {
    ++started_;
    VirtualClock::sleepFor(d);
  }
  int started() const { return started_; }

 private:
  std::atomic<int> started_{0};
};

class PlistFileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::dispatch::Clock::setShared(clock_); }
  void TearDown() override {
    platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
  }

  // Whether the writer began its nth sleep and is in it (false when done came first).
  bool asleepFor(int n, std::future<bool>& done) {
    while (clock_->started() < n) {
      if (done.wait_for(1ms) == std::future_status::ready)
        return false;
    }
    return clock_->waitForSleepers(1, 60000);
  }

  // Advances the clock by step once per sleep of the writer, from its sleep number
  // first on, until it is done.
  void driveUntilDone(std::future<bool>& done, std::chrono::milliseconds step, int first) {
    for (int n = first; asleepFor(n, done); ++n)
      clock_->advance(step);
  }

  TempDir dir_;
  std::string path_ = dir_.path() + "/p.plist";
  std::shared_ptr<CountingClock> clock_ = std::make_shared<CountingClock>();
};

// Both ways of writing, as the preference code calls them.
struct WriteOp {
  const char* label;
  std::function<bool(const std::string& path, bool* fnCalled)> run;
};
const WriteOp kWriteOps[] = {
    {"write",
     [](const std::string& path, bool*) {
       return PlistFile(path).write(PropertyList::Dict{{"k", "new"}});
     }},
    {"update",
     [](const std::string& path, bool* fnCalled) {
       return PlistFile(path).update([&](PropertyList& root) {
         *fnCalled = true;
         root.set("k", "new");
         return true;
       }) == PlistFile::UpdateResult::Written;
     }},
};

// A program that keeps the lock makes the write fail after about two seconds of the
// clock, leaving the file as it was.
TEST_F(PlistFileLockTest, LockHeldTooLongFailsTheWriteAndKeepsTheFile) {
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.label);
    ASSERT_TRUE(PlistFile(path_).write(PropertyList::Dict{{"k", "old"}}));
    const std::string before = readFile(path_);
    HeldLock held(path_);
    bool fnCalled = false;
    // Counted before the writer starts: it may be asleep before this thread goes on.
    const int sleepsBefore = clock_->started();
    std::future<bool> done =
        std::async(std::launch::async, [&] { return op.run(path_, &fnCalled); });
    // 500 ms per wait: the fourth brings the clock to the two-second limit.
    driveUntilDone(done, 500ms, sleepsBefore + 1);
    EXPECT_EQ(clock_->started() - sleepsBefore, 4);
    EXPECT_FALSE(done.get());
    EXPECT_FALSE(fnCalled);
    EXPECT_EQ(readFile(path_), before);
  }
}

// A writer that finds the lock taken waits, and writes once it is let go.
TEST_F(PlistFileLockTest, WriterWaitsForTheLockAndThenWrites) {
  for (const WriteOp& op : kWriteOps) {
    SCOPED_TRACE(op.label);
    ASSERT_TRUE(PlistFile(path_).write(PropertyList::Dict{{"k", "old"}}));
    const std::string before = readFile(path_);
    HeldLock held(path_);
    bool fnCalled = false;
    const int sleepsBefore = clock_->started();  // before the writer, as above
    std::future<bool> done =
        std::async(std::launch::async, [&] { return op.run(path_, &fnCalled); });
    ASSERT_TRUE(asleepFor(sleepsBefore + 1, done));
    clock_->advance(500ms);  // one wait in vain
    ASSERT_TRUE(asleepFor(sleepsBefore + 2, done));
    EXPECT_EQ(readFile(path_), before);
    EXPECT_FALSE(fnCalled);
    held.release();
    driveUntilDone(done, 500ms, sleepsBefore + 2);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(*PlistFile(path_).read().root.get("k").asString(), "new");
  }
}

}  // namespace
}  // namespace platform::store
