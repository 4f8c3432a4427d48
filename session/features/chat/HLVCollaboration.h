#pragma once
// The session's collaboration windows behind the session commands: the chat window with
// its typing label, the connection details, the health window and the whiteboard. Each
// is made on first use and kept (the chat window only until it closes).
#include <QPointer>
#include <functional>
#include <memory>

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
  // Where the host's texts go: the chat window of the moment, on the main thread.
  struct ChatInbox {
    HLVCollaboration* owner = nullptr;  // main thread only; cleared when the part goes
  };

  HLVSessionCommands& commands_;
  std::shared_ptr<ChatInbox> inbox_ = std::make_shared<ChatInbox>();
  platform::notify::ObserverId chatTextObserver_ = 0;
  QPointer<HLVChatController> chat_;
  QPointer<HLVViewerWhiteBoardWindow> whiteboard_;
  QPointer<HLVConnectionInfoWindowController> connectionInfo_;
  QPointer<HLVHealthCheckWindow> health_;
};

}  // namespace session
