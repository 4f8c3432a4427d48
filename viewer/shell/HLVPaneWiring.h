#pragma once
// Where the main window's panes are put together: each pane's scene on the storyboards
// (registerPaneScenes()), made with the calls that connect it to the host directory, the
// web service, the keyring and the other windows, and the few calls about this computer's
// access (one-time and always-on) that the shell and several panes share.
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

class HLVAccountSignIn;
class HLVMainViewController;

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

// The main window's sign-in duties, connected to its own look, the host directory, the
// account's rights and the host-list pane.
void wireAccountSignIn(HLVAccountSignIn& signIn, HLVMainViewController& owner);

// Scenes of the panes and strips above, on their storyboards. Once.
void registerPaneScenes();

}  // namespace viewer
