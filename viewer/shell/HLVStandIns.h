#pragma once
// The least behaviour of the panes and services that later parts of the program fill in:
// the flags and calls the shell relies on, each call leaving a log line. Their scenes are
// registered on the storyboards by registerStandInScenes().
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/HLVEnums.h"
#include "viewer/core/HLVHostDirectoryRecords.h"
#include "viewer/hostlist/HLVFileTransferProgress.h"
#include "viewer/hostlist/HLVHostListViewController.h"
#include "viewer/instantaccess/HLVConnectInstantAccessViewController.h"
#include "viewer/instantaccess/HLVInstantAccessViewController.h"
#include "viewer/settings/HLVConfigureViewController.h"
#include "viewer/settings/HLVPreferencesViewController.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "viewer/settings/HLVUnattendedLoginViewController.h"
#include "viewer/statusbar/HLVStatusBarWindowController.h"

namespace viewer {

// One-time access and always-on access of this computer.
namespace instantaccess {
// Withdraws the offer of this computer (see HLVDisableInstantAccessProtocol).
void closeConnection(std::function<void(bool)> callback = nullptr);
// The suite's report that an instant session ended: one-time access off.
void startOrStopInstantConnection();
}  // namespace instantaccess

// Always-on access of this computer off (see HLVRemoteAccessConfigProtocol); with
// shouldQuit the program ends once the back end has been told.
void disableRemoteAccess(bool shouldQuit);

// What the host-service switch needs of the windows: the main window, the host list's
// rows, the status item and the program's end. Installed again by every call.
void installHostServiceHooks();

// Scenes of the panes and strips above, on their storyboards. Once.
void registerStandInScenes();

}  // namespace viewer
