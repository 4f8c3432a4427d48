#pragma once
// The session's collaboration windows behind the session commands: the chat window with
// its typing label, the connection details, the health window and the whiteboard. Each
// is made on first use and kept (the chat window only until it closes).
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "session/features/HLVFeatureParts.h"
#include "session/features/chat/HLVChatController.h"
#include "session/features/chat/HLVConnectionInfoWindowController.h"
#include "session/features/chat/HLVHealthCheckWindow.h"
#include "session/features/whiteboard/HLVViewerWhiteBoardWindow.h"

namespace session {


class HLVCollaboration : public HLVCollaborationPart {
 public:
  explicit HLVCollaboration(HLVSessionCommands& commands);
  ~HLVCollaboration() override;

  bool chatWindowExists() const override;
  void showChatWindow() override;
  void createChatWindow(const std::string& hostName, const std::string& viewerName) override;
  void dismissChatWindow() override;
  void hostAsksToOpenChat() override;
  std::optional<bool> isTypingLabelHidden() const override;
  void setTypingLabelHidden(bool hidden) override;
  void setTypingLabelText(const std::string& text) override;
  void showConnectionInfoWindow() override;
  void openHealthCheckWindow(const HLVRect& frame, const std::string& title) override;
  void dismissHealthCheckWindow() override;
  void openWhiteboard() override;
  void closeWhiteboard() override;

  // The windows, for tests (null before first use).
  HLVChatController* chat() const { return chat_.data(); }
  HLVViewerWhiteBoardWindow* whiteboard() const { return whiteboard_.data(); }
  HLVConnectionInfoWindowController* connectionInfo() const { return connectionInfo_.data(); }
  HLVHealthCheckWindow* healthWindow() const { return health_.data(); }
  // The health window's page (tests give one without a browser).
  std::function<std::unique_ptr<HLVHealthPage>()> makeHealthPage = &HLVHealthPage::makeWebPage;

 private:
  // The host's texts waiting for the main thread, which takes them in batches: one job
  // per batch however fast they come, and at most kMaxPendingChatBytes of them (the oldest
  // go first). A batch never reaches past the host's request to open the chat: the texts
  // after it wait for the opening.
 public:
  static constexpr std::size_t kMaxPendingChatBytes = 256 * 1024;

 private:
  struct ChatInbox {
    HLVCollaboration* owner = nullptr;  // main thread only; cleared when the part goes
    std::mutex mutex;
    struct Text {
      std::uint64_t batch;
      std::string text;
    };
    std::deque<Text> pending;
    std::size_t pendingBytes = 0;
    std::uint64_t batch = 0;          // the batch texts now join
    std::uint64_t scheduled = ~0ull;  // the batch a main-thread job will take, if any
  };
  // Reader thread: one host text.
  static void receive(const std::shared_ptr<ChatInbox>& inbox, std::string text);
  // Main thread: the texts of batches up to `batch`.
  static void deliver(const std::shared_ptr<ChatInbox>& inbox, std::uint64_t batch);

  HLVSessionCommands& commands_;
  std::shared_ptr<ChatInbox> inbox_ = std::make_shared<ChatInbox>();
  platform::notify::ObserverId chatTextObserver_ = 0;
  QPointer<HLVChatController> chat_;
  QPointer<HLVViewerWhiteBoardWindow> whiteboard_;
  QPointer<HLVConnectionInfoWindowController> connectionInfo_;
  QPointer<HLVHealthCheckWindow> health_;
};

}  // namespace session
