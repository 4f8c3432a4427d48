// The engine's requests that belong to a feature area go to that area's part.
#include "session/features/HLVSessionCommands.h"

namespace session {

using platform::notify::Notification;

// The forwards here use their part's pointer untested, so clipboard_, files_, collaboration_ and
// recording_ must all be set before the engine makes its first request.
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
// Pasteboard work is split between two parts: clearing custom data and taking in the host's data
// go to clipboard_, while clearing the general pasteboard, adding files and inserting custom data
// go to files_. Look in both when changing what a copy or paste leaves behind.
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

// startChat asks this through the object, as it does showChatWindow and createChatWindow. A
// subclass that overrides the three, as RecordingCommands does in the tests, replaces the window
// while the command's own logic still runs.
bool HLVSessionCommands::chatWindowExists() const {
  return collaboration_->chatWindowExists();
}
void HLVSessionCommands::showChatWindow() {
  collaboration_->showChatWindow();
}
void HLVSessionCommands::createChatWindow(const std::string& hostName,
                                          const std::string& viewerName) {
  collaboration_->createChatWindow(hostName, viewerName);
}
void HLVSessionCommands::dismissChatWindow() {
  collaboration_->dismissChatWindow();
}
// The result has three outcomes: hidden, shown, or no value when there is no chat window whose
// label could be asked.
std::optional<bool> HLVSessionCommands::isTypingLabelHidden() const {
  return collaboration_->isTypingLabelHidden();
}
void HLVSessionCommands::setTypingLabelHidden(bool hidden) {
  collaboration_->setTypingLabelHidden(hidden);
}
void HLVSessionCommands::setTypingLabelText(const std::string& text) {
  collaboration_->setTypingLabelText(text);
}
void HLVSessionCommands::showConnectionInfoWindow() {
  collaboration_->showConnectionInfoWindow();
}
void HLVSessionCommands::openHealthCheckWindow(const HLVRect& frame, const std::string& title) {
  collaboration_->openHealthCheckWindow(frame, title);
}
void HLVSessionCommands::dismissHealthCheckWindow() {
  collaboration_->dismissHealthCheckWindow();
}
void HLVSessionCommands::openWhiteboard() {
  collaboration_->openWhiteboard();
}
void HLVSessionCommands::closeWhiteboard() {
  collaboration_->closeWhiteboard();
}

void HLVSessionCommands::startRecording() {
  recording_->startRecording();
}
void HLVSessionCommands::stopRecording() {
  recording_->stopRecording();
}
void HLVSessionCommands::TakeScreenShot() {
  recording_->TakeScreenShot();
}
void HLVSessionCommands::fetchBucketIdAndAWSId() {
  recording_->fetchBucketIdAndAWSId();
}
void HLVSessionCommands::uploadScreenShotToAWSS3() {
  recording_->uploadScreenShotToAWSS3();
}
void HLVSessionCommands::clearScreenViewForNewConnection(bool reconnection, bool recording) {
  recording_->clearScreenViewForNewConnection(reconnection, recording);
}

void HLVSessionCommands::sessionWillEnd(std::chrono::steady_clock::time_point deadline) {
  // What the user made comes first; then what the session put on the desktop goes, in a
  // share of the time of its own that a slow movie cannot use up.
  const auto filesShare = (deadline - std::chrono::steady_clock::now()) / kFilesEndShare;
  // When the deadline has already passed the share is negative, and subtracting it would move the
  // recording part's limit to after the deadline; taking at least zero keeps that limit at the
  // deadline itself.
  recording_->sessionWillEnd(deadline - std::max(filesShare, decltype(filesShare)::zero()));
  // The files part gets the full deadline, so it also has whatever time the recording part left
  // unused. The two run one after the other, which is why the first must be held to an earlier
  // limit.
  files_->sessionWillEnd(deadline);
}

}  // namespace session
