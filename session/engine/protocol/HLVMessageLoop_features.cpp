// Messages for the session features: chat, the cursor image, host clipboard data, copied
// host files, and the print request that starts the file-transfer helper.
#include <signal.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/ProcessSignal.h"
#include "platform/system/Workspace.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVCursorImage.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

using engine::features;
using engine::launchState;

// Turns message bodies that are already parsed into actions on the session features, reached
// through features() and launchState(). A cursor image is decoded on cursorQueue_, then finished
// on the main queue, which either sets it on the view or leaves it in a mutex-guarded slot for
// takePendingCursor. Clipboard data must pass the rights check before it is decoded and handed
// over. A print request ends the earlier helper first, then builds the arguments and launches a
// new one.
constexpr const char* kFileTransferHelper = "Morvenal.app";

}  // namespace

// ---------------------------------------------------------------------------------------
// Chat

void HLVMessageLoop::handleChat(const incoming::Chat& chat) {
  HLVLogger::instance().logString("HLVViewer : chat message");
  // The length field doubles as a signal: a positive value is the size of a text, while zero and
  // negative values are codes without text.
  if (chat.length > 0) {
    auto info = platform::store::PropertyList::dict();
    info.set("NewChatMessageFromViewer", platform::store::PropertyList(chat.text));
    platform::notify::LocalCenter::shared().post("NewChatMsgFromViewer",
                                                 "HLVViewerConnectionManager", info);
    // A text that has arrived ends the typing state, so the host need not send -6 after it.
    features().hideTyping();
    return;
  }
  HLVLogger::instanceViewer().logString("textChatMessageLen:" + std::to_string(chat.length));
  switch (chat.length) {
    case -6:
      features().hideTyping();
      break;
    case -5:
      features().showTyping();
      break;
    case -4:
      HLVLogger::instanceViewer().logString("got start chat from host so calling start chat");
      features().openChatWindowMessageGotFromHost();
      break;
    // Length 0 and codes without a case of their own, -9 for example, count as the host having
    // closed the chat.
    default: {
      auto info = platform::store::PropertyList::dict();
      info.set("connectedHost", platform::store::PropertyList(manager_.connectedHostDesc()));
      platform::notify::DistributedCenter::shared().post("ChatClosedInHost", {}, info);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Cursor image

void HLVMessageLoop::handleCursor(incoming::CursorImage cursor) {
  // Decoded off the reader thread; the cursor itself is made on the main thread.
  const std::string host = launchState().hostNameForViewerLog();
  // The job captures the shared slot and a copy of the host name rather than this, because its
  // main-thread step may still be waiting after the loop has been destroyed.
  cursorQueue_->async([slot = cursorSlot_, cursor = std::move(cursor), host] {
    const QImage image = decodeCursorImage(cursor.image);
    // Returning here leaves the slot and the view as they were, so a refused image keeps the
    // previous cursor.
    if (image.isNull()) {
      HLVLogger::instanceViewer().logString("HLVViewer(" + host +
                                            ") : cursor image refused (format or size)");
      return;
    }
    // A hot spot outside the picture makes no cursor; the arrow stands in for it.
    const bool valid = cursor.hotSpotX < image.width() && cursor.hotSpotY < image.height();
    // QImage may be used on a worker thread, but QPixmap and QCursor belong to the GUI thread,
    // hence the second hop.
    platform::dispatch::MainQueue::shared().async(
        [slot, image, valid, x = int{cursor.hotSpotX}, y = int{cursor.hotSpotY}] {
          // In a picture 8 pixels wide the last usable x is 7; a hot spot at x 40 gives the arrow.
          const QCursor made =
              valid ? QCursor(QPixmap::fromImage(image), x, y) : QCursor(Qt::ArrowCursor);
          std::lock_guard lock(slot->mutex);
          if (launchState().isMouseIsInside()) {
            // Drops an older waiting cursor, which would otherwise replace this newer one the next
            // time the pointer enters.
            slot->cursor.reset();
            if (QWidget* view = launchState().hlvView())
              view->setCursor(made);
          } else {
            // Only the newest image waits; one that was still waiting is overwritten.
            slot->cursor = made;
          }
        });
  });
}

// Hands the waiting cursor over once: a second call returns nothing until another image arrives
// while the pointer is outside.
std::optional<QCursor> HLVMessageLoop::takePendingCursor() {
  std::lock_guard lock(cursorSlot_->mutex);
  auto cursor = std::move(cursorSlot_->cursor);
  // Moving from an optional leaves it engaged, so without this reset hasPendingCursor would go on
  // answering true.
  cursorSlot_->cursor.reset();
  return cursor;
}

bool HLVMessageLoop::hasPendingCursor() const {
  std::lock_guard lock(cursorSlot_->mutex);
  return cursorSlot_->cursor.has_value();
}

// Covers the decoding only. The step that fills the slot or sets the view's cursor is then still
// queued on the main thread and has to run there.
void HLVMessageLoop::waitForCursorWork() {
  cursorQueue_->drain();
}

// ---------------------------------------------------------------------------------------
// Clipboard and copied files

void HLVMessageLoop::handleClipboard(const incoming::ClipboardText& clip) {
  auto& state = launchState();
  auto& log = HLVLogger::instanceViewer();
  // Without the launcher's answer the host's clipboard is refused.
  const auto bar = state.fileTransferBar([this] {
    if (hooks_.appLauncherFTDisabled)
      return hooks_.appLauncherFTDisabled();
    // Answering true makes a missing hook count as a restriction, so the message ends in the
    // Launcher branch below.
    logMissingHook("web launcher restriction (host clipboard refused)");
    return true;
  });
  // Both refusals drop the data without a banner; only the log line tells a launcher restriction
  // from an account right.
  if (bar == HLVViewerAppInitializer::FileTransferBar::Launcher) {
    log.logString("Content Copy/Paste from HtoV not allowed in applauncher");
    return;
  }
  if (bar == HLVViewerAppInitializer::FileTransferBar::Account) {
    log.logString("Content Copy/Paste from HtoV not allowed");
    return;
  }
  const auto data = incoming::buildPasteboardData(clip, state.osOfHost());
  // Taken content is converted and written later: the clipboard part tells the user once it
  // is on the pasteboard, or that it could not be.
  if (data && features().updatePasteboardWithData(data->data, data->type))
    return;
  // Reached when the content could not be decoded and when the clipboard part declined it; the
  // user sees the same failure banner for both.
  log.logString("Copied data from host is incorrect or corrupted");
  HLVHelper::showClipboardtransferNotificationBannerForType(1);
}

void HLVMessageLoop::handleCopiedFiles(const incoming::CopiedFiles& files) {
  // Checked before anything is changed, so ignored files leave the user's pasteboard and the
  // manuallCopy flag untouched.
  if (features().IsCopiedFileInsertedViaTV(files.text)) {
    logViewer("copied files placed by another remote-control tool: ignored");
    return;
  }
  // Must come before the job queued below, or it would wipe the entries that job adds.
  features().clearGeneralPasteboard();
  auto& defaults = platform::store::UserDefaults::standard();
  defaults.setObject("manuallCopy", platform::store::PropertyList("1"));
  defaults.synchronize();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at line feeds and keeps empty pieces: "a\nb" gives two entries, "a\n" gives "a" and an
  // empty one, and an empty text gives one empty entry.
  for (;;) {
    const std::size_t end = files.text.find('\n', start);
    lines.push_back(files.text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // The lines are moved into the job because the message may be gone when it runs. The files are
  // added before the custom data is inserted.
  platform::dispatch::MainQueue::shared().async([lines = std::move(lines)] {
    features().addObjectsToPasteBoardFilestoBePasted(lines);
    features().InsertCustomDataIntoPasteboard();
  });
}

// ---------------------------------------------------------------------------------------
// Print a given file: the file-transfer helper prints a file the host sends

void HLVMessageLoop::endProcessIfRunning() {
  const auto stored = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().vftProcessID();
  if (!stored || *stored == 0)
    return;
  // The id comes from a file others can write: only a running file-transfer helper of
  // this user, at the path our helper resolves to, is ended, never another process.
  using platform::system::SignalOutcome;
  const std::int64_t id = *stored;
  const std::string helper = platform::Paths::executableFor(kFileTransferHelper);
  // SIGKILL cannot be caught, so the helper gets no chance to finish a job or tidy up.
  switch (platform::system::signalIfRunning(id, helper, SIGKILL)) {
    case SignalOutcome::Signalled:
      logViewer("file-transfer helper " + std::to_string(id) + " ended");
      break;
    case SignalOutcome::NotAProcessId:
      logViewer("VFTProcessID " + std::to_string(id) + " is no process id: nothing ended");
      break;
    // Either the process has exited or its id now belongs to another program; both are normal with
    // a stale id.
    case SignalOutcome::NoSuchProcess:
    case SignalOutcome::OtherProgram:
      logViewer("VFTProcessID " + std::to_string(id) +
                " is not a file-transfer helper of this user: nothing ended");
      break;
    case SignalOutcome::Failed:
      logViewer("VFTProcessID " + std::to_string(id) + " could not be signalled: nothing ended");
      break;
  }
}

void HLVMessageLoop::printGivenFile() {
  auto& state = launchState();
  std::string proxy = state.bestProxy();
  // The text "NULL" counts as no proxy, just like an empty string.
  if (proxy.empty() || proxy == "NULL")
    proxy = HLVViewerConnectionManager::defaultProxyHost();
  const std::string owner = state.ownerTopicId();
  const std::string proxyTopic = state.proxyTopic();
  std::string user, host;
  if (state.isInstantAccess()) {
    user = host = state.userName();
  } else {
    user = manager_.isHostCompatibleWithViewer() ? owner : proxyTopic;
    host = manager_.connectedHostDesc();
  }
  // Encoded after both branches, so an instant-access user name and a host description get the
  // same treatment exactly once.
  host = platform::http::percentEncode(host);

  endProcessIfRunning();

  // The viewer token goes to the helper on its standard input, never on its command line
  // where every local user can read it; "-" stands in its place.
  const std::string tokenArgument = "-";
  std::string program;
  std::vector<std::string> args;
  // The order matters: isOrdane wins even for a session launched from the web. The branches differ
  // in the helper's path and the second argument; the other positions stay the same.
  if (state.isOrdane()) {
    program = "/Library/Application Support/HLVViewForMac/Morvenal.app";
    args = {proxy, proxyTopic, host, tokenArgument, owner, "5"};
  } else if (state.isViewerLaunchedFromWeb()) {
    program = platform::Paths::home() + "/Library/HLVWebLauncher/Morvenal.app";
    args = {proxy, user, host, tokenArgument, owner, "5"};
  } else {
    program = "/Applications/HalvaneSuite/Resources/Morvenal.app";
    // With different topics the proxy topic is passed. With equal ones user is that same topic,
    // except in instant access, where it is the user name.
    args = {proxy, owner != proxyTopic ? proxyTopic : user, host, tokenArgument, owner, "5"};
  }
  // The line feed ends the token's line on the helper's input. The returned pid is only tested for
  // success here, not stored.
  const auto pid = platform::system::Workspace::shared().launchApplication(
      program, args, state.viewerToken() + "\n");
  if (!pid)
    logViewer("file-transfer helper for printing could not be started");
}

}  // namespace session
