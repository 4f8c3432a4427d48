/*
 * Checks the name tables, the payload builders and the full path over a real D-Bus session with a
 * Python program as the other side. The builders' results are posted and compared with what the
 * peer prints, value types included. Then the peer posts in turn, and the observers here decode
 * its user info into records. The two programs keep in step through a READY line, a trigger
 * notification and a closing one, because neither can see when the other is listening.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <fstream>
#include <functional>
#include <set>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {
namespace {

namespace N = HLVNotificationNames;
namespace P = HLVNotificationPayloads;
using nlohmann::json;

// The sum of the sizes (13 + 19 + 28) notices an added or dropped entry; the set notices two
// constants that share a text.
TEST(HLVNotificationNames, SixtyDistinctNamesInThreeTables) {
  std::set<std::string> all;
  for (const char* n : N::kLocal)
    all.insert(n);
  for (const char* n : N::kOutgoing)
    all.insert(n);
  for (const char* n : N::kIncoming)
    all.insert(n);
  EXPECT_EQ(N::kLocal.size() + N::kOutgoing.size() + N::kIncoming.size(), 60u);
  EXPECT_EQ(all.size(), 60u);
  // Misspellings are part of the contract.
  EXPECT_STREQ(N::enableBothHost, "ENABELE_BOTH_HOST");
  EXPECT_STREQ(N::startDownload, "StartDownlad");
  EXPECT_STREQ(N::endSession, "endSessionBradCast");
  EXPECT_STREQ(N::sslFail, "SSL_INAVALID");
  EXPECT_STREQ(N::sslFailNew, "SSL_CERITIFCATE_ERROR");
  EXPECT_STREQ(N::broadcastMessegeViewer, "broadcastMessegeOnlyViewer");
  EXPECT_STREQ(N::serviceIsEnabled, "HalvaneServiceisEnabled");
}

// Each outgoing post and the user info an outside program must receive, every value with
// its D-Bus type.
struct Expected {
  HLVNotificationPost post;
  // The user info in the form the peer prints: each value an object with its D-Bus type under "t"
  // and the value under "v".
  json userInfo;
};

// A D-Bus string.
json s(const std::string& v) {
  return {{"t", "s"}, {"v", v}};
}
// A dictionary from text to variants, which is also the form of the user info as a whole.
json dict(json members) {
  return {{"t", "a{sv}"}, {"v", std::move(members)}};
}

// One entry for each builder except halvaneConnectionAborted, which has its own test. The
// arguments are chosen so that kinds show: sleepState(true) must arrive as the string "1",
// disableHalvaneService(true) as the 64-bit integer 1.
std::vector<Expected> outgoing() {
  return {
      {P::sleepState(true), dict({{"sleep", s("1")}})},
      {P::suiteLaunch(false), dict({{"suite_launch", {{"t", "b"}, {"v", false}}}})},
      {P::allowMacLogin(), dict(json::object())},
      {P::enableBothHost("Unattended"), dict({{"CONNECTION_TYPE", s("Unattended")}})},
      {P::enableHalvaneService(), dict(json::object())},
      {P::disableHalvaneService(true), dict({{"isInstantAccess", {{"t", "x"}, {"v", 1}}}})},
      {P::stopCurrentSession(), dict(json::object())},
      {P::startDownload(), dict(json::object())},
      {P::hostDetailsUpdate("42"), dict({{"configureGroupId", s("42")}})},
      {P::notconfigured(), dict(json::object())},
      {P::loggedState(), dict(json::object())},
  };
}

TEST(HLVNotificationPayloads, ConnectionAbortedNamesTheHostTrimmedAndItsIdWhenKnown) {
  EXPECT_EQ(*payloadToJson(P::halvaneConnectionAborted("  host a \n", std::nullopt).userInfo),
            json::parse(R"({"hostName": "host a"})"));
  // An empty id must give the same payload as no id.
  EXPECT_EQ(*payloadToJson(P::halvaneConnectionAborted("host a", std::string()).userInfo),
            json::parse(R"({"hostName": "host a"})"));
  EXPECT_EQ(*payloadToJson(P::halvaneConnectionAborted("host a", std::string("M-2")).userInfo),
            json::parse(R"({"hostName": "host a", "machine_id": "M-2"})"));
}

// Reads the peer's lines until the predicate has seen enough.
bool readPeer(QProcess& peer, const std::function<bool(const std::string&)>& done) {
  QElapsedTimer timer;
  timer.start();
  // Gives up after 20 seconds, so a silent peer fails the test and does not hang it.
  while (timer.elapsed() < 20000) {
    // Takes the lines already buffered first. Lines after the one that satisfies the predicate
    // stay buffered for the next call.
    while (peer.canReadLine()) {
      std::string line = peer.readLine().toStdString();
      // readLine keeps the line end, which would spoil a comparison such as the one with "READY".
      if (!line.empty() && line.back() == '\n')
        line.pop_back();
      if (done(line))
        return true;
    }
    // Lets this process's own Qt events run while it waits for the peer.
    QCoreApplication::processEvents();
    // A wait that merely times out goes round again; only a peer that has ended stops the reading
    // early.
    if (!peer.waitForReadyRead(100) && peer.state() != QProcess::Running)
      return false;
  }
  return false;
}

// Two records that outside programs post, decoded the way the program decodes them: a
// field of the wrong kind makes no record.
struct StopProgressHost {
  std::optional<std::string> hostName, id, sessionType;
  static const record::FieldTable<StopProgressHost>& fields() {
    // Built on the first call and shared by later ones.
    static const auto t = [] {
      record::FieldTable<StopProgressHost> f;
      f.add("hostName", &StopProgressHost::hostName)
          .add("id", &StopProgressHost::id)
          .add("sessionType", &StopProgressHost::sessionType);
      return f;
    }();
    return t;
  }
};
struct SessionState {
  // The odd capitals match the keys in the posted user info.
  std::optional<bool> isSessionActive, NegotiationSuccess, disableinstantAccess;
  static const record::FieldTable<SessionState>& fields() {
    static const auto t = [] {
      record::FieldTable<SessionState> f;
      f.add("isSessionActive", &SessionState::isSessionActive)
          .add("NegotiationSuccess", &SessionState::NegotiationSuccess)
          .add("disableinstantAccess", &SessionState::disableinstantAccess);
      return f;
    }();
    return t;
  }
};

// First our posts go out and the peer reports them, then the trigger makes the peer post its file
// and the observers decode it.
TEST(HLVNotificationsOnTheBus, OutsideProgramGetsEveryNameInItsKindsAndItsPostsDecode) {
  platform::dispatch::MainQueue::setShared(platform::dispatch::makeQtMainQueue());
  auto center = platform::notify::makeDBusDistributedCenter();
  platform::notify::DistributedCenter::setShared(center);

  halvane::test::TempDir dir;
  const std::string postsFile = dir.path() + "/posts.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // peer starts. In its third entry the id is an integer, on purpose.
  std::ofstream(postsFile) << R"([
    {"name": "stopProgress", "userInfo": {"hostName": {"t": "s", "v": "host a"},
      "id": {"t": "s", "v": "1"}, "sessionType": {"t": "s", "v": "2"}}},
    {"name": "UserSessionStateNotificationName", "userInfo": {
      "isSessionActive": {"t": "b", "v": true}, "NegotiationSuccess": {"t": "b", "v": false}}},
    {"name": "stopProgressViewer", "userInfo": {"hostName": {"t": "s", "v": "host b"},
      "id": {"t": "x", "v": 1}}},
    {"name": "viewer.test.done", "userInfo": {}}
  ])";

  std::vector<std::optional<StopProgressHost>> stops;
  std::vector<std::optional<SessionState>> states;
  bool done = false;
  // Each arrival is kept even when decoding fails, so a refused record shows up as an empty
  // optional and not as a missing element.
  center->addObserver(N::stopProgress, [&](const auto& n) {
    stops.push_back(record::instanceOf<StopProgressHost>(n.userInfo));
  });
  center->addObserver(N::stopProgressViewer, [&](const auto& n) {
    stops.push_back(record::instanceOf<StopProgressHost>(n.userInfo));
  });
  center->addObserver(N::userSessionState, [&](const auto& n) {
    states.push_back(record::instanceOf<SessionState>(n.userInfo));
  });
  // The last entry of the file, which ends the wait below.
  center->addObserver("viewer.test.done", [&](const auto&) { done = true; });

  QProcess peer;
  peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.start(
      halvane::test::kPython,
      {QString::fromStdString(halvane::test::sourceDir() + "/viewer/core/testdata/notify_peer.py"),
       "viewer.test.trigger", QString::fromStdString(postsFile)});
  ASSERT_TRUE(peer.waitForStarted(60000));
  // D-Bus does not keep a signal for a program that subscribes later, so nothing may be posted
  // before the peer is ready.
  ASSERT_TRUE(readPeer(peer, [](const std::string& l) { return l == "READY"; }));

  const std::vector<Expected> expected = outgoing();
  std::set<std::string> names;
  for (const Expected& e : expected) {
    post(e.post);
    names.insert(e.post.name);
  }
  // Every outgoing name of the table is among them, but those whose payload is the
  // broker's message the host commands make (their own tests read those posts) and the
  // uninstaller's own.
  const std::set<std::string> madeElsewhere = {
      N::endSession, N::restartHost, N::removeHostFromSuite, N::renameHost, N::selfRename,
      N::selfKeySet, N::sendNotificationToServiceBroadcatWol, N::uninstallAction};
  // A name must be either posted above or listed as made elsewhere: in neither or in both, it
  // fails.
  for (const char* n : N::kOutgoing)
    EXPECT_EQ(names.count(n), madeElsewhere.count(n) ? 0u : 1u) << n;

  std::map<std::string, json> heard;
  ASSERT_TRUE(readPeer(peer, [&](const std::string& l) {
    // Parsing without exceptions gives a discarded value for a line that is not JSON, and
    // is_object() then skips it.
    const json j = json::parse(l, nullptr, false);
    if (j.is_object())
      heard[j["name"]] = j["userInfo"];
    // The whole suite shares one bus, so other tests' posts arrive too: wait for ours.
    for (const Expected& e : expected) {
      // One name not yet heard keeps the reading going.
      if (!heard.count(e.post.name))
        return false;
    }
    return true;
  })) << heard.size();
  for (const Expected& e : expected)
    EXPECT_EQ(heard[e.post.name], e.userInfo) << e.post.name << ": " << heard[e.post.name].dump();

  // Only now does the peer post its file, when the observers have long been registered.
  center->post("viewer.test.trigger");
  QElapsedTimer timer;
  timer.start();
  // Sleeps until an event comes, but at most 100 ms, so that the time limit is looked at again.
  while (!done && timer.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
  ASSERT_TRUE(done);
  ASSERT_EQ(stops.size(), 2u);
  ASSERT_TRUE(stops[0]);
  EXPECT_EQ(stops[0]->hostName, "host a");
  EXPECT_EQ(stops[0]->id, "1");
  EXPECT_EQ(stops[0]->sessionType, "2");
  // One field of the wrong kind refuses the whole record, although "host b" was readable.
  EXPECT_FALSE(stops[1]) << "an integer id is the wrong kind";
  ASSERT_EQ(states.size(), 1u);
  ASSERT_TRUE(states[0]);
  EXPECT_EQ(states[0]->isSessionActive, true);
  EXPECT_EQ(states[0]->NegotiationSuccess, false);
  // A missing key, unlike a wrong kind, leaves its field unset and the record valid.
  EXPECT_EQ(states[0]->disableinstantAccess, std::nullopt);

  peer.closeWriteChannel();
  peer.waitForFinished(60000);
  // Taken down in the reverse order of the set-up: the centre first, the main queue last.
  platform::notify::DistributedCenter::setShared(nullptr);
  center.reset();
  platform::dispatch::MainQueue::setShared(nullptr);
}

}  // namespace
}  // namespace viewer
