// The manager's small operations: the connection-type record, the one-message writes, the
// host capability tests and the observers of the main program's notifications.
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test starts with a manager that writes into an in-memory link, so the exact bytes meant for
// the host can be compared. The single proxy entry carries a port, which shows that just the name
// part reaches the record and the launch state.
class ManagerTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager->setReadNWriter(link);
    state().setProxyArray({"relay1.example.invalid:443"});
  }
  // What the link holds once its writer has sent everything handed to it.
  Bytes written() {
    // Some messages are handed to the manager's link writer and sent from there, so drain() has to
    // finish before the bytes are compared. Without a writer the link is read as it stands.
    if (const auto writer = manager->linkWriter())
      writer->drain();
    return link->written();
  }
  std::shared_ptr<HLVBufferSocketReader> link;
};

// The table puts versions on both sides of each limit. For OS "2", 7.6.26 gets the 900-byte record
// and 7.6.25 the 389-byte one; for OS "1" the long form is seen at 7.6.34 and not at 7.6.33.
// Version 7.10.0 joins to 7100, below 7626, so it misses the long form, yet its dotted parts are
// later than 7.6.25 and it gets the middle one.
TEST_F(ManagerTest, RecordFormFollowsTheHostVersion) {
  struct Case {
    const char* os;
    const char* version;
    int lead;  // the byte before the record, -1 for none
    std::size_t size;
  } cases[] = {
      {"2", "7.6.26", '2', 900},
      {"2", "7.6.25", '1', 389},
      {"2", "7.6.17", -1, 133},
      {"1", "7.6.34", '2', 900},
      {"1", "7.6.33", '1', 389},
      {"1", "7.6.25", '1', 389},
      {"1", "7.6.24", -1, 133},
      {"6", "1.0.3", -1, 133},
      {"2", "", '1', 389},
      // Joined digits decide the credentials form, dotted parts the middle form.
      {"2", "7.10.0", '1', 389},
  };
  for (const auto& c : cases) {
    state().setOsOfHost(c.os);
    state().setVersionOfHost(c.version);
    // A fresh link for each case, because written() keeps everything sent so far and the sizes
    // would add up.
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager->setReadNWriter(link);
    manager->sendConnectionType();
    // Read without draining the link writer: the record must be on the link by the time
    // sendConnectionType() returns.
    const Bytes& out = link->written();
    // The lead byte is not part of the record, so the 900-byte form puts 901 bytes on the link
    // while the 133-byte form stays at 133.
    const std::size_t expected = c.size + (c.lead >= 0 ? 1 : 0);
    ASSERT_EQ(out.size(), expected) << c.os << " " << c.version;
    if (c.lead >= 0) {
      EXPECT_EQ(out[0], c.lead) << c.os << " " << c.version;
    }
    // With no lead byte, an index into the output is the same as the offset in the record; the
    // longer forms are shifted by one.
    if (c.size == 133) {
      EXPECT_EQ(out[132], 0) << "the short form has no host kind";
      EXPECT_EQ(out[129], 1);
      EXPECT_EQ(out[130], 2);
      EXPECT_EQ(out[131], 1);
    }
  }
}

// Both sides of each limit are checked: 7620 for OS "2" and 103 for OS "6". A high number alone is
// not enough, since OS "1" with 7700 still gives 1. icpApplies() in the broker client uses the
// same two limits.
TEST_F(ManagerTest, HostKindCode) {
  EXPECT_EQ(HLVViewerConnectionManager::hostKindCode("2", 7620), 2);
  EXPECT_EQ(HLVViewerConnectionManager::hostKindCode("2", 7619), 1);
  EXPECT_EQ(HLVViewerConnectionManager::hostKindCode("6", 103), 2);
  EXPECT_EQ(HLVViewerConnectionManager::hostKindCode("6", 102), 1);
  EXPECT_EQ(HLVViewerConnectionManager::hostKindCode("1", 7700), 1);
}

// Pins the layout of the long record, where each field starts at the end of the one before: 133 +
// 128 = 261, 261 + 128 = 389, 389 + 256 = 645, 645 + 127 = 772, and 772 + 128 = 900. Moving or
// resizing one field shifts all that follow it.
TEST_F(ManagerTest, RecordFieldsAndCredentials) {
  state().setOsOfHost("2");
  state().setVersionOfHost("7.6.30");
  state().setSessionType("1");
  state().setProxyTopic("topic-9");
  state().setHostOsName("osuser");
  // Longer than its 127-byte field, to force the cut: 126 characters and the terminator are left.
  state().setHostOsPwd(std::string(200, 'p'));
  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setFirstName("Ana");
  manager->sendConnectionType();
  const Bytes& out = link->written();
  ASSERT_EQ(out.size(), 901u);
  const std::uint8_t* r = out.data() + 1;
  // Takes the whole width, zero bytes included, so a comparison also proves that the rest of the
  // field is cleared.
  auto field = [&](std::size_t at, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(r + at), width);
  };
  EXPECT_EQ(r[0], 1);  // instant access
  EXPECT_EQ(field(1, 128), "relay1.example.invalid" + std::string(106, '\0'));
  EXPECT_EQ(r[132], 2);
  EXPECT_EQ(field(133, 128), "Ana" + std::string(125, '\0'));
  EXPECT_EQ(field(261, 128), "topic-9" + std::string(121, '\0'));
  EXPECT_EQ(field(389, 256), "osuser" + std::string(250, '\0'));
  // A longer text is cut to the field's width minus one and stays terminated.
  EXPECT_EQ(field(645, 127), std::string(126, 'p') + '\0');
  EXPECT_EQ(field(772, 128), std::string(128, '\0'));
  EXPECT_EQ(state().bestProxy(), "relay1.example.invalid");
  // The password is a run of one letter, so five of them in a row in any log line would mean that
  // part of it was logged.
  for (const auto& line : viewerLogMessages()) {
    EXPECT_EQ(line.find("ppppp"), std::string::npos) << line;
  }
}

// The stored first name is "Ana", but the user type "User" must keep it out of the record.
TEST_F(ManagerTest, FirstNameIsLeftOutForWebLaunchesAndPlainUsers) {
  state().setOsOfHost("2");
  state().setVersionOfHost("7.6.25");
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  prefs.setFirstName("Ana");
  prefs.setUserType("User");
  manager->sendConnectionType();
  // The 389-byte form has a lead byte, so the name field at offset 133 begins at index 134. A zero
  // there means an empty text.
  EXPECT_EQ(link->written().at(1 + 133), 0);
}

// The first entry wins and is cut at its first colon, whatever follows; an entry without a colon
// is taken whole. An empty list gives the default host, which is stored in the launch state as
// well, so later readers see the same choice.
TEST_F(ManagerTest, BestProxy) {
  state().setProxyArray({"relay7.example.invalid"});
  EXPECT_EQ(manager->getViewerBestProxy(), "relay7.example.invalid");
  state().setProxyArray({"relay8.example.invalid:443:x", "relay9.example.invalid:443"});
  EXPECT_EQ(manager->getViewerBestProxy(), "relay8.example.invalid");
  state().setProxyArray({});
  EXPECT_EQ(manager->getViewerBestProxy(), HLVViewerConnectionManager::defaultProxyHost());
  EXPECT_EQ(state().bestProxy(), HLVViewerConnectionManager::defaultProxyHost());
}

TEST_F(ManagerTest, OneMessageWrites) {
  // 258 is 1 * 256 + 2 and does not fit in one byte, so a monitor number cut to a single byte
  // would show up here.
  manager->switchingBetweenMonitors(258);
  EXPECT_EQ(written(), (Bytes{10, 10, 0, 1, 2, 1, 2}));

  link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  manager->setReadNWriter(link);
  manager->sendChatMessage();
  EXPECT_EQ(written(), (Bytes{11, 0x0B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  manager->setReadNWriter(link);
  manager->SendFileTransferMessageToHost();
  EXPECT_EQ(written(), (Bytes{14, 1}));
  // Sending the message also raises the file transfer flag in two places, the manager and the
  // launch state, and both have to agree.
  EXPECT_TRUE(manager->ftConnection());
  EXPECT_TRUE(state().ftConnection());
}

// The support test looks at the OS as well as the version: OS "1" is refused at 7.6.15 although OS
// "2" is accepted at the lower 7.6.13.
TEST_F(ManagerTest, SplitViewHostsAreAskedForDimensionsOnMonitorZero) {
  state().setOsOfHost("2");
  state().setVersionOfHost("7.6.13");
  EXPECT_TRUE(manager->isSupportForSplitView());
  manager->setCurrentMonitor(0);
  manager->switchingToSecMonitor();
  EXPECT_EQ(written(), (Bytes{10, 10, 0, 0, 2, 0, 2, 20}));
  state().setOsOfHost("1");
  state().setVersionOfHost("7.6.15");
  EXPECT_FALSE(manager->isSupportForSplitView());
}

// Without a data rate no level is queued and the last state stays 0. Once a rate is set, the level
// queued and the level remembered must be the same one.
TEST_F(ManagerTest, QualityIsSentOnlyWithAMeasuredRate) {
  std::vector<int> queued;
  HLVSessionThreadBodies bodies;
  bodies.enqueueQualityChange = [&](int level) { queued.push_back(level); };
  manager->setSessionThreadBodies(bodies);
  manager->sendQualityToHost();
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(manager->lastQualityState(), 0);
  manager->setDataRate(150000);
  manager->sendQualityToHost();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], HLVHelper::getQualityOnDataRate(150000.0f));
  EXPECT_EQ(manager->lastQualityState(), queued[0]);
}

TEST_F(ManagerTest, CapabilityTests) {
  struct Case {
    const char* os;
    const char* version;
    const char* osVersion;
    bool compatible, ack, vt, extended, sound;
  } cases[] = {
      {"2", "7.2.4", "", true, false, false, false, false},
      {"2", "7.5.8", "", true, true, true, true, false},
      {"2", "7.5.7", "", true, true, true, false, false},
      {"1", "7.6.25", "6.1", true, true, true, true, false},
      {"1", "7.6.25", "6.0", true, true, true, false, false},
      {"6", "1.0.0", "", true, true, false, true, false},
      {"3", "1.0.0", "", false, false, false, true, false},
      {"2", "7.6.9", "", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    state().setOsOfHost(c.os);
    state().setVersionOfHost(c.version);
    state().setHostOSVersion(c.osVersion);
    const std::string label = std::string(c.os) + " " + c.version + " " + c.osVersion;
    EXPECT_EQ(manager->isHostCompatibleWithViewer(), c.compatible) << label;
    EXPECT_EQ(manager->isVideoPacketAckNeedToSentUpdate(), c.ack) << label;
    EXPECT_EQ(manager->isHostCompatibleWithViewerForNewImplementation(), c.vt) << label;
    EXPECT_EQ(manager->isExtendedSetupSupported(), c.extended) << label;
    EXPECT_EQ(manager->isSoundCompatible(), c.sound) << label;
  }
  // Health data on a Windows host depends on the protocol major it announced.
  state().setOsOfHost("1");
  state().setVersionOfHost("7.6.25");
  HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(7, 24);
  EXPECT_TRUE(manager->isHealthDataSupported());
  // The host's version stays at 7.6.25; just the announced protocol changes between the two
  // checks, so it alone turns the answer.
  HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 25);
  EXPECT_FALSE(manager->isHealthDataSupported());
  EXPECT_TRUE(manager->isViewerSupportVideoEncoding());
}

// The host announces 8.25 in all three cases, so the minor number sent, 39, 35 or 25, comes from
// the host's version. The return value is the length of the text, 12 bytes.
TEST_F(ManagerTest, ViewerVersionTextStatesItsCapabilities) {
  struct Case {
    const char* version;
    int minor;
  } cases[] = {{"7.6.25", 39}, {"7.3.0", 35}, {"7.2.0", 25}};
  for (const auto& c : cases) {
    state().setOsOfHost("2");
    state().setVersionOfHost(c.version);
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 25);
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager->setReadNWriter(link);
    EXPECT_EQ(manager->sendViewerProtocolVersion(), 12);
    const auto expected = setup::formatProtocolVersion(8, c.minor);
    EXPECT_EQ(link->written(), Bytes(expected.begin(), expected.end())) << c.version;
  }
}

// A reader that checks, from another thread, that every write happens inside one
// message's hold of the message lock.
class LockCheckingReader : public HLVBufferSocketReader {
 public:
  LockCheckingReader() : HLVBufferSocketReader({}) {}
  // The probe needs a thread of its own, because a try_lock by the thread that already holds the
  // lock would prove nothing. If the probe gets the lock, nobody was holding it: the write is
  // counted and the lock released at once. Joining first makes the answer belong to this very
  // write.
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool sec) override {
    std::thread probe([this] {
      if (messageLock().try_lock()) {
        ++unlockedWrites;
        messageLock().unlock();
      }
    });
    probe.join();
    return HLVBufferSocketReader::writeExact(bytes, count, sec);
  }
  using HLVSocketReader::writeExact;
  std::atomic<int> unlockedWrites{0};
};

TEST_F(ManagerTest, EveryMessageIsWrittenUnderTheMessageLock) {
  auto checking = std::make_shared<LockCheckingReader>();
  manager->setReadNWriter(checking);
  state().setOsOfHost("2");
  state().setVersionOfHost("7.6.30");
  manager->sendConnectionType();
  manager->sendInitialData();
  manager->sendViewerProtocolVersion();
  manager->switchingBetweenMonitors(2);
  manager->sendChatMessage();
  manager->linkWriter()->drain();
  EXPECT_EQ(checking->unlockedWrites, 0);
  // The sum shows that no message was skipped: lead byte and record 901, initial data 1, version
  // text 12, monitor switch 7 and chat message 9, which makes 930.
  EXPECT_EQ(checking->written().size(), 1u + 900 + 1 + 12 + 7 + 9);
}

// The observers do their work on the main queue, so each post needs runPending() before its effect
// can be seen. The last name is the one the broker client posts when the stored token says the
// password changed; it must end the session exactly once.
TEST_F(ManagerTest, ObservesTheMainProgram) {
  state().setFtConnection(true);
  center->post("ftViewerClosed");
  mainQueue->runPending();
  EXPECT_FALSE(state().ftConnection());

  center->post("ftLanFailed");
  mainQueue->runPending();
  EXPECT_EQ(written(), (Bytes{14, 6}));

  state().setConnectedHostName("Studio");
  state().setSessionType("2");
  center->post("passwordchangederror");
  mainQueue->runPending();
  const auto posts = posted("stopProgress");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(text(posts[0], "id"), "1");
  EXPECT_EQ(posted("UNABLE_TO_CONNECT").size(), 1u);
  EXPECT_EQ(delegate.terminations, 1);
}

// Destroying the manager clears the shared pointer, so callers have to expect null.
TEST_F(ManagerTest, SharedControllerIsTheNewestManager) {
  EXPECT_EQ(HLVViewerConnectionManager::SharedController(), manager.get());
  manager.reset();
  EXPECT_EQ(HLVViewerConnectionManager::SharedController(), nullptr);
}

}  // namespace
}  // namespace session::test
