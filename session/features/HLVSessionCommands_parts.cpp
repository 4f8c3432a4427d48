// The engine's requests that belong to a feature area go to that area's part.
#include "session/features/HLVSessionCommands.h"

namespace session {

using platform::notify::Notification;

void HLVSessionCommands::launchPasteBoardCountWatch(const std::stop_token& stop) {
  clipboard_->launchPasteBoardCountWatch(stop);
}
bool HLVSessionCommands::updatePasteboardWithData(const std::vector<std::uint8_t>& data,
                                                  std::uint32_t typeCode) {
  return clipboard_->updatePasteboardWithData(data, typeCode);
}
void HLVSessionCommands::ClearCustomDataFromPasteBoard() {
  clipboard_->ClearCustomDataFromPasteBoard();
}

void HLVSessionCommands::StartDragAndDropFromViewerToHost(const Notification& n) {
  files_->StartDragAndDropFromViewerToHost(n);
}
void HLVSessionCommands::StartDragAndDropFromHostToViewer(const Notification& n) {
  files_->StartDragAndDropFromHostToViewer(n);
}
void HLVSessionCommands::initiateMultipleDragAndDropFromViewerToHost(const Notification& n) {
  files_->initiateMultipleDragAndDropFromViewerToHost(n);
}
void HLVSessionCommands::initiateMultipleDragAndDropFromHostToViewer(const Notification& n) {
  files_->initiateMultipleDragAndDropFromHostToViewer(n);
}
void HLVSessionCommands::StartPasteFromHostToViewer(const Notification& n) {
  files_->StartPasteFromHostToViewer(n);
}
void HLVSessionCommands::initiateMultiplePasteFromHostToViewer(const Notification& n) {
  files_->initiateMultiplePasteFromHostToViewer(n);
}
void HLVSessionCommands::printTheRemoteDoc(const Notification& n) {
  files_->printTheRemoteDoc(n);
}
void HLVSessionCommands::rootUserCallback(bool isRootUser) {
  files_->rootUserCallback(isRootUser);
}
bool HLVSessionCommands::IsCopiedFileInsertedViaTV(const std::string& paths) const {
  return files_->IsCopiedFileInsertedViaTV(paths);
}
void HLVSessionCommands::clearGeneralPasteboard() {
  files_->clearGeneralPasteboard();
}
void HLVSessionCommands::addObjectsToPasteBoardFilestoBePasted(
    const std::vector<std::string>& paths) {
  files_->addObjectsToPasteBoardFilestoBePasted(paths);
}
void HLVSessionCommands::InsertCustomDataIntoPasteboard() {
  files_->InsertCustomDataIntoPasteboard();
}
void HLVSessionCommands::launchFileTransferCopyPaste() {
  files_->launchFileTransferCopyPaste();
}
void HLVSessionCommands::LaunchFileTransferApp() {
  files_->LaunchFileTransferApp();
}

}  // namespace session
