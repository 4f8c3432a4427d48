/*
 * Prints or opens a document that the remote host has left in a fixed folder, once a notification
 * gives its name. The name is checked, the printers are listed on a serial worker, and the main
 * queue then shows a sheet, reuses a remembered answer, or aborts and opens the document instead.
 * Printing and opening both go through openHostPdf, which yields a descriptor only for a regular
 * file that starts as a PDF. The content is then read through that descriptor and not by name, so
 * it must stay open until the reading is done.
 */
#include "session/features/printing/HLVPrintController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/Printing.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "session/features/printing/HLVPdfOpener.h"

namespace session::printing {

namespace {
using engine::viewerLog;

// Posts a text to the host's side. The same "printerror" notification also carries the text for a
// job that has started, so a listener has to tell the cases apart by the text.
void postPrintError(const char* text) {
  platform::store::PropertyList info = platform::store::PropertyList::dict();
  info.set("errormsg", platform::store::PropertyList(text));
  platform::notify::DistributedCenter::shared().post("printerror", {}, info);
}

// Names a file that is already open, so a reader that wants a path gets the very document that was
// checked, even if its name has since been given to another file. The path holds only within this
// process and while the descriptor is open.
std::string fdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Owns one descriptor and closes it at the end of the scope. A negative value stands for a failed
// open and is left alone. Copying is ruled out because two owners would close the same number
// twice, the second time perhaps hitting a file opened since.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Copies from the current offset of one descriptor to the other until the end of the input. False
// can leave part of the data written, so the caller has to remove the target.
bool copyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0)
      return true;
    if (n < 0)
      return false;
    // write() may take fewer bytes than asked, so the rest is offered again: if 65536 bytes were
    // read and 40000 taken, the next round writes the remaining 25536 from buffer + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0)
        return false;
      done += w;
    }
  }
}

// Whether the open document starts as a PDF does; the offset is back at the start.
bool startsAsPdf(int fd) {
  char head[5] = {};
  // pread does not move the offset, so a later copyAll still begins at byte 0. A file of fewer
  // than five bytes gives a short count and is refused.
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "%PDF-", 5) == 0;
}

void showNotPdf() {
  platform::ui::Alert alert;
  alert.messageText = "Halvane";
  alert.informativeText =
      "The document printed on the remote computer is not a PDF document. It was not opened.";
  alert.buttons = {"OK"};
  platform::ui::Alerts::shared().show(std::move(alert), [](int) {});
}

// The host's document, opened for reading when it is a regular file holding a PDF; refused
// with a log line and a message otherwise, and the host's side hears that printing was
// aborted (unless it already has).
int openHostPdf(const std::string& fileName, bool hostTold = false) {
  // On success the caller owns the descriptor and must close it. The name is appended to the
  // folder as it stands, which relies on isSingleFileName having been applied when the
  // notification came in.
  const int fd = openDocument(HLVPrintController::documentFolder() + "/" + fileName);
  if (fd < 0) {
    // This case ends with the log line alone: no message is shown and nothing is posted.
    viewerLog("print: the document is missing or no regular file; nothing done");
    return -1;
  }
  if (!startsAsPdf(fd)) {
    ::close(fd);
    viewerLog("print: the host's document is not a PDF; refused");
    // abortToViewer has already posted the abort by the time it gets here, and a second post would
    // report the same document twice.
    if (!hostTold)
      postPrintError(kAbortedText);
    showNotPdf();
    return -1;
  }
  return fd;
}

}  // namespace

int openDocument(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
  // keeps the open from hanging on a FIFO that has no writer; the flag is cleared again once the
  // file is known to be regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return -1;
  struct stat st;
  // The check is made on the open descriptor, not on the path, so it speaks of the same file that
  // is read later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

HLVPrintSheet::HLVPrintSheet(std::string fileName, const std::vector<std::string>& printers,
                             const std::vector<std::string>& defaults, QWidget* parent)
    : QDialog(parent),
      fileName_(std::move(fileName)),
      printerList_(new QComboBox(this)),
      options_(new QButtonGroup(this)),
      doNotAsk_(new QCheckBox("Do not ask again", this)) {
  platform::ui::named(this, "printpanelWindow", "How to print the host's document");
  setWindowTitle("Print");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("The host sent a document to print.", this);
  text->setTextFormat(Qt::PlainText);
  layout->addWidget(text);
  platform::ui::named(printerList_, "printerListComboBox", "The printer");
  for (const auto& name : printers)
    printerList_->addItem(QString::fromStdString(name));
  // Names that are not in the list are passed over, and if several match, the last one wins. With
  // no match the combo box stays on its first entry.
  for (const auto& name : defaults) {
    const int index = printerList_->findText(QString::fromStdString(name));
    if (index >= 0)
      printerList_->setCurrentIndex(index);
  }
  layout->addWidget(printerList_);
  const char* labels[] = {"Print on the printer above", "Choose in the print dialog",
                          "Open the document"};
  for (int tag = 0; tag < 3; ++tag) {
    auto* button = new QRadioButton(labels[tag], this);
    // One outlet, the radio group; each button says its option.
    platform::ui::named(button, "printOptionsRadioButton", labels[tag]);
    // The button id is the option number that okClicked reads back and apply acts on: 0 prints
    // directly, 1 opens the print dialog, 2 opens the document. Reordering the labels means
    // changing apply as well.
    options_->addButton(button, tag);
    layout->addWidget(button);
  }
  options_->button(0)->setChecked(true);
  platform::ui::named(doNotAsk_, "doNotAskButton", "Do not ask again in this session");
  layout->addWidget(doNotAsk_);
  // Cancel, then the default OK at the right.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  platform::ui::named(cancel, "printPanelWindowCancelClicked", "Cancel: print nothing");
  auto* ok = new QPushButton("OK", this);
  platform::ui::named(ok, "printPanelWindowOKClicked", "OK: print as chosen");
  ok->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addLayout(row);
}

HLVPrintController::HLVPrintController(std::function<QWidget*()> parentWindow, QObject* parent)
    : QObject(parent),
      parentWindow_(std::move(parentWindow)),
      printServer_(std::make_unique<platform::dispatch::SerialQueue>("com.halvane.printing")) {}

// An open sheet belongs to the parent window, or to nobody, and would outlive the controller that
// handles its answer, so it is deleted here.
HLVPrintController::~HLVPrintController() {
  if (sheet_)
    delete sheet_.data();
}

bool HLVPrintController::isSingleFileName(const std::string& name) {
  // The length of 2 is needed for the search set to include the NUL; without it the string would
  // end after the slash. A name with a NUL would be cut short once it is passed on through
  // c_str(). "report.pdf" passes, "a/b.pdf" and ".." do not.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string HLVPrintController::documentFolder() {
  // The organisation edition's helper leaves its documents in its own folder.
  const bool ordane = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().isOrdane();
  return platform::Paths::resolve(ordane ? "/Library/Application Support/HLVViewForMac"
                                         : "/Library/Application Support/HLVForMac");
}

// Returns a path that is free at the time of asking, not a yes or no: the given one if nothing is
// there, otherwise the first free numbered one. Another process can take the name before it is
// used, so the caller must still create the file exclusively.
std::string HLVPrintController::checkIsFileExists(const std::string& path) {
  struct stat st;
  // lstat also finds a symbolic link whose target is missing, so such a name counts as taken.
  if (::lstat(path.c_str(), &st) != 0)
    return path;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(folder.size());
  const auto dot = name.rfind('.');
  // A dot at the very start does not begin an extension. If taken, "report.pdf" becomes "report
  // (1).pdf", while ".profile" becomes ".profile (1)".
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (int n = 1;; ++n) {
    const std::string candidate = folder + base + " (" + std::to_string(n) + ")" + extension;
    if (::lstat(candidate.c_str(), &st) != 0)
      return candidate;
  }
}

void HLVPrintController::printTheRemoteDoc(const platform::notify::Notification& n) {
  // The name comes from the notification and later becomes part of a path, so a missing value or
  // anything but a plain file name ends the request here.
  const auto* name = n.userInfo.get("FILE_NAME").asString();
  if (!name || !isSingleFileName(*name)) {
    viewerLog("print: the document name is not one file name; ignored");
    return;
  }
  QPointer<HLVPrintController> self(this);
  printServer_->async([self, fileName = *name] {
    // An unset value means that the printers could not be listed, while a set but empty one means
    // that there are none; printersFound logs only the first case.
    std::optional<std::vector<std::string>> names;
    std::vector<std::string> defaults;
    if (const auto printers = platform::ui::Printing::shared().printers()) {
      names.emplace();
      for (const auto& p : *printers) {
        names->push_back(p.name);
        if (p.isDefault)
          defaults.push_back(p.name);
      }
    }
    // The sheet and the controller belong to the main thread, so the result goes back there, and
    // the controller may be gone by the time it arrives.
    platform::dispatch::MainQueue::shared().async([self, fileName, names, defaults] {
      if (self)
        self->printersFound(fileName, names, defaults);
    });
  });
}

void HLVPrintController::printersFound(const std::string& fileName,
                                       const std::optional<std::vector<std::string>>& found,
                                       const std::vector<std::string>& defaults) {
  if (!found)
    viewerLog("Failed to get printer list");
  const std::vector<std::string> names = found.value_or(std::vector<std::string>{});
  // The sheet appears only if there is a choice beyond kVirtualPrinter. That printer alone, an
  // empty list or a failed listing leads to the abort; kVirtualPrinter together with one other
  // printer shows the sheet.
  if (names.size() > 1 || (names.size() == 1 && names.front() != kVirtualPrinter)) {
    openPrintPanelAtViewerEnd(fileName, names, defaults);
    return;
  }
  abortToViewer(fileName);
}

void HLVPrintController::waitForPrintServer() {
  printServer_->drain();
}

void HLVPrintController::openPrintPanelAtViewerEnd(const std::string& fileName,
                                                   const std::vector<std::string>& printers,
                                                   const std::vector<std::string>& defaults) {
  // An answer kept from an earlier sheet is applied at once, without showing a new one.
  if (remembered_) {
    apply(remembered_->option, remembered_->printer, fileName);
    return;
  }
  QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
  auto* sheet = new HLVPrintSheet(fileName, printers, defaults, parent);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  connect(sheet, &QDialog::accepted, this, [this, sheet] { okClicked(sheet); });
  connect(sheet, &QDialog::rejected, this, [this, sheet] { cancelClicked(sheet); });
  // The field is cleared only if it still points to this sheet, since a second document may have
  // put up another one in the meantime.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (sheet_ == sheet)
      sheet_ = nullptr;
  });
  sheet_ = sheet;
  sheet->open();
}

void HLVPrintController::okClicked(HLVPrintSheet* sheet) {
  if (!sheet)
    return;
  // The answers are copied into locals first, because the sheet is set to delete itself on
  // closing.
  const int option = sheet->options()->checkedId();
  const std::string printer = sheet->printerList()->currentText().toStdString();
  const std::string fileName = sheet->fileName();
  // The choice is kept only when the sheet was answered with OK.
  if (sheet->doNotAsk()->isChecked())
    remembered_ = Choice{option, printer};
  if (sheet->isVisible())
    sheet->done(QDialog::Accepted);
  apply(option, printer, fileName);
}

void HLVPrintController::cancelClicked(HLVPrintSheet* sheet) {
  // When this comes from the rejected signal the sheet is already hidden, so done() is not called
  // again. Cancelling prints nothing, posts nothing and remembers nothing.
  if (sheet && sheet->isVisible())
    sheet->done(QDialog::Rejected);
}

// Carries out a sheet answer, fresh or remembered. Option 0 with an empty printer name or
// kVirtualPrinter has no real printer to go to and ends as an abort; any value other than 0 and 1
// opens the document.
void HLVPrintController::apply(int option, const std::string& printer,
                               const std::string& fileName) {
  if (option == 1) {
    openPrintPanel(fileName);
  } else if (option == 0) {
    if (printer != kVirtualPrinter && !printer.empty())
      printDirect(printer, fileName);
    else
      abortToViewer(fileName);
  } else {
    openPrintDocument(fileName);
  }
}

// The fallback when nothing can be printed: the host's side is told of the abort, and the user
// gets the document in the PDF application instead.
void HLVPrintController::abortToViewer(const std::string& fileName) {
  postPrintError(kAbortedText);
  openPrintDocument(fileName, /*hostTold=*/true);
}

void HLVPrintController::printDirect(const std::string& printer, const std::string& fileName) {
  // The descriptor is shared because the queued task may be copied and Fd may not. It closes when
  // the last copy of the task is gone.
  auto doc = std::make_shared<Fd>(openHostPdf(fileName));
  if (doc->fd < 0)
    return;
  // The job goes to the server on the worker, the document open until it has taken it.
  QPointer<HLVPrintController> self(this);
  printServer_->async([self, doc, printer, fileName] {
    const auto job = platform::ui::Printing::shared().printPdf(printer, fdPath(doc->fd), fileName);
    platform::dispatch::MainQueue::shared().async([self, job, fileName] {
      if (!job) {
        viewerLog("print: the printer refused the document; it opens in the viewer");
        // Only the fallback needs the controller. The log lines and the post for a queued job go
        // out even if it has been destroyed.
        if (self)
          self->abortToViewer(fileName);
        return;
      }
      viewerLog("print: job " + std::to_string(*job) + " queued");
      postPrintError(kStartedText);
    });
  });
}

void HLVPrintController::openPrintPanel(const std::string& fileName) {
  Fd doc(openHostPdf(fileName));
  if (doc.fd < 0)
    return;
  QWidget* parent = parentWindow_ ? parentWindow_() : nullptr;
  // The dialog reads the document before this returns; the descriptor closes after.
  platform::ui::Printing::shared().printWithDialog(fdPath(doc.fd), parent, [](bool printed) {
    // The outcome of the dialog is only logged; the host's side hears nothing of it.
    viewerLog(printed ? "print: printed from the print dialog" : "print: print dialog closed");
  });
}

// Swaps the last extension for ".pdf": "report.ps" gives "report.pdf", "a.b.ps" gives "a.b.pdf",
// and ".hidden", whose only dot is at the start, gives ".hidden.pdf". An empty name becomes
// "document.pdf".
std::string HLVPrintController::pdfCopyName(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
  if (base.empty())
    base = "document";
  return base + ".pdf";
}

// An empty function brings back the desktop's PDF application.
void HLVPrintController::setPdfOpenerForTests(std::function<bool(const std::string&)> opener) {
  openPdf_ = std::move(opener);
}

// Copies the document into Downloads under a free PDF name and opens the copy, so the application
// works on the user's own file and not on the one in the host's folder.
void HLVPrintController::openPrintDocument(const std::string& fileName, bool hostTold) {
  Fd doc(openHostPdf(fileName, hostTold));
  if (doc.fd < 0)
    return;
  const std::string downloads = platform::Paths::userFolder("Downloads");
  platform::Paths::ensureDirectory(downloads);
  std::string destination;
  int out = -1;
  // Whatever name the host gave it, the copy is a PDF by its name too.
  const std::string name = pdfCopyName(fileName);
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    destination = checkIsFileExists(downloads + "/" + name);
    // O_EXCL makes the open fail if the name was taken after checkIsFileExists looked, and the
    // loop then asks for another one. Other errors would only repeat, so they end the loop. Mode
    // 0600 keeps the copy readable by its owner alone.
    out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST)
      break;
  }
  if (out < 0) {
    viewerLog("print: no copy could be made in Downloads");
    return;
  }
  const bool copied = copyAll(doc.fd, out);
  ::close(out);
  // A partial copy is removed, so that no broken PDF is left in Downloads.
  if (!copied) {
    ::unlink(destination.c_str());
    viewerLog("print: the copy in Downloads failed");
    return;
  }
  // Named outright: the desktop's PDF application, never the opener that picks a program
  // by the file.
  const bool opened = openPdf_ ? openPdf_(destination) : openWithPdfApplication(destination);
  // The copy stays in Downloads even if no application opened it, so the user can still get at the
  // document.
  if (!opened)
    viewerLog("print: the copy in Downloads was not opened");
}

}  // namespace session::printing
