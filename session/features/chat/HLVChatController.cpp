/*
 * Carries a chat between the session link and one shared text document. A text typed here is shown
 * by appendLine, packed by chatMessage and handed on by write, while host texts enter through
 * updateViewerMsgs and end in the same appendLine; both ways then pass through trimHistory. Typing
 * and closing travel as negative codes in place of a length, through sendCode. The two typing
 * flags keep a notice from repeating while the field is edited, and closed_ makes the closing work
 * run once, whoever began the close.
 */
#include "session/features/chat/HLVChatController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Outlets.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/EngineInternal.h"

namespace session {

using platform::ui::named;

namespace {
using engine::launchState;

// The host's version with everything but digits dropped ("7.6.12" -> 7612).
long long versionDigits(const std::string& version) {
  // "7.6.25" builds up as 7, 76, 762, 7625. A version without digits gives 0, which passes neither
  // threshold in isTypingMessageNeedToSent.
  long long n = 0;
  bool any = false;
  for (char c : version) {
    if (c < '0' || c > '9')
      continue;
    any = true;
    // Past this check n is at most 100000000000, so the next step yields at most 1000000000009,
    // well inside a long long.
    if (n > 100000000000LL)
      return n;  // far above every threshold; stop before it overflows
    n = n * 10 + (c - '0');
  }
  return any ? n : 0;
}

}  // namespace

// The controls are children of the window, so Qt deletes them with it. The observer registered
// below is not, and has to be removed by hand.
HLVChatController::HLVChatController()
    : remoteMsg_(new QTextBrowser(this)),
      localMsg_(new QLineEdit(this)),
      sendBtn_(new QPushButton(QStringLiteral("Send"), this)),
      typingLabel_(new QLabel(QStringLiteral("Typing."), this)) {
  setWindowFlag(Qt::Window);
  // Closing leaves the object alive, so deleting it stays with its owner.
  setAttribute(Qt::WA_DeleteOnClose, false);
  named(this, "chatWindow", "Chat with the remote computer's user");
  named(remoteMsg_, "remoteMsg", "The conversation");
  named(localMsg_, "localMsg", "Your message");
  named(sendBtn_, "sendBtn", "Send the message");
  named(typingLabel_, "typingLabel", "The remote user is typing");
  // The host's texts are shown as text; a link opens only when clicked.
  remoteMsg_->setOpenLinks(false);
  remoteMsg_->setOpenExternalLinks(false);
  remoteMsg_->setReadOnly(true);
  // A host that writes without end fills no memory without end.
  remoteMsg_->document()->setMaximumBlockCount(kMaxHistoryLines);
  // This limit counts UTF-16 units, not bytes: 65535 ASCII characters plus the newline just fit
  // into kMaxTextBytes, but other characters take more bytes in UTF-8. clickOnSendButton therefore
  // checks the byte size again.
  localMsg_->setMaxLength(static_cast<int>(kMaxTextBytes - 1));
  typingLabel_->setVisible(false);

  auto* row = new QHBoxLayout;
  row->addWidget(localMsg_, 1);
  row->addWidget(sendBtn_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(remoteMsg_, 1);
  column->addWidget(typingLabel_);
  column->addLayout(row);
  resize(360, 420);

  connect(sendBtn_, &QPushButton::clicked, this, [this] { clickOnSendButton(); });
  connect(localMsg_, &QLineEdit::returnPressed, this, [this] { clickOnSendButton(); });
  connect(localMsg_, &QLineEdit::textChanged, this,
          [this](const QString& text) { controlTextDidChange(text); });
  // With the browser's own link opening turned off, this handler is what a click leads to. The
  // address comes from chat text, so schemes other than http and https are ignored.
  connect(remoteMsg_, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
      platform::system::Workspace::shared().openURL(url.toString().toStdString());
  });

  // The callback holds a QPointer, which turns null when the window is deleted, rather than a bare
  // this. A notice without a connectedHost string is passed on as an empty name and must still
  // match in onChatCloseViewer.
  QPointer<HLVChatController> self(this);
  closeObserver_ = platform::notify::DistributedCenter::shared().addObserver(
      "ChatClosedInHost", [self](const platform::notify::Notification& note) {
        const auto* value = note.userInfo.find("connectedHost");
        const std::string* host = value ? value->asString() : nullptr;
        if (self)
          self->onChatCloseViewer(host ? *host : std::string());
      });

  // The title is read once, here, so the connection manager should already know its names. Without
  // a manager the name part stays empty.
  auto* manager = HLVViewerConnectionManager::SharedController();
  const std::string name = launchState().isInstantAccess()
                               ? (manager ? manager->loggedInUseName() : std::string())
                               : (manager ? manager->hostDesktopName() : std::string());
  setWindowTitle(QString::fromStdString(name + " - Chat"));
}

// Covers a window destroyed without being closed. windowWillClose sets closeObserver_ to 0, so the
// same observer is not removed twice. No closing code is sent from here.
HLVChatController::~HLVChatController() {
  if (closeObserver_)
    platform::notify::DistributedCenter::shared().removeObserver(closeObserver_);
}

void HLVChatController::loadWindow() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect free = screen->availableGeometry();
    // The constructor's resize has already fixed the width: on a free area 1920 wide starting at x
    // 0, a 360 wide window moves to x 1560.
    move(free.x() + free.width() - width(), free.y());
  }
  show();
  raise();
  activateWindow();
  localMsg_->setFocus();
}

bool HLVChatController::isTypingMessageNeedToSent(const std::string& osOfHost,
                                                  const std::string& versionOfHost) {
  // For OS code "2", 7.6.6 gives 766 and gets no notices, while 7.6.25 gives 7625 and does. For
  // "1", 7.6.12 gives 7612 and gets none, while 7.6.13 does. Other OS codes get none.
  const long long digits = versionDigits(versionOfHost);
  if (osOfHost == "2")
    return digits > 766;
  if (osOfHost == "1")
    return digits > 7612;
  return false;
}

std::vector<std::uint8_t> HLVChatController::chatMessage(std::int32_t lengthOrCode,
                                                         std::string_view text) {
  // The unsigned copy lets negative codes be shifted byte by byte: -5 travels as FF FF FF FB. The
  // text "hi" with its newline has length 3, so its last four header bytes are 0, 0, 0, 3 and the
  // whole message is 12 bytes.
  const auto v = static_cast<std::uint32_t>(lengthOrCode);
  std::vector<std::uint8_t> out = {11,
                                   11,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

bool HLVChatController::write(const std::vector<std::uint8_t>& message) {
  auto* manager = HLVViewerConnectionManager::SharedController();
  if (!manager || !manager->readNWriter())
    return false;
  // The type byte, the 8-byte block and the text: one message for the link's writer, so it
  // never splits by another thread's and the window never waits on the link.
  std::vector<std::vector<std::uint8_t>> parts;
  // The message must hold at least 9 bytes, which chatMessage guarantees. A 12-byte message splits
  // into 1, 8 and 3 bytes; a bare code has only the first two parts.
  parts.emplace_back(message.begin(), message.begin() + 1);
  parts.emplace_back(message.begin() + 1, message.begin() + 9);
  if (message.size() > 9)
    parts.emplace_back(message.begin() + 9, message.end());
  return manager->writeDirect(std::move(parts));
}

// Real lengths are positive, so a negative value in the length field cannot be mistaken for one.
// The result of write is dropped: without a link the notice is simply not sent.
void HLVChatController::sendCode(std::int32_t code) {
  write(chatMessage(code, {}));
}

void HLVChatController::clickOnSendButton() {
  const QString input = localMsg_->text();
  if (input.isEmpty())
    return;
  // The newline is added before measuring because it travels with the text and counts in the
  // length field. That length is in UTF-8 bytes, not characters.
  const std::string text = input.toStdString() + "\n";
  if (text.size() > kMaxTextBytes) {
    // Returning here leaves the text in the input field, so the user can shorten it.
    HLVLogger::instanceViewer().logString("chat text too long: not sent");
    return;
  }
  const std::string& name = viewerNameForChat;
  appendLine(name.empty() ? "Viewer: " : name + ": ", input + QLatin1Char('\n'),
             QColor::fromRgbF(34 / 255.0f, 162 / 255.0f, 120 / 255.0f));
  trimHistory();
  write(chatMessage(static_cast<std::int32_t>(text.size()), text));
  // Clearing the field would otherwise emit textChanged and run controlTextDidChange, which could
  // send its own kTypingCleared besides the one below.
  localMsg_->blockSignals(true);
  localMsg_->clear();
  localMsg_->blockSignals(false);
  if (isTypingMessageNeedToSent(launchState().osOfHost(), launchState().versionOfHost()))
    sendCode(kTypingCleared);
  localMsg_->setFocus();
  // With both flags down, the first character of the next message announces typing again.
  isTypingAdded_ = false;
  isTypingCleard_ = false;
}

void HLVChatController::controlTextDidChange(const QString& text) {
  if (!isTypingMessageNeedToSent(launchState().osOfHost(), launchState().versionOfHost()))
    return;
  // Typing "h", then "hi", then emptying the field sends kTyping, nothing, and kTypingCleared.
  // Each branch lowers the other's flag, so only a change between empty and not empty sends a
  // notice.
  if (!text.isEmpty()) {
    isTypingCleard_ = false;
    if (!isTypingAdded_) {
      sendCode(kTyping);
      isTypingAdded_ = true;
    }
  } else {
    isTypingAdded_ = false;
    if (!isTypingCleard_) {
      sendCode(kTypingCleared);
      isTypingCleard_ = true;
    }
  }
}

void HLVChatController::updateViewerMsg(const std::string& text) {
  updateViewerMsgs({text});
}

void HLVChatController::updateViewerMsgs(const std::vector<std::string>& texts) {
  if (texts.empty())
    return;
  // New text shows without taking the keyboard from the window the user types in: the
  // host decides when it writes, never where the user's keys go, nor which window is in
  // front while the chat already shows.
  if (!isVisible() || isMinimized()) {
    // The attribute is set only around this one show, so a later loadWindow still brings the
    // window up active.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    showNormal();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    raise();
  }
  QApplication::alert(this);
  // One change of the conversation for the whole batch: whoever follows the text (an
  // assistive technology) hears of it once, not once per text.
  QTextCursor batch(remoteMsg_->document());
  // Edit blocks belong to the document, so the insertions appendLine makes through its own
  // cursors, and the removal in trimHistory, fall into this block too.
  batch.beginEditBlock();
  const std::string& name = hostNameForChat;
  for (const std::string& text : texts) {
    // Bytes that are not UTF-8 show as replacement characters; a long text shows its start.
    const auto size = static_cast<qsizetype>(std::min(text.size(), kMaxShownTextBytes));
    const QString shown = QString::fromUtf8(text.data(), size).trimmed();
    appendLine(name.empty() ? "Host: " : name + ": ", shown + QLatin1Char('\n'),
               QColor::fromRgbF(212 / 255.0f, 126 / 255.0f, 4 / 255.0f));
  }
  trimHistory();
  batch.endEditBlock();
  // The scroll range follows the new text only once the edit block has ended, so the scrolling
  // inside appendLine is not enough for a batch.
  remoteMsg_->verticalScrollBar()->setValue(remoteMsg_->verticalScrollBar()->maximum());
}

void HLVChatController::trimHistory() {
  QTextDocument* document = remoteMsg_->document();
  const int excess = document->characterCount() - kMaxHistoryChars;
  if (excess <= 0)
    return;
  // Whole lines go, with their line break.
  QTextCursor cursor(document);
  // The anchor stays at 0 while the position moves. With an excess of 10 and a first line of 25
  // characters, the position goes to 10, then 25, then 26 past the break, so 26 characters are
  // removed and the rest starts on a whole line.
  cursor.setPosition(excess, QTextCursor::KeepAnchor);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

std::vector<std::pair<int, int>> HLVChatController::findLinks(const QString& text) {
  static const QRegularExpression link(
      QStringLiteral(R"((?:https?://|www\.)[^\s<>"]+)"),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<std::pair<int, int>> found;
  auto it = link.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    QString candidate = m.captured();
    // Punctuation that ends a sentence is not part of the address.
    int length = static_cast<int>(candidate.size());
    // A 20-character match at position 4 that ends in ")." is recorded as (4, 18). The two
    // characters cut off are still shown, as plain text, by appendLine.
    while (length > 0 && QStringLiteral(".,;:!?)'").contains(candidate[length - 1]))
      --length;
    if (candidate.left(length).compare(QLatin1String("www."), Qt::CaseInsensitive) == 0 ||
        length == 0)
      continue;
    found.emplace_back(static_cast<int>(m.capturedStart()), length);
  }
  return found;
}

QString HLVChatController::linkTarget(const QString& link) {
  if (link.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
    return QStringLiteral("http://") + link;
  return link;
}

void HLVChatController::appendLine(const std::string& prefix,
                                   const QString& text,
                                   const QColor& colour) {
  QTextCursor cursor(remoteMsg_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat plain;
  // Inside this function, named is a text format and hides platform::ui::named.
  QTextCharFormat named = plain;
  named.setForeground(colour);
  cursor.insertText(QString::fromStdString(prefix), named);
  // Inserted as text, never as markup; links get an anchor format over their own text.
  int at = 0;
  // Links come in text order and do not overlap, so at only moves forward: each round writes the
  // plain text before a link, then the link, and the rest follows after the loop.
  for (const auto& [start, length] : findLinks(text)) {
    cursor.insertText(text.mid(at, start - at), plain);
    QTextCharFormat anchor = plain;
    anchor.setAnchor(true);
    // An address that strict parsing rejects yields an empty href: its text still shows as a link,
    // but a click opens nothing.
    const QUrl url(linkTarget(text.mid(start, length)), QUrl::StrictMode);
    anchor.setAnchorHref(url.toString(QUrl::FullyEncoded));
    anchor.setFontUnderline(true);
    anchor.setForeground(remoteMsg_->palette().link());
    cursor.insertText(text.mid(start, length), anchor);
    at = start + length;
  }
  cursor.insertText(text.mid(at), plain);
  remoteMsg_->verticalScrollBar()->setValue(remoteMsg_->verticalScrollBar()->maximum());
}

void HLVChatController::onChatCloseViewer(const std::string& connectedHost) {
  auto* manager = HLVViewerConnectionManager::SharedController();
  if (!manager || connectedHost != manager->connectedHostDesc())
    return;
  hide();
  // close() delivers a close event to a hidden window too, so this runs windowWillClose and sends
  // kClosed even when the host began the close.
  close();
}

void HLVChatController::closeEvent(QCloseEvent* event) {
  // The base class is still called after this, so onClosed must not delete the window directly.
  windowWillClose();
  QWidget::closeEvent(event);
}

void HLVChatController::windowWillClose() {
  if (closed_)
    return;
  // Set before anything is sent or called, so a close triggered from onClosed returns at once. It
  // is not reset, so a closed window sends no second kClosed.
  closed_ = true;
  HLVLogger::instance().logString("HLVViewer : closeChat window");
  isTypingAdded_ = false;
  isTypingCleard_ = false;
  if (closeObserver_) {
    platform::notify::DistributedCenter::shared().removeObserver(closeObserver_);
    closeObserver_ = 0;
  }
  sendCode(kClosed);
  if (onClosed)
    onClosed();
}

}  // namespace session
