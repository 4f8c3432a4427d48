// The set-up against the scripted fake host over loopback, as the direct LAN path runs it:
// the host's behaviour in, the notifications, prompts, retries and exits out.
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include "tests/peers/fakehost/FakeHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>

#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using halvane::test::Bytes;
using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using halvane::test::HostSetup;
using halvane::test::HostStep;

// The fake host listens on this address and port and connectTo dials the same pair, so a change to
// either constant moves both ends together.
const std::string kHostAddress = halvane::test::testLoopback(81);
constexpr int kHostPort = 5970;

// Makes one blocking connect without a retry, so the host must already be listening. Returns null
// when the socket or the connect fails; otherwise the descriptor passes to the reader.
std::shared_ptr<HLVSocketReader> connectTo(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // No reader holds the descriptor yet on this branch, so it has to be closed here or it would
  // leak.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<HLVSecSocketReader>(fd);
}

// A thread body that runs until it is asked to stop.
struct UntilStopped {
  // The counts are raised on the session threads and read on the test's thread, hence the atomics.
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  // The returned body captures this object by pointer, so the object must outlive the threads that
  // run the body. The fixture ensures this by finishing the manager in TearDown, before its
  // members are destroyed.
  std::function<void(std::stop_token)> body() {
    return [this](std::stop_token stop) {
      ++started;
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is false for good and nobody notifies the local condition variable, so a
      // stop request is the one thing that ends this wait. A thread that is never asked to stop
      // would block its join forever.
      cv.wait(lock, stop, [] { return false; });
      ++stopped;
    };
  }
};

class HandshakeTest : public ManagerFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first because the lines below already use the state and the manager
    // that it provides.
    ManagerFixture::SetUp();
    auto& s = state();
    s.setConnectedHostName("Studio");
    s.setUserName("ana");
    s.setSessionType("2");
    s.setOsOfHost("2");
    // The version selects the form of set-up the viewer expects. This one goes with the fake
    // host's extended set-up; tests that script HostSetup::Older change it to 7.5.7 so that both
    // ends agree.
    s.setVersionOfHost("7.6.25");
    s.setHostOSVersion("10.15");
    s.setV_hostKey("secret");
    s.setConnectedHostMachineId("M-1");
    // The record carries the host name of the first entry alone, without its port, as
    // expectedRecord389 shows with "relay1.example.invalid".
    s.setProxyArray({"relay1.example.invalid:443", "relay2.example.invalid:443"});
    s.setProxyTopic("topic-9");
    s.setHostOsName("osuser");
    s.setHostOsPwd("ospass");
    manager->setConnectedHostDesc("Studio");
    manager->setLoggedInUseName("ana");
    HLVSessionThreadBodies bodies;
    bodies.messageListener = listener.body();
    bodies.startTimers = timers.body();
    bodies.sendViewerNameToHost = [this] { ++namesSent; };
    manager->setSessionThreadBodies(bodies);
    // The sound maker is one shared instance for the whole process, so its type is set again for
    // each test and does not carry over from an earlier one.
    HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(100);
  }

  // Starts the host, opens the direct link to it and runs the set-up as a path would.
  bool runSetup(FakeHostScript script) {
    // The order matters: the host listens, then the link is opened, then the manager gets the
    // reader that the set-up works on. The checks are EXPECT because GoogleTest's fatal ASSERT
    // cannot be used in a function that returns a value.
    host = std::make_unique<FakeHost>(std::move(script));
    EXPECT_TRUE(host->listen(kHostAddress, kHostPort)) << host->error();
    reader = connectTo(kHostAddress, kHostPort);
    EXPECT_TRUE(reader);
    manager->setReadNWriter(reader);
    // The result is the set-up's own answer and does not mean that a session exists: a wrong key
    // or a scheduled retry also gives true. Tests therefore check the posts and calls as well.
    return onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); });
  }

  std::vector<std::pair<std::string, std::string>> stopProgressPosts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : center->posted()) {
      // A match at position 0 is a prefix test, so "stopProgressForInstantAccess" is collected
      // along with "stopProgress", while "CloseWebProgressWindow" is not.
      if (n.name.rfind("stopProgress", 0) == 0)
        out.emplace_back(n.name, text(n, "id"));
    }
    return out;
  }

  void TearDown() override {
    // The manager goes first because destroying it joins the session threads, whose bodies point
    // into this fixture's listener and timers. Some tests finish the manager themselves, hence the
    // null check.
    if (manager)
      finishManager();
    host.reset();
    ManagerFixture::TearDown();
  }

  UntilStopped listener, timers;
  std::atomic<int> namesSent{0};
  std::unique_ptr<FakeHost> host;
  std::shared_ptr<HLVSocketReader> reader;
};

// The record as the host must read it: offsets and widths of the 389-byte form.
Bytes expectedRecord389() {
  // The record starts zeroed, so padding and unused fields are compared as zeros and a stray byte
  // anywhere in them fails the test.
  Bytes r(389, 0);
  // Copies the characters without a terminator and without a bounds check, so the offset plus the
  // length must stay within the 389 bytes.
  auto put = [&](std::size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), r.begin() + at);
  };
  // The name has 22 characters and fills bytes 1 to 22; the bytes from 23 up to the flags at 129
  // must stay zero.
  put(1, "relay1.example.invalid");
  r[129] = 1;
  r[130] = 2;
  r[131] = 1;
  r[132] = 2;  // Mac host 7.6.25
  // Seven characters, so bytes 261 to 267 are set and the rest of the record remains zero.
  put(261, "topic-9");
  return r;
}

TEST_F(HandshakeTest, ConnectsToAMacHostByteForByte) {
  FakeHostScript script;  // Mac host, protocol 8.25, extended set-up, key "secret"
  script.challenge = 3;
  // The fields are split at "||": 2 monitors, current monitor 1, then 1920 by 1080 with 0 as the
  // delta, then the list of resolutions. The checks below find them again as numberOfMonitors 2,
  // currentMonitor 1, currentWidth 1920, monitor1Delta 0 and the dimensionsNew call.
  script.monitorText = "2||1||1920*1080*0||1920*1080,1280*720";
  ASSERT_TRUE(runSetup(script));
  // The host works on its own side of the link, so its log is read only once it has reached its
  // last step; an earlier look could find the bytes incomplete.
  ASSERT_TRUE(host->waitForStep(0, HostStep::Done));

  // The viewer's whole stream is built in the order it is sent: '1', the 389-byte record, '2', the
  // 12-byte version and the 16-byte answer, 419 bytes in all. One comparison then covers content,
  // order and the absence of extra bytes.
  Bytes expected = {'1'};
  const Bytes record = expectedRecord389();
  expected.insert(expected.end(), record.begin(), record.end());
  expected.push_back('2');
  const std::string version = "RFB 008.039\n";  // 7625: acknowledgements and the new frames
  expected.insert(expected.end(), version.begin(), version.end());
  // Each key character is raised by the challenge value 3, so "secret" goes out as "vhfuhw". The
  // ten bytes that fill the answer up to 16 stay zero and are not shifted.
  const Bytes answer = {'s' + 3, 'e' + 3, 'c' + 3, 'r' + 3, 'e' + 3, 't' + 3, 0, 0,
                        0,       0,       0,       0,       0,       0,       0, 0};
  expected.insert(expected.end(), answer.begin(), answer.end());
  const auto log = host->connections().at(0);
  EXPECT_EQ(log.bytes, expected);
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(log.faults.empty()) << log.faults.front();

  const auto posts = posted("stopProgress");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(text(posts[0], "id"), "0");
  EXPECT_EQ(text(posts[0], "hostName"), "Studio");
  EXPECT_EQ(text(posts[0], "sessionType"), "2");
  EXPECT_EQ(posted("MultipleMonitorPresent").size(), 1u);

  EXPECT_EQ(manager->hostDesktopName(), "Studio");
  EXPECT_EQ(manager->numberOfMonitors(), 2);
  EXPECT_EQ(manager->currentMonitor(), 1);
  EXPECT_TRUE(manager->isExtended());
  EXPECT_TRUE(manager->isNeedSessionAlive());
  EXPECT_EQ(manager->updateRequired(), 0);
  EXPECT_TRUE(state().isInSession());
  EXPECT_EQ(state().currentWidth(), 1920);
  EXPECT_EQ(state().scaleFitHeight(), 1080);
  EXPECT_EQ(manager->sizeDictionary().get("monitor1Delta"), platform::store::PropertyList(0));
  EXPECT_EQ(delegate.connectionInfo().get("Primary"), platform::store::PropertyList("1920 X 1080"));
  EXPECT_TRUE(features->called("dimensionsNew:1920*1080,1280*720"));
  EXPECT_TRUE(features->called("monitors:2|1|1"));
  EXPECT_TRUE(features->called("savePersonalKey:M-1|secret"));
  EXPECT_EQ(HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion(), 8);
  // The session threads start on their own time after the set-up has returned, so the counts are
  // polled and not read once.
  EXPECT_TRUE(eventually([this] { return listener.started == 1 && timers.started == 1; }));
  // The personal key and the host's password from SetUp must not show up in any viewer log line,
  // whatever else the set-up logs.
  for (const auto& line : viewerLogMessages()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("ospass"), std::string::npos) << line;
  }
  // Destroying the manager stops and joins the session threads.
  finishManager();
  // The join has already happened in finishManager, so the counts are final and need no polling.
  EXPECT_EQ(listener.stopped, 1);
  EXPECT_EQ(timers.stopped, 1);
}

// The reader starts on the first frames while the main thread is still busy (with the
// window's first showing): the connection does not wait for the quality menu's mark.
TEST_F(HandshakeTest, TheReaderStartsWhileTheMainThreadIsBusy) {
  std::atomic<bool> readerStartedMeanwhile{false};
  // The callback holds up its caller until the reader has started. If the set-up waited for this
  // call to finish before starting the reader, the poll inside would run out and the flag would
  // stay false.
  features->onSelectFasterSpeed = [&] {
    readerStartedMeanwhile = eventually([this] { return listener.started == 1; });
  };
  FakeHostScript script;
  script.challenge = 3;
  script.monitorText = "1||1||1920*1080*0||1920*1080";
  ASSERT_TRUE(runSetup(script));
  EXPECT_TRUE(eventually([this] { return features->called("selectFasterSpeed"); }));
  EXPECT_TRUE(readerStartedMeanwhile);
}

TEST_F(HandshakeTest, SendsEveryByteItReadsOneByOne) {
  FakeHostScript script;
  // The host's pacing changes here but the outcome must not: there is still one stopProgress post
  // and the complete desktop name.
  script.byteByByte = true;
  EXPECT_TRUE(runSetup(script));
  EXPECT_EQ(posted("stopProgress").size(), 1u);
  EXPECT_EQ(manager->hostDesktopName(), "Studio");
}

TEST_F(HandshakeTest, WindowsHostGetsTheRecordWithCredentials) {
  // Host type "1" switches the record to the 900-byte form, which carries the OS user name and
  // password from SetUp; the Mac test's 389-byte record has neither.
  state().setOsOfHost("1");
  state().setVersionOfHost("7.6.34");
  state().setHostOSVersion("6.1");
  FakeHostScript script;
  // The host announces 7.24 and the viewer answers 7.39: the major number follows the host while
  // the minor stays the viewer's own. The Mac test shows the same rule with 8.25 answered by 8.39.
  script.major = 7;
  script.minor = 24;
  ASSERT_TRUE(runSetup(script));
  ASSERT_TRUE(host->waitForStep(0, HostStep::Done));
  const auto log = host->connections().at(0);
  ASSERT_TRUE(log.record);
  EXPECT_EQ(log.record->form, 900);
  EXPECT_EQ(log.record->hostKind, 1);
  EXPECT_EQ(log.record->hostOsName, "osuser");
  EXPECT_EQ(log.record->hostOsPassword, "ospass");
  EXPECT_EQ(log.viewerMajor, 7);
  EXPECT_EQ(log.viewerMinor, 39);
  EXPECT_TRUE(manager->isExtended());
  EXPECT_TRUE(manager->isHealthDataSupported());
}

TEST_F(HandshakeTest, OlderSetupReadsTheMonitorBlockAndResolutions) {
  // The viewer chooses its form from this version and the fake host from script.setup, so both
  // must be changed together or the two ends would read different layouts.
  state().setVersionOfHost("7.5.7");
  FakeHostScript script;
  script.setup = HostSetup::Older;
  // Three numbers per monitor, so six numbers make two monitors. The width of the second, 1280, is
  // checked through currentWidthForScreen2.
  script.monitors = {1920, 1080, 0, 1280, 1024, 0};
  // In this form the resolutions come as a text of their own and reach the "dimensions" call, not
  // the "dimensionsNew" call of the extended set-up.
  script.resolutionText = "1920*1080,1024*768";
  ASSERT_TRUE(runSetup(script));
  ASSERT_TRUE(host->waitForStep(0, HostStep::Done));
  const auto log = host->connections().at(0);
  ASSERT_TRUE(log.record);
  EXPECT_EQ(log.record->form, 133);
  EXPECT_EQ(log.record->hostKind, 0);
  EXPECT_FALSE(manager->isExtended());
  EXPECT_EQ(manager->numberOfMonitors(), 2);
  EXPECT_EQ(manager->currentMonitor(), 1);
  EXPECT_EQ(state().currentWidthForScreen2(), 1280);
  EXPECT_TRUE(features->called("dimensions:1920*1080,1024*768"));
  EXPECT_TRUE(features->called("enableDisableSecMonitor"));
  // The extended set-up saves an accepted key for the machine; the older one must leave it
  // unsaved.
  EXPECT_FALSE(features->called("savePersonalKey:M-1|secret"));
  EXPECT_TRUE(HLVViewerConnectionManager::isGotData());
  EXPECT_EQ(stopProgressPosts(),
            (std::vector<std::pair<std::string, std::string>>{{"stopProgress", "0"}}));
  EXPECT_TRUE(eventually([this] { return listener.started == 1; }));
}

TEST_F(HandshakeTest, InstantAccessReportsUnderTheUserName) {
  // Session type "1" is instant access. It changes both the name of the notification and the name
  // reported in it, which is the user's "ana" and not the host's "Studio".
  state().setSessionType("1");
  ASSERT_TRUE(runSetup(FakeHostScript{}));
  ASSERT_TRUE(host->waitForStep(0, HostStep::Done));
  EXPECT_EQ(host->connections().at(0).record->instantAccess, 1);
  const auto posts = posted("stopProgressForInstantAccess");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(text(posts[0], "hostName"), "ana");
  EXPECT_EQ(text(posts[0], "id"), "0");
}

TEST_F(HandshakeTest, LongKeyIsAnnouncedAndCutToSixteenCharacters) {
  // The key has 20 characters but the answer has room for 16. The user gets the alert, yet the
  // set-up goes on and has to be accepted by a host that holds the same 20 characters.
  const std::string key = "abcdefghijklmnopqrst";
  state().setV_hostKey(key);
  FakeHostScript script;
  script.key = key;
  EXPECT_TRUE(runSetup(script));
  EXPECT_TRUE(features->called("alert:Halvane|key can not be more than 15 characters|Ok"));
  EXPECT_EQ(posted("stopProgress").size(), 1u);
}

TEST_F(HandshakeTest, MissingKeyAsksForItAndStops) {
  state().setV_hostKey("");
  // Without a key the set-up returns false after prompting, whereas a refused key prompts and
  // returns true. No progress notification is posted in either case.
  EXPECT_FALSE(runSetup(FakeHostScript{}));
  EXPECT_TRUE(features->called("renterHostKey:"));
  EXPECT_TRUE(stopProgressPosts().empty());
}

TEST_F(HandshakeTest, ThirdRefusalEndsTheProgram) {
  FakeHostScript script;
  // One result per connection: 1 is a wrong key, 2 asks for a key, and 7 is an answer the viewer
  // does not know. The host is built here and not through runSetup because this single instance
  // has to serve all three connections.
  script.results = {1, 2, 7};
  host = std::make_unique<FakeHost>(script);
  ASSERT_TRUE(host->listen(kHostAddress, kHostPort));
  const std::vector<std::string> prompts = {"renterHostKey:Enter Valid Personal Key",
                                            "renterHostKey:Enter Personal Key"};
  // Each attempt gets a new link but keeps the same manager, because the count of refusals lives
  // in the manager.
  for (int attempt = 0; attempt < 3; ++attempt) {
    reader = connectTo(kHostAddress, kHostPort);
    ASSERT_TRUE(reader);
    manager->setReadNWriter(reader);
    const bool result =
        onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); });
    EXPECT_EQ(manager->attempts(), attempt + 1);
    if (attempt < 2) {
      EXPECT_TRUE(result);
      EXPECT_TRUE(features->called(prompts[attempt]));
      EXPECT_EQ(delegate.terminations, 0);
    } else {
      // Whatever the third result, the limit ends the program.
      EXPECT_FALSE(result);
      EXPECT_TRUE(features->called(
          "alert:Halvane|You have exceeded the number of attempts for this session. Please try "
          "again after 2 minutes|Ok"));
      EXPECT_TRUE(state().isLimitExceed());
      EXPECT_EQ(delegate.sentClosing, 1);
      EXPECT_EQ(delegate.terminations, 1);
    }
  }
  // The first two refusals only prompt, so the one post comes from the third, with id "2".
  EXPECT_EQ(stopProgressPosts(),
            (std::vector<std::pair<std::string, std::string>>{{"stopProgress", "2"}}));
  // Every refusal costs the saved key, including the third one that ends the program.
  EXPECT_EQ(features->count("removePersonalKey:M-1"), 3);
  // The third answer, 7, would normally start a retry; the limit takes precedence, so no
  // reconnection may begin.
  EXPECT_EQ(delegate.reconnectionStarts, 0);
}

// Only the host's refusals count toward the limit and cost the saved key; a link that
// fails during the challenge goes straight to a new link, however often it happens.
TEST_F(HandshakeTest, LinkFailuresDuringTheChallengeAreNotRefusals) {
  struct Case {
    const char* name;
    HostSetup setup;
    std::optional<HostStep> closeAfter;  // the link ends there; none: the host answers
    std::uint32_t result;                // the host's answer when it answers
    int attempts;                        // refusals counted after three such set-ups
    int keysRemoved;
    int reconnections;
    int terminations;
  };
  // The numbers are totals over three rounds. A broken link counts no refusal and reconnects each
  // time: 0, 0, 3, 0. The unknown answer counts as a refusal; the first two rounds reconnect and
  // the third meets the limit: 3, 3, 2, 1. A wrong key prompts and does not reconnect, so its
  // third column is 0, but the limit still ends the program once.
  const Case cases[] = {
      {"link ends before the challenge", HostSetup::Extended, HostStep::ViewerVersion, 0, 0, 0, 3,
       0},
      {"link ends before the result", HostSetup::Extended, HostStep::Answer, 0, 0, 0, 3, 0},
      {"older set-up, link ends before the result", HostSetup::Older, HostStep::Answer, 0, 0, 0, 3,
       0},
      {"unknown answer from the host", HostSetup::Extended, std::nullopt, 7, 3, 3, 2, 1},
      {"wrong key", HostSetup::Extended, std::nullopt, 1, 3, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals are counted per manager, so every case needs a new one. The old one is finished
    // first, before the counters it may still touch are reset.
    finishManager();
    center->clear();
    delegate.terminations = 0;
    delegate.reconnectionStarts = 0;
    // Unlike in SetUp, no thread bodies are installed: every case ends at the challenge or its
    // result, before the session threads would start.
    manager = std::make_unique<HLVViewerConnectionManager>();
    manager->setConnectedHostDesc("Studio");
    manager->setLoggedInUseName("ana");
    // Feature calls are not cleared between cases, so the count up to now is kept and only the
    // difference is checked below.
    const int removedBefore = features->count("removePersonalKey:M-1");
    state().setVersionOfHost(c.setup == HostSetup::Older ? "7.5.7" : "7.6.25");

    FakeHostScript script;
    script.setup = c.setup;
    script.closeAfter = c.closeAfter;
    // The single entry has to answer all three rounds; cases that close the link earlier never get
    // to send it.
    script.results = {c.result};
    host = std::make_unique<FakeHost>(script);
    ASSERT_TRUE(host->listen(kHostAddress, kHostPort)) << host->error();
    for (int round = 0; round < 3; ++round) {
      reader = connectTo(kHostAddress, kHostPort);
      ASSERT_TRUE(reader);
      manager->setReadNWriter(reader);
      onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); });
      // Lets the reconnection work finish before the next link is opened, so that its start is
      // counted and it does not overlap the following round.
      drainReconnectionWork();
    }
    EXPECT_EQ(manager->attempts(), c.attempts);
    EXPECT_EQ(features->count("removePersonalKey:M-1") - removedBefore, c.keysRemoved);
    EXPECT_EQ(delegate.reconnectionStarts, c.reconnections);
    EXPECT_EQ(delegate.terminations, c.terminations);
    EXPECT_EQ(state().isLimitExceed(), c.terminations == 1);
    // The state outlives the case. On a real path commonPathStart clears this flag, but the test
    // calls the set-up directly and has to do it itself.
    state().setIsLimitExceed(false);
    // The old listener must be gone before the next case listens on the same address and port.
    host.reset();
  }
}

// One scripted host behaviour and what the viewer must make of it.
struct HostCase {
  // The cases fill these fields by position, so a new field belongs at the end and needs a
  // default; inserted in the middle it would shift the values of existing cases.
  const char* name;
  // A null function leaves the default host script, or the launch state from SetUp, unchanged.
  std::function<void(FakeHostScript&)> script;
  std::function<void(HLVViewerAppInitializer&)> launch;
  // What the set-up returns, which is not the same as success: the cases that retry or prompt for
  // a key return true.
  bool returns;
  std::vector<std::pair<std::string, std::string>> stopProgress;  // name, id
  std::vector<std::string> calls;                                 // feature calls expected
  bool reconnects = false;
  bool terminates = false;
  bool sessionStarts = false;
  // Given without the "HLVViewer(Studio) : " prefix, which the test adds; empty means that no log
  // line is checked.
  std::string logLine = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

class HostBehaviourTest : public HandshakeTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostBehaviourTest, EndsAsTheHostDecides) {
  const HostCase& c = GetParam();
  FakeHostScript script;
  if (c.script)
    c.script(script);
  if (c.launch)
    c.launch(state());
  EXPECT_EQ(runSetup(script), c.returns);
  // The whole list is compared, so an extra, missing or reordered post fails. The feature calls
  // below are looser: the named ones must occur, others may.
  EXPECT_EQ(stopProgressPosts(), c.stopProgress);
  for (const auto& call : c.calls)
    EXPECT_TRUE(features->called(call)) << call;
  EXPECT_EQ(delegate.terminations, c.terminates ? 1 : 0);
  if (c.sessionStarts) {
    EXPECT_TRUE(eventually([this] { return listener.started == 1; }));
  } else {
    EXPECT_EQ(listener.started, 0);
  }
  if (!c.logLine.empty()) {
    EXPECT_TRUE(logged("HLVViewer(Studio) : " + c.logLine)) << c.logLine;
  }

  // A retry waits on the reconnection worker, never on the main or connection thread: the
  // set-up has returned and the main queue is idle while the wait is still running.
  EXPECT_EQ(delegate.reconnectionStarts, 0);
  // Runs the scheduled retry to its end, so that the count checked next is final both for cases
  // that reconnect and for those that must not.
  drainReconnectionWork();
  EXPECT_EQ(delegate.reconnectionStarts, c.reconnects ? 1 : 0);
  if (c.reconnects) {
    // Before a retry the old link must be closed. The host notices that on its own side and
    // perhaps a little later, so the test waits for its log.
    EXPECT_TRUE(host->waitUntil([](const auto& logs) { return !logs.empty() && logs[0].closed; }));
    EXPECT_FALSE(manager->isNeedSessionAlive());
  }
}

const std::vector<std::pair<std::string, std::string>> kNone;
// The "0" post can come before the set-up is over: a link lost after the monitor length, or a
// malformed monitor count, has already posted it and still ends in a retry.
const std::vector<std::pair<std::string, std::string>> kConnected = {{"stopProgress", "0"}};

INSTANTIATE_TEST_SUITE_P(
    Host,
    HostBehaviourTest,
    ::testing::Values(HostCase{"WrongKey",
                               [](auto& s) { s.key = "other"; },
                               nullptr,
                               true,
                               kNone,
                               {"renterHostKey:Enter Valid Personal Key", "removePersonalKey:M-1"}},
                      HostCase{"KeyRequired",
                               [](auto& s) { s.results = {2}; },
                               nullptr,
                               true,
                               kNone,
                               {"renterHostKey:Enter Personal Key"}},
                      HostCase{"OsLoginRefused",
                               [](auto& s) { s.results = {3}; },
                               nullptr,
                               false,
                               {{"stopProgress", "2"}},
                               {"removeCredentials:M-1",
                                "alert:Halvane|Invalid username or password|Ok"},
                               false,
                               true},
                      HostCase{"OsLoginRefusedOlderSetupRetries",
                               [](auto& s) {
                                 // The same result 3 that ends the program in the extended set-up
                                 // is not read as a refused login here: the viewer posts nothing
                                 // and retries.
                                 s.results = {3};
                                 s.setup = HostSetup::Older;
                               },
                               [](auto& st) { st.setVersionOfHost("7.5.7"); },
                               true,
                               kNone,
                               {},
                               true},
                      HostCase{"UnknownResultRetries",
                               [](auto& s) { s.results = {7}; },
                               nullptr,
                               true,
                               kNone,
                               {},
                               true},
                      HostCase{"VersionMinorZero",
                               [](auto& s) { s.versionText = "RFB 008.000\n"; },
                               nullptr,
                               false,
                               kNone,
                               {},
                               false,
                               false,
                               false,
                               "HLVViewer: read host protocol version Fail"},
                      HostCase{"MalformedVersion",
                               [](auto& s) { s.versionText = "HELLO WORLD\n"; },
                               nullptr,
                               false,
                               kNone,
                               {},
                               false,
                               false,
                               false,
                               "HLVViewer: read host protocol version Fail"},
                      HostCase{"ClosesBeforeItsVersion",
                               [](auto& s) { s.closeAfter = HostStep::InitialByte; },
                               nullptr,
                               false,
                               kNone,
                               {}},
                      HostCase{"ClosesBeforeTheChallenge",
                               [](auto& s) { s.closeAfter = HostStep::ViewerVersion; },
                               nullptr,
                               true,
                               kNone,
                               {},
                               true},
                      HostCase{"ClosesBeforeTheName",
                               [](auto& s) { s.closeAfter = HostStep::Result; },
                               nullptr,
                               false,
                               kNone,
                               {}},
                      HostCase{"ClosesBeforeTheMonitorText",
                               [](auto& s) { s.closeAfter = HostStep::Name; },
                               nullptr,
                               true,
                               kNone,
                               {},
                               true},
                      HostCase{"ClosesBeforeTheMonitorBody",
                               [](auto& s) { s.closeAfter = HostStep::MonitorLength; },
                               nullptr,
                               true,
                               kConnected,
                               {},
                               true},
                      HostCase{"NameLongerThanAllowed",
                               [](auto& s) { s.nameLength = 1001; },
                               nullptr,
                               false,
                               kNone,
                               {},
                               false,
                               false,
                               false,
                               "desktop name length 1001 above the limit"},
                      HostCase{"HugeNameLength",
                               [](auto& s) { s.nameLength = 0xFFFFFFFF; },
                               nullptr,
                               false,
                               kNone,
                               {}},
                      HostCase{"HugeMonitorText",
                               [](auto& s) { s.monitorLength = 0x7FFFFFFF; },
                               nullptr,
                               true,
                               kNone,
                               {},
                               true,
                               false,
                               false,
                               "monitor text length 2147483647 above the limit"},
                      HostCase{"MalformedMonitorCount",
                               [](auto& s) { s.monitorText = "99999||1||800*600||"; },
                               nullptr,
                               true,
                               kConnected,
                               {},
                               true},
                      HostCase{"OlderSetupHugeResolutionText",
                               [](auto& s) {
                                 s.setup = HostSetup::Older;
                                 // The length alone is enough to stop: the viewer logs it, returns
                                 // true and reconnects. The resolution text comes late in the
                                 // older set-up, so "0" has already been posted by then.
                                 s.resolutionLength = 300000;
                               },
                               [](auto& st) { st.setVersionOfHost("7.5.7"); },
                               true,
                               kConnected,
                               {"closeHealthCheckWindow"},
                               true,
                               false,
                               false,
                               "resolution text length 300000 above the limit"},
                      HostCase{"WebLaunchClosesTheProgressWindow",
                               nullptr,
                               [](auto& st) { st.setIsViewerLaunchedFromWeb(true); },
                               true,
                               kConnected,
                               {},
                               false,
                               false,
                               true}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, WebLaunchPostsCloseWebProgressWindow) {
  state().setIsViewerLaunchedFromWeb(true);
  ASSERT_TRUE(runSetup(FakeHostScript{}));
  // This post comes in addition to the usual stopProgress with id "0", which the
  // WebLaunchClosesTheProgressWindow case checks.
  const auto posts = posted("CloseWebProgressWindow");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(text(posts[0], "HostName"), "Studio");
  EXPECT_TRUE(logged("Close listing websocket not calling due to viewer launched from web"));
}

TEST_F(HandshakeTest, ReconnectionRemovesTheBannerAndReportsAnOpenFileTransfer) {
  // Puts the state where a running reconnection leaves it, so that the set-up takes its
  // reconnection branch.
  state().setIsReconnectionStart(true);
  state().setFtConnection(true);
  ASSERT_TRUE(runSetup(FakeHostScript{}));
  EXPECT_EQ(posted("ViewerCloseAfterReconnection").size(), 1u);
  EXPECT_TRUE(features->called("clearScreenView:1|0"));
  // The flag must be down once the link is back: the connection paths wait ten seconds before
  // their tries for as long as it is set.
  EXPECT_FALSE(state().isReconnectionStart());
}

}  // namespace
}  // namespace session::test
