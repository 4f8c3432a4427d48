// The message loop on a session set up against the fake host over loopback: its start,
// the small session messages, video dispatch and acknowledgement, the end of the loop and
// the reconnection it starts. The one-second pause runs on the virtual clock.
#include "session/engine/protocol/MessageLoopTestSupport.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>

#include "platform/store/UserDefaults.h"
#include "platform/system/Process.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session::test {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An unset HALVANE_FIXTURES gives an empty stream rather than an error here; the tests that use it
// assert that it is not empty, so a missing fixture shows as a failure and not as a test that
// checks nothing.
Bytes fixtureStream() {
  const char* dir = std::getenv("HALVANE_FIXTURES");
  if (!dir)
    return {};
  const std::string text = halvane::test::readFile(std::string(dir) + "/baseline_320x240.h264");
  return bytes(text);
}

// The frame bodies as the host sent them (after the header unit).
Bytes bodyOf(const HostMessage& frame) {
  // Units 0 and 1 are left out, so a frame of four units gives units 2 and 3 joined, and one of
  // two units or fewer gives an empty body.
  Bytes body;
  for (std::size_t i = 2; i < frame.units.size(); ++i)
    body.insert(body.end(), frame.units[i].begin(), frame.units[i].end());
  return body;
}

class MessageLoopTest : public LoopFixture {};

// The two flags are set before the session starts, as if a previous link had left them on; only
// the start of the loop can have cleared them by the time they are checked.
TEST_F(MessageLoopTest, StartClearsTheConnectionStateOfTheLastLink) {
  state().setFtConnection(true);
  state().setIsReconnectionStart(true);
  startSession();
  // The video side hears of the start before any other call is made to it, so it can prepare
  // before the first frame.
  EXPECT_EQ(video->calls().front(), "loopStarted");
  EXPECT_TRUE(manager->updateQualityToHost());
  EXPECT_FALSE(state().ftConnection());
  EXPECT_FALSE(manager->ftConnection());
  EXPECT_FALSE(state().isReconnectionStart()) << "cleared on the LAN link";
  EXPECT_EQ(HLVMessageLoop::shared(), loop);
}

// Sends one message after another and checks only after sync(), when the loop has dealt with them
// all. The expectations then read what each handler left behind: log lines, hook records, stored
// defaults and the loop's own dictionaries.
TEST_F(MessageLoopTest, SmallSessionMessagesReachTheirHandlers) {
  startSession();
  // The observer runs on whichever thread posts the notification, so the list is locked both there
  // and where the test reads it.
  std::mutex notesMutex;
  std::vector<std::string> notes;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "GotUniquedIDForWeb", [&](const platform::notify::Notification& n) {
        std::lock_guard lock(notesMutex);
        // The manager is asked for the id inside the observer, not after it: an id stored only
        // after the notification went out would show up here as a missing or old value.
        notes.push_back(n.name + "|" + n.object + "|" + manager->uniquieIDForWeb());
      });
  send(hostmsg::sessionAlive());
  send(hostmsg::audioFormat({44100, 2, 16, 0, 0, 0, 0, -3}));
  send(hostmsg::soundData({9, 8, 7}));
  send(hostmsg::blankScreen(true));
  send(hostmsg::blankScreen(false));
  send(hostmsg::rootUserAnswer(0));
  send(hostmsg::rootUserAnswer(1));
  send(hostmsg::pasteInitiated());
  send(hostmsg::dragFilePath("C:\\Users\\ana\\Desktop"));
  send(hostmsg::hostSystemInfo(R"({"system_details": {"os": "Windows"}})"));
  send(hostmsg::webImageId("shot-1"));
  sync();
  // The observer holds references to locals of this test, so it is removed before they go out of
  // scope.
  platform::notify::LocalCenter::shared().removeObserver(observer);

  EXPECT_TRUE(logged("HLVViewer(Studio) : HLVViewer : session alive message got"));
  EXPECT_TRUE(logged("Audio msg nnnnngot"));
  EXPECT_TRUE(logged("44100-2-16-0-0-0-0--3"));
  {
    std::lock_guard lock(hookMutex);
    ASSERT_EQ(sounds.size(), 1u);
    // Three bytes were sent and four arrive: the handler appends a zero. The 3 in the second array
    // equals the count sent, not the padded count.
    EXPECT_EQ(sounds[0].first, (Bytes{9, 8, 7, 0}));
    EXPECT_EQ(sounds[0].second, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(blankStates, (std::vector<int>{1, 0}));
  }
  // The answer is turned round on its way to the feature: the 0 sent first is recorded as root:1,
  // and the 1 sent next as root:0.
  EXPECT_EQ(loopFeatures->callsStartingWith("root:"),
            (std::vector<std::string>{"root:1", "root:0"}));
  EXPECT_TRUE(loopFeatures->called("copyPaste"));
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("DragFilePath"),
            "C:\\Users\\ana\\Desktop");
  // Host information is sorted by its content. The text with system_details fills the basic
  // dictionary and does not yet count as host information received; that flag changes only with
  // the cpu text sent below.
  EXPECT_EQ(loop->hostBasicInfoDictionary(), R"({"system_details": {"os": "Windows"}})");
  EXPECT_FALSE(loop->isHostInfoGot());
  {
    std::lock_guard lock(notesMutex);
    ASSERT_GE(notes.size(), 1u);
    EXPECT_EQ(notes[0], "GotUniquedIDForWeb||shot-1") << "the id is stored before the post";
  }

  // The cpu text goes to its own dictionary and sets the flag. The text that is not JSON follows
  // it on purpose: both dictionaries must still hold their earlier values afterwards.
  send(hostmsg::hostSystemInfo(R"({"cpu": {"usage": 12}})"));
  send(hostmsg::hostSystemInfo("not json"));
  sync();
  EXPECT_TRUE(loop->isHostInfoGot());
  EXPECT_EQ(loop->hostCPUInfoDictionary(), R"({"cpu": {"usage": 12}})");
  EXPECT_EQ(loop->hostBasicInfoDictionary(), R"({"system_details": {"os": "Windows"}})");
}

// A handler that refuses a message must not end the loop. The three messages are sent back to
// back, so sync() returning shows that the loop read past each of them.
TEST_F(MessageLoopTest, RefusedMessagesAreDroppedAndTheLoopGoesOn) {
  startSession();
  std::mutex textsMutex;
  std::vector<std::string> texts;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "NewChatMsgFromViewer", [&](const platform::notify::Notification& n) {
        const auto* text = n.userInfo.get("NewChatMessageFromViewer").asString();
        std::lock_guard lock(textsMutex);
        texts.push_back(text ? *text : "<none>");
      });
  send(hostmsg::dragFilePath("/a\n/b"));
  send(hostmsg::chatText("\xff\xfe"));
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, bytes("GIF89a")));
  sync();
  platform::notify::LocalCenter::shared().removeObserver(observer);
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("DragFilePath"), "");
  EXPECT_TRUE(logged("HLVViewer(Studio) : message 120 dropped: paste path refused"));
  // A chat text that is not UTF-8 is not refused: it is shown with replacement characters.
  EXPECT_FALSE(logged("HLVViewer(Studio) : message 11 dropped: chat text not UTF-8"));
  {
    std::lock_guard lock(textsMutex);
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one U+FFFD, which is EF BF BD in
    // UTF-8: two bad bytes give two replacement characters.
    EXPECT_EQ(texts, std::vector<std::string>{"\xEF\xBF\xBD\xEF\xBF\xBD"});
  }
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
}

// The unknown type is logged first, then the loop pauses for one second, and only then is the
// disconnection posted and the reconnection started. The test stops the clock inside the pause to
// tell these steps apart.
TEST_F(MessageLoopTest, UnknownTypeWaitsASecondThenStartsTheReconnection) {
  startSession();
  send(hostmsg::raw(5));
  // The loop must already be asleep before the clock moves: time advanced earlier would not count
  // towards its pause, and the test would then wait for a pause that never ends.
  waitForSleeper();
  EXPECT_TRUE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 5"));
  EXPECT_TRUE(posted("ViewerDisConnected").empty()) << "not before the second has passed";
  // At 999 ms the sleeper must still be there; the last millisecond brings the total to 1000 and
  // lets it go. Together the two steps fix the pause at exactly one second.
  clock->advance(999ms);
  EXPECT_EQ(clock->sleepers(), 1);
  clock->advance(1ms);

  expectReconnection();
  // The count goes from 0 to 1 and, being odd, brings one report to the web side, which is why
  // exactly one URL is expected below.
  EXPECT_EQ(HLVViewerConnectionManager::reconnectCount(), 1);
  EXPECT_TRUE(state().isReconnectionStart());
  const auto urls = http->urls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("error_code=9"), std::string::npos);
  EXPECT_NE(urls[0].find("error_desc=Reconnection%20for%20unknown%20reason"), std::string::npos);
}

// The pause after a lost link must give way to a stop. The clock is never advanced here, so a
// pause that only watched the time would leave the sleeper in place and fail the wait.
TEST_F(MessageLoopTest, ATeardownDuringThePauseAfterALostLinkEndsItAtOnce) {
  startSession();
  host->closeConnection(0);
  waitForSleeper();
  manager->closeAllActiveConnection();
  // The clock stands still: only the stop can end the pause.
  ASSERT_TRUE(waitFor([&] { return clock->sleepers() == 0; })) << "the pause ignored the stop";
  // This joins the loop, so the checks after it cannot pass merely because a late notification has
  // not come out yet.
  finishManager();
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
  EXPECT_EQ(delegate.reconnectionStarts, 0);
  EXPECT_EQ(HLVViewerConnectionManager::reconnectCount(), 0);
}

TEST_F(MessageLoopTest, OnlyOddReconnectionsAreReported) {
  // Starting from 1 makes this reconnection the second. The count becomes 2, an even number, so
  // the reconnection takes place as usual but no URL is requested.
  HLVViewerConnectionManager::setReconnectCount(1);
  startSession();
  send(hostmsg::raw(0xFF));
  waitForSleeper();
  clock->advance(1s);
  expectReconnection();
  EXPECT_EQ(HLVViewerConnectionManager::reconnectCount(), 2);
  EXPECT_TRUE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 255"));
  EXPECT_TRUE(http->urls().empty());
}

// A length this large cannot be read past, so the position of the next message is lost and the
// loop has to end. It ends as a protocol error: the clock is not advanced, so expectReconnection()
// also shows that there is no one-second pause.
TEST_F(MessageLoopTest, ALengthBeyondTheLimitsEndsTheLoopAtOnce) {
  startSession();
  send(hostmsg::chatCode(0x7FFFFFF0));
  expectReconnection();
  EXPECT_TRUE(logged("HLVViewer(Studio) : protocol error in message 11: chat text length " +
                     std::to_string(0x7FFFFFF0)));
  EXPECT_FALSE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 11"));
  EXPECT_EQ(HLVViewerConnectionManager::reconnectCount(), 1);
}

// Between a normal body and an impossible length lies a third case: a body over its own cap but
// still short enough to be read and thrown away. Such a message costs only itself, not the
// session.
TEST_F(MessageLoopTest, BodiesAboveTheirCapAreDroppedAndTheSessionGoesOn) {
  startSession();
  const std::uint32_t clipboard = incoming::kMaxClipboardLength + 1;
  send(hostmsg::clipboardText(4003, Bytes(clipboard, 'p')));
  // The announced length is one more than the text, as the expected log line shows, so a text of
  // exactly kMaxChatTextLength characters is already one above the cap.
  send(hostmsg::chatText(std::string(incoming::kMaxChatTextLength, 'c')));
  // The JSON around the filler adds ten characters, eight before it and two after, so the whole is
  // kMaxHostInfoLength + 10 and is dropped although the filler alone would fit.
  const std::string info = R"({"cpu":")" + std::string(incoming::kMaxHostInfoLength, 'x') + "\"}";
  send(hostmsg::hostSystemInfo(info));
  // A small valid message after the dropped ones shows that their bodies were read to the last
  // byte; any bytes left over would be taken for the type of this message.
  send(hostmsg::hostSystemInfo(R"({"cpu": 1})"));
  sync();
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
  EXPECT_EQ(delegate.reconnectionStarts, 0);
  EXPECT_TRUE(loopFeatures->pasteboardData().empty());
  EXPECT_TRUE(logged("HLVViewer(Studio) : message 111 dropped: clipboard length " +
                     std::to_string(clipboard) + " above the cap of " +
                     std::to_string(incoming::kMaxClipboardLength)));
  EXPECT_TRUE(logged("HLVViewer(Studio) : message 11 dropped: chat text length " +
                     std::to_string(incoming::kMaxChatTextLength + 1) + " above the cap of " +
                     std::to_string(incoming::kMaxChatTextLength)));
  EXPECT_TRUE(logged("HLVViewer(Studio) : message 250 dropped: host information length " +
                     std::to_string(info.size()) + " above the cap of " +
                     std::to_string(incoming::kMaxHostInfoLength)));
  EXPECT_EQ(loop->hostCPUInfoDictionary(), R"({"cpu": 1})") << "the next message is read";
}

TEST_F(MessageLoopTest, ALostLinkIsAReconnection) {
  startSession();
  // A read that fails because the link is gone leaves the message type at 0, so a lost link goes
  // down the same path as an unknown type, pause included.
  host->closeConnection(0);
  waitForSleeper();
  EXPECT_TRUE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 0"));
  clock->advance(1s);
  expectReconnection();
}

// A message written straight that cannot get out within the writer's limit (the link held
// by a message that never ends, as a send queue stuck on a host that stopped reading) costs
// the link: it is shut down, and the loop, woken, runs the lost-link path.
TEST_F(MessageLoopTest, AStraightMessageThatCannotGetOutEndsInAReconnection) {
  startSession();
  sync();
  const auto reader = manager->readNWriter();
  // Both the reader and the writer are fetched before the link is lost, since the manager lets go
  // of its writer in the teardown and linkGivenUp() is still asked for after that point.
  const auto writer = manager->linkWriter();
  ASSERT_TRUE(writer);
  std::promise<void> holding;
  std::thread stuck([&] {
    // Holding the message lock keeps any other message from starting on the link, which stands in
    // for a write that is stuck part of the way.
    std::lock_guard lock(reader->messageLock());
    holding.set_value();
    // Freed only by the shut-down, as a write stuck in the link would be.
    halvane::test::waitFor([&] { return writer->linkGivenUp(); }, kBackstop);
  });
  // The message below must find the lock taken. Without this wait it could get out before the
  // other thread has locked, and no limit would ever run out.
  holding.get_future().wait();
  manager->switchingToSecMonitor();  // as the monitor menu does
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
  // Moves the virtual clock by the whole write limit. The writer then gives the link up, which
  // also frees the holding thread, so the join below can finish.
  clock->advance(HLVLinkWriter::kWriteLimit);
  EXPECT_TRUE(writer->linkGivenUp());
  stuck.join();
  waitForSleeper();
  EXPECT_TRUE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 0"));
  clock->advance(1s);
  expectReconnection();
  EXPECT_FALSE(manager->linkWriter()) << "the teardown ends the link's writer";
}

TEST_F(MessageLoopTest, ATeardownEndsTheLoopWithoutAReconnection) {
  startSession();
  // The stop comes before the host closes the link. In the other order the loop could see a lost
  // link first and enter the reconnection path.
  manager->closeAllActiveConnection();
  host->closeConnection(0);
  finishManager();  // joins the loop
  // Frames the video side has not decoded yet are dropped, not waited for.
  EXPECT_EQ(video->calls().back(), "loopEnded:stopped");
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
  EXPECT_EQ(HLVViewerConnectionManager::reconnectCount(), 0);
  EXPECT_EQ(delegate.reconnectionStarts, 0);
}

// The request only marks the loop, which looks at the mark between messages. While it is blocked
// in a read nothing happens; the next message wakes it, is still handled, as its log line shows,
// and then the loop ends without the pause of an unknown type.
TEST_F(MessageLoopTest, AFileTransferDisconnectEndsTheLoopAtItsNextPass) {
  startSession();
  sync();
  loop->FileTransferDisconnected();
  EXPECT_TRUE(posted("ViewerDisConnected").empty());
  send(hostmsg::sessionAlive());
  expectReconnection();
  EXPECT_FALSE(logged("HLVViewer(Studio) : Unknown Message Type : Exit is 0"));
  EXPECT_TRUE(logged("HLVViewer(Studio) : HLVViewer : session alive message got"));
}

TEST_F(MessageLoopTest, HostDisabledEndsTheSession) {
  state().setFtConnection(true);
  startSession();
  // Set a second time because the start of the loop clears the flag, so the value given before
  // startSession() does not last into the session.
  state().setFtConnection(true);  // a file transfer opened during the session
  send(hostmsg::hostDisabled());
  ASSERT_TRUE(waitFor([&] { return delegate.terminations == 1; }));
  EXPECT_TRUE(logged("HLVViewer(Studio) : Got host disabled"));
  std::vector<std::string> names;
  for (const auto& n : center->posted())
    names.push_back(n.name);
  const std::vector<std::string> tail = {"ViewerCloseAfterReconnection", "stopProgress",
                                         "kHLVSoundPlayerQuit"};
  ASSERT_GE(names.size(), tail.size());
  // Only the last three names are compared, because the session posts notifications of its own
  // before the host is disabled. The size check above keeps names.end() - 3 within the vector.
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), tail);
  const auto stop = posted("stopProgress").back();
  EXPECT_EQ(text(stop, "id"), "4");
  EXPECT_EQ(text(stop, "sessionType"), "2");
  EXPECT_EQ(text(stop, "hostName"), "Studio");
  EXPECT_EQ(loopFeatures->callsStartingWith("clear"),
            (std::vector<std::string>{"clearCustomData"}));
  EXPECT_TRUE(loopFeatures->called("closeHealthCheckWindow"));
}

// The same message in a session of type "1" ends with other notifications than in the type "2"
// session above, and the host name they carry is "ana" instead of "Studio".
TEST_F(MessageLoopTest, HostDisabledInAnInstantAccessSession) {
  state().setSessionType("1");
  state().setIsOrdane(true);
  startSession();
  // Remembers how many notifications the set-up has posted, so that the comparison covers exactly
  // those that followed the message, in their order and with nothing in between.
  const std::size_t before = center->posted().size();
  send(hostmsg::hostDisabled());
  ASSERT_TRUE(waitFor([&] { return delegate.terminations == 1; }));
  std::vector<std::string> names;
  const auto all = center->posted();
  for (std::size_t i = before; i < all.size(); ++i)
    names.push_back(all[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"stopProgressViewer", "kHLVSoundPlayerQuit",
                                             "instantAccessOnce", "closedSessionInstant"}));
  const auto stop = posted("stopProgressViewer").back();
  EXPECT_EQ(text(stop, "hostName"), "ana");
  EXPECT_EQ(text(stop, "sessionType"), "1");
  EXPECT_EQ(text(stop, "id"), "4");
}

// ---- Video ----

class VideoLoopTest : public LoopFixture {
 protected:
  // A host speaking protocol major `major`; version texts decide VT and acknowledgement.
  void startWith(int major, const std::string& version = "7.6.25") {
    // The version is stored before the set-up starts, because the manager's answers about the
    // host, and with them the course of the session, are taken from it.
    state().setVersionOfHost(version);
    FakeHostScript script;
    script.major = major;
    // The fake host has to play the set-up the manager is going to run; with the wrong one the two
    // sides would not understand each other and the session would never start.
    if (!manager->isExtendedSetupSupported())
      script.setup = halvane::test::HostSetup::Older;
    startSession(script);
  }
};

TEST_F(VideoLoopTest, FramesOfBothFormsReachTheFrameReaderAndAreAcknowledged) {
  const Bytes stream = fixtureStream();
  ASSERT_FALSE(stream.empty()) << "fixture missing";
  startWith(7);
  ASSERT_TRUE(manager->isVTRequired());
  ASSERT_TRUE(manager->isNeedToSendACK());
  // The last argument is the number of packets per frame: 2 for type 63 and 1 for type 64, the
  // same counts the frame reader is expected to report below.
  const auto frames63 = hostmsg::videoMessages(stream, hostmsg::FrameForm::Type63, 2);
  const auto frames64 = hostmsg::videoMessages(stream, hostmsg::FrameForm::Type64, 1);
  for (std::size_t i = 0; i < 3; ++i) {
    // The two forms are sent in turn, so the recorded frames alternate: for i = 1, got[2] is the
    // type 63 frame and got[3] the type 64 one. The fixture must hold at least three frames for
    // these indexes.
    send(frames63[i]);
    send(frames64[i]);
  }
  sync();
  const auto got = video->frames();
  ASSERT_EQ(got.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[2 * i].type, 63);
    EXPECT_EQ(got[2 * i].packets, 2u);
    EXPECT_EQ(got[2 * i].body, bodyOf(frames63[i]));
    EXPECT_EQ(got[2 * i + 1].type, 64);
    EXPECT_EQ(got[2 * i + 1].packets, 1u);
    EXPECT_EQ(got[2 * i + 1].body, bodyOf(frames64[i]));
  }
  // Acknowledgements leave through the shared queue on its own worker thread, so it is drained
  // first; the host may still take a moment to read them, hence the wait that follows.
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(host->waitUntil(
      [](const auto& logs) {
        // Counts each byte of value 68 the host received in the session: three frames of each form
        // make 6. Another message containing that byte would upset the count.
        return std::count(logs[0].sessionBytes.begin(), logs[0].sessionBytes.end(), 68) == 6;
      },
      kBackstop))
      << "one acknowledgement (68) per frame on the LAN";
}

// The video side decodes frames on a thread of its own while the loop reads on. Before the
// loop acts on a message of any other kind it has the frames read so far finished, so that
// the message acts where the host put it; frames one after the other are not waited for.
// A lost link ends the loop with the frames read still decoded.
TEST_F(VideoLoopTest, FramesAreFinishedBeforeAnyOtherMessageAndAtTheEnd) {
  const Bytes stream = fixtureStream();
  ASSERT_FALSE(stream.empty()) << "fixture missing";
  startWith(7);
  sync();
  // Marks where the calls of the set-up end, so that only those caused by the messages below are
  // compared.
  const std::size_t mark = video->calls().size();
  const auto frames = hostmsg::videoMessages(stream, hostmsg::FrameForm::Type64, 1);
  send(frames[0]);
  send(frames[1]);
  send(hostmsg::webImageId("after the frames"));
  // Waits for the effect of the last message itself. By then the loop must have had the frames
  // finished, since that comes before it acts on the message.
  ASSERT_TRUE(waitFor([&] { return manager->uniquieIDForWeb() == "after the frames"; }));
  const auto calls = video->calls();
  // Two frames and one other message give a single finishFrames: none between the frames and one
  // before the id is stored.
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end()),
      (std::vector<std::string>{"finishFrames"}));
  EXPECT_EQ(video->frames().size(), 2u);

  host->closeConnection(0);
  waitForSleeper();
  clock->advance(1s);
  expectReconnection();
  // A lost link ends with plain "loopEnded", while a teardown gives "loopEnded:stopped"; the
  // suffix is what tells the video side to drop its undecoded frames.
  EXPECT_EQ(video->calls().back(), "loopEnded");
}

TEST_F(VideoLoopTest, AFrameTheReaderCannotUseEndsTheLoop) {
  startWith(7);
  // The recorder still notes the frame but reports it as unusable. The loop then ends without a
  // pause, as the clock is not advanced before the reconnection is expected.
  video->answer = false;
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{{0, 0, 1, 0x65, 1}, 0}}));
  expectReconnection();
  EXPECT_EQ(video->frames().size(), 1u);
}

TEST_F(VideoLoopTest, OlderFrameFormFromAMacHost) {
  const Bytes unit = {0, 0, 1, 0x65, 0x88, 0x84};
  startWith(8);
  // Without a reader for the older form the frame is read and dropped.
  send(hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{unit, 0}}));
  // Type 63 has no decoding path for this host: read and dropped.
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type63, {{unit, 0}}));
  sync();
  EXPECT_TRUE(video->frames().empty());
  EXPECT_TRUE(logged(
      "HLVViewer(Studio) : no reader of the older video frame form: such messages are read and "
      "dropped"));
  // From here on the recorder accepts the older form, so the same kind of message that was dropped
  // above now arrives as a frame, with one packet for each of its two units.
  video->legacy = true;
  send(hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{unit, 0}, {unit, 0}}));
  sync();
  const auto got = video->frames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].legacy);
  EXPECT_EQ(got[0].packets, 2u);
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(host->waitUntil(
      [](const auto& logs) {
        // Three frames were sent: the older form without a reader, the type 63 frame and the older
        // form with a reader. Only the last was decoded, yet all three count.
        return std::count(logs[0].sessionBytes.begin(), logs[0].sessionBytes.end(), 68) == 3;
      },
      kBackstop))
      << "every frame is acknowledged, decoded or not";
}

TEST_F(VideoLoopTest, HostsOfOlderProtocolsSendType64FromMajor6Only) {
  const Bytes unit = {0, 0, 1, 0x65, 0x88, 0x84};
  startWith(6, "7.3.9");  // 739: no VT
  ASSERT_FALSE(manager->isVTRequired());
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type63, {{unit, 0}}));
  send(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}}));
  sync();
  const auto got = video->frames();
  // Both types were sent with the same body, so the one recorded frame, of type 64, shows that
  // type 63 was read and dropped for this host without disturbing the message behind it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 64);
}

TEST_F(VideoLoopTest, OnlyAFrameLengthNoHostCanMeanEndsTheLoop) {
  startWith(8);  // no reader for the older form: the loop reads the header itself
  hostmsg::FrameOverrides tooMany;
  // The header claims 11 packets while the message carries one. The count is out of range, but the
  // body length is still usable, so the loop can skip the body and find the next message.
  tooMany.packetCount = 11;
  send(hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{{0, 0, 1, 0x65}, 0}}, tooMany));
  sync();
  EXPECT_TRUE(posted("ViewerDisConnected").empty()) << "a bad count is read whole and dropped";

  hostmsg::FrameOverrides huge;
  // One above the largest length a host may announce. Unlike the bad packet count, this leaves no
  // way to tell where the next message begins, so the loop ends.
  huge.bodyLength = static_cast<std::uint32_t>(limits::kMaxAnnouncedLength) + 1;
  send(hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{{0, 0, 1, 0x65}, 0}}, huge));
  expectReconnection();
  EXPECT_TRUE(
      logged("HLVViewer(Studio) : protocol error in message 64: frame length no host can mean"));
}

TEST_F(VideoLoopTest, QualityChosenInTheMenuIsKept) {
  startWith(7);
  loop->updateViewerCurrentQuality("5");
  EXPECT_EQ(manager->lastQualityState(), 5);
  // A text that is not a number sets the quality to 0; the earlier 5 is not kept.
  loop->updateViewerCurrentQuality("x");
  EXPECT_EQ(manager->lastQualityState(), 0);
}

// ---- Printing a host file ----

class PrintTest : public LoopFixture {
 protected:
  void SetUp() override {
    LoopFixture::SetUp();
    auto& s = state();
    s.setOwnerTopicId("owner-1");
    s.setProxyTopic("topic-2");
    s.setViewerToken("TOKEN-SECRET");
    // The space and the slash are there to show the encoding: the helper receives this description
    // as Studio%20Mac%2F1.
    manager->setConnectedHostDesc("Studio Mac/1");
  }
  void setProcessId(std::int64_t pid) {
    // A failed ASSERT in a helper leaves only the helper; the calling test would go on with the
    // old id but is still marked as failed.
    ASSERT_TRUE(
        HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setInteger("VFTProcessID", pid));
  }
};

TEST_F(PrintTest, StartsTheHelperWithTheTokenOnItsStandardInput) {
  state().setIsOrdane(true);
  startSession();
  state().setBestProxy("relay7.example");  // the LAN set-up chose the built-in one
  send(hostmsg::printGivenFile());
  sync();
  ASSERT_EQ(workspace->launches.size(), 1u);
  const auto& launch = workspace->launches[0];
  EXPECT_EQ(launch.macPath, "/Library/Application Support/HLVViewForMac/Morvenal.app");
  // The fourth argument is a bare "-" and the token arrives on standard input, ended by a newline.
  // A command line can be read by other processes on the machine, so the token must not appear in
  // it, nor in the log checked below.
  EXPECT_EQ(launch.args, (std::vector<std::string>{"relay7.example", "topic-2", "Studio%20Mac%2F1",
                                                   "-", "owner-1", "5"}));
  EXPECT_EQ(launch.stdinData, "TOKEN-SECRET\n");
  EXPECT_EQ(wholeLog().find("TOKEN-SECRET"), std::string::npos);
}

// Each case changes one or more of the inputs. A best proxy of "NULL" or an empty one falls back
// to the default host, a launch from the web passes the owner's topic in place of the proxy topic,
// and session type "1" names the host "ana" instead of the encoded description.
TEST_F(PrintTest, ArgumentsFollowWhereTheProgramRunsFrom) {
  struct Case {
    bool web;
    std::string sessionType, bestProxy, program;
    std::vector<std::string> args;
  } cases[] = {
      {true,
       "2",
       "NULL",
       "/Library/HLVWebLauncher/Morvenal.app",
       {HLVViewerConnectionManager::defaultProxyHost(), "owner-1", "Studio%20Mac%2F1", "-",
        "owner-1", "5"}},
      {false,
       "2",
       "",
       "/Applications/HalvaneSuite/Resources/Morvenal.app",
       {HLVViewerConnectionManager::defaultProxyHost(), "topic-2", "Studio%20Mac%2F1", "-",
        "owner-1", "5"}},
      {false,
       "1",
       "p9",
       "/Applications/HalvaneSuite/Resources/Morvenal.app",
       {"p9", "topic-2", "ana", "-", "owner-1", "5"}},
  };
  startSession();
  // All cases run in one session, which works because the state is read anew when each print
  // message arrives. The launches are cleared every time so that launches[0] belongs to the
  // current case.
  for (const auto& c : cases) {
    state().setIsViewerLaunchedFromWeb(c.web);
    state().setSessionType(c.sessionType);
    state().setBestProxy(c.bestProxy);
    workspace->launches.clear();
    send(hostmsg::printGivenFile());
    sync();
    ASSERT_EQ(workspace->launches.size(), 1u);
    const auto& launch = workspace->launches[0];
    EXPECT_NE(launch.macPath.find(c.program), std::string::npos) << launch.macPath;
    EXPECT_EQ(launch.args, c.args) << c.sessionType << " web " << c.web;
  }
}

TEST_F(PrintTest, EndsOnlyARunningHelperOfThisUser) {
  // A helper stand-in: a copy of sleep under the helper's executable name.
  halvane::test::TempDir dir;
  const std::string helper = dir.path() + "/Morvenal";
  std::filesystem::copy_file("/bin/sleep", helper);
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  // Makes the temporary directory the place where the helper is expected, so the copy in it counts
  // as ours while the one of the same name in the other directory does not. It has to stay set
  // until the last message is handled.
  halvane::test::ScopedEnv bin("HALVANE_BIN_DIR", dir.path());
  platform::system::Process running;
  ASSERT_TRUE(running.start({helper, "60"}));
  platform::system::Process other;
  ASSERT_TRUE(other.start({"/bin/sleep", "60"}));
  // A program of the helper's name that is not ours.
  halvane::test::TempDir elsewhere;
  const std::string lookalike = elsewhere.path() + "/Morvenal";
  std::filesystem::copy_file("/bin/sleep", lookalike);
  std::filesystem::permissions(lookalike, std::filesystem::perms::owner_all);
  platform::system::Process sameName;
  ASSERT_TRUE(sameName.start({lookalike, "60"}));
  startSession();

  for (platform::system::Process* p : {&other, &sameName}) {
    setProcessId(p->pid());
    send(hostmsg::printGivenFile());
    sync();
    // A wait of zero milliseconds only asks whether the process has ended; false means it is still
    // running.
    EXPECT_FALSE(p->wait(std::chrono::milliseconds(0))) << "another program is left alone";
    EXPECT_TRUE(logged("HLVViewer(Studio) : VFTProcessID " + std::to_string(p->pid()) +
                       " is not a file-transfer helper of this user: nothing ended"));
  }

  // The loop reads the id when the message arrives: each one is waited for before the
  // next id is stored.
  for (std::int64_t bad : {std::int64_t{1}, std::int64_t{-5}, std::int64_t{0x100000000}}) {
    // These values must never reach kill(): 1 is the init process, a negative number addresses a
    // process group, and 0x100000000 cut down to 32 bits would be 0, which means the caller's own
    // group.
    setProcessId(bad);
    send(hostmsg::printGivenFile());
    sync();
    EXPECT_TRUE(logged("HLVViewer(Studio) : VFTProcessID " + std::to_string(bad) +
                       " is no process id: nothing ended"));
  }

  setProcessId(running.pid());
  send(hostmsg::printGivenFile());
  sync();
  // A process ended by a signal is reported as 128 plus the signal number, so SIGKILL gives 137. A
  // helper left alone would instead sleep out its 60 seconds and exit normally.
  EXPECT_EQ(running.wait(), 128 + SIGKILL);
  EXPECT_TRUE(logged("HLVViewer(Studio) : file-transfer helper " + std::to_string(running.pid()) +
                     " ended"));
  // The two processes the loop rightly spared are ended and waited for here, so that they do not
  // outlive the test.
  for (platform::system::Process* p : {&other, &sameName}) {
    p->terminate(SIGKILL);
    p->wait();
  }
  // Two messages for the foreign processes, three for the bad ids and one for the real helper make
  // six: whether or not something was ended never decides if the helper is started.
  EXPECT_EQ(workspace->launches.size(), 6u) << "the helper is started every time";
}

}  // namespace
}  // namespace session::test
