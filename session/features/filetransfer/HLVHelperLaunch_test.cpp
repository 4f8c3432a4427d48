// The file-transfer helpers' starts: every launch of every kind of session reaches a stub
// helper (installed under the helper's name) whose argv, with each "-" replaced by the next
// line of its standard input, is the launch's argument table; and the toolbar's action.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/filetransfer/HLVHelperLauncher.h"
#include "tests/support/TestSupport.h"

namespace session::filetransfer {
namespace {

namespace fs = std::filesystem;
using platform::store::PropertyList;
using Strings = std::vector<std::string>;

// A stub helper under both names in a bin folder of its own, recording into one file.
struct StubHelpers {
  // Must stay the first member, since the record path below is built from it.
  halvane::test::TempDir dir;
  std::string record = dir.path() + "/record.jsonl";
  // Optional so that the variables are set at the end of the constructor, when the bin folder has
  // been filled.
  std::optional<halvane::test::ScopedEnv> bin, rec;
  StubHelpers() {
    fs::create_directories(dir.path() + "/bin");
    // The same script is copied under both names, so the name in a record tells which helper was
    // started. Mode 0755 leaves out write permission for group and others, which isSafeExecutable
    // demands.
    for (const char* name : {"Morvenal", "Pendraxil"}) {
      const std::string path = dir.path() + "/bin/" + name;
      fs::copy_file(halvane::test::sourceDir() + "/tests/peers/stub_helper.py", path);
      ::chmod(path.c_str(), 0755);
    }
    bin.emplace("HALVANE_BIN_DIR", dir.path() + "/bin");
    rec.emplace("STUB_HELPER_RECORD", record);
  }
  // Reads the whole record file anew on each call, so callers can poll it while helpers run. A
  // file that does not exist yet gives an empty list.
  std::vector<nlohmann::json> entries() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Waits for the n-th record and for its helper to have ended.
  nlohmann::json waitForEntry(std::size_t n) const {
    EXPECT_TRUE(halvane::test::waitFor([&] { return entries().size() >= n; }));
    const auto all = entries();
    // EXPECT_TRUE does not stop the test after a timeout, so this keeps the index below in range;
    // the caller then gets a null value.
    if (all.size() < n)
      return {};
    const int pid = all[n - 1]["pid"];
    // The /proc entry goes away when the helper has ended and been reaped. Waiting for that keeps
    // a finished helper from being taken for a running one by the next toolbar action, which
    // starts nothing while a helper runs.
    EXPECT_TRUE(halvane::test::waitFor([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
    return all[n - 1];
  }
};

// argv with each "-" replaced by the next standard-input line.
Strings substituted(const nlohmann::json& entry) {
  // Undoes what helperCommand does: lines are taken in order, one for each "-". A "-" left over
  // once the lines run out stays in the result and shows up as a mismatch with the expected table.
  Strings out;
  std::size_t next = 0;
  const auto stdinLines = entry["stdin"].get<Strings>();
  for (const std::string& a : entry["argv"].get<Strings>()) {
    if (a == "-" && next < stdinLines.size())
      out.push_back(stdinLines[next++]);
    else
      out.push_back(a);
  }
  // Catches the opposite mismatch, more lines than places.
  EXPECT_EQ(next, stdinLines.size()) << "every standard-input line has its place";
  return out;
}

// Values for one of the three kinds of session, "regular", "one-time" or "web". The password, host
// key and host name hold blanks and reserved characters on purpose, so that a missing or wrong
// encoding changes the arguments.
LaunchInputs inputs(const std::string& session) {
  LaunchInputs in;
  in.userName = "ana";
  in.password = "p@ss w'rd";
  in.hostKey = "k&y 1/2";
  in.hostName = "Ana's Mac";
  // "NULL" counts as no proxy for the drags and pastes, which then carry relay.test, while the
  // toolbar action passes the word "NULL" on.
  in.bestProxy = "NULL";
  in.defaultProxy = "relay.test";
  in.proxyTopic = "topic-1";
  in.viewerToken = "tok/en+1";
  in.connectionBroker = "broker.test";
  in.ownerTopicId = "owner-9";
  in.hostMachineId = "MID-1";
  in.osOfHost = "2";
  in.versionOfHost = "7.7.0";
  in.sessionType = session == "one-time" ? "1" : "2";
  in.fromWeb = session == "web";
  in.ipAddress = "NULL";
  in.port = -1;
  // 100 is the one value that changes for the second helper, so the many-file rows expect 102.
  in.connectionType = 100;
  // Appears as argument 18 of the many-file launches.
  in.dragCounter = 3;
  return in;
}

PropertyList array(const Strings& items) {
  PropertyList a = PropertyList::array();
  for (const auto& s : items)
    a.asArray()->push_back(PropertyList(s));
  return a;
}

// Builds a notification whose user information holds the given pairs, the form in which the
// launcher receives its requests.
platform::notify::Notification note(std::initializer_list<std::pair<const char*, PropertyList>> kv) {
  platform::notify::Notification n;
  n.userInfo = PropertyList::dict();
  for (const auto& [k, v] : kv)
    n.userInfo.set(k, v);
  return n;
}

// Runs a real HLVHelperLauncher against stub helpers, with the clock, the notification center and
// the alerts replaced by ones the tests can drive and read. Shared services are put in place in
// SetUp, before make builds the launcher; a test that wants another workspace sets it itself.
class HelperLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    platform::system::Workspace::setShared(platform::system::makeLinuxWorkspace());
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    platform::ui::Alerts::setShared(alerts);
  }
  void TearDown() override {
    // The launcher goes first, while the shared services it was working with are still in place.
    launcher.reset();
    platform::ui::Alerts::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }
  // Replaces the launcher with one for the given kind of session. Called again within a test, it
  // keeps the same record file and counters.
  void make(const std::string& session) {
    SessionLink link;
    // The session name is captured by value because the link outlives this call, and the argument
    // may be a temporary string.
    link.inputs = [session] { return inputs(session); };
    link.appLauncherFTDisabled = [] { return false; };
    link.sendFileTransferMessageToHost = [this] { ++sentFileTransfer; };
    // Returns the test's number whatever name is asked for, so a test can pretend that several
    // session programs run.
    link.countRunning = [this](const std::string&) { return sessionsRunning; };
    // The web flag is set in the application state as well as in the inputs, so both tell of the
    // same kind of session.
    HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIsViewerLaunchedFromWeb(session == "web");
    HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setOsOfHost("2");
    launcher = std::make_unique<HLVHelperLauncher>(std::move(link));
  }

  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  StubHelpers stubs;
  // Time stands still until a test advances it, which makes the two-second delay of the toolbar
  // action exact and quick to check.
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();
  std::unique_ptr<HLVHelperLauncher> launcher;
  int sentFileTransfer = 0;
  // One session program is the ordinary case; the busy test raises it to 2.
  unsigned sessionsRunning = 1;
};

// One launch in one kind of session: the request to make, the helper that must start, and its
// arguments after the standard-input lines are put back.
struct Row {
  const char* launch;
  const char* session;
  std::function<void(HLVHelperLauncher&)> run;
  const char* helper;
  Strings expected;
};

// Written out by hand instead of calling the encoders, so that a fault in an encoder cannot hide
// in the expected values as well. The apostrophe shows the difference between the two encodings:
// %27 here, unchanged in the host name.
const std::string P = "p%40ss%20w%27rd";  // the password, URL-encoded
const std::string K = "k%26y%201%2F2";     // the host key, URL-encoded
const std::string H = "Ana's%20Mac";       // the host name, percent-escaped

// Seven launches for each of the three kinds of session, 21 rows. The request lambdas are shared
// between sessions, since only the session's inputs change the first 14 arguments.
std::vector<Row> rows() {
  const auto pasteNote = [] {
    return note({{"PasteLocation", PropertyList("/home/u/My Files")},
                 {"filesToBeReceived", array({"/h/a b.txt", "/h/c.txt"})},
                 {"CopyPaste", PropertyList("1")}});
  };
  // The paths are joined by a line break and then encoded as one text, hence the %0A between them
  // and %2F for each slash.
  const std::string paste = "%2Fh%2Fa%20b.txt%0A%2Fh%2Fc.txt";
  const std::string location = "%2Fhome%2Fu%2FMy%20Files";
  // 303 characters, too long for a many-file drag: the row that sends it expects the list with the
  // two short paths and without this one.
  const std::string longPath = "/l/" + std::string(300, 'x');
  // The file comes as a single string and is percent-escaped, so its slashes stay: "/h/x%20y.txt".
  // The viewer-to-host drag below sends an array, which is joined and URL-encoded.
  auto dragHtoV = [](HLVHelperLauncher& l) {
    l.StartDragAndDropFromHostToViewer(note({{"TransferFile", PropertyList("/h/x y.txt")}}));
  };
  auto dragVtoH = [](HLVHelperLauncher& l) {
    l.StartDragAndDropFromViewerToHost(note({{"TransferFile", array({"/l/a b", "/l/c"})}}));
  };
  auto pasteHtoV = [pasteNote](HLVHelperLauncher& l) { l.StartPasteFromHostToViewer(pasteNote()); };
  auto mDragHtoV = [](HLVHelperLauncher& l) {
    l.initiateMultipleDragAndDropFromHostToViewer(note({{"TransferFile", PropertyList("/h/x y.txt")}}));
  };
  auto mDragVtoH = [longPath](HLVHelperLauncher& l) {
    l.initiateMultipleDragAndDropFromViewerToHost(
        note({{"TransferFile", array({"/l/a b", longPath, "/l/c"})}, {"CopyPaste", PropertyList("1")}}));
  };
  auto mPaste = [pasteNote](HLVHelperLauncher& l) { l.initiateMultiplePasteFromHostToViewer(pasteNote()); };
  auto action = [](HLVHelperLauncher& l) { l.LaunchFileTransferApp(); };

  // The first 14 arguments of the notification launches by session (second helper: 102).
  auto head = [](const std::string& session, const std::string& user, const std::string& word,
                 const char* type) {
    // Web sessions put the fixed user and word at places 1 and 2; a one-time session differs from
    // a regular one at place 5, the user name instead of the host name.
    const std::string a1 = session == "web" ? user : "topic-1";
    const std::string a2 = session == "web" ? word : P;
    const std::string a5 = session == "one-time" ? "ana" : H;
    return Strings{a1, a2, type, "-1", a5, "relay.test", K, "NULL", "-1", "1", "topic-1",
                   "tok/en+1", "broker.test", "1"};
  };
  // Takes the first list by value, so the head is copied and can be extended freely.
  auto plus = [](Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Row> out;
  for (const std::string session : {"regular", "one-time", "web"}) {
    // Row keeps a bare pointer, so it must point at a literal; one into the loop's string would
    // dangle after the iteration.
    const char* s = session == "regular" ? "regular" : session == "web" ? "web" : "one-time";
    out.push_back({"host-to-viewer drag", s, dragHtoV, "Morvenal",
                   plus(head(session, "WebuserDHV", "KolquintRZT", "100"), {"/h/x%20y.txt", "7", "owner-9"})});
    out.push_back({"viewer-to-host drag", s, dragVtoH, "Morvenal",
                   plus(head(session, "WebuserDVH", "DorqueltSXN", "100"), {"%2Fl%2Fa%20b%0A%2Fl%2Fc", "6", "owner-9"})});
    out.push_back({"paste from host", s, pasteHtoV, "Morvenal",
                   plus(head(session, "WebuserPHV", "fanlorgmKQZ", "100"), {paste, location, "owner-9"})});
    // The trailing "3", "0" and "7.7.0" are the drag counter, the copy-paste number and the host
    // version. The number is 0 because this request carries no "CopyPaste" entry; the next two
    // send "1".
    out.push_back({"many-file host-to-viewer drag", s, mDragHtoV, "Pendraxil",
                   plus(head(session, "WebuserMDHV", "TulbrenqoxJRW", "102"),
                        {"/h/x%20y.txt", "7", "owner-9", "3", "0", "7.7.0"})});
    out.push_back({"many-file viewer-to-host drag", s, mDragVtoH, "Pendraxil",
                   plus(head(session, "WebuserMDVH", "hirnlomaQTZX", "102"),
                        {"%2Fl%2Fa%20b%0A%2Fl%2Fc", "6", "owner-9", "3", "1", "7.7.0"})});
    out.push_back({"many-file paste from host", s, mPaste, "Pendraxil",
                   plus(head(session, "WebuserMPHV", "GenvoltrXQKS", "102"),
                        {paste, location, "owner-9", "3", "1", "7.7.0"})});
    // The action has its own table: the mode, "1" for one-time and "2" otherwise, stands at places
    // 10 and 14, and the proxy stays "NULL".
    const bool once = session == "one-time";
    const char* mode = once ? "1" : "2";
    out.push_back({"file-transfer action", s, action, "Morvenal",
                   {session == "web" ? "WebUser" : "ana", session == "web" ? "Tromixnal" : P, "100",
                    "-1", once ? "ana" : H, "NULL", K, "NULL", "-1", mode,
                    once ? "ana" : "topic-1", "tok/en+1", "broker.test", mode, "owner-9", "MID-1",
                    "2", "7.7.0"}});
  }
  return out;
}

TEST_F(HelperLaunchTest, EveryLaunchOfEverySessionGivesTheHelperItsArgumentTable) {
  // Counts over the whole test, because the stubs append to one record file: row 5 waits for the
  // fifth record.
  std::size_t n = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(row.launch) + ", " + row.session + " session");
    make(row.session);
    row.run(*launcher);
    const auto entry = stubs.waitForEntry(++n);
    ASSERT_FALSE(entry.is_null());
    EXPECT_EQ(entry["name"], row.helper);
    EXPECT_EQ(substituted(entry), row.expected);
    // The secrets are on standard input only.
    const auto argv = entry["argv"].get<Strings>();
    // Looks at the raw arguments, before substitution. A secret that stood on the command line and
    // was correct would pass the comparison above, so it has to be searched for here.
    for (const std::string& secret : {P, K, std::string("tok/en+1"), std::string("Tromixnal")})
      EXPECT_EQ(std::find(argv.begin(), argv.end(), secret), argv.end()) << secret;
    // Indexes from 0, so these are places 2, 7 and 12; place 1 is hidden for web sessions alone.
    EXPECT_EQ(argv[1], "-");
    EXPECT_EQ(argv[6], "-");
    EXPECT_EQ(argv[11], "-");
    EXPECT_EQ(argv[0] == "-", std::string(row.session) == "web");
  }
}

TEST_F(HelperLaunchTest, AManyFileDragWhosePathsAreAllTooLongStartsNothing) {
  make("regular");
  // "/l/" and 253 letters make 256 characters. With its one path dropped the list is empty, and no
  // helper is started.
  launcher->initiateMultipleDragAndDropFromViewerToHost(
      note({{"TransferFile", array({"/l/" + std::string(253, 'y')})}}));
  // A request known to start a helper serves as the marker: once its record is there, a record
  // from the earlier request would show in the name or the count. This avoids waiting for
  // something that should not happen.
  launcher->StartDragAndDropFromHostToViewer(note({{"TransferFile", PropertyList("/h/after")}}));
  const auto entry = stubs.waitForEntry(1);
  EXPECT_EQ(entry["name"], "Morvenal");  // only the second request started a helper
  EXPECT_EQ(stubs.entries().size(), 1u);
}

TEST_F(HelperLaunchTest, AHostPathListTooLongForACommandLineIsRefusedCleanly) {
  make("regular");
  Strings many;
  // Encoded, the list comes to about 669,000 characters, far over the 128 KiB that Linux accepts
  // for a single argument with 4 KiB pages.
  for (int i = 0; i < 20000; ++i)
    many.push_back("/host/folder/file " + std::to_string(i));
  launcher->StartPasteFromHostToViewer(note({{"PasteLocation", PropertyList("/home/u")},
                                            {"filesToBeReceived", array(many)}}));
  launcher->StartDragAndDropFromHostToViewer(note({{"TransferFile", PropertyList("/h/after")}}));
  const auto entry = stubs.waitForEntry(1);
  // Index 14 is place 15, the file list, so the one record belongs to the later drag and not to
  // the paste.
  EXPECT_EQ(substituted(entry)[14], "/h/after");
  EXPECT_EQ(stubs.entries().size(), 1u);
}

TEST_F(HelperLaunchTest, AHelperOthersMayWriteIsNeverStarted) {
  make("regular");
  ::chmod((stubs.dir.path() + "/bin/Morvenal").c_str(), 0775);
  // Mode 0775 gives the group write permission, which isSafeExecutable refuses, so both the drag
  // and the toolbar action must stop before the start.
  launcher->StartDragAndDropFromHostToViewer(note({{"TransferFile", PropertyList("/h/x")}}));
  launcher->LaunchFileTransferApp();
  // Longer than the action's two seconds, so a message wrongly scheduled for the host would have
  // been counted by the end.
  clock->advance(std::chrono::seconds(3));
  ::chmod((stubs.dir.path() + "/bin/Morvenal").c_str(), 0755);
  launcher->StartDragAndDropFromViewerToHost(note({{"TransferFile", array({"/l/x"})}}));
  const auto entry = stubs.waitForEntry(1);
  // Place 16 is "6" for a viewer-to-host drag and "7" for the other direction, so the record comes
  // from the request made after the mode was put back.
  EXPECT_EQ(substituted(entry)[15], "6");
  EXPECT_EQ(stubs.entries().size(), 1u);
  EXPECT_EQ(sentFileTransfer, 0) << "no helper started, so the host hears of no transfer";
}

TEST_F(HelperLaunchTest, TheActionTellsTheHostTwoSecondsAfterTheHelperStarted) {
  make("regular");
  launcher->LaunchFileTransferApp();
  // The stub runs in real time while the clock stands still, so the helper has started and ended
  // before the first check at 0 ms.
  stubs.waitForEntry(1);
  EXPECT_EQ(sentFileTransfer, 0);
  // Checks both sides of the limit, 1999 ms and 2000 ms; the ten seconds after that show that the
  // message is not repeated.
  clock->advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(sentFileTransfer, 0);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(sentFileTransfer, 1);
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(sentFileTransfer, 1);
}

TEST_F(HelperLaunchTest, TheActionActivatesARunningHelperOrSaysItIsBusy) {
  // This workspace reports Morvenal as running and notes launches instead of making them, so no
  // stub is involved.
  auto recording = std::make_shared<platform::system::RecordingWorkspace>();
  recording->running = {"Morvenal"};
  platform::system::Workspace::setShared(recording);
  make("regular");
  // With one session program the running helper must belong to this session, so it is asked to
  // come forward by a notification.
  sessionsRunning = 1;
  launcher->LaunchFileTransferApp();
  ASSERT_EQ(center->posted().size(), 1u);
  EXPECT_EQ(center->posted()[0].name, "ActivateFileTransfer");
  EXPECT_EQ(alerts->count(), 0u);

  // With two, the helper may serve the other session, so the user gets an alert and no second
  // notification is posted.
  sessionsRunning = 2;
  launcher->LaunchFileTransferApp();
  ASSERT_TRUE(alerts->waitForCount(1, 60000));
  EXPECT_EQ(alerts->records()[0].alert.informativeText,
            "Morvenal is already active. Try again later.");
  EXPECT_EQ(center->posted().size(), 1u);
  EXPECT_TRUE(recording->launches.empty());
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(sentFileTransfer, 0);
}

TEST_F(HelperLaunchTest, TheActionStartsNothingForLinuxHostsRefusedUsersOrNoLink) {
  auto recording = std::make_shared<platform::system::RecordingWorkspace>();
  platform::system::Workspace::setShared(recording);
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  make("regular");
  // "6" stands for a Linux host here. Each refusal is tried alone: the state is put back before
  // the next one, so that one cannot cover for another.
  state.setOsOfHost("6");
  launcher->LaunchFileTransferApp();
  state.setOsOfHost("2");
  auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  // The refusal needs both settings here, a sub user and file transfer not allowed; setting the
  // type back to "Admin" lifts it for the last case.
  ASSERT_TRUE(prefs.setUserType("Sub User"));
  ASSERT_TRUE(prefs.setIsFTAllowed("false"));
  launcher->LaunchFileTransferApp();
  prefs.setUserType("Admin");
  // Only the inputs are filled in, with connection type 0 for a session without a link; the other
  // functions of the link stay unset.
  SessionLink noLink;
  noLink.inputs = [] {
    auto in = inputs("regular");
    in.connectionType = 0;
    return in;
  };
  HLVHelperLauncher unconnected(noLink);
  unconnected.LaunchFileTransferApp();
  // Lets the two-second delay run out before checking that the host was told nothing.
  clock->advance(std::chrono::seconds(3));
  EXPECT_TRUE(recording->launches.empty());
  EXPECT_EQ(sentFileTransfer, 0);
}

TEST(HelperLaunchEncodings, EncodeAsTheHelpersDecode) {
  // Each text with its URL-encoded and percent-escaped form. The second case runs through the
  // reserved characters, of which percentEscaped changes just %, #, [ and ]; the third shows that
  // "é" is escaped byte by byte, as its two UTF-8 bytes.
  struct Case {
    std::string in, url, escaped;
  } cases[] = {
      {"Ana's Mac", "Ana%27s%20Mac", "Ana's%20Mac"},
      {"a!*'();@&+=$,/?%#[] z", "a%21%2A%27%28%29%3B%40%26%2B%3D%24%2C%2F%3F%25%23%5B%5D%20z",
       "a!*'();@&+=$,/?%25%23%5B%5D%20z"},
      {"é\n<x>", "%C3%A9%0A%3Cx%3E", "%C3%A9%0A%3Cx%3E"},
      {"A-z_0.9~", "A-z_0.9~", "A-z_0.9~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlEncoded(c.in), c.url) << c.in;
    EXPECT_EQ(percentEscaped(c.in), c.escaped) << c.in;
  }
}

TEST(HelperLaunchSecrets, ASecretWithALineBreakStartsNothing) {
  auto in = inputs("regular");
  // The viewer token is used because it goes to standard input unencoded; a break in the password
  // would already have become %0A and shift nothing.
  in.viewerToken = "tok\nextra";
  EXPECT_FALSE(helperCommand(Launch::FileTransferAction, in, {}));
}

}  // namespace
}  // namespace session::filetransfer
