// The application delegate with a session behind it: the real start-up over the direct LAN
// link to the fake host, the end of a session asked for from any thread, and the observers
// that start-up registers for the lock-on-end choice and the outside sound player.
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/peers/fakehost/FakeHost.h"

#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using halvane::test::HostConnectionLog;
using halvane::test::HostStep;
using Bytes = std::vector<std::uint8_t>;

// An address of these tests' own: the LAN link always goes to port 5970.
const std::string kHostAddress = halvane::test::testLoopback(141);
constexpr const char* kHostPublicAddress = "198.51.100.41";

std::vector<std::string> namesOf(const std::vector<platform::notify::Notification>& posted) {
  std::vector<std::string> names;
  for (const auto& n : posted)
    names.push_back(n.name);
  return names;
}

class DelegateSessionTest : public DelegateTest {
 protected:
  // Serves the main queue until pred holds (each round waits for work at most 5 ms); the
  // minute only ends a wait for what never comes.
  bool serveMainUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred() && std::chrono::steady_clock::now() < end)
      mainQueue->runPendingFor(5);
    return pred();
  }

  // Start-up, and the start thread past its one-second wait.
  void launchAndStart(const nlohmann::json& object) {
    launch(encode(object));
    ASSERT_FALSE(exitStatus.has_value());
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
  }

  RecordingManager& recordingManager() {
    return *static_cast<RecordingManager*>(delegate->connectionManager());
  }

  // The host's session choices file, as the main program makes it.
  std::string makeViewerPreferenceFile() {
    const std::string path = delegate->viewerPreferencePath();
    PlistFile file(path, 0600);
    EXPECT_TRUE(file.write(PropertyList::dict()));
    return path;
  }

  std::optional<std::int64_t> savedLockOnSessionEnd(const std::string& path) const {
    const auto read = PlistFile(path).read();
    const auto* entry = read.root.find("viewerPreference");
    if (!entry)
      return std::nullopt;
    const auto* host = entry->find("MID-1");
    if (!host)
      return std::nullopt;
    const auto* lock = host->find("lockOnSessionEnd");
    return lock ? lock->asInteger() : std::nullopt;
  }
};

// The direct LAN link made through the real start-up records the host's address and port
// on the delegate; an abort from the main program then ends the connected session with the
// closing byte to the host and the whole report.
TEST_F(DelegateSessionTest, LanSessionThroughStartUpThenAbort) {
  auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  prefs.setEnablingLANCheckBoxState(1);
  prefs.setExternalIp(kHostPublicAddress);
  FakeHost host(FakeHostScript{});  // Mac host, key "secret"
  ASSERT_TRUE(host.listen(kHostAddress, 5970)) << host.error();

  recordConnectionStart = false;
  launchAndStart(record({{"host_key", "secret"},
                         {"host_ip", kHostAddress},
                         {"host_publicip", std::string(kHostPublicAddress) + ":7000"}}));
  ASSERT_TRUE(serveMainUntil([&] {
    const auto c = host.connections();
    return !c.empty() && c[0].setupDone && delegate->ConnectionType() == 100;
  }));
  EXPECT_TRUE(state().isInSession());
  EXPECT_EQ(delegate->ipAddress(), kHostAddress);
  EXPECT_EQ(delegate->port(), 5970);
  mainQueue->runPending();

  center->clear();
  PropertyList info = PropertyList::dict();
  info.set("hostName", std::string("Studio"));
  center->post(names::kConnectionAborted, "", info);
  ASSERT_TRUE(serveMainUntil([&] { return exitStatus.has_value(); }));
  EXPECT_EQ(exitStatus, 0);

  const auto posted = center->posted();
  EXPECT_EQ(namesOf(posted), (std::vector<std::string>{"HalvaneConnectionAborted",
                                                       "stopProgressViewer", "stopProgressViewer",
                                                       "kHLVSoundPlayerQuit", "CONNECTING_ROW"}));
  ASSERT_GE(posted.size(), 3u);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(posted[i].userInfo.get("hostName"), PropertyList("Studio"));
    EXPECT_EQ(posted[i].userInfo.get("id"), PropertyList("3"));
    EXPECT_EQ(posted[i].userInfo.get("sessionType"), PropertyList("2"));
  }
  // The closing byte is the last thing the host hears.
  EXPECT_TRUE(host.waitUntil([](const std::vector<HostConnectionLog>& c) {
    return !c.empty() && !c[0].sessionBytes.empty() && c[0].sessionBytes.back() == 123;
  })) << "the host never got the closing byte";
  // The session ends while the host still holds the link, so that no session thread is
  // left in the pause that follows a lost link.
  finishStartThread();
  delegate.reset();
}

// End Session while the host has stopped reading and the send queue is stuck in a message:
// the closing byte waits its bounded time on the clock, then the link is shut down, which
// frees the stuck queue too, and the session goes on to its end.
TEST_F(DelegateSessionTest, TheClosingByteWaitsOnlyBoundedForAHostThatStoppedReading) {
  using namespace std::chrono_literals;
  launchAndStart(record());
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int hostEnd = pair[1];
  auto link = std::make_shared<HLVSecSocketReader>(pair[0]);
  delegate->connectionManager()->setReadNWriter(link);
  // Far more than the link holds: the queue's worker blocks inside the message.
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
      std::make_unique<HLVWhiteBoardEvent>(std::vector<std::uint8_t>(32 << 20, 'w'), link));
  ASSERT_TRUE(serveMainUntil([&] {
    int queued = 0;
    return ::ioctl(hostEnd, FIONREAD, &queued) == 0 && queued > 0;
  })) << "the queue never began the message";

  std::atomic<bool> returned{false};
  std::thread endSession([&] {
    delegate->sendMsgToHost();  // as End Session runs it
    returned = true;
  });
  ASSERT_TRUE(clock->waitForSleepers(1, 60000)) << "the closing byte is not waited for";
  clock->advance(HLVVAppDelegate::kLastMessageWait - 1ms);
  EXPECT_FALSE(returned) << "the byte cannot have gone out behind the stuck message";
  clock->advance(1ms);
  endSession.join();
  EXPECT_TRUE(delegate->connectionManager()->linkWriter()->linkGivenUp());
  // The link was shut down rather than waited on, which frees the stuck worker too.
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  std::size_t received = 0;
  for (;;) {
    char buf[65536];
    const ssize_t n = ::recv(hostEnd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    received += static_cast<std::size_t>(n);
  }
  EXPECT_LT(received, std::size_t{32} << 20) << "the message was cut off at the shut-down";
  ::close(hostEnd);
  finishStartThread();
  delegate.reset();
}

// A thread that gives up asks for the termination and goes on; the main thread runs it.
TEST_F(DelegateSessionTest, TerminationAskedFromAWorkerRunsOnTheMainThread) {
  launchAndStart(record());
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  delegate->connectionManager()->setReadNWriter(link);
  center->clear();

  std::atomic<bool> returned{false};
  std::thread worker([&] {
    delegate->terminateApplication();
    returned = true;
  });
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(exitStatus.has_value());
  EXPECT_TRUE(center->posted().empty());
  EXPECT_TRUE(link->written().empty());
  EXPECT_EQ(mainQueue->pending(), 1);

  mainQueue->runPending();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(link->written(), Bytes{123});
  EXPECT_EQ(
      namesOf(center->posted()),
      (std::vector<std::string>{"stopProgressViewer", "kHLVSoundPlayerQuit", "CONNECTING_ROW"}));

  // Asked on the main thread, it runs at once.
  exitStatus.reset();
  delegate->terminateApplication();
  EXPECT_EQ(exitStatus, 0);
  exitStatus.reset();
  mainQueue->runPending();  // the notifications' deliveries only: no second termination
  EXPECT_FALSE(exitStatus.has_value());
}

// Every way a session ends goes through one end step with the host: the recording stops,
// then the closing byte goes, once, also where a path ends in the termination as well (End
// Session and the inactivity countdown's disconnect). The host-disabled end of the message
// loop runs the termination.
TEST_F(DelegateSessionTest, EveryEndOfASessionStopsTheRecordingThenClosesOnce) {
  // As the recording part does: its stop turns the delegate's recording flag off.
  struct EndFeatures : RecordingFeatures {
    HLVVAppDelegate* delegate = nullptr;
    std::shared_ptr<HLVBufferSocketReader> link;
    int stops = 0;
    std::size_t bytesAtStop = 99;
    void stopRecording() override {
      ++stops;
      bytesAtStop = link->written().size();
      delegate->setStartRecording(false);
    }
  };
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"the session window's close", [&] { state().windowShouldClose(); }},
      {"a monitor window's close",
       [&] {
         HLVDualWindowVC window(QSize(1000, 700));
         window.close();
       }},
      {"End Session, the countdown's disconnect",
       [&] { delegate->connectionManager()->disconnectSession(); }},
      {"the termination (a quit, the main program's abort, the host's disabling)",
       [&] { delegate->terminateApplication(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    exitStatus.reset();
    launchAndStart(record());
    auto ending = std::make_shared<EndFeatures>();
    ending->delegate = delegate.get();
    ending->link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    HLVFeatureServices::setShared(ending);
    delegate->connectionManager()->setReadNWriter(ending->link);
    delegate->setStartRecording(true);
    end();
    mainQueue->runPending();
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(ending->link->written(), Bytes{123});
    EXPECT_EQ(ending->stops, 1);
    EXPECT_EQ(ending->bytesAtStop, 0u) << "the recording stops before the host is told";
    finishStartThread();
    delegate.reset();
    HLVFeatureServices::setShared(features);
  }
}

// "LockOnSessionEnd" arrives on the thread that posts it (the set-up, the session timers);
// the choice turns on once the main thread runs, and a repeat leaves it on.
TEST_F(DelegateSessionTest, LockOnSessionEndObserverTurnsTheChoiceOn) {
  launchAndStart(record());
  const std::string path = makeViewerPreferenceFile();
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  auto& manager = recordingManager();
  manager.setReadNWriter(link);
  manager.setIsNeedSessionAlive(true);

  auto postFromWorker = [] {
    std::thread([] { platform::notify::LocalCenter::shared().post("LockOnSessionEnd"); }).join();
  };
  postFromWorker();
  EXPECT_FALSE(delegate->lockOnSessionEnd()->isChecked());  // not before the main thread
  mainQueue->runPending();
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(delegate->lockOnSessionEnd()->isChecked());
  EXPECT_EQ(link->written(), (Bytes{0x7C, 0x01}));
  EXPECT_EQ(savedLockOnSessionEnd(path), 1);

  // Repeated (a reconnection's set-up, or the host's saved choice): told again, still on.
  postFromWorker();
  mainQueue->runPending();
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(delegate->lockOnSessionEnd()->isChecked());
  EXPECT_EQ(link->written(), (Bytes{0x7C, 0x01, 0x7C, 0x01}));

  // The menu command flips it.
  delegate->doLockOnSessionEnd(delegate->lockOnSessionEnd());
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(delegate->lockOnSessionEnd()->isChecked());
  EXPECT_EQ(link->written(), (Bytes{0x7C, 0x01, 0x7C, 0x01, 0x7C, 0x00}));
  EXPECT_EQ(savedLockOnSessionEnd(path), 0);
}

TEST_F(DelegateSessionTest, LockOnSessionEndWithoutASessionOnlySaves) {
  launchAndStart(record());
  const std::string path = makeViewerPreferenceFile();
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  recordingManager().setReadNWriter(link);  // linked, but the session is not up
  platform::notify::LocalCenter::shared().post("LockOnSessionEnd");
  mainQueue->runPending();
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(delegate->lockOnSessionEnd()->isChecked());
  EXPECT_TRUE(link->written().empty());
  EXPECT_EQ(savedLockOnSessionEnd(path), 0);
}

TEST_F(DelegateSessionTest, SoundPlayerStateRetitlesTheRemoteSoundItem) {
  launchAndStart(record());
  delegate->setIsEnabledSound(true);
  struct Case {
    PropertyList value;
    const char* title;
    bool enabledAfter;
  };
  const Case cases[] = {
      {PropertyList(true), "Disable Remote Sound", true},
      {PropertyList(false), "Enable Remote Sound", false},
      {PropertyList::integer(1), "Disable Remote Sound", false},
  };
  for (const auto& c : cases) {
    PropertyList info = PropertyList::dict();
    info.set("soundPlayerState", c.value);
    center->post("HLVSoundPlayerStartState", "", info);
    mainQueue->runPending();
    EXPECT_EQ(delegate->remoteSoundMenuItem()->text().toStdString(), c.title);
    EXPECT_EQ(delegate->isEnabledSound(), c.enabledAfter);
  }
}

}  // namespace
}  // namespace session::test
