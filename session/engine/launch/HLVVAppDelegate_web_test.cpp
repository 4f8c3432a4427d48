// Web launches (address, inactivity limit, key prompt, progress line, the launcher's list)
// and the key re-entry window (validation, resume by host version, cancel, saved keys).
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/store/SecretStore.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"

// POSIX leaves this declaration to the program. runFixture passes it to posix_spawn so the Python
// child gets the environment of this process.
extern char** environ;

namespace session::test {
namespace {

using Choice = HLVVAppDelegate::ResumeChoice;

// Stands in for the prompt, the key window and the progress line. It keeps what the delegate asked
// for in public fields, and a test plays the user by setting typedPromptKey or typedKey before
// calling the button's method on the delegate.
class FakeKeyWindows : public HLVKeyWindowsLink {
 public:
  // Answers true only while a prompt for the same id is open. It leaves promptShows alone, so that
  // counter tells a newly shown prompt from a raised one.
  bool raisePromptForMachineId(const std::string& id) override {
    return promptShown && promptId == id;
  }
  void showPrompt(const std::string& id, const std::string& title) override {
    promptShown = true;
    promptId = id;
    promptTitle = title;
    ++promptShows;
  }
  std::string promptKey() const override { return typedPromptKey; }
  std::string promptIdentifier() const override { return promptId; }
  void setPromptError(const std::string& text) override { promptError = text; }
  void closePrompt() override { promptShown = false; }
  // The one place that writes the look's message, host name and info button state. A changed
  // look.message in a test therefore means the window was shown again. Closing clears
  // keyWindowShown but not asking, so tests read keyWindowShown to learn whether the window is
  // open.
  void showKeyWindow(const KeyWindowLook& l) override {
    look = l;
    asking = true;
    keyWindowShown = true;
  }
  std::string keyWindowKey() const override { return typedKey; }
  void setValidation(const std::string& text) override { validation = text; }
  void setMessageRed(bool red) override { look.messageRed = red; }
  bool keyWindowAsking() const override { return asking; }
  void closeKeyWindow() override { keyWindowShown = false; }
  void startShowingProgress(const std::string& id) override {
    progressShown = true;
    progressId = id;
  }
  void setProgressContent(const std::string& text) override { progressText = text; }
  void closeProgress() override { progressShown = false; }

  bool promptShown = false, keyWindowShown = false, progressShown = false, asking = false;
  int promptShows = 0;
  std::string promptId, promptTitle, typedPromptKey, promptError, typedKey, validation, progressId,
      progressText;
  KeyWindowLook look;
};

std::string fixtureScript() {
  return halvane::test::sourceDir() + "/session/engine/launch/HLVVAppDelegate_keys_fixture.py";
}

// Runs the Python fixture script with these arguments and returns its exit status, or -1 when it
// can't be started, can't be waited for or is ended by a signal. A check for 0 therefore fails on
// these cases too. The arguments are taken by value because the interpreter and the script go in
// front of them.
int runFixture(std::vector<std::string> args) {
  args.insert(args.begin(), {halvane::test::kPython, fixtureScript()});
  // The pointers lead into the strings of args, so they are gathered only after the insertion
  // above, and args must not change until the spawn has returned.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // The argument array must end with a null pointer; argv.size() is not passed on.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] has to be a path. It reports failure through its
  // return value.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds a delegate for a web launch on top of DelegateTest, with the connection manager, address
// lookup, key windows and resume step replaced. The re-entry tests use the same fixture but start
// with launch() and set the windows and the hook themselves.
class WebLaunchTest : public DelegateTest {
 protected:
  // address: what the lookup finds; nothing when it fails.
  void launchWeb(nlohmann::json object,
                 std::optional<std::string> address = std::string("198.51.100.20")) {
    // The replacements must all be in place before applicationDidFinishLaunching, because the
    // launch already looks up the address and shows the prompt or connects within that call.
    delegate = std::make_unique<HLVVAppDelegate>(LaunchText(encode(object)));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    delegate->setExternalIpLookup([address] { return address; });
    delegate->setKeyWindows(windows);
    // The hook can run on a key thread, hence the lock. Tests read resumed without it, but only
    // after joinKeyThreads.
    delegate->setResumeHook([this](Choice c, const std::string& key) {
      std::lock_guard lock(resumedMutex);
      resumed.emplace_back(c, key);
    });
    delegate->applicationDidFinishLaunching();
  }

  std::string listFile() const { return HLVVAppDelegate::webLauncherFile("viewrlist.plist"); }
  std::string prefFile() const { return HLVVAppDelegate::webLauncherFile("viewerpref.plist"); }

  PropertyList readList() const { return PlistFile(listFile(), 0600).read().root; }

  bool posted(const std::string& name) const {
    for (const auto& n : center->posted()) {
      if (n.name == name)
        return true;
    }
    return false;
  }
  // Returns the first notification of that name, or null. The match is copied into a static, so
  // the pointer stays usable after the loop, but the next successful call overwrites what it
  // points to. Finish with one result before asking for another.
  const platform::notify::Notification* find(const std::string& name) const {
    static platform::notify::Notification last;
    for (const auto& n : center->posted()) {
      if (n.name == name) {
        last = n;
        return &last;
      }
    }
    return nullptr;
  }

  // A web launch that asks for the key, unless extra says otherwise: its entries are applied last
  // and replace the defaults, so {"ShowKeyWindow", 0} overrides the "1" set here.
  static nlohmann::json webRecord(
      std::initializer_list<std::pair<const std::string, nlohmann::json>> extra = {}) {
    nlohmann::json j = record({{"typeOfLaunch", "Web"}, {"ShowKeyWindow", "1"}});
    for (const auto& [k, v] : extra)
      j[k] = v;
    return j;
  }

  std::shared_ptr<FakeKeyWindows> windows = std::make_shared<FakeKeyWindows>();
  std::mutex resumedMutex;
  std::vector<std::pair<Choice, std::string>> resumed;
};

// The timeout is in minutes and the result in seconds: 45, as number or text, gives 45 * 60 =
// 2700. Zero, negative, missing, null, array and non-numeric values give 1800. So does 12.5, which
// would be 750 if it were simply scaled. 1e30 fits no 64-bit integer, and converting such a double
// is undefined behaviour in C++, so its range matters before any conversion.
TEST(WebLaunchRules, InactivityLimitFromSessionIdleTimeout) {
  const std::vector<std::pair<nlohmann::json, std::int64_t>> cases = {
      {{{"sessionIdleTimeout", 0}}, 1800},     {{{"sessionIdleTimeout", -5}}, 1800},
      {nlohmann::json::object(), 1800},        {{{"sessionIdleTimeout", 30}}, 1800},
      {{{"sessionIdleTimeout", 45}}, 2700},    {{{"sessionIdleTimeout", "45"}}, 2700},
      {{{"sessionIdleTimeout", "ten"}}, 1800}, {{{"sessionIdleTimeout", 12.5}}, 1800},
      {{{"sessionIdleTimeout", 1e30}}, 1800},  {{{"sessionIdleTimeout", nullptr}}, 1800},
      {{{"sessionIdleTimeout", {1, 2}}}, 1800}};
  for (const auto& [object, seconds] : cases)
    EXPECT_EQ(HLVVAppDelegate::inactivityTimeFor(object), seconds) << object.dump();
}

// Launch values arrive as text, number or boolean, and callers compare text. So 1, 1.0 and true
// must all become "1", not "1.0" or "true", while null and a missing entry both become empty text.
TEST(WebLaunchRules, ShowKeyWindowAsText) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {1, "1"}, {"1", "1"}, {1.0, "1"}, {true, "1"}, {0, "0"}, {"0", "0"}, {nullptr, ""}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(HLVVAppDelegate::launchValueText({{"ShowKeyWindow", value}}, "ShowKeyWindow"), text)
        << value.dump();
  }
  EXPECT_EQ(HLVVAppDelegate::launchValueText(nlohmann::json::object(), "ShowKeyWindow"), "");
}

// A name of up to 12 units is kept whole and followed by one dot. A longer one is cut to its first
// 11 units and followed by two: the 13 units of "ThirteenChars" become "ThirteenCha..".
TEST(WebLaunchRules, ConnectingLine) {
  EXPECT_EQ(HLVVAppDelegate::connectingText("ThirteenChars"), "Connecting to ThirteenCha..");
  EXPECT_EQ(HLVVAppDelegate::connectingText("TwelveChars!"), "Connecting to TwelveChars!.");
  // A character outside the Basic Multilingual Plane (two units) across the cut goes whole.
  EXPECT_EQ(HLVVAppDelegate::connectingText("0123456789\xF0\x9F\x98\x80x"),
            "Connecting to 0123456789..");
  // Both names are 13 units long. Here the pair takes units 10 and 11, so it just fits and stays.
  // In the case above it takes units 11 and 12, so the cut would split it and only the ten digits
  // remain.
  EXPECT_EQ(HLVVAppDelegate::connectingText("012345678\xF0\x9F\x98\x80xy"),
            "Connecting to 012345678\xF0\x9F\x98\x80..");
  // The replacement for an empty name is 14 characters long and is still shown in full, so the cut
  // applies to given names only.
  EXPECT_EQ(HLVVAppDelegate::connectingText(""), "Connecting to Desktop viewer.");
}

// No value means the key is accepted. Both ends of the range count as valid: 4 and 15 characters
// pass, 3 and 16 fail, and an empty key has a message of its own.
TEST(WebLaunchRules, PromptValidation) {
  const std::string range = "Personal Key should be between 4 to 15 characters";
  EXPECT_EQ(HLVVAppDelegate::personalKeyError(""), "Enter Valid Personal Key");
  EXPECT_EQ(HLVVAppDelegate::personalKeyError("abc"), range);
  EXPECT_EQ(HLVVAppDelegate::personalKeyError("abcd"), std::nullopt);
  EXPECT_EQ(HLVVAppDelegate::personalKeyError(std::string(15, 'k')), std::nullopt);
  EXPECT_EQ(HLVVAppDelegate::personalKeyError(std::string(16, 'k')), range);
}

TEST(KeyReentryRules, ResumeByHostVersion) {
  struct Case {
    const char *os, *version, *osVersion;
    Choice choice;
  };
  const Case cases[] = {
      {"2", "7.5.8", "", Choice::Decoding37},    {"2", "7.5.7", "", Choice::Decoding},
      {"1", "7.5.5", "6.1", Choice::Decoding37}, {"1", "7.5.5", "6.0", Choice::Decoding},
      {"1", "7.2.6", "6.1", Choice::Reconnect},  {"2", "7.2.3", "", Choice::Reconnect},
      {"2", "7.2.4", "", Choice::Decoding},      {"1", "7.2.7", "10.0", Choice::Decoding},
      {"6", "9.9.9", "", Choice::Reconnect},     {"2", "", "", Choice::Reconnect},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HLVVAppDelegate::resumeChoiceFor(c.os, c.version, c.osVersion), c.choice)
        << c.os << " " << c.version << " " << c.osVersion;
  }
}

// The second argument selects the one-time access wording, so the same "abc" gets two different
// messages.
TEST(KeyReentryRules, Validation) {
  EXPECT_EQ(HLVVAppDelegate::hostKeyError("", false), "Enter Valid Personal Key");
  EXPECT_EQ(HLVVAppDelegate::hostKeyError("", true), "Enter valid One-Time Access Key");
  EXPECT_EQ(HLVVAppDelegate::hostKeyError("abc", false),
            "Personal Key should be between 4 to 15 characters");
  EXPECT_EQ(HLVVAppDelegate::hostKeyError("abc", true), "Key should be of minimum 4 characters");
  EXPECT_EQ(HLVVAppDelegate::hostKeyError("abcd", false), std::nullopt);
}

TEST_F(WebLaunchTest, KeyPromptThenOkConnectsWithTheTypedKey) {
  // The kept address has to be on disk before the launch, since the launch reads and replaces it.
  PlistFile(prefFile(), 0600).write([] {
    auto root = PropertyList::dict();
    root.set("externalIp", std::string("203.0.113.9"));
    return root;
  }());
  // The name arrives percent-encoded; the prompt title and the progress line below both expect it
  // decoded.
  launchWeb(webRecord({{"sessionIdleTimeout", 45}, {"host_name", "Design%20Studio"}}));
  EXPECT_TRUE(windows->promptShown);
  EXPECT_EQ(windows->promptTitle, "Design Studio");
  EXPECT_EQ(windows->promptId, "MID-1");
  EXPECT_EQ(delegate->connectionManager(), nullptr);  // nothing connects before OK
  EXPECT_TRUE(state().isViewerLaunchedFromWeb());
  EXPECT_EQ(readList().get("inactivityTime").integerValue(), 2700);
  // A fresh address replaces the one kept from before.
  EXPECT_EQ(delegate->externalIpForWeb(), "198.51.100.20");
  EXPECT_EQ(*PlistFile(prefFile(), 0600).read().root.get("externalIp").asString(), "198.51.100.20");

  // Three characters are one too few and 16 one too many. Either way the prompt must stay open so
  // that the user can try again.
  windows->typedPromptKey = "abc";
  delegate->okayButtonACtion();
  EXPECT_EQ(windows->promptError, "Personal Key should be between 4 to 15 characters");
  EXPECT_TRUE(windows->promptShown);
  windows->typedPromptKey = std::string(16, 'x');
  delegate->okayButtonACtion();
  EXPECT_TRUE(windows->promptShown);

  windows->typedPromptKey = "typed-key";
  delegate->okayButtonACtion();
  EXPECT_FALSE(windows->promptShown);
  ASSERT_NE(delegate->connectionManager(), nullptr);
  EXPECT_EQ(state().v_hostKey(), "typed-key");
  EXPECT_TRUE(delegate->isConnectionStarted());
  const auto* done = find("HLVInstallingDone");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(*done->userInfo.get("message").asString(), "version update done");
  EXPECT_TRUE(windows->progressShown);
  EXPECT_EQ(windows->progressId, "MID-1");
  // "Design Studio" has 13 characters once decoded, so it is cut to its first 11.
  EXPECT_EQ(windows->progressText, "Connecting to Design Stud..");
  // A second request for the prompt is ignored once connecting.
  delegate->showPersonalKEyWindowForMachineId("MID-1");
  // The prompt is closed by now, so raisePromptForMachineId would answer false. A count still at 1
  // means the delegate itself turned the request down before showPrompt.
  EXPECT_EQ(windows->promptShows, 1);
  // The kept record never reaches the log.
  for (const auto& line : viewerLogMessages())
    EXPECT_EQ(line.find("typed-key"), std::string::npos) << line;
}

// With the number 0 the connection manager exists as soon as the launch call returns, without
// okayButtonACtion. The empty host name also brings in the replacement text of the progress line.
TEST_F(WebLaunchTest, WithoutPromptTheLaunchKeyIsUsed) {
  launchWeb(webRecord({{"ShowKeyWindow", 0}, {"host_name", ""}}));
  EXPECT_FALSE(windows->promptShown);
  ASSERT_NE(delegate->connectionManager(), nullptr);
  EXPECT_EQ(state().v_hostKey(), "key");
  EXPECT_EQ(windows->progressText, "Connecting to Desktop viewer.");
  EXPECT_EQ(readList().get("inactivityTime").integerValue(), 1800);
}

// The counterpart of the successful lookup: there the file takes the new address, here the kept
// one is used and the file must come out unchanged.
TEST_F(WebLaunchTest, FailedLookupFallsBackToTheKeptAddress) {
  PlistFile(prefFile(), 0600).write([] {
    auto root = PropertyList::dict();
    root.set("externalIp", std::string("203.0.113.9"));
    return root;
  }());
  launchWeb(webRecord({{"ShowKeyWindow", 1}}), std::nullopt);
  EXPECT_EQ(delegate->externalIpForWeb(), "203.0.113.9");
  EXPECT_EQ(*PlistFile(prefFile(), 0600).read().root.get("externalIp").asString(), "203.0.113.9")
      << "the kept address stays";
  EXPECT_TRUE(windows->promptShown);  // the number 1 counts as "1"
}

// With nothing kept, a failed lookup falls back to this computer's first LAN address for
// this session only: a private address is never written back as the public one.
TEST_F(WebLaunchTest, FailedLookupWithNothingKeptUsesTheLanAddressAndKeepsNothing) {
  auto system = std::make_shared<platform::system::FixedSystemInfo>();
  system->interfaces = {{"lo", "127.0.0.1", true, true}, {"eth0", "192.168.7.20", true, true}};
  platform::system::SystemInfo::setShared(system);
  launchWeb(webRecord({{"ShowKeyWindow", 1}}), std::nullopt);
  EXPECT_EQ(delegate->externalIpForWeb(), "192.168.7.20");
  const auto kept = PlistFile(prefFile(), 0600).read();
  // Either outcome means that nothing was kept: no readable file at all, or a file without the
  // entry.
  EXPECT_FALSE(kept.status == PlistFile::ReadStatus::Ok && kept.root.find("externalIp"));
  // The system information is shared by the whole process, so it is put back for the tests that
  // follow.
  platform::system::SystemInfo::setShared(nullptr);
}

// Cancel must leave three things behind: the computer's list entry at 0, no kept record and no
// connected machine id. The exit is recorded in exitStatus instead of ending the test process.
TEST_F(WebLaunchTest, CancelMarksTheSessionClosedAndExits) {
  launchWeb(webRecord({{"sessionIdleTimeout", "junk"}}));
  delegate->cancelButtonAction();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_FALSE(windows->promptShown);
  // The script is a separate process that gets only the path, so it can check the file on disk but
  // not what the delegate holds in memory.
  EXPECT_EQ(runFixture({"list", listFile(), "MID-1", "0"}), 0);
  EXPECT_EQ(runFixture({"list", listFile(), "inactivityTime", "1800"}), 0);
  EXPECT_FALSE(delegate->keptWebRecord("MID-1"));
  EXPECT_EQ(delegate->connectedMachineIdForWeb(), "");
}

// Two inputs that must not change the list: an empty machine id, which must not become a key, and
// a file that can't be parsed, which must not be replaced by a new list.
TEST_F(WebLaunchTest, EmptyMachineIdAndUnreadableListAreLeftAlone) {
  launchWeb(webRecord({{"host_machineid", ""}}));
  delegate->resetViewerPlistFileForwebLaunchForMachineId("");
  EXPECT_EQ(runFixture({"no-list-key", listFile(), ""}), 0);
  { std::ofstream(listFile(), std::ios::trunc) << "not a property list"; }
  // The temporary stream above is destroyed at the end of its statement, so the text is on disk
  // before the reset reads the file.
  delegate->resetViewerPlistFileForwebLaunchForMachineId("MID-9");
  EXPECT_EQ(halvane::test::readFile(listFile()), "not a property list");
}

// Both posts carry the same notification name and differ only in HostName, so only the comparison
// with the connected host can tell them apart.
TEST_F(WebLaunchTest, NotificationsActOnlyForThisSession) {
  launchWeb(webRecord({{"ShowKeyWindow", "0"}}));
  finishStartThread();
  ASSERT_TRUE(windows->progressShown);
  auto info = PropertyList::dict();
  info.set("HostName", std::string("Another"));
  center->post("CloseWebProgressWindow", {}, info);
  // Queued work is run before the check; otherwise a close wrongly queued for the other host would
  // go unseen.
  mainQueue->runPending();
  EXPECT_TRUE(windows->progressShown);
  info.set("HostName", state().connectedHostName());
  center->post("CloseWebProgressWindow", {}, info);
  mainQueue->runPending();
  EXPECT_FALSE(windows->progressShown);
}

// Ending the application has to undo the same bookkeeping as Cancel, here for a session that has
// already started connecting.
TEST_F(WebLaunchTest, TerminationResetsTheBookkeeping) {
  launchWeb(webRecord({{"ShowKeyWindow", "0"}}));
  finishStartThread();
  delegate->applicationWillTerminate();
  EXPECT_EQ(runFixture({"list", listFile(), "MID-1", "0"}), 0);
  EXPECT_FALSE(delegate->isConnectionStarted());
  EXPECT_FALSE(delegate->keptWebRecord("MID-1"));
}

// ---- Key re-entry ----

TEST_F(WebLaunchTest, ReentryShowsAndValidates) {
  launch(LaunchText(encode(record())));
  delegate->setKeyWindows(windows);
  delegate->renterHostKey("Enter Valid Personal Key");
  EXPECT_TRUE(windows->keyWindowShown);
  EXPECT_EQ(windows->look.hostName, "Studio");
  EXPECT_EQ(windows->look.message, "Enter Valid Personal Key");
  EXPECT_TRUE(windows->look.messageRed);
  EXPECT_FALSE(windows->look.infoButtonHidden);

  windows->typedKey = "";
  delegate->connectToHostFromViewer();
  // The key window carries two texts. After a refused key its message returns to the neutral
  // request, no longer red, and the reason appears in the separate validation text.
  EXPECT_EQ(windows->look.message, "Enter Personal Key");
  EXPECT_FALSE(windows->look.messageRed);
  EXPECT_EQ(windows->validation, "Enter Valid Personal Key");
  windows->typedKey = "abc";
  delegate->connectToHostFromViewer();
  EXPECT_EQ(windows->validation, "Personal Key should be between 4 to 15 characters");
  EXPECT_TRUE(windows->keyWindowShown);
}

// For an instant access session the delegate replaces the message it is given with the one-time
// key text and shows it in red. It also hides the info button and shows the user name in place of
// the host name.
TEST_F(WebLaunchTest, ReentryInstantAccessTexts) {
  launch(LaunchText(encode(record({{"session_type", "1"}, {"user_name", "guest"}}))));
  delegate->setKeyWindows(windows);
  delegate->renterHostKey("Enter Personal Key");
  EXPECT_EQ(windows->look.message, "Enter valid One-Time Access Key");
  EXPECT_TRUE(windows->look.messageRed);
  EXPECT_TRUE(windows->look.infoButtonHidden);
  EXPECT_EQ(windows->look.hostName, "guest");
  windows->typedKey = "ab";
  delegate->connectToHostFromViewer();
  EXPECT_EQ(windows->validation, "Key should be of minimum 4 characters");
}

// Runs the whole path from the typed key to the resume hook for the choices that resume at once.
// Reconnect is left to the next test because it first waits on the clock.
TEST_F(WebLaunchTest, ReentryResumesByVersion) {
  const std::vector<std::tuple<const char*, const char*, const char*, Choice>> cases = {
      {"2", "7.5.8", "", Choice::Decoding37},
      {"2", "7.5.7", "", Choice::Decoding},
      {"1", "7.5.5", "6.1", Choice::Decoding37},
      {"1", "7.5.5", "6.0", Choice::Decoding}};
  launch(LaunchText(encode(record())));
  delegate->setKeyWindows(windows);
  delegate->setResumeHook([this](Choice c, const std::string& key) {
    std::lock_guard lock(resumedMutex);
    resumed.emplace_back(c, key);
  });
  for (const auto& [os, version, osVersion, choice] : cases) {
    // The choice is made from the state at the time of the click, so one launch can serve all
    // cases by changing these three values.
    state().setOsOfHost(os);
    state().setVersionOfHost(version);
    state().setHostOSVersion(osVersion);
    windows->typedKey = "new-key-1";
    delegate->renterHostKey("Enter Valid Personal Key");
    delegate->connectToHostFromViewer();
    // The hook may still be running on its thread until this returns, so resumed is read only
    // afterwards.
    delegate->joinKeyThreads();
    EXPECT_FALSE(windows->keyWindowShown);
    // Calling back() on an empty vector is undefined, so a missing call has to end the test here.
    ASSERT_FALSE(resumed.empty());
    // The list grows over all the cases; the last entry belongs to this one.
    EXPECT_EQ(resumed.back(), std::make_pair(choice, std::string("new-key-1"))) << version;
    EXPECT_EQ(state().v_hostKey(), "new-key-1");
    EXPECT_EQ(delegate->hostKey(), "new-key-1");
  }
}

// Version 7.2.0 is below the limit for decoding on, so the new key is used for a full reconnect
// after a pause of 3000 ms on the test clock.
TEST_F(WebLaunchTest, ReentryOldHostReconnectsAfterThreeSeconds) {
  launch(LaunchText(encode(record({{"host_version", "7.2.0"}}))));
  delegate->setKeyWindows(windows);
  delegate->setResumeHook([this](Choice c, const std::string& key) {
    std::lock_guard lock(resumedMutex);
    resumed.emplace_back(c, key);
  });
  finishStartThread();
  windows->typedKey = "older-key";
  delegate->renterHostKey("Enter Valid Personal Key");
  delegate->connectToHostFromViewer();
  // The main thread is free while the pause runs.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  // The thread must already be asleep when the clock moves, or its pause would be counted from a
  // later start. 2999 ms leaves it one short, so the key must not have changed yet.
  clock->advance(std::chrono::milliseconds(2999));
  mainQueue->runPending();
  EXPECT_NE(state().v_hostKey(), "older-key");
  clock->advance(std::chrono::milliseconds(1));
  // Joining comes after the last millisecond, since the thread can't finish while its pause is
  // still running. The main queue is run after that, so that work posted by the thread is already
  // in it.
  delegate->joinKeyThreads();
  mainQueue->runPending();
  EXPECT_EQ(state().v_hostKey(), "older-key");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].first, Choice::Reconnect);
}

// Cancelling reports under a different name and id for each kind of session:
// "stopProgressForInstantAccess" with "4" for instant access, "stopProgressViewer" with "5"
// otherwise. Both carry the host name "Studio", even where the window showed "guest".
TEST_F(WebLaunchTest, ReentryCancelReportsAndEnds) {
  for (const bool instant : {false, true}) {
    // The first round's report and exit status would satisfy the second round's checks, so both
    // are cleared.
    center->clear();
    exitStatus.reset();
    launch(LaunchText(
        encode(instant ? record({{"session_type", "1"}, {"user_name", "guest"}}) : record())));
    delegate->setKeyWindows(windows);
    finishStartThread();
    delegate->renterHostKey("Enter Personal Key");
    delegate->clickOnCancel();
    mainQueue->runPending();
    EXPECT_TRUE(state().isViewerClosed());
    const auto* report = find(instant ? "stopProgressForInstantAccess" : "stopProgressViewer");
    ASSERT_NE(report, nullptr) << instant;
    EXPECT_EQ(*report->userInfo.get("id").asString(), instant ? "4" : "5");
    EXPECT_EQ(*report->userInfo.get("hostName").asString(), "Studio");
    EXPECT_EQ(exitStatus, 0);
    // The state outlives the delegate, so the closed flag is reset by hand; left set, it would
    // make the next round's first check meaningless.
    delegate.reset();
    state().setIsViewerClosed(false);
  }
}

// Follows one computer's saved key through acceptance, refusal and a launch that must not save it,
// with a second computer as a control.
TEST_F(WebLaunchTest, SavedKeysFollowTheHostsAnswers) {
  launch(LaunchText(encode(record())));
  const std::string path =
      HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().urlForPrefFile();
  ASSERT_EQ(runFixture({"seed", path}), 0);
  // An in-memory store replaces the shared one, so the test neither needs nor changes the real
  // secret store of the computer it runs on.
  auto secrets = std::make_shared<platform::store::MemorySecretStore>();
  platform::store::SecretStore::setSharedForTests(secrets);
  for (const char* id : {"M-1", "M-other"})
    ASSERT_TRUE(secrets->set(platform::store::rememberedLoginItem(id), "login password"));
  delegate->saveThePersonalKeyOfHostWithMachineID("M-1", "accepted-key");
  EXPECT_EQ(runFixture({"has-key", path, "M-1", "accepted-key"}), 0);
  delegate->removeSavedPersonalKeyOnFailure("M-1");
  delegate->removeSavedWindowsCredentialsOnFailure("M-1");
  EXPECT_EQ(runFixture({"no-key", path, "M-1"}), 0);
  // The refused login's password goes with its entry; the other computer's stays.
  EXPECT_FALSE(secrets->peek(platform::store::rememberedLoginItem("M-1")));
  EXPECT_EQ(secrets->peek(platform::store::rememberedLoginItem("M-other")), "login password");
  platform::store::SecretStore::setSharedForTests(nullptr);
  // With a host OS user name in the launch the key is not remembered.
  state().setHostOsName("admin");
  delegate->saveThePersonalKeyOfHostWithMachineID("M-1", "another-key");
  // The entry for M-1 was removed above, so a key found now could only come from the call just
  // made.
  EXPECT_EQ(runFixture({"no-key", path, "M-1"}), 0);
}

}  // namespace
}  // namespace session::test
