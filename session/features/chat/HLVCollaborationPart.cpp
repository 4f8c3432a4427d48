/*
 * Carries the host's chat texts from the reader thread to the chat window and opens, shows and
 * closes the session's other tool windows. A posted text passes through receive into the inbox,
 * which its mutex guards; a main-queue job then calls deliver, which hands the whole batch to the
 * window. The windows themselves are touched on the main thread only and held by QPointer, which
 * turns null once a window is deleted.
 */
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
  // session, not of the window, and handed to the main thread in arrival order, in
  // batches (see ChatInbox).
  inbox_->owner = this;
  // The observer holds the inbox weakly and never captures this, so a text arriving while the part
  // is being destroyed cannot reach a dead object.
  chatTextObserver_ = platform::notify::LocalCenter::shared().addObserver(
      "NewChatMsgFromViewer",
      [inbox = std::weak_ptr<ChatInbox>(inbox_)](const platform::notify::Notification& note) {
        const auto* value = note.userInfo.find("NewChatMessageFromViewer");
        const std::string* text = value ? value->asString() : nullptr;
        if (!text)
          return;
        if (const auto live = inbox.lock())
          receive(live, *text);
      });
}

void HLVCollaboration::receive(const std::shared_ptr<ChatInbox>& inbox, std::string text) {
  // Only what the window shows of a text waits for it.
  if (text.size() > HLVChatController::kMaxShownTextBytes) {
    std::size_t cut = HLVChatController::kMaxShownTextBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut lands on the second byte
    // of a two-byte character, it moves back one, so the character goes whole instead of leaving
    // half.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
  }
  std::uint64_t batch;
  {
    std::lock_guard lock(inbox->mutex);
    batch = inbox->batch;
    inbox->pendingBytes += text.size();
    inbox->pending.push_back({batch, std::move(text)});
    // The newest text stays even if it alone is over the cap. With texts of 1000 bytes, 262 fit in
    // 262144 bytes, and the 263rd pushes out the oldest.
    while (inbox->pendingBytes > kMaxPendingChatBytes && inbox->pending.size() > 1) {
      inbox->pendingBytes -= inbox->pending.front().text.size();
      inbox->pending.pop_front();
    }
    if (inbox->scheduled == batch)
      return;  // the job already queued for this batch takes it
    inbox->scheduled = batch;
  }
  platform::dispatch::MainQueue::shared().async([weak = std::weak_ptr<ChatInbox>(inbox), batch] {
    if (const auto live = weak.lock())
      deliver(live, batch);
  });
}

void HLVCollaboration::deliver(const std::shared_ptr<ChatInbox>& inbox, std::uint64_t batch) {
  std::vector<std::string> texts;
  {
    std::lock_guard lock(inbox->mutex);
    // Say text A joins batch 0, the host asks for the chat, then B joins batch 1. Job 0 takes A
    // and stops at B; the opening runs; job 1 then finds a window for B.
    while (!inbox->pending.empty() && inbox->pending.front().batch <= batch) {
      // The size is subtracted before the move, since a moved-from string no longer has a known
      // size.
      inbox->pendingBytes -= inbox->pending.front().text.size();
      texts.push_back(std::move(inbox->pending.front().text));
      inbox->pending.pop_front();
    }
    // A later batch has set its own mark for its own job. Clearing that one here would make the
    // next text queue a second job.
    if (inbox->scheduled == batch)
      inbox->scheduled = ~0ull;
  }
  // By now the texts have left the inbox, so without an owner or a window they are dropped, not
  // kept for a later one.
  if (texts.empty() || !inbox->owner)
    return;
  if (HLVChatController* window = inbox->owner->chat_.data())
    window->updateViewerMsgs(texts);
}

void HLVCollaboration::hostAsksToOpenChat() {
  std::lock_guard lock(inbox_->mutex);
  ++inbox_->batch;
}

HLVCollaboration::~HLVCollaboration() {
  if (chatTextObserver_)
    platform::notify::LocalCenter::shared().removeObserver(chatTextObserver_);
  // The reader thread may still hold the inbox for a moment, so it can outlive the part; a null
  // owner makes a late deliver stop.
  inbox_->owner = nullptr;
  if (chat_) {
    // The callback captures this, so it is taken away before the window is deleted.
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
  // deleteLater lets the window code that made this call finish first. The comparison keeps a
  // newer window from being forgotten when an old one reports its closing late.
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
  // Forgotten at once, whenever onClosed runs, so chatWindowExists is false on return.
  chat_ = nullptr;
}

std::optional<bool> HLVCollaboration::isTypingLabelHidden() const {
  if (!chat_)
    return std::nullopt;
  // isVisibleTo gives the label's own state even while the chat window is hidden, when isVisible
  // would be false.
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
  // Later openings refresh only the resolution; the title and connection type stay as first
  // loaded, and the timer is already running.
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
  // Closing stopped the timer, so each opening has to start it again.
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
