#include "session/features/chat/HLVCollaboration.h"

#include <QLabel>
#include <QToolButton>

#include "session/features/chat/HLVChatController.h"

namespace session {

HLVCollaboration::HLVCollaboration(HLVSessionCommands& commands) : commands_(commands) {}

HLVCollaboration::~HLVCollaboration() {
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
    chat_->typingLabel()->setText(QString::fromStdString(text));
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
  if (frame.width > 0 && frame.height > 0)
    w.setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y),
                  static_cast<int>(frame.width), static_cast<int>(frame.height));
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
