// Messages for the session features, from the fake host through the loop: chat, the
// cursor image, host clipboard data and copied host files.
#include "session/engine/protocol/MessageLoopTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include "platform/store/UserDefaults.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

// Sends messages from a fake host through a running loop and checks what reaches the recorded
// features, the notifications, the banners and the logs. Each test starts the session, sends, and
// calls sync() before it looks at results. Cursor tests need two more steps, waitForCursorWork and
// then runPending, because decoding queues its main-thread part later. Clipboard tests have their
// own fixture, which switches notifications on and compresses the content.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An image of this size in this format, as a host would send it.
Bytes imageBytes(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels; filling it gives the encoder the same picture on each
  // run.
  image.fill(Qt::red);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  // Without a writer for the format the data would be empty, and a test that expects a refusal
  // could pass for the wrong reason.
  EXPECT_FALSE(data.isEmpty()) << "no writer for " << format;
  return Bytes(data.begin(), data.end());
}

const std::string kHostAddress = halvane::test::testLoopback(113);

class FeatureMessagesTest : public LoopFixture {
 protected:
  FeatureMessagesTest() : LoopFixture(kHostAddress) {}
};

TEST_F(FeatureMessagesTest, ChatTextAndTheHostsChatSignals) {
  startSession();
  sync();
  // Calls recorded while the session started are left out of the comparison; the sync() above lets
  // them arrive first.
  const std::size_t before = loopFeatures->calls().size();
  std::mutex m;
  std::vector<std::string> chats;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "NewChatMsgFromViewer", [&](const platform::notify::Notification& n) {
        const auto* text = n.userInfo.find("NewChatMessageFromViewer");
        // The observer may run on the loop's thread, so chats is shared with the test body under
        // this lock.
        std::lock_guard lock(m);
        // The "?" turns a missing text into a visible mismatch instead of a null dereference.
        chats.push_back(n.object + "|" + (text && text->asString() ? *text->asString() : "?"));
      });
  send(hostmsg::chatText("bonjour \xc3\xa0 vous"));
  // With false as the second argument the expected text is "hi", without the last character.
  send(hostmsg::chatText("hi!", false));
  send(hostmsg::chatCode(-5));
  send(hostmsg::chatCode(-6));
  send(hostmsg::chatCode(-4));
  send(hostmsg::chatCode(0));
  send(hostmsg::chatCode(-9));
  sync();
  // The observer holds references to m and chats, so it has to go before these locals do.
  platform::notify::LocalCenter::shared().removeObserver(observer);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(chats, (std::vector<std::string>{"HLVViewerConnectionManager|bonjour \xc3\xa0 vous",
                                               "HLVViewerConnectionManager|hi"}));
  }
  // The two texts give the first two hideTyping calls, then -5, -6 and -4 give one call each.
  // Codes 0 and -9 add none, since they only post a notification.
  EXPECT_EQ(loopFeatures->since(before),
            (std::vector<std::string>{"hideTyping", "hideTyping", "showTyping", "hideTyping",
                                      "openChat"}));
  const auto closed = posted("ChatClosedInHost");
  ASSERT_EQ(closed.size(), 2u) << "length 0 and any other code";
  EXPECT_EQ(text(closed[0], "connectedHost"), "Studio Mac");
  EXPECT_TRUE(logged("textChatMessageLen:-5"));
  EXPECT_TRUE(logged("got start chat from host so calling start chat"));
  // Flushed so that the file read next holds what has been logged so far.
  HLVLogger::flushAll();
  const std::string shared = halvane::test::readFile(HLVLogger::instance().logFilePath());
  EXPECT_NE(shared.find("HLVViewer : chat message"), std::string::npos);
  EXPECT_EQ(wholeLog().find("bonjour"), std::string::npos) << "chat text is never logged";
}

TEST_F(FeatureMessagesTest, CursorWaitsForThePointerOrIsSetAtOnce) {
  QWidget view;
  state().setHlvView(&view);
  startSession();
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 3, 4, imageBytes(16, 16, "PNG")));
  sync();
  // The order is fixed: sync() gets the image queued, this call lets decoding finish and queue the
  // main-thread step, and runPending carries that step out. Checking earlier would find an empty
  // slot.
  loop->waitForCursorWork();
  mainQueue->runPending();
  ASSERT_TRUE(loop->hasPendingCursor()) << "the pointer is outside the view";
  const auto pending = loop->takePendingCursor();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->pixmap().size(), QSize(16, 16));
  EXPECT_EQ(pending->hotSpot(), QPoint(3, 4));
  // Taking the cursor must empty the slot, or the view would set the same image at each entry.
  EXPECT_FALSE(loop->hasPendingCursor());

  // From here on the pointer counts as inside, so the next image goes straight to the view and
  // nothing waits.
  state().setIsMouseIsInside(true);
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 1, 2, imageBytes(8, 8, "BMP")));
  sync();
  loop->waitForCursorWork();
  mainQueue->runPending();
  EXPECT_FALSE(loop->hasPendingCursor());
  EXPECT_EQ(view.cursor().pixmap().size(), QSize(8, 8));
  EXPECT_EQ(view.cursor().hotSpot(), QPoint(1, 2));

  // A hot spot outside the picture: the arrow.
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 40, 2, imageBytes(8, 8, "PNG")));
  sync();
  loop->waitForCursorWork();
  mainQueue->runPending();
  // Only x is out of range, 40 against a width of 8, while y 2 would fit; one bad coordinate is
  // enough.
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  // The state holds a pointer to the local widget, which is destroyed when the test returns.
  state().setHlvView(nullptr);
}

TEST_F(FeatureMessagesTest, CursorImagesAreBoundedAndOfKnownFormats) {
  startSession();
  // The width alone is too large here; a height of 20 does not rescue the picture.
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, imageBytes(300, 20, "PNG")));
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, imageBytes(16, 16, "JPG")));
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, imageBytes(16, 16, "PPM")));
  // A PNG whose header claims a huge picture.
  Bytes liar = imageBytes(16, 16, "PNG");
  // A PNG starts with 8 signature bytes, then 4 of chunk length and 4 of chunk type, so byte 16 is
  // the high byte of the big-endian width. The width 16 becomes 0x7f000010, or 2130706448.
  liar[16] = 0x7f;  // width in the IHDR chunk
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, liar));
  sync();
  loop->waitForCursorWork();
  mainQueue->runPending();
  // The pointer is outside the view, so an accepted image would be waiting here.
  EXPECT_FALSE(loop->hasPendingCursor());
  // The exact count shows that each of the four images was refused by itself, with one line
  // apiece.
  int refused = 0;
  for (const auto& line : viewerLogMessages())
    refused += line == "HLVViewer(Studio) : cursor image refused (format or size)";
  EXPECT_EQ(refused, 4);
}

TEST_F(FeatureMessagesTest, CursorFromAMacHostOfVersion768HasTheShortHeader) {
  // The version is set before the session starts because it decides which header layout is
  // expected. Reading the short header as the long one would take image bytes for header fields,
  // so an intact hot spot and a decodable picture show the right choice.
  state().setVersionOfHost("7.6.8");
  startSession();
  send(hostmsg::cursorImage(hostmsg::CursorHeader::Short16, 5, 6, imageBytes(12, 12, "PNG")));
  sync();
  loop->waitForCursorWork();
  mainQueue->runPending();
  const auto cursor = loop->takePendingCursor();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->hotSpot(), QPoint(5, 6));
}

class ClipboardTest : public LoopFixture {
 protected:
  ClipboardTest() : LoopFixture(kHostAddress) {}
  void SetUp() override {
    LoopFixture::SetUp();
    // With notifications active, an empty banner list means that none was asked for, not that one
    // was suppressed.
    ASSERT_TRUE(
        HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLevelNotificationIsActive(
            true));
  }
  // Returns a copy made under the presenter's lock, so the caller can compare it while the session
  // goes on.
  std::vector<std::string> banners() {
    std::lock_guard lock(presenter->mutex);
    return presenter->banners;
  }
  // If compression failed, an empty body would be sent and the test's own expectations would fail.
  // The pieces argument sets how many parts the content is sent in.
  HostMessage gzipped(std::uint32_t type, const std::string& text, std::size_t pieces = 1) {
    const auto gz = compressedData(bytes(text));
    return hostmsg::clipboardText(type, gz.value_or(Bytes{}), pieces);
  }
};

TEST_F(ClipboardTest, HostTextReachesThePasteboard) {
  startSession();
  send(gzipped(4003, "copied on the host"));
  sync();
  EXPECT_EQ(loopFeatures->callsStartingWith("pasteboard:"),
            (std::vector<std::string>{"pasteboard:4003"}));
  EXPECT_EQ(loopFeatures->pasteboardData(), bytes("copied on the host"));
  // The clipboard part shows "Clipboard Transfer Complete" once it wrote the content, not
  // the loop when it handed it over.
  EXPECT_TRUE(banners().empty());
  EXPECT_EQ(wholeLog().find("copied on the host"), std::string::npos);
}

TEST_F(ClipboardTest, OlderMacHostsSendPlainText) {
  state().setVersionOfHost("7.6.19");
  startSession();
  // This message carries neither a type nor compression, yet the content must arrive as type 4003,
  // the same as compressed text.
  send(hostmsg::clipboardText(std::nullopt, bytes("plain")));
  sync();
  EXPECT_EQ(loopFeatures->callsStartingWith("pasteboard:"),
            (std::vector<std::string>{"pasteboard:4003"}));
  EXPECT_EQ(loopFeatures->pasteboardData(), bytes("plain"));
}

TEST_F(ClipboardTest, CorruptOrRefusedDataShowsTheFailureBanner) {
  startSession();
  // Fails at decoding, so the clipboard part is not asked at all, which the empty call list
  // confirms.
  send(hostmsg::clipboardText(4003, bytes("not gzip")));
  sync();
  EXPECT_TRUE(loopFeatures->callsStartingWith("pasteboard:").empty());
  // The second way to fail: the content decodes properly but the clipboard part declines it.
  loopFeatures->pasteboardAccepts = false;
  send(gzipped(4001, "<html></html>"));
  sync();
  EXPECT_EQ(banners(), (std::vector<std::string>{"Clipboard Transfer Failed, Please retry.",
                                                 "Clipboard Transfer Failed, Please retry."}));
  int lines = 0;
  for (const auto& line : viewerLogMessages())
    lines += line == "Copied data from host is incorrect or corrupted";
  EXPECT_EQ(lines, 2);
}

TEST_F(ClipboardTest, RightsDecideWhetherHostDataIsTaken) {
  auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  ASSERT_TRUE(prefs.setUserType("Sub User"));
  ASSERT_TRUE(prefs.setIsFTAllowed("0"));
  startSession();
  send(gzipped(4003, "one"));
  sync();
  EXPECT_TRUE(loopFeatures->callsStartingWith("pasteboard:").empty());
  EXPECT_TRUE(logged("Content Copy/Paste from HtoV not allowed"));

  // The right is looked up again for each clipboard message, so the change takes effect within the
  // running session.
  ASSERT_TRUE(prefs.setIsFTAllowed("1"));
  send(gzipped(4003, "two"));
  sync();
  EXPECT_EQ(loopFeatures->pasteboardData(), bytes("two"));
}

TEST_F(ClipboardTest, TheWebLaunchersRestrictionDecidesForItsSessions) {
  state().setIsViewerLaunchedFromWeb(true);
  // Atomic because the loop's thread reads it through the hook while the test changes it.
  std::atomic<bool> disabled{true};
  hooks.appLauncherFTDisabled = [&] { return disabled.load(); };
  startSession();
  send(gzipped(4003, "one"));
  sync();
  EXPECT_TRUE(loopFeatures->callsStartingWith("pasteboard:").empty());
  EXPECT_TRUE(logged("Content Copy/Paste from HtoV not allowed in applauncher"));
  disabled = false;
  // Sent in three pieces, which have to be joined before the content can be decompressed.
  send(gzipped(4003, "two", 3));
  sync();
  EXPECT_EQ(loopFeatures->pasteboardData(), bytes("two"));
}

TEST_F(ClipboardTest, WithoutTheRestrictionHookWebSessionsTakeNothing) {
  state().setIsViewerLaunchedFromWeb(true);
  startSession();
  send(gzipped(4003, "one"));
  sync();
  EXPECT_TRUE(loopFeatures->callsStartingWith("pasteboard:").empty());
  // The missing hook is treated as a launcher restriction, so the log line is the same as with a
  // hook that answers true.
  EXPECT_TRUE(logged("Content Copy/Paste from HtoV not allowed in applauncher"));
}

TEST_F(ClipboardTest, LinuxHostsSendCompressedHtmlWithAHeader) {
  state().setOsOfHost("6");
  state().setVersionOfHost("1.0.5");  // 105
  startSession();
  // The two header lines take 12 and 13 bytes, so the HTML begins at byte 25 although StartHTML
  // says 40. The whole document is still expected, so that number cannot be the cutting point.
  send(gzipped(4001, "Version:1.0\nStartHTML:40\n<html><i>x</i></html>"));
  sync();
  EXPECT_EQ(loopFeatures->callsStartingWith("pasteboard:"),
            (std::vector<std::string>{"pasteboard:4001"}));
  EXPECT_EQ(loopFeatures->pasteboardData(), bytes("<html><i>x</i></html>"));
}

TEST_F(FeatureMessagesTest, CopiedHostFilesAreOfferedForPasting) {
  startSession();
  sync();
  const std::size_t before = loopFeatures->calls().size();
  send(hostmsg::copiedFiles({"C:\\a.txt", "C:\\b c.txt"}));
  sync();
  // The record also fixes the order: the pasteboard is cleared first, then the files are added,
  // then the custom data goes in.
  EXPECT_EQ(loopFeatures->since(before),
            (std::vector<std::string>{"clearPasteboard", "filesToPaste:C:\\a.txt,C:\\b c.txt",
                                      "insertCustomData"}));
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("manuallCopy"), "1");
}

TEST_F(FeatureMessagesTest, FilesAnotherToolPlacedAreIgnored) {
  startSession();
  sync();
  const std::size_t before = loopFeatures->calls().size();
  send(hostmsg::copiedFiles({"/tmp/.x/a"}));
  // An empty list must leave the pasteboard and the flag alone too.
  send(hostmsg::copiedFiles({}));
  sync();
  EXPECT_TRUE(loopFeatures->since(before).empty());
  // The handler returns before it sets the flag, so the key still reads as empty.
  EXPECT_EQ(platform::store::UserDefaults::standard().stringForKey("manuallCopy"), "");
  EXPECT_TRUE(
      logged("HLVViewer(Studio) : copied files placed by another remote-control tool: ignored"));
}

}  // namespace
}  // namespace session::test
