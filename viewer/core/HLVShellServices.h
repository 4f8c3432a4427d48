#pragma once
// What the main program's lower layers ask of the application shell: log out with a
// message, the day picked for the update reminder, and which pane the main window shows.
// Does nothing until the shell installs its own implementation.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace viewer {

// The main window's panes, in order.
enum class HLVController {
  none,
  login,
  provideOneTimeAccess,
  connectUsingOneTimeID,
  hostList,
  unattendedLogin,
  preferences,
  sendErrorReport
};

class HLVShellServices {
 public:
  virtual ~HLVShellServices() = default;
  // Logs out and shows the message (a localised text) on the sign-in pane.
  virtual void logoutOfApplication(const std::string& message) { (void)message; }
  // The reminder interval chosen in the update prompt's list (its row).
  virtual void setSelectedDayForUpdate(int row) { (void)row; }
  virtual HLVController currentVisibleController() const { return HLVController::none; }

  // What the host directory asks of the panes and the account. Each may be called from
  // any thread; the shell queues window work on the main queue itself.
  // The host-list pane's removeHost(machineId:), when the pane exists.
  virtual void removeHostWithMachineId(const std::optional<std::string>& machineId) {
    (void)machineId;
  }
  // A desktop banner.
  virtual void showNotification(const std::string& title,
                                const std::string& message,
                                bool shouldOverride) {
    (void)title;
    (void)message;
    (void)shouldOverride;
  }
  // The account-rights refresh: (succeeded, applied, changed) on the completion thread.
  // Without a shell the callback never runs.
  using RefreshCallback = std::function<void(bool succeeded, bool applied, bool changed)>;
  virtual void refreshUserPlanType(RefreshCallback callback) { (void)callback; }
  // After the directory restarted for changed account details: the bottom strip
  // "configure now", the host-list pane emptied and the signed-in look refreshed.
  virtual void reloadViewsAfterAccountRefresh() {}
  // Starts the Wake-on-LAN tool for "mode|hardware address|..." and returns at once.
  virtual void sendWakeOnLANToHost(const std::optional<std::string>& wolData) { (void)wolData; }

  // Shared ownership: a web completion that runs while the shell is being replaced or
  // torn down keeps the services it called alive until it returns.
  static std::shared_ptr<HLVShellServices> shared();
  // The shell installs itself; nullptr restores the one that does nothing.
  static void setShared(std::shared_ptr<HLVShellServices> services);
};

}  // namespace viewer
