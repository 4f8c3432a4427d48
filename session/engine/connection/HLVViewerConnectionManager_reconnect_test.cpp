// Teardown, retry, reconnection and the reports when a session cannot go on. The waits
// run on the virtual clock; the main queue is served by the test.
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include "tests/peers/fakehost/FakeHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QWidget>

#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using namespace std::chrono_literals;
using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using Bytes = std::vector<std::uint8_t>;

// The fake host listens on this pair and connectTo dials it, so both sides have to use the same
// two constants.
const std::string kHostAddress = halvane::test::testLoopback(82);
constexpr int kHostPort = 5970;

// Opens a real TCP link, since the teardown under test wakes a blocked reader by shutting its
// descriptor down. Returns null when nothing accepts the connection.
std::shared_ptr<HLVSocketReader> connectTo(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // A failed socket() gives -1, which connect() refuses as well, so both failures end in this
  // branch.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<HLVSecSocketReader>(fd);
}

// Stands in for the connection object and counts how often it is told to stop, which is how a test
// sees whether closeAllActiveConnection reached it.
class FakeConnection : public HLVHopConnection {
 public:
  void stopConnectionProcess() override { ++stops; }
  std::atomic<int> stops{0};
};

class ReconnectTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    auto& s = state();
    s.setConnectedHostName("Studio");
    s.setUserName("ana");
    s.setSessionType("2");
    s.setOsOfHost("2");
    s.setVersionOfHost("7.6.25");
    s.setV_hostKey("secret");
  }
  void TearDown() override {
    // The thread bodies of startSession capture this fixture and count in its members, so the
    // manager is finished before the host and the base fixture go.
    if (manager)
      finishManager();
    host.reset();
    ManagerFixture::TearDown();
  }

  // A running session: the set-up done against the fake host, and a message loop that
  // reads the link until it ends, as the real one does.
  void startSession() {
    // Counted before the set-up starts the loop: a second session's loop must be seen to
    // start, or it could start only once the manager is going.
    const int loopsBefore = loopStarted;
    HLVSessionThreadBodies bodies;
    // Reads and drops one byte at a time until the read gives 0 or less. A stop request alone is
    // noticed only between reads; a read already blocked returns when the link is shut down, so
    // loopEnded shows that the wake-up worked.
    bodies.messageListener = [this](std::stop_token stop) {
      ++loopStarted;
      const auto reader = manager->readNWriter();
      std::uint8_t byte = 0;
      while (!stop.stop_requested() && reader->readExact(&byte, 1, false) > 0) {
      }
      ++loopEnded;
    };
    // The predicate is false for good, so the wait can end only through the stop token.
    // timersEnded therefore rises once the teardown has requested the stop.
    bodies.startTimers = [this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      ++timersEnded;
    };
    bodies.invalidateAllEvents = [this] { ++invalidated; };
    manager->setSessionThreadBodies(bodies);
    HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(100);
    // A second session in the same test reuses the listening host and is a further connection to
    // it, so the first link keeps index 0 in the host's logs.
    if (!host) {
      host = std::make_unique<FakeHost>(FakeHostScript{});
      ASSERT_TRUE(host->listen(kHostAddress, kHostPort)) << host->error();
    }
    manager->setReadNWriter(connectTo(kHostAddress, kHostPort));
    ASSERT_TRUE(onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); }));
    ASSERT_TRUE(eventually([&] { return loopStarted > loopsBefore; }));
  }

  std::unique_ptr<FakeHost> host;
  // Counted on the session's threads and read on the test's thread, hence atomic.
  std::atomic<int> loopStarted{0}, loopEnded{0}, timersEnded{0}, invalidated{0};
};

// Follows reconnectionView through its two waits on the virtual clock: 5 s before the link is shut
// down, then 2 s before the threads are joined and the socket is closed.
TEST_F(ReconnectTest, LostLinkIsTornDownOnTheWorkerAndStartedAgain) {
  startSession();
  QWidget view;
  view.resize(1280, 720);
  state().setHlvView(&view);
  // Any value but 0 would do: the check below must see reconnectionView write the 0.
  delegate.split = 9999;

  manager->reconnectionView();
  // The main thread only did its window work and went on.
  EXPECT_TRUE(features->called("closeHealthCheckWindow"));
  EXPECT_EQ(delegate.split, 0);
  // Still true, because the flag is cleared on the worker, after both waits and the join.
  EXPECT_TRUE(manager->isNeedSessionAlive());

  // The worker has to be asleep before the clock moves. An advance made earlier would not count
  // towards its wait, and the 4999 ms + 1 ms steps would no longer meet the 5 s limit.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(4999ms);
  EXPECT_EQ(clock->sleepers(), 1) << "the first wait is five seconds";
  EXPECT_EQ(loopEnded, 0);
  clock->advance(1ms);

  // The reader is woken by the shutdown of its link, not left blocked until the link's
  // time-out, and the worker then waits two seconds before it joins and closes.
  EXPECT_TRUE(eventually([this] { return loopEnded == 1; }));
  // The loop can end before the worker has reached its second sleep, so the sleeper is awaited
  // again before the 2 s are added.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  EXPECT_EQ(delegate.reconnectionStarts, 0);
  clock->advance(2s);
  // Drains the worker's queue, so that the checks below see the finished teardown.
  manager->waitForReconnectionWork();

  EXPECT_EQ(delegate.reconnectionStarts, 1);
  EXPECT_EQ(timersEnded, 1);
  EXPECT_EQ(invalidated, 1);
  EXPECT_FALSE(manager->isNeedSessionAlive());
  EXPECT_FALSE(HLVViewerConnectionManager::isGotData());
  EXPECT_EQ(manager->connection(), nullptr);
  EXPECT_TRUE(logged("HLVViewer(Studio) : reconnection start"));
  EXPECT_TRUE(logged("HLVViewer(Studio) : reconnection end"));
  // The host notices the end of the link in its own time, so this is waited for, not read once.
  EXPECT_TRUE(host->waitUntil([](const auto& logs) { return logs.at(0).closed; }));

  // The worker only queues the banner and the menu work; neither has happened until the main queue
  // is served here.
  mainQueue->runPending();
  auto* banner = qobject_cast<QLabel*>(manager->reconnectionTextLayer());
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->text(), "Reconnecting to remote computer...");
  EXPECT_EQ(banner->parentWidget(), &view);
  EXPECT_EQ(banner->size(), QSize(300, 40));
  EXPECT_TRUE(features->called("closeChatWindow"));

  // The next set-up removes the banner.
  state().setIsReconnectionStart(true);
  startSession();
  EXPECT_EQ(manager->reconnectionTextLayer(), nullptr);
  EXPECT_TRUE(features->called("clearScreenView:1|0"));
  // The view is a local of this test, so the shared state must let go of its pointer before the
  // view is destroyed.
  state().setHlvView(nullptr);
}

// The retry has a single wait of 4 s, checked at 3999 ms and again 1 ms later. The in-memory link
// has no peer, so its closing is seen through a write that returns 0.
TEST_F(ReconnectTest, FailedNegotiationRetriesAfterFourSecondsOffTheMainThread) {
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  auto connection = std::make_shared<FakeConnection>();
  manager->setReadNWriter(link);
  manager->setConnection(connection);
  delegate.connectionType = 100;

  manager->closeAllActiveConnection();
  EXPECT_EQ(connection->stops, 1);
  manager->reconnectionOnFailedNegotitaton();
  EXPECT_EQ(mainQueue->pending(), 0);
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(3999ms);
  EXPECT_EQ(clock->sleepers(), 1);
  // The connection is dropped only after the wait, so it is still set one millisecond before the
  // end.
  EXPECT_NE(manager->connection(), nullptr);
  clock->advance(1ms);
  manager->waitForReconnectionWork();
  EXPECT_EQ(manager->connection(), nullptr);
  const std::uint8_t probe = 1;
  EXPECT_EQ(link->writeExact(&probe, 1, false), 0) << "the link is closed";
  EXPECT_EQ(delegate.reconnectionStarts, 1);
  EXPECT_EQ(delegate.retries, 0);

  // On the relayed link the connection object is left to its maker.
  delegate.connectionType = 102;
  manager->setConnection(connection);
  manager->closeAllActiveConnection();
  // Type 102 is not 100, so closeAllActiveConnection skips the stop and the count stays at the 1
  // from the first call.
  EXPECT_EQ(connection->stops, 1);
}

TEST_F(ReconnectTest, FailureReports) {
  struct Case {
    const char* name;
    bool reconnecting, instant, ordane;
    std::vector<std::pair<std::string, std::string>> posts;  // name, id ("" for none)
    bool alert;
  } cases[] = {
      {"plain", false, false, false, {{"stopProgress", "1"}, {"UNABLE_TO_CONNECT", ""}}, false},
      {"viewer folder",
       false,
       false,
       true,
       {{"stopProgressViewer", "1"}, {"UNABLE_TO_CONNECT_Viewer", ""}},
       false},
      {"instant", false, true, false, {{"stopProgressForInstantAccess", "1"}}, false},
      // During a reconnection the main program still hears that the session is over.
      {"reconnecting", true, false, false, {{"stopProgress", "3"}}, true},
  };
  const std::string alert =
      "alert:Halvane|Unable to establish connection to remote machine,try after some time|Ok";
  for (const auto& c : cases) {
    center->clear();
    state().setIsReconnectionStart(c.reconnecting);
    state().setSessionType(c.instant ? "1" : "2");
    state().setIsOrdane(c.ordane);
    // The recorded calls add up over the cases, so each case compares the difference with the
    // count taken before it.
    const int alertsBefore = features->count(alert);
    // The reconnecting case blocks in MainQueue::sync until its alert has run, so the call is made
    // off the thread that serves that queue.
    onConnectionThread([this] {
      manager->stopProgressForConnection();
      return true;
    });
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& n : center->posted()) {
      // A post without user info is recorded with an empty id, which is how the table writes the
      // UNABLE_TO_CONNECT names.
      got.emplace_back(n.name, n.userInfo.isNone() ? "" : text(n, "id"));
      if (!n.userInfo.isNone()) {
        EXPECT_EQ(text(n, "hostName"), "Studio") << c.name;
        EXPECT_EQ(text(n, "sessionType"), c.instant ? "1" : "2") << c.name;
      }
    }
    EXPECT_EQ(got, c.posts) << c.name;
    EXPECT_EQ(features->count(alert) - alertsBefore, c.alert ? 1 : 0) << c.name;
  }
}

TEST_F(ReconnectTest, GivingUpReportsLikeTheEndOfAnAttempt) {
  state().setIsReconnectionStart(true);
  state().setFtConnection(true);
  onConnectionThread([this] {
    manager->reportConnectionGiveUp();
    return true;
  });
  // The order matters as well as the count: the file transfer is told to close before the report
  // with id 3 goes out.
  ASSERT_EQ(center->posted().size(), 2u);
  EXPECT_EQ(center->posted()[0].name, "ViewerCloseAfterReconnection");
  EXPECT_EQ(center->posted()[1].name, "stopProgress");
  EXPECT_EQ(text(center->posted()[1], "id"), "3");

  center->clear();
  state().setIsReconnectionStart(false);
  state().setSessionType("1");
  // Outside a reconnection no alert is shown and nothing waits on the main queue, so a direct call
  // will do. The file transfer flag is still set, and the single post shows that this path ignores
  // it.
  manager->reportConnectionGiveUp();
  ASSERT_EQ(center->posted().size(), 1u);
  EXPECT_EQ(center->posted()[0].name, "stopProgressForInstantAccess");
  EXPECT_EQ(text(center->posted()[0], "id"), "1");
}

// The instant case reports the user name "ana" from SetUp where the plain one reports the host
// name "Studio". Its names also fix the order of the posts, from the file transfer's close to the
// instant access notice.
TEST_F(ReconnectTest, EndOfSession) {
  struct Case {
    bool instant, recording, fileTransfer;
    std::vector<std::string> names;
    std::string hostName, sessionType;
  } cases[] = {
      {false, false, false, {"stopProgress", "kHLVSoundPlayerQuit"}, "Studio", "2"},
      {true,
       true,
       true,
       {"ViewerCloseAfterReconnection", "stopProgress", "kHLVSoundPlayerQuit", "instantAccessOnce"},
       "ana",
       "1"},
  };
  for (const auto& c : cases) {
    center->clear();
    // The delegate is shared by both cases, so its counters start from 0 in each; the checks
    // expect exactly one closing message and one termination.
    delegate.terminations = 0;
    delegate.sentClosing = 0;
    state().setSessionType(c.instant ? "1" : "2");
    delegate.recording = c.recording;
    state().setFtConnection(c.fileTransfer);
    manager->disconnectSession();
    std::vector<std::string> names;
    for (const auto& n : center->posted())
      names.push_back(n.name);
    EXPECT_EQ(names, c.names);
    const auto stop = posted("stopProgress");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(text(stop[0], "id"), "4");
    EXPECT_EQ(text(stop[0], "hostName"), c.hostName);
    EXPECT_EQ(text(stop[0], "sessionType"), c.sessionType);
    EXPECT_EQ(delegate.sentClosing, 1);
    EXPECT_EQ(delegate.terminations, 1);
    // The recorded calls are not cleared between the cases, so the case without a recording has to
    // come first; after the other one, this would be true for good.
    EXPECT_EQ(features->called("stopRecording"), c.recording);
  }
}

}  // namespace
}  // namespace session::test
