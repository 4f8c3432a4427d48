#pragma once
// The host-list pane: the account's computers in an outline of groups, with the view
// filter and search of the main window, the row buttons, hover and selection, the empty
// states, and the observers through which the session program and the host directory
// reach the list. Its flows each own their state: the list and its filter
// (HLVHostListFlow), the starts under way and the row commands (HLVRowProgressFlow), moving
// computers by drag and drop (HLVDragMoveFlow) and this computer's personal key
// (HLVPersonalKeyFlow). The members below keep the names the rest of the program calls.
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
#include "viewer/hostlist/HLVDragMoveFlow.h"
#include "viewer/hostlist/HLVHostCells.h"
#include "viewer/hostlist/HLVHostListFilter.h"
#include "viewer/hostlist/HLVHostListFlow.h"
#include "viewer/hostlist/HLVHostOutline.h"
#include "viewer/hostlist/HLVPersonalKeyFlow.h"
#include "viewer/hostlist/HLVRowProgressFlow.h"

class QMimeData;

namespace viewer {

class HLVHostListViewController : public QWidget, public HLVSearchDelegate {
 public:
  using ViewType = hostlist::ViewType;
  using ConnectionType = hostlist::ConnectionType;

  explicit HLVHostListViewController(QWidget* parent = nullptr);
  ~HLVHostListViewController() override;

  // --- Wired by the program (tests set their own) ---
  // The pane's own: what it reads and whom it tells; each flow has the hooks of its own
  // (list(), rows(), dragMove(), personalKeyFlow()).
  struct Hooks {
    // The preference record (defaults to the user-preference file).
    std::function<std::optional<UserPreferences>()> preferences;
    // The host directory's broker connection, asked for when the pane shows.
    std::function<bool()> isConnectionON;
    std::function<void()> initiateConnection;
    // The module loader's one-shot auto-login request: true once, then cleared.
    std::function<bool()> takeShouldAutoLogin;
    // Handlers of the session program's notices; unset, a notice is ignored.
    std::function<void(const platform::notify::Notification&)> onWolMessage, onBroadcastMessage,
        onEmailAlert;
    std::function<void()> onServiceDisabled;
  };
  Hooks hooks;
  // The sign-in duties, which the shell carries out: signing in again with the stored
  // token, the sign-out after a password change, the socket's renewal after a wake.
  struct SignInHooks {
    std::function<void()> autoLogin, passwordChangedError, receiveWakeNote;
  };
  SignInHooks signIn;

  // --- The flows, each with the state it owns ---
  HLVHostListFlow& list() { return list_; }
  const HLVHostListFlow& list() const { return list_; }
  HLVRowProgressFlow& rows() { return rows_; }
  HLVDragMoveFlow& dragMove() { return drag_; }
  HLVPersonalKeyFlow& personalKeyFlow() { return key_; }

  // --- Operations the shell calls ---
  // Once, before first use: builds the outline, registers the observers, first refresh.
  void viewDidLoad();
  // Each time the pane is shown.
  void viewDidAppear();
  // Signs in again with the stored token (the shell's duty).
  void autoLogin();
  // A log-out ends every flow of the account: the lists and holds go, no start stays under
  // way, and the personal-key window closes without acting.
  void resetViews();
  void removeObservers();
  void registerForNotifications();
  void removeHost(const std::optional<std::string>& named) { rows_.removeHostNamed(named); }
  // The disable action of this computer's row: always-on access off, unless a switch-off
  // is already under way.
  void disableComputer() { rows_.disableComputer(); }
  // The computer with this machine id left the account; when it is this computer, its
  // always-on access goes off.
  struct ByMachineId {};
  void removeHost(const std::optional<std::string>& machineId, ByMachineId) {
    rows_.removeHostWithMachineId(machineId);
  }

  // --- Refresh, filter, progress ---
  void updateHostList() { list_.updateHostList(); }
  void reloadHostList(bool searchInProgress);
  void refilter() { list_.refilter(); }
  void startLoadingIndicator();
  void stopLoadingIndicator();
  void viewTypeChanged(const std::string& title);
  void searchDidEnter();
  // Every change of the search text runs the filter.
  void textDidChange(HLVSearchField* searchField) override;
  // The filter without a refresh; the main window resets it at sign-in.
  void setViewType(ViewType type) { list_.setViewType(type); }
  void stopProgressIndicator(const platform::notify::Notification& notification) {
    rows_.stopProgressIndicator(notification);
  }
  void resetProgressStatusForHost(const std::optional<std::string>& machineId) {
    rows_.resetProgressStatusForHost(machineId);
  }
  // The password changed elsewhere: the shell signs out.
  void passwordChangedError();
  // The computer woke from sleep: the shell renews a connection that slept with it.
  void receiveWakeNote();
  void reloadHostListAfterThemeChange();
  void sortDescriptorsDidChange(std::optional<hostlist::SortOrder> order) {
    list_.sortDescriptorsDidChange(std::move(order));
  }

  // --- Rows ---
  // Starts a session or transfer on the computer of a row (row buttons, double click).
  void connectRow(int row, ConnectionType type) { rows_.connectRow(row, type); }
  // The row's "more"/"close" button.
  void moreAction(int row) { rows_.moreAction(row); }
  void doubleClickRow(int row) { rows_.doubleClickRow(row); }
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
  void renameHostLocally(const std::optional<std::string>& machineId, const std::string& name) {
    list_.renameHostLocally(machineId, name);
  }
  // A toast at the bottom of the pane; from any thread (queued on the main queue).
  void showToast(const std::string& message, bool isError);
  // A command is pending for the computer (a sheet or window about it is open): its row
  // counts as busy, and the list is not rebuilt from the directory until every such flow
  // has ended; an update that came meanwhile is applied then. Each flow holds and frees
  // the row once: a row two flows hold stays busy until both have ended.
  void setActionInProgress(const std::optional<std::string>& machineId, bool busy) {
    list_.setActionInProgress(machineId, busy);
  }
  // Whether a directory update waits for the held rows' flows to end.
  bool updateWaiting() const { return list_.updateWaiting(); }

  // --- Moving computers to a group by drag and drop ---
  static constexpr const char* kMachineIdsMimeType = HLVDragMoveFlow::kMachineIdsMimeType;
  // The payload of a drag of these rows; none for a role that may not move computers or
  // when no computer is among them.
  QMimeData* dragData(const std::vector<int>& rows) const { return drag_.dragData(rows); }
  // The group row that a drop at row would move the dragged computers into, lit up as the
  // pointer passes; -1 (nothing lit) when the drop is refused.
  int dropTarget(int row, const QMimeData* data, bool fromOwnView) {
    return drag_.dropTarget(row, data, fromOwnView);
  }
  // The drop: the computers go into the target group. Whether the move was asked for.
  bool acceptDrop(int row, const QMimeData* data, bool fromOwnView) {
    return drag_.acceptDrop(row, data, fromOwnView);
  }

  // --- This computer's personal key (its row's key button) ---
  void personalKey(int row) { key_.personalKey(row); }
  // The personal-key window has closed, with a new key or without.
  void broadCastSetPersonalKey() { key_.broadCastSetPersonalKey(); }
  void cancelSetPersonalKey() { key_.cancelSetPersonalKey(); }
  QWidget* personalKeyWindow() const { return key_.personalKeyWindow(); }
  // The row of the open "more" menu.
  const std::optional<HLVHost>& selectedHost() const { return rows_.selectedHost(); }
  // The computer the open personal-key window acts on, captured when it opened.
  const std::optional<HLVHost>& personalKeyTarget() const { return key_.personalKeyTarget(); }

  // --- State, read by tests and the shell ---
  const std::vector<HLVHostGroup>& completeGroupList() const { return list_.completeGroupList(); }
  const std::vector<HLVHostGroup>& filteredGroups() const { return list_.filteredGroups(); }
  const std::vector<HLVHost>& filteredAllComputers() const { return list_.filteredAllComputers(); }
  ViewType viewType() const { return list_.viewType(); }
  bool isProgressLoading() const { return isProgressLoading_; }
  bool observersRegistered() const { return !distributedObservers_.empty(); }
  const hostlist::BusyMap& busyHosts() const { return rows_.busyHosts(); }
  hostlist::OutlineItem itemAtRow(int row) const { return model_->itemAtRow(row); }
  const HLVHost* hostAtRow(int row) const { return model_->hostAt(model_->itemAtRow(row)); }
  int hoveredRow() const { return hoveredRow_; }
  bool isHostRemoved() const { return rows_.isHostRemoved(); }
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
  // What the flows ask of the pane they are part of.
  friend class HLVHostListFlow;
  friend class HLVRowProgressFlow;
  friend class HLVDragMoveFlow;
  friend class HLVPersonalKeyFlow;
  std::optional<UserPreferences> preferencesRecord() const {
    return hooks.preferences ? hooks.preferences() : std::nullopt;
  }
  // Runs fn on the main queue unless the pane has gone by then.
  void later(std::function<void()> fn);
  std::weak_ptr<bool> aliveToken() const { return alive_; }
  // The list was rebuilt from the directory.
  void listRebuilt() { rows_.listRebuilt(); }
  // Where a row's menu opens: at the right edge of its status cell.
  QPoint menuPosition(int row) const;
  int groupRow(int group) const;

  void setupViews();
  void clearSelection();
  void redraw();
  void showEmptyState(bool searchInProgress, bool directoryEmpty);
  void placeRowWidgets();
  void placeRowWidget(int row, bool hovered);
  void addLocalObserver();

  // The flows; the list reads the starts under way that the row flow owns.
  HLVRowProgressFlow rows_{*this};
  HLVHostListFlow list_{*this, rows_.busyHosts()};
  HLVDragMoveFlow drag_{*this};
  HLVPersonalKeyFlow key_{*this};

  bool isProgressLoading_ = false;
  bool loaded_ = false;
  int hoveredRow_ = -1;
  bool syncingSelection_ = false;
  mutable std::optional<hostlist::CellPrefs> prefsCache_;

  hostlist::HLVHostOutlineModel* model_ = nullptr;
  hostlist::HLVHostCellDelegate* delegate_ = nullptr;
  std::vector<platform::notify::ObserverId> distributedObservers_;
  platform::notify::ObserverId localObserver_ = 0;
  std::uint64_t wakeObserver_ = 0;
  // Guards queued work against a pane that has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viewer
