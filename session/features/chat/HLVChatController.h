#pragma once
// The chat window: the conversation above an input field with its send button, and the
// label that shows while the host's user types. Texts and notices go straight onto the
// session link through its writer (HLVLinkWriter), each message whole; texts from the host
// reach it through the collaboration part (HLVCollaboration), which outlives the window.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notify/LocalCenter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace session {

class HLVChatController : public QWidget {
  Q_OBJECT
 public:
  // Codes the length field carries instead of a length.
  static constexpr std::int32_t kOpened = -1;
  static constexpr std::int32_t kClosed = -2;
  static constexpr std::int32_t kTyping = -5;
  static constexpr std::int32_t kTypingCleared = -6;
  // The longest text sent (its newline included): what the host side reads at most.
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;
  // The conversation keeps this many lines and characters at most; the oldest lines go
  // first. One host text shows its first kMaxShownTextBytes.
  static constexpr int kMaxHistoryLines = 1000;
  static constexpr int kMaxHistoryChars = 256 * 1024;
  static constexpr std::size_t kMaxShownTextBytes = 8 * 1024;

  // initTarget: observes the host's closes, titles the window.
  HLVChatController();
  ~HLVChatController() override;

  // Names shown before each side's lines ("Host" / "Viewer" when empty).
  std::string hostNameForChat;
  std::string viewerNameForChat;

  // Top-right corner of the main screen's free area, in front.
  void loadWindow();
  void clickOnSendButton();
  void controlTextDidChange(const QString& text);
  // A text from the host, main thread.
  void updateViewerMsg(const std::string& text);
  // Texts from the host that came together, in order: a hidden or minimised window shows
  // itself (without taking the keyboard) once for all of them; a shown one stays where it
  // is in the stack of windows.
  void updateViewerMsgs(const std::vector<std::string>& texts);
  // "ChatClosedInHost": only a close meant for this session's host closes the window.
  void onChatCloseViewer(const std::string& connectedHost);

  // Whether the host reads typing notices: Mac hosts above 7.6.6, Windows above 7.6.12.
  static bool isTypingMessageNeedToSent(const std::string& osOfHost,
                                        const std::string& versionOfHost);
  // One chat message as it travels: type 11, the 8-byte block (11 again, three zeros, the
  // length or code big-endian), then the text.
  static std::vector<std::uint8_t> chatMessage(std::int32_t lengthOrCode, std::string_view text);
  // Where web links are in a text: (start, length) in UTF-16 units of the QString.
  static std::vector<std::pair<int, int>> findLinks(const QString& text);
  // The address a found link opens (a "www." link gets "http://").
  static QString linkTarget(const QString& link);

  // Called once the window has closed (the part forgets it).
  std::function<void()> onClosed;

  // The controls, for tests.
  QTextBrowser* remoteMsg() const { return remoteMsg_; }
  QLineEdit* localMsg() const { return localMsg_; }
  QPushButton* sendBtn() const { return sendBtn_; }
  QLabel* typingLabel() const { return typingLabel_; }
  bool isTypingAdded() const { return isTypingAdded_; }
  bool isTypingCleard() const { return isTypingCleard_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void sendCode(std::int32_t code);
  bool write(const std::vector<std::uint8_t>& message);
  void appendLine(const std::string& prefix, const QString& text, const QColor& colour);
  // Drops the oldest lines while the conversation holds more than kMaxHistoryChars.
  void trimHistory();
  void windowWillClose();

  QTextBrowser* remoteMsg_;
  QLineEdit* localMsg_;
  QPushButton* sendBtn_;
  QLabel* typingLabel_;
  bool isTypingAdded_ = false;
  bool isTypingCleard_ = false;
  bool closed_ = false;
  platform::notify::ObserverId closeObserver_ = 0;
};

}  // namespace session
