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
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/hostlist/HLVFileTransferProgress.h"

namespace viewer {

// The host-list pane.
class HLVHostListViewController : public QWidget, public HLVSearchDelegate {
 public:
  explicit HLVHostListViewController(QWidget* parent = nullptr);
  // Signs in again with the saved token: the rights refresh first, then the signed-in
  // look, the broker feed and the groups.
  virtual void autoLogin();
  virtual void resetViews();
  virtual void removeObservers();
  virtual void removeHost(const std::optional<std::string>& named);
  // The computer with this machine id left the account.
  struct ByMachineId {};
  virtual void removeHost(const std::optional<std::string>& machineId, ByMachineId);
  virtual void registerForNotifications();
  // The list filter; the text is one of the view-type texts, anything else leaves it.
  HLVConstants::HostList::ViewType viewType = HLVConstants::HostList::ViewType::groups;
  virtual void viewTypeChanged(const std::string& with);
  virtual void collapseOrExpandGroup();
  virtual void searchDidEnter();
  void textDidChange(HLVSearchField* searchField) override;
  int resetCount() const { return resets_; }
  int observerRemovals() const { return observerRemovals_; }
  std::vector<std::optional<std::string>> removedHosts() const { return removed_; }
  std::vector<std::optional<std::string>> removedMachineIds() const { return removedIds_; }

 private:
  int resets_ = 0;
  int observerRemovals_ = 0;
  std::vector<std::optional<std::string>> removed_;
  std::vector<std::optional<std::string>> removedIds_;
};

class HLVInstantAccessViewController : public QWidget {
 public:
  explicit HLVInstantAccessViewController(QWidget* parent = nullptr);
};

class HLVConnectInstantAccessViewController : public QWidget {
 public:
  explicit HLVConnectInstantAccessViewController(QWidget* parent = nullptr);
  std::atomic<bool> isConnectionInProgress{false};
};

class HLVUnattendedLoginViewController : public QWidget {
 public:
  explicit HLVUnattendedLoginViewController(QWidget* parent = nullptr);
  bool actionInProgress() const { return actionInProgressFlag->load(); }
  void setActionInProgress(bool busy) { actionInProgressFlag->store(busy); }
  // Shared with the pane switcher, which tests it from any thread.
  const std::shared_ptr<std::atomic<bool>> actionInProgressFlag =
      std::make_shared<std::atomic<bool>>(false);
};

class HLVPreferencesViewController : public QWidget {
 public:
  explicit HLVPreferencesViewController(QWidget* parent = nullptr);
};

class HLVSendErrorReportViewController : public QWidget {
 public:
  explicit HLVSendErrorReportViewController(QWidget* parent = nullptr);
};

class HLVConfigureViewController : public QWidget {
 public:
  explicit HLVConfigureViewController(QWidget* parent = nullptr);
};

// The menu-bar status item.
class HLVStatusBarWindowController {
 public:
  static HLVStatusBarWindowController& shared();
  void setSelectedDayForUpdate(const std::string& day);
  void changeMenuIcon();
  void loadStatusItem();
  void checkForUpdate();
};

// One-time access and always-on access of this computer.
namespace instantaccess {
void closeConnection(std::function<void(bool)> callback = nullptr);
void startOrStopInstantConnection();
void disableAccess();
}  // namespace instantaccess

// Reports this computer as no longer an always-on host: stores ConfiguredState false and,
// with shouldQuit, ends the program.
void disableRemoteAccess(bool shouldQuit);

// Scenes of the panes and strips above, on their storyboards. Once.
void registerStandInScenes();

}  // namespace viewer
