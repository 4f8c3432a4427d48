#pragma once
// The host list's row-progress-and-connect flow: the starts under way per computer (which
// outlive every rebuilt list), the row of the open "more" menu, the session program's
// reports that stop a row, and the removal of a computer from the list or of this computer
// from the account.
#include <QPoint>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostlist/HLVHostListFilter.h"

namespace viewer {

class HLVHostListViewController;

class HLVRowProgressFlow {
 public:
  using ConnectionType = hostlist::ConnectionType;

  struct Hooks {
    // Starts a session or a file transfer for a computer (the row is already busy).
    std::function<void(const HLVHost&, ConnectionType)> onConnect;
    // Hands a computer list to the directory as its new list.
    std::function<void(std::vector<HLVHost>)> processHostList;
    // The row commands: its menu, end session, Wake-on-LAN.
    std::function<void(int row, const QPoint& globalPos)> onContextMenu;
    std::function<void(int row)> onEndSession, onWakeOnLAN;
    // Switches this computer's always-on access off once the account dropped it.
    std::function<void()> disableAccessAfterRemoval;
    // Switches it off on the user's request (hostRemoved false: after a question).
    std::function<void(bool hostRemoved)> disableAccess;
  };

  explicit HLVRowProgressFlow(HLVHostListViewController& pane) : pane_(pane) {}

  Hooks hooks;

  void connectRow(int row, ConnectionType type);
  void moreAction(int row);
  void doubleClickRow(int row);
  void stopProgressIndicator(const platform::notify::Notification& notification);
  void resetProgressStatusForHost(const std::optional<std::string>& machineId);
  void removeHostNamed(const std::optional<std::string>& named);
  void removeHostWithMachineId(const std::optional<std::string>& machineId);
  void disableComputer();
  // The list was rebuilt: the menu's row is no longer one of its rows.
  void listRebuilt() { selectedHost_.reset(); }
  // A log-out: no start under way, no menu's row.
  void reset();

  const hostlist::BusyMap& busyHosts() const { return busy_; }
  const std::optional<HLVHost>& selectedHost() const { return selectedHost_; }
  bool isHostRemoved() const { return isHostRemoved_; }

 private:
  HLVHostListViewController& pane_;
  hostlist::BusyMap busy_;
  // The row of the open context menu.
  std::optional<HLVHost> selectedHost_;
  bool isHostRemoved_ = false;
};

}  // namespace viewer
