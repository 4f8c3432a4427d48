/*
 * Runs both directions of file copy between this machine and the host. For host files, an offer
 * joins a placeholder file, a clipboard data object, a probe and an inotify watch; reads of the
 * offer and opens of the placeholder lead to a folder, and pasteFound turns that folder into a
 * notification that starts the helper. For local files, a newline-separated list is kept under a
 * mutex until one paste request takes it. The offer state belongs to the main thread, and endOffer
 * is the one place that tears it down, so each path through an offer has to end there.
 */
#include "session/features/copypaste/HLVCopyPasteController.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/system/FileManagerProbe.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/filetransfer/HLVHelperLaunch.h"
#include "session/features/filetransfer/HLVHelperLauncher.h"
#include "session/engine/EngineInternal.h"

namespace session::copypaste {

using platform::store::PropertyList;

namespace {
using engine::launchState;
using engine::viewerLog;

constexpr const char* kUriList = "text/uri-list";
// "Copy Limit Exceeded, Clipboard Transfer Failed": a file list no helper can take.
constexpr int kCopyLimitBanner = 2;
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";

bool isFileUrlType(const QString& type) {
  return type == kUriList || type == kGnomeFiles;
}

// Removes a regular file (never follows a link); true when it is gone.
bool removeFile(const std::string& path) {
  // Uses lstat so that a link is judged as a link and left alone. A path that cannot be looked up
  // counts as gone, so removing an absent file reports true, while a folder or a link reports
  // false.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return true;
  if (!S_ISREG(st.st_mode))
    return false;
  return ::unlink(path.c_str()) == 0;
}

PropertyList pathArray(const std::vector<std::string>& paths) {
  PropertyList array = PropertyList::array();
  for (const auto& p : paths)
    array.asArray()->push_back(PropertyList(p));
  return array;
}

}  // namespace

// The clipboard's data object of one offer: its data is made when a program asks for it.
class HLVFileOffer : public QMimeData {
 public:
  // The clipboard owns this object and may keep it longer than the controller lives, hence the
  // QPointer: once the controller is gone, reads return nothing.
  explicit HLVFileOffer(QPointer<HLVCopyPasteController> owner) : owner_(std::move(owner)) {}
  QStringList formats() const override {
    return {kUriList, kGnomeFiles, HLVViewerAppInitializer::kCustomPasteboardType};
  }
  bool hasFormat(const QString& type) const override { return formats().contains(type); }

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (!owner_ || !formats().contains(type))
      return {};
    // A typed read (urls()) is this program looking at its own clipboard, never a paste:
    // it gets the list and changes nothing. Other programs' reads arrive as bytes.
    if (preferred.id() == QMetaType::QVariantList && type == kUriList)
      return QVariant(QList<QVariant>{QUrl::fromLocalFile(QString::fromStdString(owner_->placeholderPath()))});
    const QByteArray data = owner_->provideData(type);
    // An empty answer becomes an invalid QVariant, so a refused read looks like a type without
    // data.
    if (data.isEmpty())
      return {};
    return data;
  }

 private:
  QPointer<HLVCopyPasteController> owner_;
};

// The shared alive_ flag is copied into queued tasks, which can then test it without touching a
// controller that may have been destroyed.
HLVCopyPasteController::HLVCopyPasteController(CopyPasteLink link, QObject* parent)
    : QObject(parent), link_(std::move(link)), alive_(std::make_shared<std::atomic<bool>>(true)) {
  if (qGuiApp) {
    // This signal also comes for the controller's own clipboard changes. They are told apart by
    // state: a new offer is already in offer_ when it is set, and endOffer empties placeholder_
    // before it clears the clipboard.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
      // Another copy replaced the offer: it ends.
      if (!placeholder_.empty() &&
          (!offer_ || QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) != offer_))
        endOffer();
    });
  }
}

HLVCopyPasteController::~HLVCopyPasteController() {
  // Lowered before the teardown, so that tasks still waiting in the main queue do nothing when
  // they run.
  alive_->store(false);
  endOffer();
}

// Each os value has its own minimum. Version 757 is enough for os "1" if the host's OS version is
// above 60, but not for os "2", which needs 759.
bool HLVCopyPasteController::CheckIfVersionIsCompatible() {
  const std::int64_t version = HLVUserPrefManager::integerFormatOfVersion(launchState().versionOfHost());
  const std::string os = launchState().osOfHost();
  if (version >= 759 && os == "2")
    return true;
  return version >= 756 && os == "1" && HLVUserPrefManager::integerFormatOfVersion(launchState().hostOSVersion()) > 60;
}

// The limits differ by os value and are compared as plain integers: 800 passes for "2" (at least
// 770) and fails for "1" (at least 7615). The answer decides which notification is posted and
// whether a running helper blocks a new transfer.
bool HLVCopyPasteController::isMultipleCopyPasteSupported() {
  const std::int64_t version = HLVUserPrefManager::integerFormatOfVersion(launchState().versionOfHost());
  const std::string os = launchState().osOfHost();
  return (version >= 770 && os == "2") || (version >= 7615 && os == "1");
}

// Tests each line by its prefix alone, and one match condemns the whole list. With
// "/home/a/x\n/tmp/.HLV_1" the first line ends at 9 and does not match; the second starts at 10
// and does. "/tmp/." is tested beside this process's own temporary folder because another
// program's may differ.
bool HLVCopyPasteController::IsCopiedFileInsertedViaTV(const std::string& paths) {
  const std::string temp = QDir::tempPath().toStdString() + "/.";
  std::size_t start = 0;
  while (start <= paths.size()) {
    std::size_t end = paths.find('\n', start);
    if (end == std::string::npos)
      end = paths.size();
    const std::string_view path(paths.data() + start, end - start);
    if (path.starts_with("/tmp/.") || path.starts_with(temp))
      return true;
    start = end + 1;
  }
  return false;
}

void HLVCopyPasteController::addObjectsToPasteBoardFilestoBePasted(
    const std::vector<std::string>& paths) {
  // The list is read only when a paste starts, so replacing it while an offer stands changes what
  // that offer delivers.
  files_ = paths;
}

void HLVCopyPasteController::clearGeneralPasteboard() {
  auto alive = alive_;
  platform::dispatch::MainQueue::shared().async([alive] {
    if (alive->load() && qGuiApp)
      QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  });
}

// Safe to call with no offer standing, as each step checks for its own resource. The order
// matters: placeholder_ is emptied before the clipboard is cleared, because clearing raises
// dataChanged, whose handler would otherwise call back into this method.
void HLVCopyPasteController::endOffer() {
  if (folderTimer_ != 0) {
    platform::dispatch::Clock::shared().cancel(folderTimer_);
    folderTimer_ = 0;
  }
  if (probe_) {
    // The probe may be the caller (its watcher's signal): it goes once that returns.
    probe_.release()->deleteLater();
  }
  stopWatchingPlaceholder();
  if (notice_)
    notice_->deleteLater();
  notice_ = nullptr;
  if (!placeholder_.empty())
    removeFile(placeholder_);
  placeholder_.clear();
  // Clears the clipboard only while it still holds this offer; otherwise the content that replaced
  // the offer would be wiped.
  if (offer_ && qGuiApp &&
      QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == offer_)
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  offer_ = nullptr;
  intiatePaste_ = false;
  externalAppInterference_ = 0;
}

void HLVCopyPasteController::InsertCustomDataIntoPasteboard() {
  if (!qGuiApp)
    return;
  // One offer at a time: the earlier placeholder, probe, watch and timer go before new ones are
  // made.
  endOffer();
  // ".HLV_<unique>" in the temporary folder, made here and nowhere else.
  const std::string path = QDir::tempPath().toStdString() + "/.HLV_" +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  // O_EXCL makes the call fail if the name already exists, even as a link, so the placeholder is a
  // new empty file that only this user can read or write.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    viewerLog("copied host files: no placeholder could be made");
    return;
  }
  ::close(fd);
  // Set only after the file was created, so endOffer never removes a file that this offer did not
  // make. The watch starts after the descriptor is closed, so our own open is not taken for a
  // paste.
  placeholder_ = path;
  watchPlaceholder();
  auto* offer = new HLVFileOffer(QPointer<HLVCopyPasteController>(this));
  // Must be stored before setMimeData, since the dataChanged handler compares the clipboard with
  // offer_ and would end the new offer at once.
  offer_ = offer;
  QGuiApplication::clipboard()->setMimeData(offer, QClipboard::Clipboard);
  // The probe searches by bare name: "/tmp/.HLV_ab" gives ".HLV_ab".
  const std::string name = path.substr(path.rfind('/') + 1);
  probe_ = std::make_unique<platform::system::FileManagerProbe>(
      name, [this](const std::string& folder) { pasteFound(folder); });
  probe_->start();
}

// The first type asked for decides how the offer goes on. externalAppInterference_ is 0 before any
// request, 1 once a file list was asked for, and 2 once the marker type came first. From 1 both
// kinds of request are answered; from 2 neither is.
QByteArray HLVCopyPasteController::provideData(const QString& type) {
  // Set for every request, even one that gets no data; pasteFound ignores a folder until this is
  // true.
  intiatePaste_ = true;
  if (isFileUrlType(type)) {
    // The withdrawal is queued but may not have run yet, so file requests in between get nothing.
    if (externalAppInterference_ == 2)
      return {};
    externalAppInterference_ = 1;
    struct stat st;
    if (placeholder_.empty() || ::lstat(placeholder_.c_str(), &st) != 0) {
      viewerLog("PasteBoardCustomDataFileName does not exist " + placeholder_);
      return {};
    }
    dataTaken();
    const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(placeholder_)).toEncoded();
    if (type == kGnomeFiles)
      return "copy\n" + url;
    return url + "\r\n";
  }
  // Our marker type, asked for before any file URL: a program other than a file manager
  // reads the offer, which is withdrawn.
  if (externalAppInterference_ != 1) {
    externalAppInterference_ = 2;
    // Queued rather than called directly: endOffer clears the clipboard, which can delete the very
    // offer whose retrieveData is still waiting for this answer.
    QPointer<HLVCopyPasteController> self(this);
    platform::dispatch::MainQueue::shared().async([self] {
      if (self)
        self->endOffer();
    });
    return {};
  }
  return QByteArray::fromStdString(placeholder_);
}

void HLVCopyPasteController::dataTaken() {
  if (probe_)
    probe_->refresh();
  scheduleFolderCheck();
}

void HLVCopyPasteController::scheduleFolderCheck() {
  // One timer at a time, and a later read does not postpone it: reads at 0 and 3 seconds lead to a
  // single check at 5 seconds.
  if (folderTimer_ != 0 || placeholder_.empty())
    return;
  auto alive = alive_;
  QPointer<HLVCopyPasteController> self(this);
  // The clock's timers run on the main queue (the virtual clock's on its caller's thread).
  folderTimer_ = platform::dispatch::Clock::shared().schedule(
      kFolderQuestionDelay, false, [alive, self] {
        platform::dispatch::MainQueue::shared().async([alive, self] {
          if (alive->load() && self) {
            // Reset before the check, so that a later read or open can schedule another one.
            self->folderTimer_ = 0;
            self->folderCheck();
          }
        });
      });
}

// Decides what happens when the delay is over and no folder is known: an opened placeholder leads
// to the dialog, a mere read to the notice, and the notice only if the user is working elsewhere.
void HLVCopyPasteController::folderCheck() {
  if (placeholder_.empty() || !probe_ || probe_->finished())
    return;
  if (probe_->check())
    return;
  // A program copied the placeholder somewhere no probe looks: the user pasted, so ask where.
  if (placeholderTaken()) {
    askForFolder();
    return;
  }
  // Only the offer was read: a clipboard manager keeping each copy, or a paste that has not
  // reached the file yet. Nothing is asked; a user who works elsewhere is told where the
  // files can go. One who works in this program copied nothing of it.
  const bool active = link_.sessionActive
                          ? link_.sessionActive()
                          : qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive;
  if (active)
    return;
  showFolderNotice();
}

void HLVCopyPasteController::showFolderNotice() {
  // At most one notice is shown. It deletes itself on close, which empties the QPointer and lets a
  // later check show a new one.
  if (notice_ || !qGuiApp)
    return;
  viewerLog("copied host files read without a paste: notice shown");
  auto* notice = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Shown without taking the focus, because the user is working in another program at this moment.
  notice->setAttribute(Qt::WA_ShowWithoutActivating);
  notice->setWindowModality(Qt::NonModal);
  notice->setWindowTitle("Halvane");
  notice->setObjectName("pasteHostFilesNotice");
  notice->setAccessibleName("pasteHostFilesNotice");
  auto* text = new QLabel(
      "The host's files are on the clipboard. Paste them into a folder of your file manager, "
      "or choose the folder here.",
      notice);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  auto* choose = new QPushButton("Choose Folder…", notice);
  choose->setObjectName("pasteIntoChosenFolder");
  choose->setAccessibleName("pasteIntoChosenFolder");
  choose->setAccessibleDescription("Choose the folder that receives the host's copied files");
  auto* dismiss = new QPushButton("Not Now", notice);
  dismiss->setObjectName("dismissPasteNotice");
  dismiss->setAccessibleName("dismissPasteNotice");
  dismiss->setAccessibleDescription("Close this notice; the files stay on the clipboard");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(dismiss);
  buttons->addWidget(choose);
  auto* layout = new QVBoxLayout(notice);
  layout->addWidget(text);
  layout->addLayout(buttons);
  QPointer<HLVCopyPasteController> self(this);
  // The notice is closed before the folder is asked for. Its deletion on close is deferred, so
  // this handler can finish; self covers a controller that went away while the notice stood.
  QObject::connect(choose, &QPushButton::clicked, notice, [self, notice] {
    notice->close();
    if (self)
      self->pasteIntoChosenFolder();
  });
  QObject::connect(dismiss, &QPushButton::clicked, notice, &QWidget::close);
  notice_ = notice;
  notice->show();
}

// Sets intiatePaste_ itself because no program may have read the offer yet, and pasteFound would
// then drop the chosen folder.
void HLVCopyPasteController::pasteIntoChosenFolder() {
  if (placeholder_.empty())
    return;
  // The session's own Paste takes the offer as a paste does.
  intiatePaste_ = true;
  askForFolder();
}

// The watch is optional. If inotify is unavailable the offer still stands, but placeholderTaken()
// stays false, so the timed check can no longer lead to the folder dialog by itself.
void HLVCopyPasteController::watchPlaceholder() {
  stopWatchingPlaceholder();
  placeholderTaken_ = false;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return;
  // Only opens and reads count. The lstat calls made here on the placeholder raise neither event,
  // so the controller does not trigger its own watch.
  if (::inotify_add_watch(fd, placeholder_.c_str(), IN_OPEN | IN_ACCESS) < 0) {
    ::close(fd);
    return;
  }
  placeholderWatch_ = fd;
  placeholderNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(placeholderNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    // Only the change from untouched to opened acts; further reads of the same file do not refresh
    // the probe again.
    const bool before = placeholderTaken_;
    readPlaceholderEvents();
    if (placeholderTaken_ && !before) {
      // A paste under way: the probe looks again, and the question follows if it finds
      // nothing.
      if (probe_)
        probe_->refresh();
      scheduleFolderCheck();
    }
  });
}

// Drains the queue until read returns nothing, which the non-blocking descriptor reports as an
// error instead of waiting. Events vary in length, so each step adds the 16-byte header and
// event->len; with no name attached, a 4096-byte buffer holds 256 of them.
void HLVCopyPasteController::readPlaceholderEvents() {
  if (placeholderWatch_ < 0)
    return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(placeholderWatch_, buffer, sizeof buffer);
    if (got <= 0)
      return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_OPEN | IN_ACCESS))
        placeholderTaken_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool HLVCopyPasteController::placeholderTaken() {
  // Reads pending events first, because the timed check may run before the notifier has delivered
  // them.
  readPlaceholderEvents();
  return placeholderTaken_;
}

void HLVCopyPasteController::stopWatchingPlaceholder() {
  // The notifier goes before its descriptor is closed, so it never watches a closed or reused
  // number.
  placeholderNotifier_.reset();
  if (placeholderWatch_ >= 0)
    ::close(placeholderWatch_);
  placeholderWatch_ = -1;
}

void HLVCopyPasteController::askForFolder() {
  if (placeholder_.empty() || !probe_ || probe_->finished())
    return;
  // A last look before the user is bothered: the copy may have turned up since the previous check.
  if (probe_->check())
    return;
  if (notice_)
    notice_->close();
  std::optional<std::string> folder;
  if (link_.askFolder) {
    folder = link_.askFolder();
  } else {
    const QString chosen = QFileDialog::getExistingDirectory(
        launchState().hlvWindow(), "Paste the host's files into", QDir::homePath());
    if (!chosen.isEmpty())
      folder = chosen.toStdString();
  }
  // The dialog runs its own event loop, during which another copy or the session's end may have
  // ended the offer; the answer is then dropped.
  if (placeholder_.empty())
    return;
  if (!folder) {
    viewerLog("paste of host files cancelled");
    // Cancelling withdraws the whole offer, so the files must be copied on the host again before
    // they can be pasted.
    endOffer();
    return;
  }
  pasteFound(*folder);
}

// Accepts a folder once per offer: endOffer empties placeholder_, so a second report returns at
// the first test. The name is taken before that. For "/tmp/.HLV_ab" and folder "/home/u/docs" it
// removes "/home/u/docs/.HLV_ab"; if the folder came from the dialog and holds no such file, the
// removal still logs success 1.
void HLVCopyPasteController::pasteFound(const std::string& folder) {
  if (placeholder_.empty() || !intiatePaste_)
    return;
  const std::string name = placeholder_.substr(placeholder_.rfind('/') + 1);
  // DeleteUniqueFiles: the copy in the folder and the placeholder itself.
  const std::string pasted = folder + "/" + name;
  const bool removed = removeFile(pasted);
  viewerLog("deleteFile: " + name + " success: " + std::to_string(removed ? 1 : 0));
  endOffer();
  if (!CheckIfVersionIsCompatible() && !launchState().isHostIsLinux()) {
    viewerLog("copied host files: the host's version cannot paste here");
    return;
  }
  startPaste(folder);
}

// True means the caller must stop. webText is logged only for the launcher's bar, which lets each
// direction be told apart in the log; the account's bar has one fixed text.
bool HLVCopyPasteController::pasteRefused(const char* webText) const {
  switch (launchState().fileTransferBar(link_.appLauncherFTDisabled)) {
    case HLVViewerAppInitializer::FileTransferBar::Launcher:
      viewerLog(webText);
      return true;
    case HLVViewerAppInitializer::FileTransferBar::Account:
      viewerLog("Copy/Paste not allowed");
      return true;
    case HLVViewerAppInitializer::FileTransferBar::None:
      break;
  }
  return false;
}

// Every test that can stop the transfer comes before the post, since posting starts the helper and
// thereby tells the host. The folder, the file list and the paste mark travel together in one
// dictionary.
void HLVCopyPasteController::startPaste(const std::string& folder) {
  PropertyList info = PropertyList::dict();
  info.set("PasteLocation", PropertyList(folder));
  info.set("filesToBeReceived", pathArray(files_));
  info.set("CopyPaste", PropertyList("1"));
  if (link_.updateDragCounter)
    link_.updateDragCounter();
  if (launchState().isHostIsLinux())
    return;
  if (pasteRefused("Copy/Paste not allowed from weblauncher"))
    return;
  if (!fitsHelperArgument(files_)) {
    viewerLog("copied host files: the list is too long for the file-transfer helper; nothing "
              "received and the host is not told of a paste");
    HLVHelper::showClipboardtransferNotificationBannerForType(kCopyLimitBanner);
    return;
  }
  viewerLog("File transfer information: " + std::to_string(files_.size()) + " file(s)");
  // The helper's start tells the host that the paste began (or the user that it did not).
  if (isMultipleCopyPasteSupported()) {
    platform::notify::LocalCenter::shared().post("MultpleCopyFromHostToViewer", {}, info);
  } else if (filetransfer::HLVHelperLauncher::CheckIfGivenAppIsRunning("Morvenal.app")) {
    // The helper is busy: nothing starts, and the host is not told of a paste.
    filetransfer::HLVHelperLauncher::showHelperBusyAlert({});
  } else {
    platform::notify::LocalCenter::shared().post("PasteFromHostToViewer", {}, info);
  }
}

void HLVCopyPasteController::setFilesToBeTransferred(const std::string& paths) {
  // Announcements come from the clipboard watch while a paste request may arrive on another
  // thread, so each access to this string takes the lock.
  std::lock_guard lock(filesMutex_);
  filesToBeTransferred_ = paths;
}

void HLVCopyPasteController::withdrawFilesToBeTransferred() {
  std::lock_guard lock(filesMutex_);
  filesToBeTransferred_.clear();
}

std::string HLVCopyPasteController::takeFilesToBeTransferred() {
  std::lock_guard lock(filesMutex_);
  // Reading and emptying happen under one lock: of two simultaneous requests, one gets the list
  // and the other an empty string.
  return std::exchange(filesToBeTransferred_, std::string());
}

bool HLVCopyPasteController::filesAnnounced() const {
  std::lock_guard lock(filesMutex_);
  return !filesToBeTransferred_.empty();
}

void HLVCopyPasteController::sessionWillEnd() {
  withdrawFilesToBeTransferred();
  endOffer();
}

// Measures the encoded list, since percent-encoding can turn one byte into three and the raw
// length would be too small. The limit is exclusive to leave room for the terminating null: 131071
// characters fit, 131072 do not. An empty list fits.
bool HLVCopyPasteController::fitsHelperArgument(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty())
      joined += '\n';
    joined += path;
  }
  // The helper takes the list as one argument in either of its two encodings.
  const std::size_t longest = std::max(filetransfer::urlEncoded(joined).size(),
                                       filetransfer::percentEscaped(joined).size());
  return longest < kMaxHelperArgument;
}

void HLVCopyPasteController::launchFileTransferCopyPaste() {
  // A paste request answers one offer of files copied here during this session: taken
  // whole, so that the host can ask for them only once.
  std::string files = takeFilesToBeTransferred();
  if (files.empty()) {
    viewerLog("paste request from the host without files offered in this session: ignored");
    return;
  }
  if (launchState().isHostIsLinux())
    return;
  if (pasteRefused("Copy/Paste not allowed from weblauncher1"))
    return;
  auto alive = alive_;
  QPointer<HLVCopyPasteController> self(this);
  // The request may come on any thread, so the rest runs on the main queue with its own copy of
  // the list; a later copy by the user does not alter it.
  platform::dispatch::MainQueue::shared().async([alive, self, files = std::move(files)] {
    if (!alive->load() || !self)
      return;
    std::vector<std::string> paths;
    // Splits at newlines and skips empty lines: "/a/x\n\n/b" ends its first path at 4, finds
    // nothing between 5 and 5, and takes "/b" from 6.
    for (std::size_t start = 0; start < files.size();) {
      std::size_t end = files.find('\n', start);
      if (end == std::string::npos)
        end = files.size();
      if (end > start)
        paths.push_back(files.substr(start, end - start));
      start = end + 1;
    }
    if (paths.empty())
      return;
    if (!fitsHelperArgument(paths)) {
      viewerLog("copied files: the list is too long for the file-transfer helper; nothing "
                "sent and the host is not told of a paste");
      HLVHelper::showClipboardtransferNotificationBannerForType(kCopyLimitBanner);
      return;
    }
    if (self->link_.updateDragCounter)
      self->link_.updateDragCounter();
    // Marked as a paste: the helper's start tells the host (or its failure the user).
    PropertyList info = PropertyList::dict();
    info.set("TransferFile", pathArray(paths));
    info.set("CopyPaste", PropertyList("1"));
    if (isMultipleCopyPasteSupported()) {
      platform::notify::LocalCenter::shared().post("MultpleDragNDropViewerTohost", {}, info);
      return;
    }
    // The announcement is already used up at this point, so after the busy alert the files must be
    // copied again before the host can ask for them.
    if (filetransfer::HLVHelperLauncher::CheckIfGivenAppIsRunning("Morvenal.app")) {
      filetransfer::HLVHelperLauncher::showHelperBusyAlert({});
      return;
    }
    platform::notify::LocalCenter::shared().post("StartDragAndDropVtoH", {}, info);
  });
}

}  // namespace session::copypaste
