#pragma once
// The host-list pane: the account's computers in an outline of groups, with the view
// filter and search of the main window, the per-row start state, the empty states, and the
// observers through which the session program and the host directory reach the list.
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "platform/store/PropertyList.h"
#include "viewer/core/UserPreferences.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/hostdirectory/HLVGroupsProtocol.h"
#include "viewer/hostlist/HLVHostCells.h"
#include "viewer/hostlist/HLVHostListFilter.h"
#include "viewer/hostlist/HLVHostOutline.h"

class QMimeData;

namespace viewer {

class HLVHostListViewController : public QWidget, public HLVSearchDelegate {
 public:
  using ViewType = hostlist::ViewType;
  using ConnectionType = hostlist::ConnectionType;

  explicit HLVHostListViewController(QWidget* parent = nullptr);
  ~HLVHostListViewController() override;

  // --- Wired by the program (tests set their own) ---
  // The directory's groups and computers.
  std::function<std::vector<HLVHostGroup>()> groupsProvider;
  std::function<std::vector<HLVHost>()> computersProvider;
  // Hands a computer list to the directory as its new list.
  std::function<void(std::vector<HLVHost>)> processHostList;
  std::function<bool()> isConnectionON;
  std::function<void()> initiateConnection;
  // Starts a session or a file transfer for a computer (the row is already busy).
  std::function<void(const HLVHost&, ConnectionType)> onConnect;
  // The main window: its search text, its group control.
  std::function<std::string()> searchText;
  std::function<void(int)> changeGroupCollapseStatus;
  // The status item is told that this computer is in session.
  std::function<void()> markStatusItemInSession;
  // The preference record (defaults to the user-preference file).
  std::function<std::optional<UserPreferences>()> preferences;
  // Handlers of the later row commands; each logs until it is wired.
  std::function<void(const platform::notify::Notification&)> onWolMessage, onBroadcastMessage,
      onEmailAlert;
  std::function<void()> onServiceDisabled;
  std::function<void(int row, const QPoint& globalPos)> onContextMenu;
  std::function<void(int row)> onEndSession, onWakeOnLAN;
  // The module loader's one-shot auto-login request: true once, then cleared.
  std::function<bool()> takeShouldAutoLogin;
  // Switches this computer's always-on access off once the account dropped it.
  std::function<void()> disableAccessAfterRemoval;
  // Switches it off on the user's request (hostRemoved false: after a question).
  std::function<void(bool hostRemoved)> disableAccess;
  // The groups call that moves computers into a group; it reports exactly one outcome.
  std::function<void(const std::string& machineIds,
                     const std::string& hostNames,
                     const std::string& toGroupNamed,
                     const std::string& fromGroupNamed,
                     HLVGroupsProtocol::SuccessHandler,
                     HLVGroupsProtocol::FailureHandler)>
      moveHosts;
  // Sends the stored personal key to the computer whose key changed, by the host commands'
  // route.
  std::function<void(const HLVHost& target, const std::optional<UserPreferences>& record)>
      sendPersonalKey;
  // Makes the personal-key window, which ends by calling broadCastSetPersonalKey() or
  // cancelSetPersonalKey(); none (or nothing made): it cannot open.
  std::function<QWidget*(QWidget* parent)> makePersonalKeyWindow;

  // The sign-in duties, which the shell carries out: signing in again with the stored
  // token, the sign-out after a password change, the socket's renewal after a wake.
  struct SignInHooks {
    std::function<void()> autoLogin, passwordChangedError, receiveWakeNote;
  };
  SignInHooks signIn;

  // --- Operations the shell calls ---
  // Once, before first use: builds the outline, registers the observers, first refresh.
  void viewDidLoad();
  // Each time the pane is shown.
  void viewDidAppear();
  void autoLogin();
  void resetViews();
  void removeObservers();
  void registerForNotifications();
  void removeHost(const std::optional<std::string>& named);
  // The disable action of this computer's row: always-on access off, unless a switch-off
  // is already under way.
  void disableComputer();
  // The computer with this machine id left the account; when it is this computer, its
  // always-on access goes off.
  struct ByMachineId {};
  void removeHost(const std::optional<std::string>& machineId, ByMachineId);

  // --- Refresh, filter, progress ---
  void updateHostList();
  void reloadHostList(bool searchInProgress);
  void refilter();
  void startLoadingIndicator();
  void stopLoadingIndicator();
  void viewTypeChanged(const std::string& title);
  void searchDidEnter();
  // Every change of the search text runs the filter.
  void textDidChange(HLVSearchField* searchField) override;
  // The filter without a refresh; the main window resets it at sign-in.
  void setViewType(ViewType type) { viewType_ = type; }
  void stopProgressIndicator(const platform::notify::Notification& notification);
  void resetProgressStatusForHost(const std::optional<std::string>& machineId);
  // The password changed elsewhere: the shell signs out.
  void passwordChangedError();
  // The computer woke from sleep: the shell renews a connection that slept with it.
  void receiveWakeNote();
  void reloadHostListAfterThemeChange();
  void sortDescriptorsDidChange(std::optional<hostlist::SortOrder> order);

  // --- Rows ---
  // Starts a session or transfer on the computer of a row (row buttons, double click).
  void connectRow(int row, ConnectionType type);
  // The row's "more"/"close" button.
  void moreAction(int row);
  void doubleClickRow(int row);
  void expandItem(int groupIndex);
  void collapseOrExpandGroup(int tag);
  void highlight(int row);
  void unHighlight(int row);
  // Selects rows as the outline would; only allowed rows take it.
  void selectRows(const std::vector<int>& rows);
  void selectionDidChange();
  // The outline's selected rows, ascending.
  std::vector<int> selectedRowNumbers() const;
  // Nothing selected any more (after computers were moved to a group).
  void deselectAll() { clearSelection(); }
  // A rename that went out: the list shows the new name until the directory shows it too
  // (or another name, or no such computer).
  void renameHostLocally(const std::optional<std::string>& machineId, const std::string& name);
  // A toast at the bottom of the pane; from any thread (queued on the main queue).
  void showToast(const std::string& message, bool isError);
  // A command is pending for the computer (a sheet or window about it is open): its row
  // counts as busy, and the list is not rebuilt from the directory until every such flow
  // has ended; an update that came meanwhile is applied then. Each flow holds and frees
  // the row once: a row two flows hold stays busy until both have ended.
  void setActionInProgress(const std::optional<std::string>& machineId, bool busy);
  // Whether a directory update waits for the held rows' flows to end.
  bool updateWaiting() const { return updateWaiting_; }

  // --- Moving computers to a group by drag and drop ---
  // Machine ids, one a line; only drags that started in this outline are taken.
  static constexpr const char* kMachineIdsMimeType = "application/x-halvane-machine-ids";
  // The payload of a drag of these rows; none for a role that may not move computers or
  // when no computer is among them.
  QMimeData* dragData(const std::vector<int>& rows) const;
  // The group row that a drop at row would move the dragged computers into, lit up as the
  // pointer passes; -1 (nothing lit) when the drop is refused.
  int dropTarget(int row, const QMimeData* data, bool fromOwnView);
  // The drop: the computers go into the target group. Whether the move was asked for.
  bool acceptDrop(int row, const QMimeData* data, bool fromOwnView);

  // --- This computer's personal key (its row's key button) ---
  void personalKey(int row);
  // The personal-key window has closed, with a new key or without.
  void broadCastSetPersonalKey();
  void cancelSetPersonalKey();
  QWidget* personalKeyWindow() const { return personalKeyWindow_; }
  const std::optional<HLVHost>& selectedHost() const { return selectedHost_; }
  // The computer the open personal-key window acts on, captured when it opened.
  const std::optional<HLVHost>& personalKeyTarget() const { return personalKeyTarget_; }

  // --- State, read by tests and the shell ---
  const std::vector<HLVHostGroup>& completeGroupList() const { return completeGroupList_; }
  const std::vector<HLVHostGroup>& filteredGroups() const { return filteredGroups_; }
  const std::vector<HLVHost>& filteredAllComputers() const { return filteredAllComputers_; }
  ViewType viewType() const { return viewType_; }
  bool isProgressLoading() const { return isProgressLoading_; }
  bool observersRegistered() const { return !distributedObservers_.empty(); }
  const hostlist::BusyMap& busyHosts() const { return busy_; }
  hostlist::OutlineItem itemAtRow(int row) const { return model_->itemAtRow(row); }
  const HLVHost* hostAtRow(int row) const { return model_->hostAt(model_->itemAtRow(row)); }
  int hoveredRow() const { return hoveredRow_; }
  bool isHostRemoved() const { return isHostRemoved_; }
  // Reads the preferences afresh.
  hostlist::CellPrefs cellPrefs() const;
  const hostlist::CellPrefs& cachedPrefs() const;

  hostlist::HLVMouseEventsOutlineView* outlineView = nullptr;
  QProgressBar* loadingIndicator = nullptr;
  QLabel* searchResultField = nullptr;
  QWidget* noComputersView = nullptr;
  QLabel* noComputersAnimationView = nullptr;
  QLabel* noComputersField = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void setupViews();
  void applyFilter(bool userInitiated);
  void clearSelection();
  void redraw();
  void showEmptyState(bool searchInProgress, bool directoryEmpty);
  void placeRowWidgets();
  void placeRowWidget(int row, bool hovered);
  std::vector<HLVHostGroup> directoryGroups() const;
  std::vector<HLVHost> directoryComputers() const;
  void addLocalObserver();
  std::vector<HLVHost> draggedComputers(const QMimeData* data, bool fromOwnView) const;
  void move(const std::vector<HLVHost>& hosts, const HLVHostGroup& group);
  void setGroupInfo(const std::optional<std::string>& machineId,
                    const std::optional<std::string>& groupInfo,
                    const std::optional<std::string>& onlyWhen);
  void unHighlightGroups();
  void sendBroadcastToSetPersonalKey();
  void endPersonalKeyChange();

  std::vector<HLVHostGroup> completeGroupList_;
  std::vector<HLVHostGroup> filteredGroups_;
  std::vector<HLVHost> filteredAllComputers_;
  // The row of the open context menu.
  std::optional<HLVHost> selectedHost_;
  std::optional<HLVHost> personalKeyTarget_;
  // Machine ids whose rows a flow holds busy, with the number of flows holding each; while
  // any is held, updates wait, and updateWaiting_ says that one came.
  std::map<std::optional<std::string>, int> heldRows_;
  bool updateWaiting_ = false;
  // Renames sent but not yet seen in the directory: the name the directory had, and the
  // new one shown over it.
  struct LocalName {
    std::optional<std::string> before;
    std::string shown;
  };
  std::map<std::optional<std::string>, LocalName> localNames_;
  void applyLocalNames(std::vector<HLVHost>& flat);
  ViewType viewType_ = ViewType::groups;
  bool isProgressLoading_ = false;
  bool loaded_ = false;
  hostlist::BusyMap busy_;
  std::optional<hostlist::SortOrder> sortOrder_;
  int hoveredRow_ = -1;
  bool syncingSelection_ = false;
  bool statusItemMarked_ = false;
  bool directoryEmpty_ = true;
  bool isHostRemoved_ = false;
  mutable std::optional<hostlist::CellPrefs> prefsCache_;

  int dropHighlight_ = -1;
  QPointer<QWidget> personalKeyWindow_;

  hostlist::HLVHostOutlineModel* model_ = nullptr;
  hostlist::HLVHostCellDelegate* delegate_ = nullptr;
  std::vector<platform::notify::ObserverId> distributedObservers_;
  platform::notify::ObserverId localObserver_ = 0;
  std::uint64_t wakeObserver_ = 0;
  // Guards queued work against a pane that has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viewer
