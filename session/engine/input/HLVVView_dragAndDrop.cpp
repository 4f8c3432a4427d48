// The screen view's file drag-and-drop: files dropped on it go to the host; a drag the host
// started that is released outside the view brings the host's files here. The transfer
// itself is the file-transfer helper's; the view tells the host and the helper that one
// starts.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/input/HLVDragAndDropByteEvent.h"
#include "session/engine/input/HLVVView.h"
#include "session/engine/protocol/HLVFileTransferEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

using platform::store::PropertyList;

using engine::launchState;

std::mutex gEnvironmentMutex;
HLVVView::Environment gEnvironment;
std::atomic<std::int32_t> gOwnDragCounter{0};

HLVVView::Environment environment() {
  std::lock_guard lock(gEnvironmentMutex);
  return gEnvironment;
}

std::shared_ptr<HLVSocketReader> sessionReader() {
  return HLVConnectedHost::sharedHLVConnectedHost().socketReader();
}

int hostMajorVersion() {
  return HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
}

void enqueue(std::unique_ptr<HLVIOEvent> event) {
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::move(event));
}

void queueSignal(std::uint8_t signal) {
  enqueue(std::make_unique<HLVDragAndDropByteEvent>(signal, sessionReader()));
}

constexpr const char* kFileTransferHelper = "Morvenal.app";
constexpr std::uint16_t kEscapeCharacter = 27;
constexpr std::uint16_t kEscapeKeyCode = 53;

// The text as NSString writes it in UTF-16: a byte-order mark, then the units in this
// machine's order (little-endian).
QByteArray utf16WithByteOrderMark(const std::string& text) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QByteArray bytes;
  bytes.reserve(2 + s.size() * 2);
  bytes.append(char(0xFF));
  bytes.append(char(0xFE));
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    bytes.append(static_cast<char>(u & 0xFF));
    bytes.append(static_cast<char>(u >> 8));
  }
  return bytes;
}

bool writeDragFile(const std::string& path, const std::string& text) {
  const std::string folder = QFileInfo(QString::fromStdString(path)).path().toStdString();
  platform::Paths::ensureDirectory(folder);
  // Written whole under another name and renamed, so the helper never reads half a file.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly))
    return false;
  file.write(utf16WithByteOrderMark(text));
  return file.commit();
}

}  // namespace

void HLVVView::setEnvironment(Environment env) {
  std::lock_guard lock(gEnvironmentMutex);
  gEnvironment = std::move(env);
}

void HLVVView::updateDragCounter() {
  const auto env = environment();
  if (env.updateDragCounter)
    env.updateDragCounter();
  else
    ++gOwnDragCounter;
}

std::int32_t HLVVView::dragCounter() const {
  const auto env = environment();
  return env.dragCounter ? env.dragCounter() : gOwnDragCounter.load();
}

// ---------------------------------------------------------------------------------------
// Tests of the host and this computer

bool HLVVView::isMultipleDragDropSupported() {
  const auto& state = launchState();
  const std::string version = state.versionOfHost();
  std::string digits;
  for (const char c : version) {
    if (c >= '0' && c <= '9')
      digits += c;
  }
  std::fprintf(stderr, "nlatestversion is %s\n", digits.c_str());
  // Any digit text, however long, gives a number (held at the largest one).
  const std::int64_t v = HLVUserPrefManager::integerFormatOfVersion(version);
  const std::string os = state.osOfHost();
  return (os == "2" && v > 767) || (os == "1" && v > 7612);
}

bool HLVVView::CheckIfGivenAppIsRunning(const std::string& appName) {
  return launchState().checkIfGivenAppIsRunning(appName);
}

bool HLVVView::CheckForDragAndDroprunning() const {
  if (isMultipleDragDropSupported() || !CheckIfGivenAppIsRunning(kFileTransferHelper))
    return false;
  HLVHelper::showAlert("Halvane", "Morvenal is already active. Try again later.");
  return true;
}

bool HLVVView::dragAndDropRestricted(const char* webLauncherLine) const {
  auto& state = launchState();
  if (state.isHostIsLinux())
    return true;
  auto& log = HLVLogger::instanceViewer();
  switch (state.fileTransferBar(environment().appLauncherFTDisabled)) {
    case HLVViewerAppInitializer::FileTransferBar::Launcher:
      log.logString(webLauncherLine);
      return true;
    case HLVViewerAppInitializer::FileTransferBar::Account:
      log.logString("Drag and Drop not allowed");
      return true;
    case HLVViewerAppInitializer::FileTransferBar::None:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Files dropped on the view

void HLVVView::draggingEntered() {
  if (isMultipleDragDropSupported())
    queueSignal(HLVDragAndDropByteEvent::kDragEntered);
}

void HLVVView::draggingExited() {
  if (isMultipleDragDropSupported())
    queueSignal(HLVDragAndDropByteEvent::kDragExited);
}

void HLVVView::concludeDragOperation(QPointF dropPoint, std::vector<std::string> paths) {
  if (dragAndDropRestricted("Drag and Drop not allowed from weblauncher"))
    return;
  const bool multiple = isMultipleDragDropSupported();
  if (hostMajorVersion() == 7) {
    // The release at the drop point, in host pixels like every other pointer message.
    enqueue(std::make_unique<HLVIOEvent>(0, hostPointFor(dropPoint), sessionReader()));
  }
  // The view outlives the job (its destructor drains the queue); the job only reads the
  // session state, never the widget.
  HLVVView* view = this;
  dragQueue_->async([view, paths = std::move(paths), multiple] {
    if (view->CheckForDragAndDroprunning())
      return;
    view->updateDragCounter();
    if (paths.empty())
      return;
    auto list = PropertyList::array();
    for (const auto& path : paths)
      list.asArray()->push_back(PropertyList(path));
    auto info = PropertyList::dict();
    info.set("TransferFile", std::move(list));
    platform::notify::LocalCenter::shared().post(
        multiple ? "MultpleDragNDropViewerTohost" : "StartDragAndDropVtoH", {}, std::move(info));
    enqueue(std::make_unique<HLVDragAndDropEvent>("1", sessionReader(), 2, view->dragCounter(),
                                                  multiple));
  });
}

// ---------------------------------------------------------------------------------------
// Drag out of the view

std::string HLVVView::dragFilePath() {
  auto& state = launchState();
  if (state.isViewerLaunchedFromWeb())
    return platform::Paths::resolve(platform::Paths::home() +
                                    "/Library/HLVWebLauncher/DragFile.txt");
  if (state.isOrdane())
    return platform::Paths::resolve("/Library/Application Support/HLVViewForMac/DragFile.txt");
  return platform::Paths::resolve("/Library/Application Support/HLVForMac/DragFile.txt");
}

void HLVVView::intiateDragAndDrop() {
  if (dragAndDropRestricted("Drag and Drop not allowed from weblauncher1"))
    return;
  auto& defaults = platform::store::UserDefaults::standard();
  // The host's own path of what it drags: data for the helper, never opened here.
  const std::string hostPath = defaults.stringForKey("DragFilePath");
  if (hostPath.empty())
    return;
  if (!writeDragFile(dragFilePath(), hostPath))
    HLVLogger::instanceViewer().logString("Drag and Drop : the drag file could not be written");
  defaults.removeObject("DragFilePath");
  defaults.synchronize();
  const bool multiple = isMultipleDragDropSupported();
  if (multiple)
    queueSignal(HLVDragAndDropByteEvent::kDragReleasedOutside);
  if (CheckForDragAndDroprunning())
    return;
  const int major = hostMajorVersion();
  if (major == 7) {
    // The host ends its own drag when Escape is pressed and released.
    if (const auto make = environment().makeKeyEvent) {
      enqueue(make(kEscapeCharacter, 1, kEscapeKeyCode, sessionReader()));
      enqueue(make(kEscapeCharacter, 0, kEscapeKeyCode, sessionReader()));
    }
  }
  updateDragCounter();
  HLVVView* view = this;
  dragQueue_->async([view, hostPath, multiple, major] {
    auto info = PropertyList::dict();
    info.set("TransferFile", PropertyList(hostPath));
    platform::notify::LocalCenter::shared().post(
        multiple ? "MultpleDragNDropHostToViewer" : "StartDragAndDropHtoV", {}, std::move(info));
    enqueue(std::make_unique<HLVDragAndDropEvent>("1", sessionReader(), major == 7 ? 1 : 2,
                                                  view->dragCounter(), multiple));
  });
}

void HLVVView::waitForDragAndDropWork() {
  dragQueue_->drain();
}

// ---------------------------------------------------------------------------------------
// Qt drag events

void HLVVView::dragEnterEvent(QDragEnterEvent* event) {
  draggingEntered();
  event->acceptProposedAction();
}

void HLVVView::dragMoveEvent(QDragMoveEvent* event) {
  event->acceptProposedAction();
}

void HLVVView::dragLeaveEvent(QDragLeaveEvent* event) {
  draggingExited();
  event->accept();
}

void HLVVView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  std::vector<std::string> paths;
  if (const QMimeData* data = event->mimeData()) {
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile())
        paths.push_back(url.toLocalFile().toStdString());
    }
  }
  concludeDragOperation(event->position(), std::move(paths));
}

}  // namespace session
