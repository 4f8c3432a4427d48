// The engine's monitor and resolution calls, handed to the monitors' side of the session
// window (HLVMonitors), the multi-monitor controller and the resolution handler.
#include <QWidget>

#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/monitors/HLVMonitors.h"
#include "session/features/monitors/HLVMutliMonitorController.h"
#include "session/features/monitors/HLVViewerResolutionHandler.h"

namespace session {

namespace {
// The controller is asked for on each call instead of being held as a member, so these methods
// need no set-up order between the command object and the controller.
monitors::HLVMutliMonitorController& controller() {
  return monitors::HLVMutliMonitorController::shared();
}
// The first call from anywhere creates the handler, because shared() keeps it as a function-local
// static. Later calls reach that same object, which the reader and main threads share.
monitors::HLVViewerResolutionHandler& resolutions() {
  return monitors::HLVViewerResolutionHandler::shared();
}
}  // namespace

// Puts the session window's own bar first, then the monitor windows' bars in the order HLVMonitors
// gives them: one own bar and two monitor bars make three entries. The entries are QPointers, so a
// bar destroyed after the call reads as null in the caller's list. Test each entry before using
// it.
std::vector<QPointer<HLVToolBar>> HLVSessionCommands::allToolBars() const {
  std::vector<QPointer<HLVToolBar>> bars;
  // Without this test a missing main bar would still take up the first place, as a null entry.
  if (toolBar_)
    bars.push_back(toolBar_);
  for (auto& bar : monitors_->monitorToolBars())
    bars.push_back(bar);
  return bars;
}

void HLVSessionCommands::switchingMonitorCommon(const std::string& monitorName) {
  monitors_->switchingMonitorCommon(monitorName);
}

std::vector<std::string> HLVSessionCommands::monitorArray() const {
  // The titles are copied while the temporary shared pointer from lists() still holds the
  // snapshot. Returning a reference instead would leave it dangling once a setter swaps in new
  // lists.
  return resolutions().lists()->monitorArray;
}

void HLVSessionCommands::saveWindowCoordinates() {
  monitors_->saveWindowCoordinates();
}

void HLVSessionCommands::addSubMenuFor() {
  monitors_->addSubMenuFor();
}

void HLVSessionCommands::addSubMenuForMonitors() {
  monitors_->addSubMenuForMonitors();
}

void HLVSessionCommands::changeMonitorIcon() {
  monitors_->changeMonitorIcon();
}

void HLVSessionCommands::closeAllWindowAndRemoveFromSuperView() {
  monitors_->closeAllWindowAndRemoveFromSuperView();
}

void HLVSessionCommands::relaseAllWindowList() {
  controller().relaseAllWindowList();
}

void HLVSessionCommands::setHostDimensionIntoStructNew(const std::string& text) {
  resolutions().setHostDimensionIntoStructNew(text);
}

void HLVSessionCommands::setHostDimensionIntoStruct(const std::string& text) {
  resolutions().setHostDimensionIntoStruct(text);
}

// Changes only the menu titles and the extended flag. The resolution lists set by the two methods
// above stay as they are, so neither kind of call wipes out what the other stored.
void HLVSessionCommands::setHostMonitorIntoStruct(int count, bool extended, bool splitView) {
  resolutions().setHostMonitorIntoStruct(count, extended, splitView);
}

// Only the shared pointer is handed on, not the pixels. The picture is const, so whoever else
// holds it can go on reading it while the windows draw.
void HLVSessionCommands::drawImageBufferOnWindows(
    std::shared_ptr<const platform::media::Picture> picture) {
  controller().drawImageBufferOnWindows(picture);
}

bool HLVSessionCommands::isMonitorSwitchedFromMultipleMonitorSupport() const {
  return monitors_->isMonitorSwitchedFromMultipleMonitorSupport();
}

void HLVSessionCommands::setIsMonitorSwitchedFromMultipleMonitorSupport(bool value) {
  monitors_->setIsMonitorSwitchedFromMultipleMonitorSupport(value);
}

void HLVSessionCommands::changeMonitorSelection() {
  monitors_->changeMonitorSelection();
}

void HLVSessionCommands::changeMenu() {
  monitors_->changeMenu();
}

void HLVSessionCommands::setScreenViewBaseOrigin(double x, double y) {
  monitors_->setScreenViewBaseOrigin(x, y);
}

void HLVSessionCommands::resetScreenViewBaseOrigin() {
  monitors_->resetScreenViewBaseOrigin();
}

void HLVSessionCommands::setScreenNumber(int screen) {
  monitors_->setScreenNumber(screen);
}

void HLVSessionCommands::setExtendedSize(std::int64_t width, std::int64_t height) {
  controller().setExtendedSize(width, height);
}

void HLVSessionCommands::setMultiMonitorNumberOfMonitors(int count) {
  controller().setNumberOfMonitors(count);
}

void HLVSessionCommands::setResolutionArray(const std::vector<std::string>& fields) {
  controller().setResolutionArray(fields);
}

void HLVSessionCommands::setDimensionArray(const std::vector<std::string>& fields) {
  controller().setDimensionArray(fields);
}

void HLVSessionCommands::updateResolutionsOfsplitWindows(const std::vector<std::string>& fields) {
  // The monitor count belongs to the connection manager. Without a manager the call still goes
  // through, with a count of 0.
  const auto* m = manager();
  controller().updateResolutionsOfsplitWindows(fields, m ? m->numberOfMonitors() : 0);
}

std::optional<HLVPrimaryWindowInfo>
HLVSessionCommands::parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
    const std::vector<std::string>& fields) {
  return monitors_->parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(fields);
}

void HLVSessionCommands::showAllWindowOnSuperView() {
  monitors_->showAllWindowOnSuperView();
}

// Entries that do not parse are skipped without a report, so the stored list can be shorter than
// the input: three strings of which one is unreadable give two records in their original order.
void HLVSessionCommands::resetScreenResolutionArrays(const std::vector<std::string>& screenOne) {
  std::vector<monitors::HLVResolution> list;
  for (const auto& entry : screenOne) {
    if (auto r = monitors::getResolObjectForString(entry))
      list.push_back(std::move(*r));
  }
  // Called even when the list is empty, so resolutions from before the reset do not linger in
  // either list.
  resolutions().resetScreenResolutionArrays(std::move(list));
}

bool HLVSessionCommands::shouldReadSavedCoordinatesForMonitor(int monitor) const {
  return monitors_->shouldReadSavedCoordinatesForMonitor(monitor);
}

HLVRect HLVSessionCommands::getRectForMonitor(int monitor) const {
  return monitors_->getRectForMonitor(monitor);
}

std::shared_ptr<HLVContainerWindowLink> HLVSessionCommands::containerWindowForMonitor(
    int monitor) {
  return controller().containerForMonitor(monitor);
}

void HLVSessionCommands::setWindowLabel(const std::string& title) {
  // The window is looked up anew for each title. With no window the title is dropped, not kept for
  // later, so it has to be set again once a window exists.
  if (HLVSessionWindow* window = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().hlvWindow())
    window->setWindowTitle(QString::fromStdString(title));
}

void HLVSessionCommands::showMonitors() {
  // The sender comes from a member, not from a parameter, so it has to be stored before this call.
  monitors_->showMonitors(monitorsSender_.data());
}

void HLVSessionCommands::quickExtendMonitor() {
  monitors_->quickExtendMonitor();
}

void HLVSessionCommands::switchToSecondary() {
  // The target monitor goes first and the other one second. switchToPrimary() passes the same two
  // members the other way round, so swapping the arguments would reverse the switch.
  monitors_->switchToSecondary(secondaryMonitor_, primaryMonitor_);
}

void HLVSessionCommands::switchToPrimary() {
  monitors_->switchToPrimary(primaryMonitor_, secondaryMonitor_);
}

}  // namespace session
