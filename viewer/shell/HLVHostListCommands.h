#pragma once
// What the host list's menus and row buttons do in the running program: the computer and
// group menus, end session, restart, rename, removal, moving to a group, Wake-on-LAN and the
// relay of the session program's broadcasts, each through the route this computer's
// set-up chooses (the host-list socket or the host-side programs).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "viewer/hostdirectory/HLVHost.h"

class QDialog;

namespace viewer {

class HLVHostListViewController;

// Sets the command hooks of the pane's flows: the row flow's onContextMenu, onEndSession and
// onWakeOnLAN, the key flow's sendPersonalKey, and the pane's onWolMessage and
// onBroadcastMessage.
void installHostCommandHooks(HLVHostListViewController& pane);

// Opens the sheet that renames host, the computer of pane's list: the name as typed,
// checked on every change and on Save. The sheet, shown, or none without a pane.
QDialog* openRenameSheet(const HLVHost& host, HLVHostListViewController* pane);

// Sends a command's details to a computer by the route rule: wrapped for the broker and
// written to the host-list socket, or posted under suiteName to the host-side programs.
// Whether it went out.
bool sendHostCommand(const nlohmann::json& details,
                     const HLVHost& to,
                     const char* suiteName);

}  // namespace viewer
