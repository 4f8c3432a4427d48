// The session-bus centre against the private bus of dbus-run-session: two centres of this
// process on separate connections, and an independent client (dbus-python) in a second
// process. Rejecting a sender of another Unix user is covered by the decision function
// only: no second user is available to the tests.
#include "platform/notify/DistributedCenter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <unistd.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DBusPayload.h"
#include "tests/support/TestSupport.h"

namespace platform::notify {
namespace {

using dispatch::MainQueue;
using dispatch::ManualMainQueue;
using store::PropertyList;

// The half second is exact in binary floating point, so the tests can compare the converted date
// with == and need no tolerance.
PropertyList::Date kDate{std::chrono::microseconds(1700000000500000)};  // 1700000000.5 s

// Holds at least one value of each kind that has a D-Bus form, with a dictionary inside a
// dictionary and another inside an array, so that nested conversion is exercised as well. The JSON
// expected from the peer further down spells out the same entries by hand: a change here needs the
// same change there.
PropertyList everyKind() {
  PropertyList nested;
  nested.set("inner", 0.125);
  PropertyList deeper;
  deeper.set("n", PropertyList::integer(3));
  nested.set("deeper", deeper);
  PropertyList inList;
  inList.set("k", false);
  PropertyList info;
  info.set("text", "h\u00e9llo \"w\u00f6rld\"; $HOME");
  // This is -(2^53 + 1), which a double can't hold: it would round to -9007199254740992. A detour
  // through floating point anywhere on the way therefore shows up as a difference of one.
  info.set("int", PropertyList::integer(-9007199254740993LL));
  info.set("real", 2.5);
  info.set("flag", true);
  info.set("off", false);
  // The leading zero byte would end a C string at once, and 0xfe and 0xff never occur in UTF-8, so
  // data handled as text along the way would not compare equal.
  info.set("data", PropertyList::Bytes{0x00, 0x01, 0xfe, 0xff});
  info.set("date", kDate);
  info.set("list", PropertyList::Array{"a", PropertyList::integer(7), inList});
  info.set("dict", nested);
  // Empty containers have to arrive as an empty array and an empty dictionary; they must not
  // vanish or turn into None.
  info.set("emptyList", PropertyList::array());
  info.set("emptyDict", PropertyList::dict());
  return info;
}

// What everyKind() is after a trip over the bus: a date has become its seconds.
PropertyList everyKindReceived() {
  PropertyList info = everyKind();
  // 1700000000500000 microseconds divided by 1000000 gives 1700000000.5. The receiver has only a
  // double to go by, so the expected value is a real and not a date.
  info.set("date", 1700000000.5);
  return info;
}

// The payload the peer script sends.
PropertyList peerPayload() {
  // Must agree entry by entry with what the peer process posts, as the whole list is compared with
  // ==. It has no date, since one could only arrive as a real.
  PropertyList inList;
  inList.set("k", false);
  PropertyList deeper;
  deeper.set("n", PropertyList::integer(3));
  PropertyList nested;
  nested.set("inner", 0.125);
  nested.set("deeper", deeper);
  PropertyList info;
  info.set("text", "h\u00e9llo \"w\u00f6rld\"; $HOME");
  info.set("int", PropertyList::integer(-9007199254740993LL));
  info.set("real", 2.5);
  info.set("flag", true);
  info.set("off", false);
  info.set("data", PropertyList::Bytes{0x00, 0x01, 0xfe, 0xff});
  info.set("list", PropertyList::Array{"a", PropertyList::integer(7), inList});
  info.set("dict", nested);
  info.set("empty", PropertyList::array());
  // The peer test asks for the kind of this one too: a small number must arrive as an integer,
  // just like the 64-bit one above.
  info.set("small", PropertyList::integer(42));
  info.set("words", PropertyList::Array{"x", "y"});
  return info;
}

// Only equal user ids pass. Root has no privilege in either direction that matters here: 0 posting
// to 1000 is refused. A sender whose id could not be found is refused as well, even when our own
// id is 0, so an absent id is never taken for zero.
TEST(DBusPayload, SenderOfAnotherUserIsRejected) {
  EXPECT_TRUE(shouldAcceptSender(1000u, 1000u));
  EXPECT_TRUE(shouldAcceptSender(0u, 0u));
  EXPECT_FALSE(shouldAcceptSender(0u, 1000u));
  EXPECT_FALSE(shouldAcceptSender(1001u, 1000u));
  EXPECT_FALSE(shouldAcceptSender(std::nullopt, 1000u));
  EXPECT_FALSE(shouldAcceptSender(std::nullopt, 0u));
}

// Compares exact Qt types because QtDBus picks the wire type from them: qlonglong goes out as x,
// whereas a plain int would go out as i.
TEST(DBusPayload, KindsMapToTheirDBusTypes) {
  const QVariantMap map = toDBusUserInfo(everyKind());
  EXPECT_EQ(map.value("text").metaType(), QMetaType::fromType<QString>());
  EXPECT_EQ(map.value("int").metaType(), QMetaType::fromType<qlonglong>());
  EXPECT_EQ(map.value("int").toLongLong(), -9007199254740993LL);
  EXPECT_EQ(map.value("real").metaType(), QMetaType::fromType<double>());
  EXPECT_EQ(map.value("flag").metaType(), QMetaType::fromType<bool>());
  EXPECT_EQ(map.value("data").metaType(), QMetaType::fromType<QByteArray>());
  EXPECT_EQ(map.value("date").metaType(), QMetaType::fromType<double>());
  EXPECT_EQ(map.value("date").toDouble(), 1700000000.5);
  EXPECT_EQ(map.value("list").metaType(), QMetaType::fromType<QVariantList>());
  EXPECT_EQ(map.value("dict").metaType(), QMetaType::fromType<QVariantMap>());
  // Converts the map straight back without a bus, so a failure here lies in the conversion
  // functions and not in the transport.
  EXPECT_EQ(fromDBusValue(map), everyKindReceived());
}

// None has no D-Bus form. In a dictionary its key goes with it; in an array the later elements
// move up, so [None, "kept"] becomes a list of one. At the top level, anything but a dictionary
// gives an empty map.
TEST(DBusPayload, ValuesWithoutAFormAreLeftOut) {
  PropertyList info;
  info.set("none", PropertyList());
  info.set("list", PropertyList::Array{PropertyList(), "kept"});
  const QVariantMap map = toDBusUserInfo(info);
  EXPECT_FALSE(map.contains("none"));
  EXPECT_EQ(map.value("list").toList().size(), 1);
  EXPECT_TRUE(toDBusUserInfo(PropertyList("not a dictionary")).isEmpty());
  EXPECT_TRUE(toDBusUserInfo(PropertyList()).isEmpty());
  // A value wrapped in QDBusVariant, the form in which QtDBus hands over a nested v, is unwrapped
  // first: the wrapped 5 comes out as integer 5.
  EXPECT_TRUE(fromDBusValue(QVariant::fromValue(QDBusVariant(QVariant(qlonglong(5))))) ==
              PropertyList::integer(5));
  EXPECT_TRUE(fromDBusValue(QVariant()).isNone());
}

// A main queue that only collects work until the test runs it.
class HoldingQueue : public MainQueue {
 public:
  void async(std::function<void()> fn) override {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs inline, in keeping with isMainThread(), which answers true on whichever thread asks.
  void sync(std::function<void()> fn) override { fn(); }
  bool isMainThread() const override { return true; }
  // Returns false when fewer than n jobs have come within 60 s. Jobs queued before the call count,
  // since the predicate is tested before the first wait. The caller is blocked meanwhile, so jobs
  // still to come have to be queued by another thread.
  bool waitForJobs(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return jobs_.size() >= n; });
  }
  // Takes the jobs out under the lock and runs them without it, so a job may call async() without
  // deadlock. What it adds stays queued for the next runAll().
  void runAll() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(m_);
      jobs.swap(jobs_);
    }
    for (auto& j : jobs)
      j();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// Puts a hand-driven main queue in place before a test makes its centres. Observers then run only
// while the test runs the queue, on the test's own thread, so the counters they change need no
// lock.
class DBusCentres : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<ManualMainQueue>();
    MainQueue::setShared(queue_);
  }
  void TearDown() override { MainQueue::setShared(nullptr); }

  // Runs main-queue work as it arrives until the condition holds (or 60 s pass).
  bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so work done in the last turn still counts even if
    // the time has run out meanwhile.
    while (!done()) {
      if (timer.elapsed() > 60000)
        return false;
      queue_->runPendingFor(100);
    }
    return true;
  }

  std::shared_ptr<ManualMainQueue> queue_;
};

TEST_F(DBusCentres, TwoConnectionsExchangeANotificationWithKindsIntact) {
  auto a = makeDBusDistributedCenter();
  auto b = makeDBusDistributedCenter();
  std::vector<Notification> atA, atB;
  // Starts true and is only ever and-ed, so a single delivery off the main thread leaves it false.
  // With no delivery it would stay true, which is why the size of atB is asserted first.
  bool onMain = true;
  a->addObserver("test.two", [&](const Notification& n) { atA.push_back(n); });
  b->addObserver("test.two", [&](const Notification& n) {
    onMain = onMain && queue_->isMainThread();
    atB.push_back(n);
  });
  int markersA = 0, markersB = 0;
  a->addObserver("test.marker", [&](const Notification&) { ++markersA; });
  b->addObserver("test.marker", [&](const Notification&) { ++markersB; });

  a->post("test.two", "from-a", everyKind());
  // Each connection gets signals in the order they were sent: once the marker is in,
  // any second delivery of the first notification would be too.
  a->post("test.marker");
  // Both markers are needed: the two connections receive independently, and the counts at each end
  // are checked below.
  ASSERT_TRUE(runUntil([&] { return markersA == 1 && markersB == 1; }));

  ASSERT_EQ(atB.size(), 1u);
  EXPECT_EQ(atB[0].name, "test.two");
  EXPECT_EQ(atB[0].object, "from-a");
  EXPECT_EQ(atB[0].userInfo, everyKindReceived()) << atB[0].userInfo.debugDescription();
  // Asks for the kinds outright, so the test doesn't depend on how == treats, say, an integer and
  // a real of equal value.
  EXPECT_TRUE(atB[0].userInfo.get("int").isInteger());
  EXPECT_TRUE(atB[0].userInfo.get("real").isReal());
  EXPECT_TRUE(atB[0].userInfo.get("flag").isBoolean());
  EXPECT_TRUE(atB[0].userInfo.get("data").isData());
  EXPECT_TRUE(onMain);
  // The poster's own observers hear it too, once.
  ASSERT_EQ(atA.size(), 1u);
  EXPECT_EQ(atA[0].userInfo, everyKindReceived());
}

// Checks that something does not happen, so it needs a sign that the time for it has passed. The
// marker leaves the same connection after test.x; once b has it, a delivery of test.x would have
// come already.
TEST_F(DBusCentres, OnlyCurrentObserversOfTheNameAreCalled) {
  auto a = makeDBusDistributedCenter();
  auto b = makeDBusDistributedCenter();
  int removed = 0, other = 0, markers = 0;
  const ObserverId id = b->addObserver("test.x", [&](const Notification&) { ++removed; });
  // Nothing posts test.y, so this counter rises only if observers are called without regard to the
  // name.
  b->addObserver("test.y", [&](const Notification&) { ++other; });
  b->addObserver("test.marker", [&](const Notification&) { ++markers; });
  b->removeObserver(id);
  a->post("test.x");
  a->post("test.marker");
  ASSERT_TRUE(runUntil([&] { return markers == 1; }));
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(other, 0);
}

TEST_F(DBusCentres, ACentreDestroyedBeforeDeliveryCallsNoOne) {
  // Takes the place of the fixture's queue, because here the deliveries must pile up without
  // running. TearDown() clears whichever queue is set.
  auto holding = std::make_shared<HoldingQueue>();
  MainQueue::setShared(holding);
  auto a = makeDBusDistributedCenter();
  auto b = makeDBusDistributedCenter();
  int calls = 0;
  b->addObserver("test.late", [&](const Notification&) { ++calls; });
  a->post("test.late");
  // Without this wait the test could pass merely because the signal had not yet arrived when b was
  // destroyed. With both jobs queued, the one for b is sure to outlive its centre.
  ASSERT_TRUE(holding->waitForJobs(2));  // one delivery for each centre
  b.reset();
  holding->runAll();
  EXPECT_EQ(calls, 0);
}

// Setting a null centre drops the replacement, and the next shared() call supplies a default one,
// which later calls return again. The failed cast shows that it is not the in-process kind.
TEST_F(DBusCentres, SharedIsReplaceableAndTheSessionBusCentreByDefault) {
  auto replacement = std::make_shared<InProcessDistributedCenter>();
  DistributedCenter::setShared(replacement);
  EXPECT_EQ(&DistributedCenter::shared(), replacement.get());

  DistributedCenter::setShared(nullptr);
  DistributedCenter& shared = DistributedCenter::shared();
  EXPECT_EQ(&shared, &DistributedCenter::shared());
  EXPECT_EQ(dynamic_cast<InProcessDistributedCenter*>(&shared), nullptr);
  int calls = 0;
  const ObserverId id = shared.addObserver("test.shared", [&](const Notification&) { ++calls; });
  shared.post("test.shared");
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  // The handler refers to the local calls and the shared centre outlives this test, so the
  // observer has to go before the function returns.
  shared.removeObserver(id);
  // Left in place, as in a program: it is shut down with the application at exit.
}

// Reads the peer's lines until one satisfies the predicate.
std::optional<nlohmann::json> readPeerLine(QProcess& peer,
                                           const std::function<bool(const std::string&)>& want) {
  // The result is the matching line as a JSON string, unparsed; callers use it as a sign of
  // success or let the predicate pick out what they need. Lines the predicate turns down are
  // consumed and lost. No match within 60 s, or a peer that has ended, gives nullopt.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 60000) {
    // Empties the buffer before waiting, because waitForReadyRead() reports new data only and
    // would sit out its time over lines that are already here.
    while (peer.canReadLine()) {
      std::string line = peer.readLine().toStdString();
      if (!line.empty() && line.back() == '\n')
        line.pop_back();
      if (want(line))
        return nlohmann::json(line);
    }
    // False means either that 200 ms passed or that the peer is gone. Only the second ends the
    // loop early.
    if (!peer.waitForReadyRead(200) && peer.state() != QProcess::Running)
      break;
  }
  return std::nullopt;
}

TEST(DBusPeer, AnotherProcessHearsOurPostsAndWeHearItsWithKindsIntact) {
  // This test uses the real Qt queue, so observers run from the event loop, as they would in a
  // program.
  MainQueue::setShared(dispatch::makeQtMainQueue());
  auto center = makeDBusDistributedCenter();
  std::vector<Notification> fromPeer;
  bool onMainThread = false;
  int ownPings = 0;
  center->addObserver("peer.posted", [&](const Notification& n) {
    onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    fromPeer.push_back(n);
  });
  center->addObserver("test.ping", [&](const Notification&) { ++ownPings; });

  QProcess peer;
  // Python errors go straight to the test's own stderr, which leaves stdout to the lines that
  // readPeerLine() reads.
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(halvane::test::kPython,
             {QString::fromStdString(halvane::test::sourceDir() +
                                     "/platform/notify/testdata/dbus_peer.py"),
              "test.ping"});
  ASSERT_TRUE(peer.waitForStarted(60000));
  // The bus keeps no signals for later subscribers, so the ping must wait until the peer has
  // reported that it is ready.
  ASSERT_TRUE(readPeerLine(peer, [](const std::string& l) { return l.rfind("READY ", 0) == 0; }));

  center->post("test.ping", "viewer", everyKind());

  std::optional<nlohmann::json> heard;
  readPeerLine(peer, [&](const std::string& l) {
    // With exceptions turned off, a line that isn't JSON gives a discarded value, for which
    // is_object() is false. An object without "args" reads as null in the comparison below and is
    // passed over too.
    auto j = nlohmann::json::parse(l, nullptr, false);
    if (j.is_object() && j["args"][0]["v"] == "test.ping")
      heard = j;
    return heard.has_value();
  });
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ((*heard)["signature"], "ssa{sv}");
  // Each inner pair starts with a string, so the braces build the object {"t": "s", "v": "viewer"}
  // and not an array of arrays.
  EXPECT_EQ((*heard)["args"][1], nlohmann::json({{"t", "s"}, {"v", "viewer"}}));
  const nlohmann::json expected = nlohmann::json::parse(R"({"t": "a{sv}", "v": {
      "text": {"t": "s", "v": "h\u00e9llo \"w\u00f6rld\"; $HOME"},
      "int": {"t": "x", "v": -9007199254740993},
      "real": {"t": "d", "v": 2.5},
      "flag": {"t": "b", "v": true},
      "off": {"t": "b", "v": false},
      "data": {"t": "ay", "v": [0, 1, 254, 255]},
      "date": {"t": "d", "v": 1700000000.5},
      "list": {"t": "av", "v": [{"t": "s", "v": "a"}, {"t": "x", "v": 7},
                                {"t": "a{sv}", "v": {"k": {"t": "b", "v": false}}}]},
      "dict": {"t": "a{sv}", "v": {"inner": {"t": "d", "v": 0.125},
                                   "deeper": {"t": "a{sv}", "v": {"n": {"t": "x", "v": 3}}}}},
      "emptyList": {"t": "av", "v": []},
      "emptyDict": {"t": "a{sv}", "v": {}}}})");
  EXPECT_EQ((*heard)["args"][2], expected) << (*heard)["args"][2].dump();

  // The peer answered with a notification of its own.
  QElapsedTimer timer;
  // The answer is delivered from the event loop, so this thread has to keep it turning until the
  // observer has run or 60 s have passed.
  timer.start();
  while (fromPeer.empty() && timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
  }
  ASSERT_EQ(fromPeer.size(), 1u);
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(fromPeer[0].object, "peer-object");
  EXPECT_EQ(fromPeer[0].userInfo, peerPayload()) << fromPeer[0].userInfo.debugDescription();
  EXPECT_TRUE(fromPeer[0].userInfo.get("int").isInteger());
  EXPECT_TRUE(fromPeer[0].userInfo.get("small").isInteger());
  EXPECT_TRUE(fromPeer[0].userInfo.get("real").isReal());
  EXPECT_TRUE(fromPeer[0].userInfo.get("data").isData());
  // Our own ping came back to us before the answer, and only once.
  EXPECT_EQ(ownPings, 1);

  // End of input on its stdin is the only sign the peer gets that the test is over; after it the
  // peer has to exit by itself.
  peer.closeWriteChannel();
  EXPECT_TRUE(peer.waitForFinished(60000));
  // The handlers refer to locals declared after the centre, which would be destroyed before it.
  // Ending the centre here stops deliveries while those locals still exist.
  center.reset();
  MainQueue::setShared(nullptr);
}

class InProcessCentre : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<ManualMainQueue>();
    MainQueue::setShared(queue_);
  }
  void TearDown() override { MainQueue::setShared(nullptr); }
  std::shared_ptr<ManualMainQueue> queue_;
};

TEST_F(InProcessCentre, RecordsPostsAndDeliversThroughTheMainQueue) {
  InProcessDistributedCenter center;
  std::vector<std::string> calls;
  center.addObserver("one", [&](const Notification& n) { calls.push_back(n.name + n.object); });
  // Same name as the observer above, so only its id can tell the two apart when it is removed.
  const ObserverId gone =
      center.addObserver("one", [&](const Notification&) { calls.push_back("x"); });
  center.removeObserver(gone);
  center.post("one", "A", everyKind());
  center.post("two");
  EXPECT_TRUE(calls.empty());  // not inline
  queue_->runPending();
  EXPECT_EQ(calls, std::vector<std::string>{"oneA"});
  const auto posted = center.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].name, "one");
  // Compared with everyKind() itself: the record keeps the date as a date, since nothing here is
  // converted for the bus.
  EXPECT_EQ(posted[0].userInfo, everyKind());
  // A post that nobody observes is recorded all the same.
  EXPECT_EQ(posted[1].name, "two");
  center.clear();
  EXPECT_TRUE(center.posted().empty());
}

TEST_F(InProcessCentre, DestroyedCentreDeliversNothing) {
  int calls = 0;
  {
    InProcessDistributedCenter center;
    center.addObserver("n", [&](const Notification&) { ++calls; });
    center.post("n");
  }
  // The delivery queued by post() is still there and does run, hence the 1, but it must notice
  // that its centre is gone and call no one.
  EXPECT_EQ(queue_->runPending(), 1);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform::notify
