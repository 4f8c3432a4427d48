#pragma once
// The session's files part: copy-paste of files both ways, the file-transfer helpers'
// starts, and printing of host documents.
#include <memory>

#include "session/features/HLVFeatureParts.h"
#include "session/features/copypaste/HLVCopyPasteController.h"
#include "session/features/filetransfer/HLVHelperLauncher.h"
#include "session/features/printing/HLVPrintController.h"

namespace session {

class HLVFilesPartImpl : public HLVFilesPart {
 public:
  HLVFilesPartImpl(filetransfer::SessionLink helpers, copypaste::CopyPasteLink copyPaste,
                   std::function<QWidget*()> printParent);
  ~HLVFilesPartImpl() override;

  void StartDragAndDropFromViewerToHost(const platform::notify::Notification& n) override;
  void StartDragAndDropFromHostToViewer(const platform::notify::Notification& n) override;
  void initiateMultipleDragAndDropFromViewerToHost(const platform::notify::Notification& n) override;
  void initiateMultipleDragAndDropFromHostToViewer(const platform::notify::Notification& n) override;
  void StartPasteFromHostToViewer(const platform::notify::Notification& n) override;
  void initiateMultiplePasteFromHostToViewer(const platform::notify::Notification& n) override;
  void printTheRemoteDoc(const platform::notify::Notification& n) override;
  void rootUserCallback(bool isRootUser) override { isRootUser_ = isRootUser; }
  bool IsCopiedFileInsertedViaTV(const std::string& paths) const override;
  void clearGeneralPasteboard() override;
  void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& paths) override;
  void InsertCustomDataIntoPasteboard() override;
  void launchFileTransferCopyPaste() override;
  void LaunchFileTransferApp() override;
  void setFilesToBeTransferred(const std::string& paths) override {
    copyPaste_->setFilesToBeTransferred(paths);
  }

  // The session's end step of the files part: files offered to the host are withdrawn and a
  // standing offer of host files goes with its placeholder. The offer lives on the GUI
  // thread (the clipboard, its timer); an end that comes from another thread hands it there
  // and waits for it no longer than the deadline.
  void sessionWillEnd(std::chrono::steady_clock::time_point deadline) override;

  bool isRootUser() const { return isRootUser_; }
  filetransfer::HLVHelperLauncher& helpers() { return helpers_; }
  copypaste::HLVCopyPasteController& copyPaste() { return *copyPaste_; }
  printing::HLVPrintController& printing() { return *printing_; }

 private:
  filetransfer::HLVHelperLauncher helpers_;
  std::unique_ptr<copypaste::HLVCopyPasteController> copyPaste_;
  std::unique_ptr<printing::HLVPrintController> printing_;
  std::atomic<bool> isRootUser_{false};
};

// The session's links, read from the application delegate and the launch state.
filetransfer::SessionLink sessionHelperLink();
copypaste::CopyPasteLink sessionCopyPasteLink();
QWidget* sessionPrintParent();

}  // namespace session
