#pragma once
// What the main program's lower layers ask of the application shell: log out with a
// message, the day picked for the update reminder, and which pane the main window shows.
// Does nothing until the shell installs its own implementation.
#include <memory>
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

  static HLVShellServices& shared();
  // The shell installs itself; nullptr restores the one that does nothing.
  static void setShared(std::shared_ptr<HLVShellServices> services);
};

}  // namespace viewer
