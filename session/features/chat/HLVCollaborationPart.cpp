#include "session/features/chat/HLVCollaboration.h"

#include <QLabel>
#include <QToolButton>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/ui/OutsideText.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/chat/HLVChatController.h"

namespace session {

HLVCollaboration::HLVCollaboration(HLVSessionCommands& commands) : commands_(commands) {
  // The host's texts arrive on the reader thread. They are watched for the life of the
  // session, not of the window, and handed to the main thread in arrival order: a text that
  // follows the host's request to open the chat (-4) is queued behind that opening, so the
  // window it belongs in exists by the time it is shown.
  inbox_->owner = this;
  chatTextObserver_ = platform::notify::LocalCenter::shared().addObserver(
      "NewChatMsgFromViewer",
      [inbox = std::weak_ptr<ChatInbox>(inbox_)](const platform::notify::Notification& note) {
        const auto* value = note.userInfo.find("NewChatMessageFromViewer");
        const std::string* text = value ? value->asString() : nullptr;
        if (!text)
          return;
        platform::dispatch::MainQueue::shared().async([inbox, t = *text] {
          const auto live = inbox.lock();
          if (!live || !live->owner)
            return;
          if (HLVChatController* window = live->owner->chat_.data())
            window->updateViewerMsg(t);
        });
      });
}

HLVCollaboration::~HLVCollaboration() {
  if (chatTextObserver_)
    platform::notify::LocalCenter::shared().removeObserver(chatTextObserver_);
  inbox_->owner = nullptr;
  if (chat_) {
    chat_->onClosed = nullptr;
    delete chat_.data();
  }
  delete whiteboard_.data();
  delete connectionInfo_.data();
  delete health_.data();
}

bool HLVCollaboration::chatWindowExists() const {
  return !chat_.isNull();
}

void HLVCollaboration::showChatWindow() {
  if (chat_) {
    chat_->show();
    chat_->raise();
    chat_->activateWindow();
  }
}

void HLVCollaboration::createChatWindow(const std::string& hostName,
                                        const std::string& viewerName) {
  if (chat_)
    return;
  chat_ = new HLVChatController();
  chat_->hostNameForChat = hostName;
  chat_->viewerNameForChat = viewerName;
  // A closed window is forgotten: the next opening makes a new one and tells the host.
  QPointer<HLVChatController> window = chat_;
  chat_->onClosed = [this, window] {
    if (window)
      window->deleteLater();
    if (chat_ == window)
      chat_ = nullptr;
  };
  chat_->loadWindow();
}

void HLVCollaboration::dismissChatWindow() {
  if (chat_)
    chat_->close();
  chat_ = nullptr;
}

std::optional<bool> HLVCollaboration::isTypingLabelHidden() const {
  if (!chat_)
    return std::nullopt;
  return !chat_->typingLabel()->isVisibleTo(chat_);
}

void HLVCollaboration::setTypingLabelHidden(bool hidden) {
  if (chat_)
    chat_->typingLabel()->setVisible(!hidden);
}

void HLVCollaboration::setTypingLabelText(const std::string& text) {
  if (chat_)
    platform::ui::setPlainText(chat_->typingLabel(), QString::fromStdString(text));
}

void HLVCollaboration::showConnectionInfoWindow() {
  if (!connectionInfo_) {
    connectionInfo_ = new HLVConnectionInfoWindowController();
    connectionInfo_->loadWindow();
    return;
  }
  connectionInfo_->show();
  connectionInfo_->raise();
  connectionInfo_->changeResolution();
}

void HLVCollaboration::openHealthCheckWindow(const HLVRect& frame, const std::string& title) {
  if (!health_)
    health_ = new HLVHealthCheckWindow(commands_, makeHealthPage());
  HLVHealthCheckWindow& w = *health_;
  w.setIsRunning(true);
  // The frame is a stored one (y growing upwards): placed through the one conversion.
  if (frame.width > 0 && frame.height > 0)
    HLVWindowFrame::setFrame(w, frame);
  w.setWindowTitle(QString::fromStdString(title));
  w.show();
  w.raise();
  w.updateUI();
}

void HLVCollaboration::dismissHealthCheckWindow() {
  if (health_)
    health_->closeByProgram();
}
// Made at first use and kept for the session; each opening starts off, pointer chosen.
void HLVCollaboration::openWhiteboard() {
  if (!whiteboard_)
    whiteboard_ = new HLVViewerWhiteBoardWindow();
  HLVViewerWhiteBoardWindow& w = *whiteboard_;
  w.cursorAction(w.cursorButton());
  w.showButton()->setChecked(false);
  w.showOrHideWhiteBoard(w.showButton());
  w.show();
  w.raise();
}

void HLVCollaboration::closeWhiteboard() {
  if (whiteboard_)
    whiteboard_->closeWhiteboard();
}

std::unique_ptr<HLVCollaborationPart> makeCollaborationPart(HLVSessionCommands& commands) {
  return std::make_unique<HLVCollaboration>(commands);
}

}  // namespace session
