// The chat window: the bytes each action leaves on the session link, what the host's
// texts look like in the conversation, and when the window closes.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QApplication>
#include <QLabel>
#include <QtWidgets/qtestsupport_widgets.h>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>

#include "session/features/chat/CollabTestSupport.h"
#include "session/features/chat/HLVChatController.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/transport/HLVSecSocketReader.h"

namespace session::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes code(std::int32_t c) {
  return HLVChatController::chatMessage(c, {});
}
Bytes text(const std::string& t) {
  return HLVChatController::chatMessage(static_cast<std::int32_t>(t.size()), t);
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The (text, href) of every anchor in the conversation.
std::vector<std::pair<std::string, std::string>> anchors(QTextBrowser* view) {
  std::vector<std::pair<std::string, std::string>> out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.charFormat().isAnchor())
        out.emplace_back(f.text().toStdString(), f.charFormat().anchorHref().toStdString());
    }
  }
  return out;
}

class ChatTest : public CollabTest {
 protected:
  HLVChatController& open() {
    commands->perform("startChat:");
    EXPECT_TRUE(part().chat());
    return *part().chat();
  }
};

TEST_F(ChatTest, WireBytesOfAWholeConversation) {
  start("2", "7.6.25");
  HLVChatController& chat = open();
  EXPECT_EQ(take(), (Bytes{11, 11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})) << "open";
  chat.localMsg()->setText("h");
  chat.localMsg()->setText("hi");
  EXPECT_EQ(take(), (Bytes{11, 11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB})) << "-5 once";
  chat.localMsg()->setText("");
  chat.localMsg()->setText("x");
  EXPECT_EQ(take(), join({code(-6), code(-5)}));
  chat.localMsg()->setText("hi");
  chat.sendBtn()->click();
  EXPECT_EQ(take(), join({Bytes{11, 11, 0, 0, 0, 0, 0, 0, 3, 'h', 'i', '\n'}, code(-6)}));
  EXPECT_TRUE(chat.localMsg()->text().isEmpty());
  chat.sendBtn()->click();
  EXPECT_TRUE(take().empty()) << "an empty input sends nothing";
  // Reopening shows the same window and tells the host nothing.
  commands->perform("startChat:");
  EXPECT_EQ(part().chat(), &chat);
  EXPECT_TRUE(take().empty());
  chat.close();
  EXPECT_EQ(take(), code(-2));
  mainQueue->runPending();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(part().chat()) << "a closed window is forgotten";
  EXPECT_TRUE(logged("HLVViewer : closeChat window"));
}

// The host has stopped reading: typing, sending and closing the window return at once,
// nothing of the window waits on the link, and once the link's writer has waited its limit
// on the clock the link is shut down.
TEST_F(ChatTest, TheWindowNeverWaitsForAHostThatStoppedReading) {
  start("2", "7.6.25");
  // A local stream pair filled until it takes nothing more: it stays full while the host
  // end is not read.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const Bytes chunk(1 << 16, 0xAB);
  while (::send(pair[0], chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  auto stuck = std::make_shared<HLVSecSocketReader>(pair[0]);
  ASSERT_TRUE(stuck->setSendTimeOut(std::chrono::minutes(10)));
  manager().setReadNWriter(stuck);

  HLVChatController& chat = open();
  chat.localMsg()->setText("h");
  chat.sendBtn()->click();
  chat.close();
  const auto writer = manager().linkWriter();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->linkGivenUp());
  clock->advance(HLVLinkWriter::kWriteLimit);
  EXPECT_TRUE(writer->linkGivenUp());
  // The host end reads what was queued before the host stopped, then the link's end.
  for (;;) {
    char buf[65536];
    const ssize_t n = ::recv(pair[1], buf, sizeof buf, 0);
    if (n <= 0) {
      EXPECT_EQ(n, 0);
      break;
    }
  }
  ::close(pair[1]);
  writer->drain();
  mainQueue->runPending();
}

TEST_F(ChatTest, TypingNoticesFollowTheHostVersion) {
  struct Case {
    const char* os;
    const char* version;
    bool typing;
  } cases[] = {{"2", "7.6.6", false}, {"2", "7.6.7", true}, {"1", "7.6.12", false},
               {"1", "7.6.13", true}, {"6", "9.9.9", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(HLVChatController::isTypingMessageNeedToSent(c.os, c.version), c.typing)
        << c.os << " " << c.version;
  }
  start("2", "7.6.6");
  HLVChatController& chat = open();
  EXPECT_EQ(take(), code(-1));
  chat.localMsg()->setText("a");
  chat.localMsg()->setText("");
  chat.localMsg()->setText("ok");
  chat.sendBtn()->click();
  chat.close();
  EXPECT_EQ(take(), join({text("ok\n"), code(-2)}));
}

TEST_F(ChatTest, HostTextsShowAsTextAfterTheHostName) {
  start();
  part().createChatWindow("Studio Mac", "ana");
  HLVChatController& chat = *part().chat();
  chat.updateViewerMsg("\n\n  hello there \n");
  chat.updateViewerMsg("<b>x</b> see https://example.test/a?b=1, or www.example.test.");
  chat.updateViewerMsg(std::string("caf\xc3", 4));
  chat.localMsg()->setText("mine");
  chat.sendBtn()->click();
  const std::string shown = chat.remoteMsg()->toPlainText().toStdString();
  EXPECT_EQ(shown,
            "Studio Mac: hello there\n"
            "Studio Mac: <b>x</b> see https://example.test/a?b=1, or www.example.test.\n"
            "Studio Mac: caf\xef\xbf\xbd\n"
            "ana: mine\n");
  EXPECT_EQ(anchors(chat.remoteMsg()),
            (std::vector<std::pair<std::string, std::string>>{
                {"https://example.test/a?b=1", "https://example.test/a?b=1"},
                {"www.example.test", "http://www.example.test"}}));
  // The prefix carries the side's colour.
  const QTextBlock first = chat.remoteMsg()->document()->begin();
  EXPECT_EQ(first.begin().fragment().charFormat().foreground().color().name(),
            QColor(212, 126, 4).name());
  // A link opens only on a click, and only a web address.
  EXPECT_TRUE(workspace->openedURLs.empty());
  emit chat.remoteMsg()->anchorClicked(QUrl("https://example.test/a?b=1"));
  emit chat.remoteMsg()->anchorClicked(QUrl("file:///etc/passwd"));
  EXPECT_EQ(workspace->openedURLs, (std::vector<std::string>{"https://example.test/a?b=1"}));
}

// A host that writes without end: the conversation keeps its latest lines only, and each
// text shows without taking the keyboard from the window the user works in.
TEST_F(ChatTest, AFloodOfHostTextsIsBoundedAndNeverTakesTheFocus) {
  start();
  part().createChatWindow("Studio Mac", "ana");
  HLVChatController& chat = *part().chat();
  QWidget session;
  session.setWindowTitle("session");
  session.show();
  session.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&session));
  const int texts = HLVChatController::kMaxHistoryLines + 50;
  for (int i = 0; i < texts; ++i)
    chat.updateViewerMsg("text " + std::to_string(i));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &session) << "the host took the user's keyboard";
  QTextDocument* history = chat.remoteMsg()->document();
  EXPECT_LE(history->blockCount(), HLVChatController::kMaxHistoryLines);
  const std::string shown = chat.remoteMsg()->toPlainText().toStdString();
  EXPECT_EQ(shown.find("Studio Mac: text 0\n"), std::string::npos) << "the oldest lines go";
  EXPECT_NE(shown.find("Studio Mac: text " + std::to_string(texts - 1) + "\n"),
            std::string::npos);
}

TEST_F(ChatTest, UnnamedSidesAndTheMessageCap) {
  start();
  part().createChatWindow("", "");
  HLVChatController& chat = *part().chat();
  take();
  chat.updateViewerMsg("yo");
  chat.localMsg()->setText("back");
  chat.sendBtn()->click();
  EXPECT_EQ(chat.remoteMsg()->toPlainText().toStdString(), "Host: yo\nViewer: back\n");
  take();
  // The field holds at most the cap; what fits is sent whole.
  chat.localMsg()->setText(QString(int(HLVChatController::kMaxTextBytes), QLatin1Char('a')));
  EXPECT_EQ(chat.localMsg()->text().size(), int(HLVChatController::kMaxTextBytes) - 1);
  chat.localMsg()->setText(QString(int(HLVChatController::kMaxTextBytes / 2), QChar(0x00e9)));
  chat.sendBtn()->click();
  const Bytes after = take();
  EXPECT_EQ(after.size(), 9u) << "a text over the cap once encoded is refused; only the notice";
  EXPECT_TRUE(logged("chat text too long: not sent"));
}

TEST_F(ChatTest, HostNoticesOpenTypeAndClose) {
  start();
  manager().setConnectedHostDesc("studio-desc");
  // -4: the host asks for the window.
  commands->openChatWindowMessageGotFromHost();
  mainQueue->runPending();
  ASSERT_TRUE(part().chat());
  HLVChatController* chat = part().chat();
  EXPECT_EQ(take(), code(-1));
  // -5 and -6: the typing label.
  commands->showTyping();
  mainQueue->runPending();
  EXPECT_TRUE(chat->typingLabel()->isVisibleTo(chat));
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(chat->typingLabel()->text().toStdString(), "Typing..");
  commands->hideTyping();
  mainQueue->runPending();
  EXPECT_FALSE(chat->typingLabel()->isVisibleTo(chat));
  // A host text posted by the message loop reaches the window on the main thread.
  auto info = PropertyList::dict();
  info.set("NewChatMessageFromViewer", PropertyList(std::string("from host\n")));
  platform::notify::LocalCenter::shared().post("NewChatMsgFromViewer", "m", info);
  mainQueue->runPending();
  EXPECT_EQ(chat->remoteMsg()->toPlainText().toStdString(), "Host: from host\n");
  // A close for another session's host leaves the window; ours closes it.
  auto other = PropertyList::dict();
  other.set("connectedHost", PropertyList(std::string("other-desc")));
  center->post("ChatClosedInHost", {}, other);
  mainQueue->runPending();
  EXPECT_TRUE(chat->isVisible());
  EXPECT_TRUE(part().chat());
  auto ours = PropertyList::dict();
  ours.set("connectedHost", PropertyList(std::string("studio-desc")));
  center->post("ChatClosedInHost", {}, ours);
  mainQueue->runPending();
  EXPECT_FALSE(part().chat());
  EXPECT_EQ(take(), code(-2));
}

// The host may send a text right behind its request to open the chat, before the main
// thread has made the window: the text still shows in the window that request opens. A text
// with no window to go to, and one for a part already gone, is dropped.
TEST_F(ChatTest, AHostTextRightBehindTheOpenRequestShows) {
  start();
  auto note = [](const std::string& t) {
    auto info = PropertyList::dict();
    info.set("NewChatMessageFromViewer", PropertyList(t));
    platform::notify::LocalCenter::shared().post("NewChatMsgFromViewer", "m", info);
  };
  note("before any window\n");
  mainQueue->runPending();
  EXPECT_FALSE(part().chat());
  // -4, then two texts, all on the reader thread before the main thread runs.
  commands->openChatWindowMessageGotFromHost();
  note("right away\n");
  note("and more\n");
  EXPECT_FALSE(part().chat());
  mainQueue->runPending();
  ASSERT_TRUE(part().chat());
  EXPECT_EQ(part().chat()->remoteMsg()->toPlainText().toStdString(),
            "Host: right away\nHost: and more\n");
  // A text still queued when the session's commands go reaches nothing.
  note("too late\n");
  HLVFeatureServices::setShared(nullptr);
  commands.reset();
  mainQueue->runPending();
}

// A host that floods the chat from the reader thread: the texts reach the main thread as
// one job however many come, only the newest up to a byte cap wait for it, each text shows
// its start only, and the conversation stays under its character cap with the newest text
// in it. A text sent before the host's request to open the chat never joins the texts
// after it.
TEST_F(ChatTest, AFloodOfHostTextsIsBoundedInBytesAndHandedOverInBatches) {
  start();
  auto note = [](const std::string& t) {
    auto info = PropertyList::dict();
    info.set("NewChatMessageFromViewer", PropertyList(t));
    platform::notify::LocalCenter::shared().post("NewChatMsgFromViewer", "m", info);
  };
  std::thread reader([&] {
    note("sent before the opening\n");
    commands->openChatWindowMessageGotFromHost();
    for (int i = 0; i < 3000; ++i)
      note("flood " + std::to_string(i) + " " + std::string(1000, 'f'));
    note(std::string(60 * 1024, 'L') + "\n");
  });
  reader.join();
  EXPECT_EQ(mainQueue->pending(), 3) << "one job before the opening, the opening, one after";
  mainQueue->runPending();
  ASSERT_TRUE(part().chat());
  HLVChatController& chat = *part().chat();
  const QString shown = chat.remoteMsg()->toPlainText();
  EXPECT_LE(shown.size(), HLVChatController::kMaxHistoryChars);
  EXPECT_FALSE(shown.contains(QStringLiteral("sent before the opening")));
  EXPECT_FALSE(shown.contains(QStringLiteral("flood 0 ")));
  EXPECT_TRUE(shown.contains(QStringLiteral("flood 2999 ")));
  EXPECT_TRUE(shown.endsWith(QString(int(HLVChatController::kMaxShownTextBytes), QLatin1Char('L')) +
                             QLatin1Char('\n')));
  EXPECT_FALSE(
      shown.contains(QString(int(HLVChatController::kMaxShownTextBytes) + 1, QLatin1Char('L'))))
      << "a long text shows its start only";
  // What waited was capped in bytes: the texts that show are the newest ones only.
  const int lines = static_cast<int>(shown.count(QLatin1Char('\n')));
  EXPECT_LE(lines, int(HLVCollaboration::kMaxPendingChatBytes / 1000) + 1);

  // The user's own lines are held to the same cap.
  for (int i = 0; i < 100; ++i) {
    chat.localMsg()->setText(QString(4000, QLatin1Char('u')));
    chat.sendBtn()->click();
  }
  EXPECT_LE(chat.remoteMsg()->document()->characterCount(), HLVChatController::kMaxHistoryChars);
}

// Typing notices from the host, and the texts that each hide the label, queue one
// main-thread job for the label however many come; the label ends as the last one says.
TEST_F(ChatTest, TypingNoticesQueueOneJobForTheLabel) {
  start();
  HLVChatController& chat = open();
  mainQueue->runPending();
  std::thread reader([&] {
    for (int i = 0; i < 10000; ++i) {
      commands->showTyping();
      commands->hideTyping();
    }
    commands->showTyping();
  });
  reader.join();
  EXPECT_EQ(mainQueue->pending(), 1);
  mainQueue->runPending();
  EXPECT_TRUE(chat.typingLabel()->isVisibleTo(&chat));
  commands->hideTyping();  // on the main thread: at once
  EXPECT_FALSE(chat.typingLabel()->isVisibleTo(&chat));
}

// A text brings a hidden chat window back without taking the keyboard.
TEST_F(ChatTest, AHostTextShowsAHiddenWindow) {
  start();
  part().createChatWindow("Studio Mac", "ana");
  HLVChatController& chat = *part().chat();
  chat.hide();
  ASSERT_FALSE(chat.isVisible());
  chat.updateViewerMsgs({"one\n", "two\n"});
  EXPECT_TRUE(chat.isVisible());
  EXPECT_EQ(chat.remoteMsg()->toPlainText().toStdString(), "Studio Mac: one\nStudio Mac: two\n");
}

TEST_F(ChatTest, AReconnectionClosesAndForgetsTheWindow) {
  start();
  open();
  EXPECT_EQ(take(), code(-1));
  commands->closeChatWindow();
  EXPECT_FALSE(part().chat());
  EXPECT_EQ(commands->isTypingLabelHidden(), std::nullopt);
  open();
  EXPECT_EQ(take(), join({code(-2), code(-1)}));
}

}  // namespace
}  // namespace session::test
