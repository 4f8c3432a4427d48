/*
 * Drives the session timers on a virtual clock and checks what reaches the recording writer, the
 * session state and the countdown window. The fixture's queue hook sends each event at once on the
 * calling thread and counts it, so tests read results from the writer's units and from that count.
 * One-shot senders run inside the test's own clock advances, but the beat has its own thread.
 * Tests that move time for the beat therefore wait until it has scheduled its wake-up, advance,
 * then wait for the send. Work meant for the main thread happens when the test runs the main
 * queue.
 */
#include "session/engine/window/HLVSessionTimers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <condition_variable>
#include <thread>

#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/protocol/HLVIOEvent.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/window/HLVInactivityWindow.h"

namespace session::test {
namespace {

using session::testing::RecordingSocketReader;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Bytes = std::vector<std::uint8_t>;

// The virtual clock, telling how many timers have been scheduled: a thread that waits on
// the clock has scheduled its wake-up before the test moves time on.
class ObservedClock : public platform::dispatch::VirtualClock {
 public:
  // The timer is registered before it is counted, so a test released by the count can advance the
  // clock at once and still reach that timer. Counting first could let time pass before the timer
  // existed.
  TimerId schedule(Duration d, bool repeating, std::function<void()> fn) override {
    const TimerId id = VirtualClock::schedule(d, repeating, std::move(fn));
    {
      std::lock_guard lock(mutex_);
      ++scheduled_;
    }
    cv_.notify_all();
    return id;
  }
  // Counts schedules since the clock was made, not timers still pending, so n grows through a
  // test. The limit is 60 seconds of real time: a beat that never waits gives false instead of a
  // hang.
  bool waitScheduled(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, seconds(60), [&] { return scheduled_ >= n; });
  }
  int scheduled() {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }

 private:
  // Guards scheduled_, which the beat's thread raises while the test thread reads it.
  std::mutex mutex_;
  std::condition_variable cv_;
  int scheduled_ = 0;
};

class SessionTimersTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    platform::dispatch::Clock::setShared(observed);
    manager->setReadNWriter(writer);
  }
  // The beat is joined first because its thread runs inside the timers object. The timers go next,
  // since they hold a plain reference to the manager that the base fixture looks after.
  void TearDown() override {
    stopBeat();
    timers.reset();
    ManagerFixture::TearDown();
  }

  // A manager that read this inactivity time-out from the host preferences.
  void remakeManager(std::int64_t timeOut) {
    // The time-out is stored before the new manager is built, because the manager reads it then.
    // The new manager needs the writer again, and the timers are made last because they refer to
    // the manager they were built with.
    manager.reset();
    HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setInactivityTimeOut(timeOut);
    manager = std::make_unique<HLVViewerConnectionManager>();
    manager->setReadNWriter(writer);
    makeTimers();
  }

  void makeTimers(HLVSessionTimers::Hooks hooks = {}) {
    hooks.enqueueEvent = [this](std::unique_ptr<HLVIOEvent> event) {
      // Sent first and counted afterwards, so once waitSent(n) returns true the units of the nth
      // event are already in the writer. This hook replaces one supplied by a test.
      event->sendEvent();
      std::lock_guard lock(mutex);
      ++sent;
      cv.notify_all();
    };
    if (!hooks.computerName)
      hooks.computerName = [] { return std::string("Ana’s workstation at home"); };
    timers = std::make_unique<HLVSessionTimers>(*manager, hooks);
  }

  // The alive flag is set before the thread starts, since the beat returns when the session is not
  // alive.
  void startBeat() {
    manager->setIsNeedSessionAlive(true);
    beat = std::jthread([this](std::stop_token stop) { timers->startTimers(stop); });
  }
  // The joinable check lets a test stop the beat itself and TearDown call this again.
  void stopBeat() {
    if (beat.joinable()) {
      beat.request_stop();
      beat.join();
    }
  }
  bool waitSent(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, seconds(60), [&] { return sent >= n; });
  }
  int sentCount() {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::shared_ptr<ObservedClock> observed = std::make_shared<ObservedClock>();
  std::shared_ptr<RecordingSocketReader> writer = std::make_shared<RecordingSocketReader>();
  std::unique_ptr<HLVSessionTimers> timers;
  std::jthread beat;
  std::mutex mutex;
  std::condition_variable cv;
  // Counts events, not units: one beat adds 1 here but two units to the writer. Guarded by mutex.
  int sent = 0;
};

const Bytes kAliveType = {0x3c};
const Bytes kAliveBody = {0x3c, 0x72};

// Runs the body on the test thread with a token that can never request a stop, so the zero
// time-out alone has to end it.
TEST_F(SessionTimersTest, NoBeatAndNoCountdownWhenTheTimeOutIsZero) {
  remakeManager(0);
  manager->setIsNeedSessionAlive(true);
  timers->startTimers(std::stop_token{});  // returns at once
  EXPECT_EQ(sentCount(), 0);
  EXPECT_EQ(observed->scheduled(), 0);
  EXPECT_TRUE(logged("Inactivity timeout is zero return"));
}

// With a time-out of 15 and a step of 5, the counter reads 5 after the immediate first beat, 10
// after five seconds and 15 after ten. The fourth beat, at fifteen seconds, opens the countdown.
TEST_F(SessionTimersTest, BeatsEveryFiveSecondsAndOpensTheCountdownAtTheTimeOut) {
  remakeManager(15);
  startBeat();
  ASSERT_TRUE(waitSent(1));
  EXPECT_EQ(state().inactivityTimeCounter(), 5);
  EXPECT_EQ(writer->units(), (std::vector<Bytes>{kAliveType, kAliveBody}));

  for (int period = 2; period <= 3; ++period) {
    // The first beat needs no timer, so before beat 2 one wait has been scheduled, and before beat
    // 3 two.
    ASSERT_TRUE(observed->waitScheduled(period - 1));
    observed->advance(milliseconds(4999));
    mainQueue->runPending();
    EXPECT_EQ(sentCount(), period - 1);  // not a moment early
    observed->advance(milliseconds(1));
    ASSERT_TRUE(waitSent(period));
  }
  EXPECT_EQ(state().inactivityTimeCounter(), 15);
  mainQueue->runPending();
  EXPECT_EQ(timers->inactivityWindow(), nullptr);

  // The period after the counter reached the time-out opens the countdown.
  ASSERT_TRUE(observed->waitScheduled(3));
  observed->advance(seconds(5));
  ASSERT_TRUE(waitSent(4));
  EXPECT_EQ(state().inactivityTimeCounter(), 15);  // no longer increased
  // Joining before the queue runs makes sure the beat has finished handing over its work, and
  // keeps its thread out of the countdown seconds that follow.
  stopBeat();
  mainQueue->runPending();
  ASSERT_NE(timers->inactivityWindow(), nullptr);
  EXPECT_TRUE(manager->isInactiveDisplay());
  EXPECT_EQ(timers->count(), 30);

  // Without an answer the session ends 30 seconds later.
  state().setConnectedHostName("Studio Mac");
  // 29 ticks take the count from 30 to 1 with the session still up; the thirtieth ends it.
  for (int tick = 1; tick <= 29; ++tick)
    observed->advance(seconds(1));
  EXPECT_EQ(timers->count(), 1);
  ASSERT_NE(timers->inactivityWindow(), nullptr);
  EXPECT_EQ(timers->inactivityWindow()->mseconds()->text(), QStringLiteral("1"));
  EXPECT_EQ(timers->inactivityWindow()->descriptionLabel()->text(), QStringLiteral("'Studio Mac'"));
  EXPECT_EQ(delegate.terminations, 0);
  observed->advance(seconds(1));
  EXPECT_EQ(delegate.terminations, 1);
  EXPECT_FALSE(manager->isInactiveDisplay());
  EXPECT_EQ(posted("stopProgress").size(), 1u);
}

TEST_F(SessionTimersTest, ContinueClosesTheCountdownAndStartsCountingAgain) {
  remakeManager(15);
  state().setInactivityTimeCounter(15);
  timers->showMessageForInactive();
  // If this started a second ticking timer, three seconds would take the count to 24 instead of
  // 27.
  timers->showMessageForInactive();  // a second request keeps the one countdown
  observed->advance(seconds(3));
  EXPECT_EQ(timers->count(), 27);
  timers->continueSession();
  EXPECT_EQ(state().inactivityTimeCounter(), 0);
  EXPECT_FALSE(manager->isInactiveDisplay());
  // Twice the length of a whole countdown: the count staying at 27 shows that its timer was
  // stopped, not just its window closed.
  observed->advance(seconds(60));
  EXPECT_EQ(delegate.terminations, 0);
  EXPECT_EQ(timers->count(), 27);
}

TEST_F(SessionTimersTest, NothingIsSentWhileAReconnectionRuns) {
  remakeManager(300);
  state().setIsReconnectionStart(true);
  startBeat();
  for (int pause = 1; pause <= 3; ++pause) {
    ASSERT_TRUE(observed->waitScheduled(pause));
    observed->advance(seconds(1));
  }
  EXPECT_EQ(sentCount(), 0);
  // The schedule count is cumulative, so the fourth wait follows the three pauses above. One more
  // second, not a full five-second period, is enough for the first beat.
  state().setIsReconnectionStart(false);
  ASSERT_TRUE(observed->waitScheduled(4));
  observed->advance(seconds(1));
  ASSERT_TRUE(waitSent(1));
  EXPECT_EQ(state().inactivityTimeCounter(), 5);
}

TEST_F(SessionTimersTest, StopEndsTheBeatWithoutMovingTime) {
  remakeManager(300);
  startBeat();
  ASSERT_TRUE(waitSent(1));
  // Makes sure the beat is already waiting, so the join tests that a stop request interrupts the
  // wait.
  ASSERT_TRUE(observed->waitScheduled(1));
  stopBeat();  // joins: the wait ended on the stop request
  EXPECT_EQ(sentCount(), 1);
}

TEST_F(SessionTimersTest, ViewerNameIsCutToFifteenCharactersAfterOneSecond) {
  makeTimers();
  timers->sendViewerNameToHost();
  observed->advance(milliseconds(999));
  EXPECT_EQ(sentCount(), 0);
  observed->advance(milliseconds(1));
  // The sender runs on this thread inside advance, so the count is read without waiting.
  ASSERT_EQ(sentCount(), 1);
  const std::string name = "Ana's workstati";  // U+2019 became an apostrophe
  EXPECT_EQ(manager->viewerDesktopName(), name);
  // Three units: the type, the length as four bytes with the highest first, and the name. The
  // length is 15 because the plain apostrophe takes one byte, where U+2019 takes three in UTF-8.
  EXPECT_EQ(writer->units(),
            (std::vector<Bytes>{{0x5a}, {0, 0, 0, 15}, Bytes(name.begin(), name.end())}));
  // A short name passes unchanged. In the next case each é takes two bytes, so a cut at 15 bytes
  // would split the eighth.
  EXPECT_EQ(HLVSessionTimers::viewerNameFrom("Mac"), "Mac");
  // Characters, not bytes: no character is cut in two.
  EXPECT_EQ(HLVSessionTimers::viewerNameFrom("ééééééééééééééééé"), "ééééééééééééééé");
}

TEST_F(SessionTimersTest, QualityLevelIsSentTwoSecondsLater) {
  makeTimers();
  timers->changeQualityForViewer(3);
  observed->advance(milliseconds(1999));
  EXPECT_EQ(sentCount(), 0);
  observed->advance(milliseconds(1));
  // The level travels as the character '3', not as the number 3.
  EXPECT_EQ(writer->units(), (std::vector<Bytes>{{30}, {'3'}}));
}

// Blanking is sent within the call, input blocking one second later, and the lock setting after
// two seconds as a local notification, not as units to the writer.
TEST_F(SessionTimersTest, SavedPreferencesAreSentASecondApart) {
  std::vector<std::string> menu;
  HLVSessionTimers::Hooks hooks;
  auto record = platform::store::PropertyList::dict();
  record.set("blankHostScreen", platform::store::PropertyList::integer(1));
  record.set("blockRemoteInput", platform::store::PropertyList::integer(1));
  record.set("lockOnSessionEnd", platform::store::PropertyList::integer(1));
  hooks.getSavedViewerPreference = [record] { return record; };
  hooks.setMenuItemOn = [&menu](const std::string& item) { menu.push_back(item); };
  makeTimers(hooks);
  int locks = 0;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "LockOnSessionEnd", [&locks](const platform::notify::Notification&) { ++locks; });

  timers->updateViewerPreference();
  EXPECT_EQ(writer->units(), (std::vector<Bytes>{{9}, {9, 1, 0, 0}}));
  observed->advance(seconds(1));
  EXPECT_EQ(writer->units().size(), 4u);
  EXPECT_EQ(writer->units()[2], Bytes{128});
  EXPECT_EQ(writer->units()[3][1], 1);
  EXPECT_EQ(locks, 0);
  observed->advance(seconds(1));
  EXPECT_EQ(locks, 1);
  EXPECT_TRUE(logged("Viewer preference shared to host"));
  // The menu changes wait on the main queue, so they are compared after it has run.
  mainQueue->runPending();
  EXPECT_EQ(menu, (std::vector<std::string>{"blankHostScreen", "blockRemoteInput"}));
  // The observer refers to a local variable, so it must be gone before the test returns.
  platform::notify::LocalCenter::shared().removeObserver(observer);
}

TEST_F(SessionTimersTest, RestrictionsAndInstantAccessHoldBackThePreferences) {
  HLVSessionTimers::Hooks hooks;
  auto record = platform::store::PropertyList::dict();
  record.set("blankHostScreen", platform::store::PropertyList::integer(1));
  record.set("blockRemoteInput", platform::store::PropertyList::integer(1));
  hooks.getSavedViewerPreference = [record] { return record; };
  makeTimers(hooks);
  const auto pref = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  pref.setUserType("Sub User");
  pref.setIsBlankHostScreenDisabled(true);
  timers->updateViewerPreference();
  // Five seconds outlast the one-second steps, so a blanking message that was merely late would
  // show up too.
  observed->advance(seconds(5));
  // Only the block-input message: blanking is forbidden to this account.
  ASSERT_EQ(writer->units().size(), 2u);
  EXPECT_EQ(writer->units()[0], Bytes{128});

  // The saved record is unchanged, so the session type alone must hold back the second request:
  // the writer stays at two units.
  state().setSessionType("1");
  timers->updateViewerPreference();
  observed->advance(seconds(5));
  EXPECT_EQ(writer->units().size(), 2u);
}

}  // namespace
}  // namespace session::test
