/*
 * Connects the session to its file features: drag and drop, copy and paste, and printing. Three
 * functions build the links through which these features reach the session, and makeFilesPart
 * hands them to an HLVFilesPartImpl that owns the helper launcher, the copy and paste controller
 * and the print controller. The part mostly passes calls straight on. Printing and the session's
 * end also check the thread, because their work has to run on the main queue.
 */
#include "session/features/copypaste/HLVFilesPart.h"

#include <QApplication>
#include <QPointer>

#include <future>

#include "platform/dispatch/MainQueue.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/EngineInternal.h"

namespace session {

using platform::notify::Notification;

namespace {
using engine::appDelegate;
using engine::launchState;

}  // namespace

// The link holds functions, not values, so a helper started late in the session gets the login,
// host and drag counter as they are then. Each function looks up the application delegate anew and
// has an answer ready for when there is none.
filetransfer::SessionLink sessionHelperLink() {
  filetransfer::SessionLink link;
  link.inputs = [] {
    filetransfer::LaunchInputs in;
    auto& s = launchState();
    in.userName = s.userName();
    in.password = s.password();
    in.hostKey = s.v_hostKey();
    in.hostName = s.connectedHostName();
    in.bestProxy = s.bestProxy();
    in.defaultProxy = HLVViewerConnectionManager::defaultProxyHost();
    in.proxyTopic = s.proxyTopic();
    in.viewerToken = s.viewerToken();
    in.connectionBroker = s.connectionBroker();
    in.ownerTopicId = s.ownerTopicId();
    in.hostMachineId = s.connectedHostMachineId();
    in.osOfHost = s.osOfHost();
    in.versionOfHost = s.versionOfHost();
    in.sessionType = s.sessionType();
    in.isOrdane = s.isOrdane();
    in.fromWeb = s.isViewerLaunchedFromWeb();
    if (auto* d = appDelegate()) {
      in.connectionType = d->ConnectionType();
      in.ipAddress = d->ipAddress();
      in.port = d->port();
      in.dragCounter = d->dragCounter();
    } else {
      // Without a delegate the address is the text "NULL", and the connection type, port and drag
      // counter keep their defaults.
      in.ipAddress = "NULL";
    }
    return in;
  };
  link.appLauncherFTDisabled = [] {
    auto* d = appDelegate();
    // With no delegate to ask, file transfer counts as barred.
    return d ? d->appLauncherFTDisabled() : true;
  };
  link.sendFileTransferMessageToHost = [] {
    // The delegate can exist without a connection manager, so both are checked before the message
    // is sent.
    if (auto* d = appDelegate(); d && d->connectionManager())
      d->connectionManager()->SendFileTransferMessageToHost();
  };
  link.countRunning = [](const std::string& name) { return filetransfer::countRunning(name); };
  link.dragCounter = [] {
    auto* d = appDelegate();
    return d ? d->dragCounter() : 0;
  };
  link.reader = []() -> std::shared_ptr<HLVSocketReader> {
    auto* d = appDelegate();
    // The caller gets null while there is no connection and must be ready for that.
    return d && d->connectionManager() ? d->connectionManager()->getreadWrite() : nullptr;
  };
  return link;
}

// Sets the drag counter functions and the launcher's bar; askFolder and sessionActive keep the
// defaults of the link type.
copypaste::CopyPasteLink sessionCopyPasteLink() {
  copypaste::CopyPasteLink link;
  link.updateDragCounter = [] {
    if (auto* d = appDelegate())
      d->updateDragCounter();
  };
  link.dragCounter = [] {
    auto* d = appDelegate();
    return d ? d->dragCounter() : 0;
  };
  link.appLauncherFTDisabled = [] {
    auto* d = appDelegate();
    return d ? d->appLauncherFTDisabled() : true;
  };
  return link;
}

QWidget* sessionPrintParent() {
  auto* d = appDelegate();
  // With one window per monitor, the sheet goes on the monitor window the user works in.
  if (d && d->splitScreenSelected() != 0) {
    // activeWindow() is null while another program has the focus; the session window below is then
    // used instead.
    if (QWidget* active = QApplication::activeWindow())
      return active;
  }
  return launchState().hlvWindow();
}

HLVFilesPartImpl::HLVFilesPartImpl(filetransfer::SessionLink helpers,
                                   copypaste::CopyPasteLink copyPaste,
                                   std::function<QWidget*()> printParent)
    : helpers_(std::move(helpers)),
      copyPaste_(std::make_unique<copypaste::HLVCopyPasteController>(std::move(copyPaste))),
      printing_(std::make_unique<printing::HLVPrintController>(std::move(printParent))) {}

HLVFilesPartImpl::~HLVFilesPartImpl() = default;

void HLVFilesPartImpl::StartDragAndDropFromViewerToHost(const Notification& n) {
  helpers_.StartDragAndDropFromViewerToHost(n);
}
void HLVFilesPartImpl::StartDragAndDropFromHostToViewer(const Notification& n) {
  helpers_.StartDragAndDropFromHostToViewer(n);
}
void HLVFilesPartImpl::initiateMultipleDragAndDropFromViewerToHost(const Notification& n) {
  helpers_.initiateMultipleDragAndDropFromViewerToHost(n);
}
void HLVFilesPartImpl::initiateMultipleDragAndDropFromHostToViewer(const Notification& n) {
  helpers_.initiateMultipleDragAndDropFromHostToViewer(n);
}
void HLVFilesPartImpl::StartPasteFromHostToViewer(const Notification& n) {
  helpers_.StartPasteFromHostToViewer(n);
}
void HLVFilesPartImpl::initiateMultiplePasteFromHostToViewer(const Notification& n) {
  helpers_.initiateMultiplePasteFromHostToViewer(n);
}

void HLVFilesPartImpl::printTheRemoteDoc(const Notification& n) {
  auto& main = platform::dispatch::MainQueue::shared();
  // On the main thread the call goes straight through. From another thread it is queued with its
  // own copy of the notification, and the caller does not wait for it.
  if (main.isMainThread()) {
    printing_->printTheRemoteDoc(n);
    return;
  }
  // Becomes null when the controller is destroyed, so a request still queued at that time does
  // nothing.
  QPointer<printing::HLVPrintController> target(printing_.get());
  main.async([target, n] {
    if (target)
      target->printTheRemoteDoc(n);
  });
}

bool HLVFilesPartImpl::IsCopiedFileInsertedViaTV(const std::string& paths) const {
  return copypaste::HLVCopyPasteController::IsCopiedFileInsertedViaTV(paths);
}
void HLVFilesPartImpl::clearGeneralPasteboard() {
  copyPaste_->clearGeneralPasteboard();
}
void HLVFilesPartImpl::addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& paths) {
  copyPaste_->addObjectsToPasteBoardFilestoBePasted(paths);
}
void HLVFilesPartImpl::InsertCustomDataIntoPasteboard() {
  copyPaste_->InsertCustomDataIntoPasteboard();
}
void HLVFilesPartImpl::launchFileTransferCopyPaste() {
  copyPaste_->launchFileTransferCopyPaste();
}
void HLVFilesPartImpl::LaunchFileTransferApp() {
  helpers_.LaunchFileTransferApp();
}

// The links are built once here, but what they return is looked up at each use, so the part can be
// made before a connection exists.
std::unique_ptr<HLVFilesPart> makeFilesPart(HLVSessionCommands&) {
  return std::make_unique<HLVFilesPartImpl>(sessionHelperLink(), sessionCopyPasteLink(),
                                            &sessionPrintParent);
}

// Ends copy and paste on the main thread and waits for that no longer than the deadline. When
// called on the main thread it must run directly: waiting there would block the very queue that
// has to do the work.
void HLVFilesPartImpl::sessionWillEnd(std::chrono::steady_clock::time_point deadline) {
  auto& main = platform::dispatch::MainQueue::shared();
  if (main.isMainThread()) {
    copyPaste_->sessionWillEnd();
    return;
  }
  // Shared with the queued task, because after a missed deadline this function returns while the
  // task may still have to set the promise.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // A weak handle: an end that has stopped waiting may see the part go before this runs.
  main.async([controller = QPointer<copypaste::HLVCopyPasteController>(copyPaste_.get()), done] {
    if (controller)
      controller->sessionWillEnd();
    // Set even when the controller is already gone, so the waiting thread is released at once and
    // not only at the deadline.
    done->set_value();
  });
  // Returns the same way whether the work finished or time ran out. In the second case the task
  // stays queued and can still run later.
  ended.wait_until(deadline);
}

}  // namespace session
