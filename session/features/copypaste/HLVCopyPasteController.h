#pragma once
// Files copied on one side of the session and pasted on the other.
//
// Host to here: the host's copied paths are offered on the clipboard as one hidden, empty
// placeholder file in the temporary folder (as a file URL list, as a file manager's copied
// files, and under our private marker type). A file manager that pastes copies the
// placeholder into the target folder; a FileManagerProbe finds that folder, the
// placeholder is removed, and the helper that receives the host's files into it is asked
// for. Should the placeholder not turn up a few seconds after a program copied it (a paste
// somewhere the probe does not look), a folder dialog asks where to paste (cancel: nothing is
// transferred). A program that only read the offer (a clipboard manager keeps each copy)
// pasted nothing: while this program is not the active one, a notice that asks nothing says
// where the files can go, and its Choose Folder is the session's own Paste.
//
// Here to host: when the host pastes (message 168), the helper that sends the files copied
// here is asked for: only files the clipboard watch announced to this host during this
// session, once per announcement. Another copy, and the session's end, withdraw them; a
// paste request without them is ignored, so a host never reaches files the user did not
// offer it.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

#include <QMimeData>
#include <QWidget>

class QSocketNotifier;

namespace platform::system {
class FileManagerProbe;
}

namespace session::copypaste {

struct CopyPasteLink {
  std::function<void()> updateDragCounter;
  std::function<std::int32_t()> dragCounter;
  std::function<bool()> appLauncherFTDisabled;
  // Asks for a folder (main thread); nullopt when cancelled. Default: a folder dialog.
  std::function<std::optional<std::string>()> askFolder;
  // Whether the user works in this program now. Default: the application's state.
  std::function<bool()> sessionActive;
};

class HLVCopyPasteController : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kFolderQuestionDelay = std::chrono::seconds(5);

  explicit HLVCopyPasteController(CopyPasteLink link, QObject* parent = nullptr);
  ~HLVCopyPasteController() override;

  // The host's copied paths (main thread): replaces the list of the offer.
  void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& paths);
  // Offers the host files on the clipboard (main thread).
  void InsertCustomDataIntoPasteboard();
  // Empties the clipboard (any thread; done on the main thread).
  void clearGeneralPasteboard();
  // Paths that are the placeholder of an offer (ours or another session program's) are
  // not offered again.
  static bool IsCopiedFileInsertedViaTV(const std::string& paths);
  // The local paths last copied and announced to the host, newline-separated (the clipboard
  // watch tells them).
  void setFilesToBeTransferred(const std::string& paths);
  // The clipboard changed to anything other than announced files: they are no longer
  // offered.
  void withdrawFilesToBeTransferred();
  bool filesAnnounced() const;
  // Message 168 (any thread): sends the announced files, once.
  void launchFileTransferCopyPaste();
  // Before the session ends: the announced files are withdrawn and a standing offer of host
  // files goes with its placeholder.
  void sessionWillEnd();

  // A helper's argument is at most this long (the kernel's limit on one argument).
  static constexpr std::size_t kMaxHelperArgument = 131072;
  // Whether the helper can take this list as its one argument.
  static bool fitsHelperArgument(const std::vector<std::string>& paths);

  // The offer's data for a type (the clipboard's provider; main thread). Empty: nothing.
  QByteArray provideData(const QString& type);
  // The folder that received the placeholder (the probe, or the folder dialog).
  void pasteFound(const std::string& folder);
  // The session's own Paste of the offer: asks for the folder (main thread).
  void pasteIntoChosenFolder();
  // Whether a program opened the placeholder (a paste evidently under way).
  bool placeholderTaken();
  // The notice shown for an offer read while the session was not the active program.
  QWidget* folderNotice() const { return notice_.data(); }

  // Host capabilities.
  static bool CheckIfVersionIsCompatible();
  static bool isMultipleCopyPasteSupported();

  // Tests and the session's end.
  bool offerActive() const { return !placeholder_.empty(); }
  std::string placeholderPath() const { return placeholder_; }
  std::vector<std::string> filesToBePasted() const { return files_; }
  platform::system::FileManagerProbe* probe() const { return probe_.get(); }
  // Withdraws the offer: the placeholder goes, the probe ends.
  void endOffer();

 private:
  void dataTaken();
  void scheduleFolderCheck();
  void folderCheck();
  void askForFolder();
  void showFolderNotice();
  void watchPlaceholder();
  void readPlaceholderEvents();
  void stopWatchingPlaceholder();
  void startPaste(const std::string& folder);
  bool pasteRefused(const char* webText) const;
  std::string takeFilesToBeTransferred();

  CopyPasteLink link_;
  std::vector<std::string> files_;
  std::string placeholder_;
  QPointer<QMimeData> offer_;  // an HLVFileOffer
  std::unique_ptr<platform::system::FileManagerProbe> probe_;
  bool intiatePaste_ = false;
  int externalAppInterference_ = 0;
  platform::dispatch::Clock::TimerId folderTimer_ = 0;
  // Opens of the placeholder (inotify), and whether one came.
  int placeholderWatch_ = -1;
  std::unique_ptr<QSocketNotifier> placeholderNotifier_;
  bool placeholderTaken_ = false;
  QPointer<QWidget> notice_;
  mutable std::mutex filesMutex_;
  std::string filesToBeTransferred_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace session::copypaste
