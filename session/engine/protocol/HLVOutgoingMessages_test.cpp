// Every outgoing message, field values in, exact bytes out: on the LAN link (through a
// socketpair) and as the units the relay sends (one per write call).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/system/Paths.h"
#include "session/engine/protocol/HLVCopyPasteEvent.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVFileTransferEvents.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/protocol/HLVSoundStartEvent.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVWSocketReader.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::concat;
using testing::LanPeer;
using testing::RecordingSocketReader;

using Reader = std::shared_ptr<HLVSocketReader>;
using Make = std::function<std::unique_ptr<HLVIOEvent>(Reader)>;

// One row of the table that the link tests share. An event takes its reader when it is built, so
// the row holds a factory rather than an event, and each test can build the same message for its
// own link.
struct MessageCase {
  const char* name;
  Make make;
  std::vector<Bytes> units;  // one per write call; the LAN carries their concatenation
};

Bytes repeat(std::uint8_t byte, std::size_t n) {
  return Bytes(n, byte);
}

// Makes failures readable: {0x05, 0xFF} gives "05 FF". Only the first 64 bytes are printed; longer
// data also gets its total length, so the 300-byte board ends in " ... (300 bytes)".
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < b.size() && i < 64; ++i) {
    if (i)
      s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  if (b.size() > 64)
    s += " ... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

// As the relay peer reports a binary message.
std::string peerHex(const Bytes& b) {
  // Lower case and without spaces, unlike hex(), because the result is compared as a string with
  // the peer's record: 0x3C, 0x72 gives "3c72".
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Factory for events whose constructor takes the reader last. Events with another argument order,
// or with a setter to call after construction, need their own lambda in the table.
template <class E, class... A>
Make make(A... args) {
  // The arguments are captured by copy because the factory runs long after make() has returned,
  // and may run more than once.
  return [=](Reader r) -> std::unique_ptr<HLVIOEvent> { return std::make_unique<E>(args..., r); };
}

// One byte short of the 100-byte limit for viewer names. Adding "b" gives exactly 100 bytes, sent
// whole; adding a two-byte character gives 101, and a cut at 100 would split it, so 99 bytes are
// sent.
const std::string kName99a(99, 'a');
const std::string kJson = "{\"type\":\"dynamic\",\"state\":\"0\"}";
// 300 bytes is 0x012C, so the length needs more than one byte and the test sees their order: 00 00
// 01 2C.
const Bytes kBoard = repeat('w', 300);

// Expected bytes are written out by hand, not computed with the code under test. Where a message
// has a type byte and a body, they are separate write calls and so separate units. An empty list
// of units means that nothing at all may be written, not even the type byte.
std::vector<MessageCase> messageCases() {
  // Numbers wider than their field keep the low 8 bits: blank state 0x102 sends 02, and so does a
  // paste count of 0x102. Resolution texts carry their length, 13 bytes as 0x0D and 19 as 0x13; a
  // text of 20 bytes is refused.
  return {
      {"pointer at 1920,1080 with button 1",
       [](Reader r) {
         // After the type byte, the second unit repeats it, then has the button mask and both
         // coordinates with the high byte first: 1920 is 0x0780 and 1080 is 0x0438.
         return std::make_unique<HLVIOEvent>(1, HLVPoint{1920, 1080}, r);
       },
       {{0x05}, {0x05, 0x01, 0x07, 0x80, 0x04, 0x38}}},
      {"pointer sends the low 8 bits of the mask and truncates fractions",
       [](Reader r) {
         // 0x1FF keeps 0xFF; 12.9 becomes 12 and 3.2 becomes 3, cut off rather than rounded.
         return std::make_unique<HLVIOEvent>(0x1FF, HLVPoint{12.9, 3.2}, r);
       },
       {{0x05}, {0x05, 0xFF, 0x00, 0x0C, 0x00, 0x03}}},
      {"pointer outside the host screen is held to 0..65535",
       [](Reader r) {
         // Clamped, not wrapped: -5 becomes 0, and 70000 becomes 65535, which is FF FF. Keeping
         // just the low 16 bits would put the pointer somewhere else on the screen.
         return std::make_unique<HLVIOEvent>(16, HLVPoint{-5, 70000}, r);
       },
       {{0x05}, {0x05, 0x10, 0x00, 0x00, 0xFF, 0xFF}}},
      {"pointer made from the reader alone",
       [](Reader r) { return std::make_unique<HLVIOEvent>(r); },
       {{0x05}, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}}},
      {"session alive", make<HLVSessionAliveEvent>(), {{0x3C}, {0x3C, 0x72}}},
      {"video frame acknowledgement", make<HLVFrameRcvAckEvent>(), {{0x44}}},
      {"quality 6",
       [](Reader r) {
         auto e = std::make_unique<HLVChangeQualityEvent>(r);
         e->setChangeState(6);
         return e;
       },
       {{0x1E}, {'6'}}},
      {"quality 9 sends the digit 0",
       [](Reader r) {
         // Levels outside 0 to 6 fall back to 0, not to the nearest valid level.
         auto e = std::make_unique<HLVChangeQualityEvent>(r);
         e->setChangeState(9);
         return e;
       },
       {{0x1E}, {'0'}}},
      {"quality -1 sends the digit 0",
       [](Reader r) {
         auto e = std::make_unique<HLVChangeQualityEvent>(r);
         e->setChangeState(-1);
         return e;
       },
       {{0x1E}, {'0'}}},
      {"power option restart in safe mode", make<HLVPowerOptionsEvent>(3), {{0x79}, {'3'}}},
      {"power option log off", make<HLVPowerOptionsEvent>(0), {{0x79}, {'0'}}},
      {"power option 4 sends the digit 0", make<HLVPowerOptionsEvent>(4), {{0x79}, {'0'}}},
      {"lock now", make<HLVViewLockEvent>(), {{0x51}}},
      {"lock on session end",
       [](Reader r) {
         auto e = std::make_unique<HLVViewerLockEvent>(r);
         e->setLockState(1);
         return e;
       },
       {{0x7C}, {0x01}}},
      {"lock on session end: any non-zero 64-bit state is on",
       [](Reader r) {
         auto e = std::make_unique<HLVViewerLockEvent>(r);
         // The low 32 bits of this value are all zero, so a setter that narrowed the state to 32
         // bits before testing it would send 0.
         e->setLockState(std::int64_t{1} << 40);
         return e;
       },
       {{0x7C}, {0x01}}},
      {"no lock on session end", make<HLVViewerLockEvent>(), {{0x7C}, {0x00}}},
      {"leave a note", make<HLVLeaveNoteEvent>(), {{0x71}}},
      {"update", make<HLVUpdateEvent>(), {{0x7D}}},
      {"sound on", make<HLVMuteUnMuteEvent>(0), {{0x42}, {'1'}}},
      {"sound off", make<HLVMuteUnMuteEvent>(1), {{0x42}, {'0'}}},
      {"sound off for any state but 0", make<HLVMuteUnMuteEvent>(7), {{0x42}, {'0'}}},
      {"show the remote cursor", make<HLVShowRemoteCursor>(1), {{0x7F}, {0x00, 0x01}}},
      {"hide the remote cursor", make<HLVShowRemoteCursor>(0), {{0x7F}, {0x00, 0x00}}},
      {"block remote input", make<HLVBlockRemoteInput>(1), {{0x80}, {0x00, 0x01}}},
      {"blank the host screen", make<HLVBlankHostEvent>(1), {{0x09}, {0x09, 0x01, 0x00, 0x00}}},
      {"blank state sends its low 8 bits",
       make<HLVBlankHostEvent>(0x102),
       {{0x09}, {0x09, 0x02, 0x00, 0x00}}},
      {"start the sound server",
       make<HLVSoundStartEvent>(),
       {{0x3E}, {0x3E}, {0x3E, 0x00}, {0x00}}},
      {"viewer name",
       make<HLVViewerHostNameEvent>(std::string("Ana's Mac")),
       {{0x5A}, {0x00, 0x00, 0x00, 0x09}, bytesOf("Ana's Mac")}},
      {"viewer name of 101 bytes is cut before the split character",
       make<HLVViewerHostNameEvent>(kName99a + "\xC3\xA9"),
       {{0x5A}, {0x00, 0x00, 0x00, 0x63}, bytesOf(kName99a)}},
      {"viewer name of exactly 100 bytes is whole",
       make<HLVViewerHostNameEvent>(kName99a + "b"),
       {{0x5A}, {0x00, 0x00, 0x00, 0x64}, bytesOf(kName99a + "b")}},
      {"resolution change",
       make<HLVResolutionSendEvent>(std::string("1920*1080*0*1")),
       {{0xC8}, {0x00, 0x00, 0x00, 0x0D, 0xC8, 0x00, 0x00, 0x00}, bytesOf("1920*1080*0*1")}},
      {"resolution text of 19 bytes",
       make<HLVResolutionSendEvent>(std::string("2560*1440*12*123456")),
       {{0xC8}, {0x00, 0x00, 0x00, 0x13, 0xC8, 0x00, 0x00, 0x00}, bytesOf("2560*1440*12*123456")}},
      {"resolution text of 20 bytes is not sent",
       make<HLVResolutionSendEvent>(std::string("2560*1440*12*1234567")),
       {}},
      {"host system information",
       make<HLVRemoteSystemInfoEvent>(bytesOf(kJson)),
       {{0xFA}, {0x00, 0x00, 0x00, static_cast<std::uint8_t>(kJson.size())}, bytesOf(kJson)}},
      {"empty host system information sends nothing", make<HLVRemoteSystemInfoEvent>(Bytes()), {}},
      {"whiteboard settings",
       make<HLVWhiteBoardEvent>(kBoard),
       {{0x81}, {0x00, 0x00, 0x01, 0x2C}, kBoard}},
      {"empty whiteboard settings send nothing", make<HLVWhiteBoardEvent>(Bytes()), {}},
      {"paste of several host files",
       [](Reader r) { return std::make_unique<HLVCopyPasteEventQueue>("1", r, 0x102, true); },
       {{0x76}, {0x02}}},
      {"paste of one host file",
       [](Reader r) { return std::make_unique<HLVCopyPasteEventQueue>("1", r, 5, false); },
       {{0xA8}}},
      {"drag of several files",
       [](Reader r) { return std::make_unique<HLVDragAndDropEvent>("1", r, 2, 3, true); },
       {{0x75}, {0x03}}},
      {"drag of one file from a Windows-protocol host",
       [](Reader r) { return std::make_unique<HLVDragAndDropEvent>("1", r, 1, 3, false); },
       {{0x74}}},
      {"drag of one file otherwise",
       [](Reader r) { return std::make_unique<HLVDragAndDropEvent>("1", r, 2, 3, false); },
       {{0x72}}},
      {"plain clipboard text",
       [](Reader r) {
         // The clipboard length goes out low byte first, 05 00 00 00, while the viewer name's
         // length goes out high byte first.
         return std::make_unique<HLVCopyPasteEvent>(r, bytesOf("hello"), 0, false, false);
       },
       {{'p'}, {0x05, 0x00, 0x00, 0x00}, bytesOf("hello")}},
  };
}

// Fixture around the process-wide queue, logger and application state. They are reset both before
// and after each test, so that no event, log line or host setting passes from one test to the
// next.
class OutgoingMessages : public ::testing::Test {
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
    // Set after the reset above, so that the values belong to the state the events will meet.
    state.setOsOfHost("2");
    state.setVersionOfHost("7.6.25");
  }
  void TearDown() override {
    // The queue is reset before the logger, and the logger is flushed before its own reset. The
    // members below are destroyed only after TearDown, so the test root still exists during the
    // flush.
    HLVMessageQueue::resetForTests();
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
  }

  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
};

// A stream has no message borders, so only the joined bytes can be compared here. Each row gets a
// fresh peer, which keeps a wrong message from shifting the bytes of the next one.
TEST_F(OutgoingMessages, EachMessageIsExactOnTheLanLink) {
  auto& queue = HLVMessageQueue::sharedHLVMessageQueue();
  for (const MessageCase& c : messageCases()) {
    LanPeer lan;
    ASSERT_TRUE(lan.reader());
    queue.enqueEvent(c.make(lan.reader()));
    // The event is written by the queue, so the test has to wait before finish() collects the
    // bytes.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(hex(lan.finish()), hex(concat(c.units))) << c.name;
  }
}

// Checks where one write ends and the next begins, which the LAN test can't see: sending the same
// bytes in fewer or more calls would fail here.
TEST_F(OutgoingMessages, EachWriteCallIsOneRelayUnit) {
  auto& queue = HLVMessageQueue::sharedHLVMessageQueue();
  for (const MessageCase& c : messageCases()) {
    auto relay = std::make_shared<RecordingSocketReader>();
    queue.enqueEvent(c.make(relay));
    queue.waitUntilAllOperationsAreFinished();
    const std::vector<Bytes> units = relay->units();
    // Must be an ASSERT: the loop below indexes both lists with the same i, and a shorter expected
    // list would be read past its end.
    ASSERT_EQ(units.size(), c.units.size()) << c.name;
    for (std::size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(hex(units[i]), hex(c.units[i])) << c.name << ", unit " << i;
  }
}

// The same table against a real WebSocket server: each write call arrives as one binary
// message, in queue order.
TEST_F(OutgoingMessages, EachWriteCallIsOneBinaryMessageOnARealRelay) {
  // Declared first, so it is in place before the peer and the link are made and is destroyed after
  // them.
  testing::CaEnv ca;
  testing::RelayPeer peer(nlohmann::json{{"/relay", nlohmann::json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto link = std::make_shared<WebSocketInterface>();
  link->startWSSConnection(peer.url("/relay"));
  // The status is read without waiting, so the test relies on the connect call returning only once
  // the outcome is known.
  ASSERT_EQ(link->socketStatus(), WebSocketInterface::kStatusConnected);
  auto relay = std::make_shared<HLVWSocketReader>(link);
  auto& queue = HLVMessageQueue::sharedHLVMessageQueue();
  // All rows share one connection, so this is a single list in table order. Rows without units add
  // nothing to it.
  nlohmann::json expected = nlohmann::json::array();
  for (const MessageCase& c : messageCases()) {
    // No wait between rows: several events may be pending at once, and the comparison at the end
    // then also proves that the queue keeps their order.
    queue.enqueEvent(c.make(relay));
    for (const Bytes& unit : c.units)
      expected.push_back({{"type", "binary"}, {"hex", peerHex(unit)}});
  }
  // Has to come before the close, or events still waiting would find the link gone.
  queue.waitUntilAllOperationsAreFinished();
  link->closeSecureSocket();
  // Asked for after the close; the record's "received" list is then compared as a whole, so an
  // extra, missing or reordered message fails the test.
  const auto record = peer.waitFor("connection");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["received"], expected);
}

// Calls sendEvent() directly, without the queue. There is nothing to compare; the test passes when
// no row crashes or throws on a null reader.
TEST_F(OutgoingMessages, AnEventWithoutAReaderWritesNothingAndDoesNotFail) {
  for (const MessageCase& c : messageCases())
    c.make(nullptr)->sendEvent();
}

TEST_F(OutgoingMessages, SoundStartStopsWhenItsFirstByteFails) {
  auto relay = std::make_shared<RecordingSocketReader>();
  // Makes the first write call return -1. The failed try still counts in calls() but leaves no
  // unit, hence one call and an empty list below.
  relay->failCalls({0}, -1);
  HLVSoundStartEvent(relay).sendEvent();
  EXPECT_EQ(relay->calls(), 1u);
  EXPECT_TRUE(relay->units().empty());
}

TEST_F(OutgoingMessages, OtherMessagesWriteAllTheirPartsAfterAFailedOne) {
  auto relay = std::make_shared<RecordingSocketReader>();
  // Call 0 is the type byte 0x5A. The length and the text must still follow, so the event doesn't
  // look at the result of its first write.
  relay->failCalls({0});
  HLVViewerHostNameEvent("Ana", relay).sendEvent();
  EXPECT_EQ(relay->units(), (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x03}, bytesOf("Ana")}));
}

TEST_F(OutgoingMessages, UpdateReportsOnTheConsoleOnlyWhenSent) {
  auto relay = std::make_shared<RecordingSocketReader>();
  ::testing::internal::CaptureStderr();
  HLVUpdateEvent(relay).sendEvent();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "send update message to service\n");
  // The message is a single write and the relay has already served one, so the second update is
  // call 1 and is the one that fails.
  relay->failCalls({1});
  ::testing::internal::CaptureStderr();
  HLVUpdateEvent(relay).sendEvent();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OutgoingMessages, BlockingRemoteInputIsWrittenToTheHostLog) {
  auto relay = std::make_shared<RecordingSocketReader>();
  HLVBlockRemoteInput(1, relay).sendEvent();
  HLVBlockRemoteInput(0, relay).sendEvent();
  // The file is read from disk next, so lines still held by the logger must be written out first.
  HLVLogger::flushAll();
  const std::string log = halvane::test::readFile(HLVLogger::instanceHost().logFilePath());
  const auto on = log.find("ViewerBlocked:HostInput():UserAction(1)");
  const auto off = log.find("ViewerBlocked:HostInput():UserAction(0)");
  ASSERT_NE(on, std::string::npos) << log;
  ASSERT_NE(off, std::string::npos) << log;
  // Both positions are in the same file, so the smaller one was logged first: blocking, then
  // unblocking.
  EXPECT_LT(on, off);
}

// The text has 21 bytes, above the 19 that still go out. calls() of 0 shows that the refusal comes
// before the type byte, so the host never gets a message that has started but can't be finished.
TEST_F(OutgoingMessages, RefusedResolutionTextIsLoggedByLengthOnly) {
  auto relay = std::make_shared<RecordingSocketReader>();
  HLVResolutionSendEvent("3840*2160*12*69733378", relay).sendEvent();
  EXPECT_EQ(relay->calls(), 0u);
  HLVLogger::flushAll();
  const std::string log = halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
  EXPECT_NE(log.find("Resolution text of 21 bytes not sent"), std::string::npos) << log;
}

}  // namespace
}  // namespace session
