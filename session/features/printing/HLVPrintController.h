#pragma once
// Documents printed on the host come out here. The host's side leaves the document as a
// PDF in the session program's support folder and announces it ("print" or "remotePrint"
// with its FILE_NAME); a sheet asks how to print it (at once on a printer, through the print
// dialog, or opened in the desktop's PDF viewer) unless the user chose to be asked no more.
// Only a PDF is taken: whatever the host names or sends, its document is never handed to a
// program chosen by the file's name or contents.
// Progress and failure go back to the host's side as "printerror", a document refused as
// no PDF included. The print server is asked (the printer list, a direct job) on a worker
// of the controller's own, never on the GUI thread.
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"

namespace platform::dispatch {
class SerialQueue;
}

class QButtonGroup;
class QCheckBox;
class QComboBox;

namespace session::printing {

inline constexpr const char* kVirtualPrinter = "Halvane_Printer";
inline constexpr const char* kAbortedText = "Aborted Halvane printing,default Printer not found";
inline constexpr const char* kStartedText = "Started the document(s) printing process.";

// The sheet that asks how to print one document.
class HLVPrintSheet : public QDialog {
  Q_OBJECT
 public:
  HLVPrintSheet(std::string fileName, const std::vector<std::string>& printers,
                const std::vector<std::string>& defaults, QWidget* parent);
  const std::string& fileName() const { return fileName_; }
  QComboBox* printerList() const { return printerList_; }
  QButtonGroup* options() const { return options_; }
  QCheckBox* doNotAsk() const { return doNotAsk_; }

 private:
  std::string fileName_;
  QComboBox* printerList_;
  QButtonGroup* options_;
  QCheckBox* doNotAsk_;
};

class HLVPrintController : public QObject {
  Q_OBJECT
 public:
  // parentWindow: the session window, or the current monitor window in split mode.
  explicit HLVPrintController(std::function<QWidget*()> parentWindow, QObject* parent = nullptr);
  ~HLVPrintController() override;

  // "print" / "remotePrint" (main thread). The printer list is asked for on the worker;
  // the sheet (or the remembered choice, or the viewer) follows on the main thread.
  void printTheRemoteDoc(const platform::notify::Notification& n);
  // Tests: waits until the worker has answered everything asked so far (its answers then
  // wait on the main queue).
  void waitForPrintServer();

  // A FILE_NAME names one file in the support folder: not empty, no "/", not "." or "..".
  static bool isSingleFileName(const std::string& name);
  // The support folder the host's side leaves documents in.
  static std::string documentFolder();
  // The first of path, "base (1).ext", "base (2).ext", … that does not exist.
  static std::string checkIsFileExists(const std::string& path);
  // The name of the document's copy in Downloads: its base name with ".pdf".
  static std::string pdfCopyName(const std::string& fileName);
  // Tests: what opens the copy (by default the desktop's PDF application).
  void setPdfOpenerForTests(std::function<bool(const std::string&)> opener);

  // The sheet's buttons (tests press them as a user does).
  void okClicked(HLVPrintSheet* sheet);
  void cancelClicked(HLVPrintSheet* sheet);
  HLVPrintSheet* currentSheet() const { return sheet_.data(); }
  bool hasRememberedChoice() const { return remembered_.has_value(); }

 private:
  // Main thread: the printer list has come (nullopt: the server could not be asked).
  void printersFound(const std::string& fileName,
                     const std::optional<std::vector<std::string>>& names,
                     const std::vector<std::string>& defaults);
  void openPrintPanelAtViewerEnd(const std::string& fileName,
                                 const std::vector<std::string>& printers,
                                 const std::vector<std::string>& defaults);
  void apply(int option, const std::string& printer, const std::string& fileName);
  void printDirect(const std::string& printer, const std::string& fileName);
  void openPrintPanel(const std::string& fileName);
  // hostTold: the host already heard that printing was aborted for this document.
  void openPrintDocument(const std::string& fileName, bool hostTold = false);
  void abortToViewer(const std::string& fileName);

  struct Choice {
    int option = 0;
    std::string printer;
  };
  std::function<QWidget*()> parentWindow_;
  std::function<bool(const std::string&)> openPdf_;
  std::optional<Choice> remembered_;
  QPointer<HLVPrintSheet> sheet_;
  std::unique_ptr<platform::dispatch::SerialQueue> printServer_;  // last: joined first
};

// Opens a document of the support folder for reading: never through a link, only a
// regular file. -1 when it is missing or anything else.
int openDocument(const std::string& path);

}  // namespace session::printing
