// The serial send queue: order, cancellation, many producers, and no interleaving with
// the writers that bypass it.
#include "session/engine/protocol/HLVMessageQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/system/Paths.h"
#include "session/engine/protocol/HLVCopyPasteEvent.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVFileTransferEvents.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/protocol/HLVSoundStartEvent.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::LanPeer;
using testing::RecordingSocketReader;
using Reader = std::shared_ptr<HLVSocketReader>;

// The decoders below choose a branch by the type byte alone, so these three values must differ
// from one another and from the queued types 0x05, 0x7F and 0x5A.
constexpr std::uint8_t kCtrlAltDel = 0x50;    // written directly by the menu command
constexpr std::uint8_t kClose = 0x7B;         // written directly when the session closes
constexpr std::uint8_t kDirectFramed = 0xEE;  // a test message of three direct writes

// The coordinates carry test data rather than a position: a running number, or a thread and its
// sequence number. The tests read each back from two bytes, high byte first, so a value above
// 65535 could not be recovered.
std::unique_ptr<HLVIOEvent> pointer(const Reader& r, int x, int y) {
  return std::make_unique<HLVIOEvent>(0, HLVPoint{double(x), double(y)}, r);
}

// A one-shot gate.
class Gate {
 public:
  // Sets the flag under the mutex, so a waiter that has just seen it false is asleep before the
  // notification comes and cannot miss it.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Writes B0, says it has started, waits to be released, writes B1: one message in two
// writes, the second after the test has had its say.
class HoldingEvent : public HLVIOEvent {
 public:
  HoldingEvent(Reader r, Gate& started, Gate& release)
      : HLVIOEvent(std::move(r)), started_(started), release_(release) {}
  // Holds the worker in the middle of a message. Once started has opened, this operation no longer
  // waits in the queue, and whatever a test queues next stays there until release opens.
  void sendEvent() override {
    writeMessage([&](HLVSocketReader& w) {
      const std::uint8_t first = 0xB0, second = 0xB1;
      w.writeExact(&first, 1, false);
      started_.open();
      // Blocks the worker thread. A test has to open release before it waits for the queue, or
      // both would wait for each other.
      release_.wait();
      w.writeExact(&second, 1, false);
    });
  }

 private:
  Gate& started_;
  Gate& release_;
};

// Counts its own destruction.
class CountedEvent : public HLVFrameRcvAckEvent {
 public:
  CountedEvent(Reader r, std::atomic<int>& destroyed)
      : HLVFrameRcvAckEvent(std::move(r)), destroyed_(destroyed) {}
  ~CountedEvent() override { ++destroyed_; }

 private:
  std::atomic<int>& destroyed_;
};

// Gives each test fresh process-wide state. The scoped members are constructed before SetUp runs
// and destroyed after TearDown, so the paths resolved in SetUp and the final flush of the log both
// fall within their lifetime.
class MessageQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    HLVMessageQueue::resetForTests();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVForMac"));
    auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
    state.setOsOfHost("1");
    state.setVersionOfHost("7.6.25");
  }
  // The queue goes first: resetting it joins the old worker, so no send of the shared queue is
  // still running when the log and the application state are reset.
  void TearDown() override {
    HLVMessageQueue::resetForTests();
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
  }

  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
};

TEST_F(MessageQueue, AnOperationSendsItsEventUnlessCancelledAndOwnsIt) {
  auto relay = std::make_shared<RecordingSocketReader>();
  std::atomic<int> destroyed{0};
  {
    HLVEventOperation op(std::make_unique<CountedEvent>(relay, destroyed));
    op.cancel();
    op.main();
    EXPECT_EQ(relay->calls(), 0u);
    HLVEventOperation sent(std::make_unique<CountedEvent>(relay, destroyed));
    sent.main();
    EXPECT_EQ(relay->units(), (std::vector<Bytes>{{0x44}}));
    // Neither cancelling nor sending frees an event: both operations are still in scope and own
    // theirs until the block ends.
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST_F(MessageQueue, SharedQueueIsOneInstance) {
  EXPECT_EQ(&HLVMessageQueue::sharedHLVMessageQueue(), &HLVMessageQueue::sharedHLVMessageQueue());
}

// The ordering tests queue bursts of pointer moves that a slow worker could let pile up
// past the bound; they use a queue without one.
TEST_F(MessageQueue, EventsLeaveInTheOrderTheyWereQueued) {
  auto relay = std::make_shared<RecordingSocketReader>();
  HLVMessageQueue queue(HLVMessageQueue::kUnboundedLimits);
  for (int i = 0; i < 300; ++i)
    queue.enqueEvent(pointer(relay, i, 0));
  queue.enqueEvent(nullptr);  // ignored
  queue.waitUntilAllOperationsAreFinished();
  const auto units = relay->units();
  // Each move reaches the reader as two units, the type byte and then the body, so 300 moves make
  // 600 units and the body of move i is unit 2 * i + 1: for the last, i = 299, unit 599.
  ASSERT_EQ(units.size(), 600u);
  for (int i = 0; i < 300; ++i) {
    const Bytes& body = units[2 * i + 1];
    EXPECT_EQ(body[2] << 8 | body[3], i);
  }
}

TEST_F(MessageQueue, InvalidateCancelsWhatWaitsAndLetsTheRunningSendFinish) {
  auto relay = std::make_shared<RecordingSocketReader>();
  auto& queue = HLVMessageQueue::sharedHLVMessageQueue();
  Gate started, release;
  std::atomic<int> destroyed{0};
  queue.enqueEvent(std::make_unique<HoldingEvent>(relay, started, release));
  // Without this wait the holding event might still be queued when invalidateAllEvents runs and
  // would be cancelled with the rest.
  started.wait();
  for (int i = 0; i < 3; ++i)
    queue.enqueEvent(std::make_unique<CountedEvent>(relay, destroyed));
  // Reaches the three waiting operations and nothing else, so the leave note queued afterwards is
  // still sent.
  queue.invalidateAllEvents();
  queue.enqueEvent(std::make_unique<HLVLeaveNoteEvent>(relay));  // a new connection's
  // Opened only now, so the worker could not have sent any of the three before they were
  // cancelled.
  release.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(relay->units(), (std::vector<Bytes>{{0xB0}, {0xB1}, {0x71}}));
  EXPECT_EQ(destroyed, 3);  // the cancelled events are gone
}

std::unique_ptr<HLVIOEvent> pointerWithButton(const Reader& r, int button, int x) {
  return std::make_unique<HLVIOEvent>(button, HLVPoint{double(x), 0}, r);
}

TEST_F(MessageQueue, AcknowledgementsPilingUpBehindAStalledLinkMerge) {
  auto relay = std::make_shared<RecordingSocketReader>();
  // A limit of 2 makes merging start with the third waiting acknowledgement.
  HLVMessageQueue queue({.waitingPointerMoves = 256, .waitingAcknowledgements = 2});
  Gate started, release;
  queue.enqueEvent(std::make_unique<HoldingEvent>(relay, started, release));
  started.wait();
  // Up to the limit each frame keeps its own acknowledgement; beyond it they merge.
  for (int i = 0; i < 5; ++i)
    queue.enqueEvent(std::make_unique<HLVFrameRcvAckEvent>(relay));
  queue.enqueEvent(std::make_unique<HLVLeaveNoteEvent>(relay));  // never merged
  queue.enqueEvent(std::make_unique<HLVFrameRcvAckEvent>(relay));
  // Of the first five acknowledgements two are queued and three merge. The sixth merges as well,
  // although the leave note was queued in between, because two still wait. That leaves 2 + 1 = 3
  // operations waiting and 3 + 1 = 4 merged.
  EXPECT_EQ(queue.waitingOperations(), 3u);
  EXPECT_EQ(queue.mergedAcknowledgements(), 4u);
  release.open();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(relay->units(), (std::vector<Bytes>{{0xB0}, {0xB1}, {0x44}, {0x44}, {0x71}}));

  // Once they are sent, acknowledgements are queued again.
  queue.enqueEvent(std::make_unique<HLVFrameRcvAckEvent>(relay));
  // If sending did not lower the count of waiting acknowledgements, this one would be merged into
  // operations that are already gone and would never leave.
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(relay->units().back(), Bytes{0x44});
  EXPECT_EQ(queue.mergedAcknowledgements(), 4u);
}

TEST_F(MessageQueue, AStalledLinkDropsOnlyPureMoves) {
  struct Case {
    const char* name;
    // Not a hard limit: when no waiting message may be dropped, more than this many wait. The six
    // clicks all stay with a limit of 2.
    std::size_t limit;        // pointer messages allowed to wait
    // Masks 8 and 16 are wheel steps and stay even between equal neighbours; with 0, 1 or 4, a
    // message that has the same mask on both sides is a pure move.
    std::vector<int> masks;   // queued in this order; x is the index
    std::vector<int> sentXs;  // what reaches the host
  };
  // Trace of the right-button drag, limit 3: x 0 to 2 wait. x 3 makes four, and x 1 goes, since x
  // 0 has no waiting pointer message before it. x 4 then pushes out x 2, and x 5 pushes out x 3.
  // The release at x 6 pushes out x 4, whose neighbours are by then x 0 and x 5, both with mask 4.
  // x 5 stays as the last position before the release, which leaves 0, 5, 6.
  const Case cases[] = {
      // The press (x 3), the last drag position (x 5), the release (x 6) and the newest move
      // stay; moves between two of their own kind go first.
      {"moves, a drag, moves", 4, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}, {0, 2, 3, 5, 6, 9}},
      {"clicks in one place", 2, {1, 0, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5}},
      {"eight wheel steps", 2, {8, 8, 8, 8, 8, 8, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"wheel steps down among moves", 2, {0, 16, 16, 16, 0, 0, 0}, {0, 1, 2, 3, 4, 6}},
      {"a right-button drag", 3, {4, 4, 4, 4, 4, 4, 0}, {0, 5, 6}},
      {"a drag that never ends", 2, {0, 1, 1, 1, 1, 1}, {0, 1, 5}},
      {"below the bound nothing goes", 16, {0, 0, 0, 1, 1, 0, 0}, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = std::make_shared<RecordingSocketReader>();
    HLVMessageQueue queue({.waitingPointerMoves = c.limit, .waitingAcknowledgements = 60});
    Gate started, release;
    queue.enqueEvent(std::make_unique<HoldingEvent>(relay, started, release));
    started.wait();
    for (std::size_t x = 0; x < c.masks.size(); ++x) {
      queue.enqueEvent(pointerWithButton(relay, c.masks[x], int(x)));
      // The note lands between x 1 and x 2, yet x 1 is still dropped in the first case and in the
      // right-button drag: only pointer messages count as neighbours.
      if (x == 1)
        queue.enqueEvent(std::make_unique<HLVLeaveNoteEvent>(relay));  // never dropped
    }
    // Dropping happens while events are being queued, so the count is already final with the
    // worker still held. For the right-button drag it is 7 - 3 = 4.
    EXPECT_EQ(queue.droppedPointerMoves(), c.masks.size() - c.sentXs.size());
    release.open();
    queue.waitUntilAllOperationsAreFinished();

    std::vector<std::pair<int, int>> sent;  // (mask, x) of each pointer message
    const auto units = relay->units();
    // Units 0 and 1 are B0 and B1 of the holding event. A lone 0x05 announces a pointer body in
    // the next unit, which the extra increment then skips; the leave note is passed over.
    for (std::size_t u = 2; u < units.size(); ++u) {
      if (units[u] == Bytes{0x05} && u + 1 < units.size()) {
        sent.emplace_back(units[u + 1][1], units[u + 1][2] << 8 | units[u + 1][3]);
        ++u;
      }
    }
    std::vector<std::pair<int, int>> expected;
    for (int x : c.sentXs)
      expected.emplace_back(c.masks[std::size_t(x)], x);
    EXPECT_EQ(sent, expected);
    EXPECT_NE(std::find(units.begin(), units.end(), Bytes{0x71}), units.end());
  }
}

TEST_F(MessageQueue, DestroyingTheQueueDropsWhatWaitsAfterTheRunningSend) {
  auto relay = std::make_shared<RecordingSocketReader>();
  Gate started, release;
  auto queue = std::make_unique<HLVMessageQueue>();
  queue->enqueEvent(std::make_unique<HoldingEvent>(relay, started, release));
  started.wait();
  queue->enqueEvent(std::make_unique<HLVLeaveNoteEvent>(relay));
  std::thread releaser([&] { release.open(); });
  // Returns only after the worker has been joined, so the units can be read without a separate
  // wait.
  queue.reset();
  releaser.join();
  EXPECT_EQ(relay->units(), (std::vector<Bytes>{{0xB0}, {0xB1}}));
}

TEST_F(MessageQueue, EventsFromManyThreadsKeepEachThreadsOrder) {
  auto relay = std::make_shared<RecordingSocketReader>();
  HLVMessageQueue queue(HLVMessageQueue::kUnboundedLimits);
  constexpr int kThreads = 8, kEach = 250;
  {
    // The threads join at the end of this block, so every event is queued before the wait below
    // starts.
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          queue.enqueEvent(pointer(relay, t, i));
      });
  }
  queue.waitUntilAllOperationsAreFinished();
  const auto units = relay->units();
  ASSERT_EQ(units.size(), 2u * kThreads * kEach);
  // The sequence number expected next from each thread. Events of different threads may interleave
  // freely; within one thread each number must follow the one before.
  std::vector<int> next(kThreads, 0);
  for (std::size_t u = 0; u < units.size(); u += 2) {
    ASSERT_EQ(units[u], Bytes{0x05});
    const Bytes& body = units[u + 1];
    const int t = body[2] << 8 | body[3];
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(body[4] << 8 | body[5], next[t]++);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// Every message kind of several writes: a direct writer that tries to write between its
// first and second write must wait for the whole message.
TEST_F(MessageQueue, ADirectWriterNeverLandsInsideAQueuedMessage) {
  using Make = std::function<std::unique_ptr<HLVIOEvent>(Reader)>;
  // Each factory builds one message for the given reader. A kind belongs here only if it writes at
  // least two units, because the check below asks for three including the direct byte.
  const std::vector<std::pair<const char*, Make>> kinds = {
      {"pointer", [](Reader r) { return pointer(r, 1, 2); }},
      {"session alive", [](Reader r) { return std::make_unique<HLVSessionAliveEvent>(r); }},
      {"quality",
       [](Reader r) {
         auto e = std::make_unique<HLVChangeQualityEvent>(r);
         e->setChangeState(3);
         return e;
       }},
      {"power", [](Reader r) { return std::make_unique<HLVPowerOptionsEvent>(1, r); }},
      {"lock on end", [](Reader r) { return std::make_unique<HLVViewerLockEvent>(r); }},
      {"mute", [](Reader r) { return std::make_unique<HLVMuteUnMuteEvent>(1, r); }},
      {"cursor", [](Reader r) { return std::make_unique<HLVShowRemoteCursor>(1, r); }},
      {"block input", [](Reader r) { return std::make_unique<HLVBlockRemoteInput>(1, r); }},
      {"blank", [](Reader r) { return std::make_unique<HLVBlankHostEvent>(1, r); }},
      {"sound start", [](Reader r) { return std::make_unique<HLVSoundStartEvent>(r); }},
      {"viewer name", [](Reader r) { return std::make_unique<HLVViewerHostNameEvent>("Ana", r); }},
      {"resolution",
       [](Reader r) { return std::make_unique<HLVResolutionSendEvent>("800*600*0*1", r); }},
      {"system info",
       [](Reader r) { return std::make_unique<HLVRemoteSystemInfoEvent>(bytesOf("{}"), r); }},
      {"whiteboard",
       [](Reader r) { return std::make_unique<HLVWhiteBoardEvent>(bytesOf("{}"), r); }},
      {"paste", [](Reader r) { return std::make_unique<HLVCopyPasteEventQueue>("1", r, 2, true); }},
      {"drag", [](Reader r) { return std::make_unique<HLVDragAndDropEvent>("1", r, 2, 2, true); }},
      {"clipboard",
       [](Reader r) {
         return std::make_unique<HLVCopyPasteEvent>(r, bytesOf("x"), 4003, true, false);
       }},
  };
  auto& queue = HLVMessageQueue::sharedHLVMessageQueue();
  std::uint8_t direct = kCtrlAltDel;
  for (const auto& [name, make] : kinds) {
    // Switches on each round, so the first kind meets kClose and the second kCtrlAltDel. The
    // writer thread reads the variable by reference; the join at the end of the round keeps this
    // change from racing with it.
    direct = direct == kCtrlAltDel ? kClose : kCtrlAltDel;
    auto relay = std::make_shared<RecordingSocketReader>();
    std::thread writer;
    relay->setAfterWrite([&](std::size_t call) {
      // Acts after the first write only, when the message has begun and its second write is still
      // to come.
      if (call != 0)
        return;
      std::promise<void> trying, done;
      auto tryingNow = trying.get_future();
      auto doneNow = done.get_future();
      // The promises move into the thread because this callback returns while the writer may still
      // be blocked; as locals of the callback they would be gone when done is set.
      writer = std::thread([&, trying = std::move(trying), done = std::move(done)]() mutable {
        trying.set_value();
        relay->writeExact(&direct, 1, true);
        done.set_value();
      });
      tryingNow.wait();
      // Long enough for an unguarded write to get in; it never should.
      doneNow.wait_for(std::chrono::milliseconds(20));
    });
    queue.enqueEvent(make(relay));
    // The callback assigns writer on the worker thread, so the queue must have finished before
    // this thread touches it.
    queue.waitUntilAllOperationsAreFinished();
    writer.join();
    const auto units = relay->units();
    ASSERT_GE(units.size(), 3u) << name;
    EXPECT_EQ(units.back(), Bytes{direct}) << name;
    // Compares whole units, so the same byte value inside a longer body does no harm.
    for (std::size_t i = 0; i + 1 < units.size(); ++i)
      EXPECT_NE(units[i], Bytes{direct}) << name << ", unit " << i;
  }
}

// What a stream of queued and direct messages decodes to: per producer, its messages in
// order, as "<kind><producer>-<sequence>".
using Records = std::map<std::string, std::vector<std::string>>;

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Reads four bytes, high byte first: 0, 0, 0, 7 gives 7. The caller has to make sure that at + 3
// is within the buffer. The first byte is made unsigned before its shift because as an int a value
// from 0x80 up would reach the sign bit.
std::uint32_t be32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Decodes the relay units; false when a message is broken up or unknown.
bool decodeUnits(const std::vector<Bytes>& units, Records& out, std::string& error) {
  // Each pass takes one whole message and moves u past it, so the next unit must be a type byte
  // again. A foreign write inside a message breaks one of the checks.
  for (std::size_t u = 0; u < units.size();) {
    const Bytes& head = units[u];
    auto fail = [&](const char* why) {
      error = std::string(why) + " at unit " + std::to_string(u);
      return false;
    };
    if (head.size() != 1)
      return fail("not a type byte");
    const std::uint8_t type = head[0];
    if (type == kCtrlAltDel || type == kClose) {
      out["direct"].push_back(std::to_string(type));
      u += 1;
    } else if (type == 0x05) {
      if (u + 1 >= units.size() || units[u + 1].size() != 6 || units[u + 1][0] != 0x05)
        return fail("broken pointer");
      const Bytes& b = units[u + 1];
      // x names the producer and y its sequence number: x 3, y 149 becomes P149 under q3.
      out["q" + std::to_string(b[2] << 8 | b[3])].push_back("P" + std::to_string(b[4] << 8 | b[5]));
      u += 2;
    } else if (type == 0x7F) {
      // The cursor message carries no sequence number; only its place among the producer's other
      // records is checked.
      if (u + 1 >= units.size() || units[u + 1].size() != 2 || units[u + 1][0] != 0)
        return fail("broken cursor");
      out["q" + std::to_string(units[u + 1][1])].push_back("C");
      u += 2;
    } else if (type == 0x5A || type == kDirectFramed) {
      if (u + 2 >= units.size() || units[u + 1].size() != 4 ||
          be32At(units[u + 1], 0) != units[u + 2].size())
        return fail("broken framed message");
      const std::string body = text(units[u + 2]);
      const auto dash = body.find('-');
      if (dash == std::string::npos)
        return fail("broken body");
      // Splits at the first dash: q2-N7 is stored as N7 under q2, d1-30 as 30 under d1.
      out[body.substr(0, dash)].push_back(body.substr(dash + 1));
      u += 3;
    } else {
      return fail("unknown type");
    }
  }
  return true;
}

// Decodes the LAN byte stream the same way.
bool decodeBytes(const Bytes& b, Records& out, std::string& error) {
  // The stream has no unit boundaries, so the end of each message follows from its type and, for
  // framed ones, its length. The offsets are one higher than in decodeUnits because the type byte
  // is part of the same buffer.
  for (std::size_t at = 0; at < b.size();) {
    auto fail = [&](const char* why) {
      error = std::string(why) + " at byte " + std::to_string(at);
      return false;
    };
    const std::uint8_t type = b[at];
    if (type == kCtrlAltDel || type == kClose) {
      out["direct"].push_back(std::to_string(type));
      at += 1;
    } else if (type == 0x05) {
      if (at + 7 > b.size() || b[at + 1] != 0x05)
        return fail("broken pointer");
      out["q" + std::to_string(b[at + 3] << 8 | b[at + 4])].push_back(
          "P" + std::to_string(b[at + 5] << 8 | b[at + 6]));
      at += 7;
    } else if (type == 0x7F) {
      if (at + 3 > b.size() || b[at + 1] != 0)
        return fail("broken cursor");
      out["q" + std::to_string(b[at + 2])].push_back("C");
      at += 3;
    } else if (type == 0x5A || type == kDirectFramed) {
      if (at + 5 > b.size())
        return fail("broken framed message");
      const std::uint32_t len = be32At(b, at + 1);
      // Nothing sent here has a body longer than seven characters (q3-N149), so a length above 64
      // can only come from bytes out of place.
      if (len > 64 || at + 5 + len > b.size())
        return fail("broken length");
      const std::string body(b.begin() + at + 5, b.begin() + at + 5 + len);
      const auto dash = body.find('-');
      if (dash == std::string::npos)
        return fail("broken body");
      out[body.substr(0, dash)].push_back(body.substr(dash + 1));
      at += 5 + len;
    } else {
      return fail("unknown type");
    }
  }
  return true;
}

// Queued producers and direct writers at once on one reader.
void runMixedTraffic(const Reader& reader) {
  // The same three numbers are repeated in expectWholeAndOrdered and have to be changed together.
  constexpr int kProducers = 4, kDirect = 2, kEach = 150;
  // Without bounds, since a dropped move would leave a gap in the expected sequence.
  HLVMessageQueue queue(HLVMessageQueue::kUnboundedLimits);
  {
    std::vector<std::jthread> threads;
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          queue.enqueEvent(pointer(reader, p, i));
          queue.enqueEvent(std::make_unique<HLVViewerHostNameEvent>(
              "q" + std::to_string(p) + "-N" + std::to_string(i), reader));
          queue.enqueEvent(std::make_unique<HLVShowRemoteCursor>(p, reader));
        }
      });
    for (int d = 0; d < kDirect; ++d)
      threads.emplace_back([&, d] {
        for (int i = 0; i < kEach; ++i) {
          const std::string body = "d" + std::to_string(d) + "-" + std::to_string(i);
          const std::uint8_t type = kDirectFramed;
          const std::uint8_t length[4] = {0, 0, 0, static_cast<std::uint8_t>(body.size())};
          {
            // A direct writer of several writes holds the lock for its whole message.
            std::lock_guard lock(reader->messageLock());
            reader->writeExact(&type, 1, true);
            reader->writeExact(length, 4, true);
            reader->writeExact(reinterpret_cast<const std::uint8_t*>(body.data()),
                               static_cast<std::int32_t>(body.size()), true);
          }
          // Sent without taking the lock here, so it may fall between any two messages but must
          // not fall inside one.
          const std::uint8_t single = i % 2 ? kClose : kCtrlAltDel;
          reader->writeExact(&single, 1, true);
        }
      });
  }
  // All threads have joined, so this covers every event; destroying the queue without it would
  // drop what still waits.
  queue.waitUntilAllOperationsAreFinished();
}

void expectWholeAndOrdered(const Records& records) {
  constexpr int kProducers = 4, kDirect = 2, kEach = 150;
  for (int p = 0; p < kProducers; ++p) {
    // P0, N0, C, P1, N1, C and so on up to the C after N149: 450 records per producer.
    std::vector<std::string> expected;
    for (int i = 0; i < kEach; ++i) {
      expected.push_back("P" + std::to_string(i));
      expected.push_back("N" + std::to_string(i));
      expected.push_back("C");
    }
    const auto it = records.find("q" + std::to_string(p));
    ASSERT_NE(it, records.end()) << p;
    EXPECT_EQ(it->second, expected) << "producer " << p;
  }
  for (int d = 0; d < kDirect; ++d) {
    std::vector<std::string> expected;
    for (int i = 0; i < kEach; ++i)
      expected.push_back(std::to_string(i));
    const auto it = records.find("d" + std::to_string(d));
    ASSERT_NE(it, records.end()) << d;
    EXPECT_EQ(it->second, expected) << "direct writer " << d;
  }
  const auto direct = records.find("direct");
  ASSERT_NE(direct, records.end());
  // Both direct writers put their single bytes under one key and the bytes carry no sender, so
  // only the total is checked: 2 * 150 = 300.
  EXPECT_EQ(direct->second.size(), std::size_t{kDirect * kEach});
}

TEST_F(MessageQueue, QueuedAndDirectMessagesStayWholeOnTheRelay) {
  auto relay = std::make_shared<RecordingSocketReader>();
  relay->setYieldAfterWrite(true);
  runMixedTraffic(relay);
  Records records;
  std::string error;
  // Stops here on a broken stream, so that the comparison does not run on half-filled records.
  ASSERT_TRUE(decodeUnits(relay->units(), records, error)) << error;
  expectWholeAndOrdered(records);
}

TEST_F(MessageQueue, QueuedAndDirectMessagesStayWholeOnTheLanLink) {
  LanPeer lan;
  ASSERT_TRUE(lan.reader());
  runMixedTraffic(lan.reader());
  Records records;
  std::string error;
  // By now the writers have joined and the queue has run dry, so nothing more is being written
  // when the stream is taken.
  ASSERT_TRUE(decodeBytes(lan.finish(), records, error)) << error;
  expectWholeAndOrdered(records);
}

}  // namespace
}  // namespace session
