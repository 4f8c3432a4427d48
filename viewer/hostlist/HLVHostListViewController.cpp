#include "viewer/hostlist/HLVHostListViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/SleepWatcher.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/hostlist/HLVHostConnector.h"
#include "viewer/hostlist/HLVToast.h"

namespace viewer {

namespace N = HLVNotificationNames;
using hostlist::OutlineItem;
using platform::dispatch::MainQueue;
using platform::notify::Notification;
using CT = HLVHostListViewController::ConnectionType;

namespace {

std::string localized(std::string_view key) {
  return localizedString(key);
}

void onMain(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  MainQueue::shared().async([weak = std::weak_ptr<bool>(alive), fn = std::move(fn)] {
    if (weak.lock())
      fn();
  });
}

template <class F>
void forEachHost(std::vector<HLVHostGroup>& groups, F&& f) {
  for (auto& g : groups)
    if (g.hosts)
      for (auto& h : *g.hosts)
        f(h);
}

}  // namespace

HLVHostListViewController::HLVHostListViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("HLVHostListViewController");
  setAccessibleName("hostList");
  setAccessibleDescription("The account's computers");
  preferences = [] { return HLVUserPrefManager::shared().getPreferences(); };
  setupViews();
}

HLVHostListViewController::~HLVHostListViewController() {
  *alive_ = false;
  removeObservers();
  // The outline reads the pane's lists through its model: it goes before they do, as a
  // shown outline still asks for row sizes while it is taken down.
  delete outlineView;
  outlineView = nullptr;
}

void HLVHostListViewController::setupViews() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outlineView = new hostlist::HLVMouseEventsOutlineView(this);
  model_ = new hostlist::HLVHostOutlineModel(&filteredGroups_, this);
  model_->isSelectable = [this](const OutlineItem& item) {
    return !item.isGroup() && hostlist::roleAllowsSelection(cachedPrefs().userType);
  };
  // The roles that select several computers are the ones that move them.
  model_->isDraggable = model_->isSelectable;
  outlineView->setModel(model_);
  delegate_ = new hostlist::HLVHostCellDelegate(model_, this);
  delegate_->prefs = [this] { return cachedPrefs(); };
  delegate_->rowOfIndex = [this](const QModelIndex& index) {
    return model_->visualRow(model_->itemFor(index));
  };
  delegate_->groupCount = [this](const HLVHostGroup& group) -> std::string {
    return hostlist::groupCell(group, cachedPrefs(),
                               localized(HLVConstants::HostList::recentlyAccessed.key),
                               localized(HLVConstants::HostList::youAreInThisGroup.key))
        .count;
  };
  outlineView->setItemDelegate(delegate_);
  outlineView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  outlineView->header()->setStretchLastSection(false);
  outlineView->header()->resizeSection(1, 260);
  outlineView->header()->resizeSection(2, 160);
  layout->addWidget(outlineView);

  loadingIndicator = new QProgressBar(this);
  platform::ui::named(loadingIndicator, "loadingIndicator", "Loading the computers");
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setTextVisible(false);
  loadingIndicator->hide();
  layout->addWidget(loadingIndicator);

  searchResultField = new QLabel(this);
  platform::ui::named(searchResultField, "searchResultField");
  searchResultField->setAlignment(Qt::AlignCenter);
  searchResultField->hide();
  layout->addWidget(searchResultField);

  noComputersView = new QWidget(this);
  platform::ui::named(noComputersView, "noComputersView", "No computers yet");
  auto* emptyLayout = new QVBoxLayout(noComputersView);
  noComputersAnimationView = new QLabel(noComputersView);
  platform::ui::named(noComputersAnimationView, "noComputersAnimationView");
  noComputersField = new QLabel(noComputersView);
  platform::ui::named(noComputersField, "noComputersField");
  noComputersField->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(noComputersAnimationView);
  emptyLayout->addWidget(noComputersField);
  noComputersView->hide();
  layout->addWidget(noComputersView);

  outlineView->mouseEnterRow = [this](int row) { highlight(row); };
  outlineView->mouseExitRow = [this](int row) { unHighlight(row); };
  outlineView->menuForRow = [this](int row, const QPoint& pos) {
    if (onContextMenu)
      onContextMenu(row, pos);
  };
  outlineView->dragData = [this](const std::vector<int>& rows) { return dragData(rows); };
  outlineView->dropTarget = [this](int row, const QMimeData* data, bool own) {
    return dropTarget(row, data, own);
  };
  outlineView->dropAt = [this](int row, const QMimeData* data, bool own) {
    acceptDrop(row, data, own);
  };
  outlineView->dragEnded = [this] { unHighlightGroups(); };
  connect(outlineView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    doubleClickRow(model_->visualRow(model_->itemFor(index)));
  });
  const auto expansion = [this](const QModelIndex& index, bool expanded) {
    if (syncingSelection_)
      return;
    const auto item = model_->itemFor(index);
    if (!item.isGroup() || item.group >= static_cast<int>(filteredGroups_.size()))
      return;
    auto& group = filteredGroups_[static_cast<std::size_t>(item.group)];
    group.isExpanded = expanded;
    // Expansions made in the group views without a search text are kept for the next fill.
    if (hostlist::isGroupView(viewType_) && (!searchText || searchText().empty())) {
      auto it = std::find_if(completeGroupList_.begin(), completeGroupList_.end(),
                             [&](const HLVHostGroup& g) { return g.team_id == group.team_id; });
      if (it != completeGroupList_.end())
        it->isExpanded = expanded;
    }
    outlineView->tracker().reset();
    placeRowWidgets();
  };
  connect(outlineView, &QTreeView::expanded, this,
          [expansion](const QModelIndex& i) { expansion(i, true); });
  connect(outlineView, &QTreeView::collapsed, this,
          [expansion](const QModelIndex& i) { expansion(i, false); });
  connect(outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { selectionDidChange(); });
  connect(outlineView->header(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) {
            if (section == hostlist::HLVHostOutlineModel::nameColumn)
              sortDescriptorsDidChange(hostlist::SortOrder{"name", order == Qt::AscendingOrder});
            else if (section == hostlist::HLVHostOutlineModel::statusColumn)
              sortDescriptorsDidChange(hostlist::SortOrder{"status", order == Qt::AscendingOrder});
          });
}

hostlist::CellPrefs HLVHostListViewController::cellPrefs() const {
  hostlist::CellPrefs p;
  const auto record = preferences ? preferences() : std::nullopt;
  if (record) {
    p.uniqueId = record->uniqueId;
    p.userType = record->UserType;
    p.isFTAllowed = record->isFTAllowed;
    p.isPersonalKeySet = record->isPersonalKeySet.value_or(false);
  }
  prefsCache_ = p;
  return p;
}

// Painting and the item flags ask for every row; they read the values of the last redraw,
// hover or selection, each of which reads the file again.
const hostlist::CellPrefs& HLVHostListViewController::cachedPrefs() const {
  if (!prefsCache_)
    cellPrefs();
  return *prefsCache_;
}

std::vector<HLVHostGroup> HLVHostListViewController::directoryGroups() const {
  return groupsProvider ? groupsProvider() : std::vector<HLVHostGroup>{};
}

std::vector<HLVHost> HLVHostListViewController::directoryComputers() const {
  return computersProvider ? computersProvider() : std::vector<HLVHost>{};
}

// ---------------------------------------------------------------- life cycle

void HLVHostListViewController::viewDidLoad() {
  if (loaded_)
    return;
  loaded_ = true;
  registerForNotifications();
  updateHostList();
}

void HLVHostListViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewDidLoad();
  viewDidAppear();
}

// A change of the desktop's light or dark theme reaches every widget as a palette change
// of the application.
bool HLVHostListViewController::event(QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange)
    reloadHostListAfterThemeChange();
  return QWidget::event(event);
}

void HLVHostListViewController::viewDidAppear() {
  addLocalObserver();
  if (isConnectionON && isConnectionON())
    return;
  if (takeShouldAutoLogin && takeShouldAutoLogin()) {
    autoLogin();
    return;
  }
  const auto record = preferences ? preferences() : std::nullopt;
  if (record && record->ConfiguredState.value_or(false) &&
      (!directoryComputers().empty() || directoryGroups().size() > 1))
    return;
  startLoadingIndicator();
  if (initiateConnection)
    initiateConnection();
}

void HLVHostListViewController::addLocalObserver() {
  if (localObserver_)
    return;
  localObserver_ = platform::notify::LocalCenter::shared().addObserver(
      N::hostListUpdate, [this](const Notification&) { updateHostList(); });
}

// The observers are added once per signed-in period: a second registration (the main
// window registers again at every update after sign-in) would run each handler twice.
void HLVHostListViewController::registerForNotifications() {
  addLocalObserver();
  if (!distributedObservers_.empty())
    return;
  HLVLogger::log("hostList: registerForNotifications");
  auto& center = platform::notify::DistributedCenter::shared();
  const auto add = [&](const char* name, platform::notify::Handler handler) {
    distributedObservers_.push_back(center.addObserver(name, std::move(handler)));
  };
  const auto nothing = [](const Notification&) {};
  add(N::sendWolMessageToHost, [this](const Notification& n) {
    if (onWolMessage)
      onWolMessage(n);
  });
  add(N::unableToConnect, nothing);
  add(N::refreshHostListRow, nothing);
  add(N::passwordchangederror, [this](const Notification&) { passwordChangedError(); });
  const auto broadcast = [this](const Notification& n) {
    if (onBroadcastMessage)
      onBroadcastMessage(n);
  };
  add(N::broadcastMessege, broadcast);
  add(N::broadcastMessegeViewer, broadcast);
  add(N::refreshHostList, nothing);
  add(N::emailAlertNotification, [this](const Notification& n) {
    if (onEmailAlert)
      onEmailAlert(n);
  });
  add(N::startProgress, nothing);
  add(N::stopProgress, [this](const Notification& n) { stopProgressIndicator(n); });
  add(N::stopProgressViewer, [this](const Notification& n) { stopProgressIndicator(n); });
  add(N::connectingRow, nothing);
  add(N::disableHalvaneService, [this](const Notification&) {
    if (onServiceDisabled)
      onServiceDisabled();
  });
  add(N::themeChangeNotification,
      [this](const Notification&) { reloadHostListAfterThemeChange(); });
  wakeObserver_ =
      platform::system::SleepWatcher::shared().addDidWakeObserver([this] { receiveWakeNote(); });
}

void HLVHostListViewController::removeObservers() {
  if (!distributedObservers_.empty()) {
    auto& center = platform::notify::DistributedCenter::shared();
    for (auto id : distributedObservers_)
      center.removeObserver(id);
    distributedObservers_.clear();
  }
  if (wakeObserver_) {
    platform::system::SleepWatcher::shared().removeObserver(wakeObserver_);
    wakeObserver_ = 0;
  }
  if (localObserver_) {
    platform::notify::LocalCenter::shared().removeObserver(localObserver_);
    localObserver_ = 0;
  }
}

void HLVHostListViewController::resetViews() {
  viewType_ = ViewType::groups;
  filteredGroups_.clear();
  completeGroupList_.clear();
  filteredAllComputers_.clear();
  selectedHost_.reset();
  busy_.clear();
  // A log-out ends every flow of the account: the key window closes without acting, and
  // no row stays held for the next account's list.
  personalKeyTarget_.reset();
  if (personalKeyWindow_) {
    QPointer<QWidget> window = std::exchange(personalKeyWindow_, nullptr);
    window->close();
    window->deleteLater();
  }
  heldRows_.clear();
  updateWaiting_ = false;
  localNames_.clear();
  onMain(alive_, [this] { refilter(); });
}

// ---------------------------------------------------------------- sign-in

// The sign-in duties are the shell's: these entry points hand each to it.
void HLVHostListViewController::autoLogin() {
  if (signIn.autoLogin)
    signIn.autoLogin();
}

void HLVHostListViewController::receiveWakeNote() {
  if (signIn.receiveWakeNote)
    signIn.receiveWakeNote();
}

void HLVHostListViewController::passwordChangedError() {
  if (signIn.passwordChangedError)
    signIn.passwordChangedError();
}

// ---------------------------------------------------------------- refresh

void HLVHostListViewController::updateHostList() {
  stopLoadingIndicator();
  // A row some flow is working on keeps what the flow shows: the list is not rebuilt under
  // it, and the update is applied once the last flow ends (setActionInProgress).
  if (!heldRows_.empty()) {
    if (!updateWaiting_)
      HLVLogger::log("hostList: an update waits for the rows in use");
    updateWaiting_ = true;
    return;
  }
  updateWaiting_ = false;
  const auto prefs = cellPrefs();
  auto computers = directoryComputers();
  if (!statusItemMarked_) {
    for (const auto& h : computers) {
      if (h.machine_id == prefs.uniqueId && h.host_status == "2") {
        statusItemMarked_ = true;
        if (markStatusItemInSession)
          markStatusItemInSession();
        break;
      }
    }
  }
  std::vector<std::optional<std::string>> expanded;
  for (const auto& g : completeGroupList_)
    if (g.isExpanded)
      expanded.push_back(g.team_id);
  // The directory hands out its own copies: take them over as the pane's copies, which
  // start unselected.
  completeGroupList_ = directoryGroups();
  for (auto& g : completeGroupList_)
    if (g.hosts)
      for (auto& h : *g.hosts)
        h.isSelected = false;
  applyLocalNames(computers);
  directoryEmpty_ = computers.empty() && completeGroupList_.size() < 2;
  // Counts only: host names stay out of the log.
  HLVLogger::log("hostList: updated, " + std::to_string(completeGroupList_.size()) + " groups, " +
                 std::to_string(computers.size()) + " computers");
  hostlist::applyBusy(busy_, completeGroupList_);
  if (hostlist::isGroupView(viewType_)) {
    if (!filteredAllComputers_.empty()) {
      for (auto& g : completeGroupList_)
        if (std::find(expanded.begin(), expanded.end(), g.team_id) != expanded.end())
          g.isExpanded = true;
    } else if (!completeGroupList_.empty()) {
      completeGroupList_.front().isExpanded = true;
    }
  }
  auto flat = std::make_shared<std::vector<HLVHost>>(std::move(computers));
  for (auto& h : *flat)
    h.isSelected = false;
  onMain(alive_, [this, flat] {
    refilter();
    filteredAllComputers_ = std::move(*flat);
    hostlist::applyBusy(busy_, filteredAllComputers_);
  });
  selectedHost_.reset();
}

void HLVHostListViewController::refilter() {
  applyFilter(false);
}

// The filter of the current view type over the master list; the result is sorted by the
// chosen column and keeps the starts under way.
void HLVHostListViewController::applyFilter(bool userInitiated) {
  hostlist::FilterInput in;
  in.completeGroupList = &completeGroupList_;
  in.previousFiltered = &filteredGroups_;
  in.searchText = searchText ? searchText() : std::string();
  in.userInitiated = userInitiated;
  in.flatListEmpty = filteredAllComputers_.empty();
  in.recentlyAccessedName = localized(HLVConstants::HostList::recentlyAccessed.key);
  auto result = hostlist::runFilter(viewType_, in);
  // A column sort holds until another is chosen: every rebuild sorts again.
  hostlist::sortGroups(result.groups, sortOrder_, cellPrefs().uniqueId);
  hostlist::applyBusy(busy_, result.groups);
  filteredGroups_ = std::move(result.groups);
  if (hostlist::isGroupView(viewType_)) {
    const bool allOpen = std::all_of(filteredGroups_.begin(), filteredGroups_.end(),
                                     [](const HLVHostGroup& g) { return g.isExpanded; });
    onMain(alive_, [this, allOpen] {
      if (changeGroupCollapseStatus)
        changeGroupCollapseStatus(allOpen ? 1 : 0);
    });
  }
  reloadHostList(result.searchInProgress);
}

void HLVHostListViewController::reloadHostList(bool searchInProgress) {
  if (isProgressLoading_)
    return;
  // As the directory stood at its last update: every change of it comes with one.
  const bool directoryEmpty = directoryEmpty_;
  onMain(alive_, [this] { redraw(); });
  onMain(alive_, [this, searchInProgress, directoryEmpty] {
    showEmptyState(searchInProgress, directoryEmpty);
  });
}

void HLVHostListViewController::redraw() {
  cellPrefs();
  syncingSelection_ = true;
  hoveredRow_ = -1;
  delegate_->hoveredRow = -1;
  outlineView->tracker().reset();
  model_->reset();
  for (int g = 0; g < static_cast<int>(filteredGroups_.size()); ++g)
    if (filteredGroups_[static_cast<std::size_t>(g)].isExpanded)
      outlineView->setExpanded(model_->indexFor({g, -1}), true);
  syncingSelection_ = false;
  placeRowWidgets();
}

void HLVHostListViewController::showEmptyState(bool searchInProgress, bool directoryEmpty) {
  if (filteredGroups_.empty() || directoryEmpty) {
    outlineView->hide();
    if (searchInProgress) {
      noComputersView->hide();
      searchResultField->setText(
          QString::fromStdString(localized(HLVConstants::HostList::noSearchResults.key)));
      searchResultField->show();
    } else {
      noComputersView->show();
      const auto text = QString::fromStdString(
          localized(directoryEmpty ? HLVConstants::HostList::noComputersAddedYet.key
                                   : HLVConstants::HostList::noComputers.key));
      const auto role = cellPrefs().userType;
      if (directoryEmpty && (role == "User" || role == "Super Admin")) {
        noComputersField->setText(text);
        noComputersField->show();
        searchResultField->hide();
      } else {
        searchResultField->setText(text);
        searchResultField->show();
        noComputersField->hide();
      }
    }
  } else {
    outlineView->show();
    noComputersView->hide();
    searchResultField->hide();
    syncingSelection_ = true;
    QItemSelection selection;
    for (int g = 0; g < static_cast<int>(filteredGroups_.size()); ++g) {
      const auto& group = filteredGroups_[static_cast<std::size_t>(g)];
      if (!group.hosts)
        continue;
      for (int h = 0; h < static_cast<int>(group.hosts->size()); ++h)
        if ((*group.hosts)[static_cast<std::size_t>(h)].isSelected &&
            model_->visualRow({g, h}) >= 0)
          selection.select(model_->indexFor({g, h}, 0), model_->indexFor({g, h}, 2));
    }
    outlineView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
  }
  noComputersAnimationView->hide();
}

void HLVHostListViewController::startLoadingIndicator() {
  isProgressLoading_ = true;
  onMain(alive_, [this] {
    noComputersView->hide();
    searchResultField->hide();
    loadingIndicator->show();
    outlineView->hide();
    refilter();
  });
}

void HLVHostListViewController::stopLoadingIndicator() {
  isProgressLoading_ = false;
  onMain(alive_, [this] {
    loadingIndicator->hide();
    outlineView->show();
  });
}

void HLVHostListViewController::reloadHostListAfterThemeChange() {
  onMain(alive_, [this] { refilter(); });
}

// ---------------------------------------------------------------- view and search

void HLVHostListViewController::viewTypeChanged(const std::string& title) {
  const auto type = viewer::viewType(title);
  if (!type)
    return;
  clearSelection();
  viewType_ = *type;
  if (!hostlist::isGroupView(*type)) {
    if (changeGroupCollapseStatus)
      changeGroupCollapseStatus(1);
    applyFilter(true);
    return;
  }
  if (changeGroupCollapseStatus)
    changeGroupCollapseStatus(0);
  for (auto& g : completeGroupList_)
    g.isExpanded = false;
  if (!completeGroupList_.empty())
    completeGroupList_.front().isExpanded = true;
  // Only the master's flags count: the previous result's expansions are dropped.
  filteredGroups_.clear();
  applyFilter(false);
}

void HLVHostListViewController::searchDidEnter() {
  clearSelection();
  applyFilter(true);
}

void HLVHostListViewController::textDidChange(HLVSearchField*) {
  searchDidEnter();
}

void HLVHostListViewController::clearSelection() {
  forEachHost(filteredGroups_, [](HLVHost& h) { h.isSelected = false; });
  for (auto& h : filteredAllComputers_)
    h.isSelected = false;
  syncingSelection_ = true;
  outlineView->clearSelection();
  syncingSelection_ = false;
}

void HLVHostListViewController::sortDescriptorsDidChange(std::optional<hostlist::SortOrder> order) {
  sortOrder_ = std::move(order);
  refilter();
}

// ---------------------------------------------------------------- row progress

void HLVHostListViewController::stopProgressIndicator(const Notification& notification) {
  if (!notification.userInfo.isDict())
    return;
  const auto stop = record::instanceOf<HLVStopProgressHost>(notification.userInfo);
  if (!stop || stop->sessionType != "2")
    return;
  // Two computers may share a name: a report that names its computer's machine id stops that
  // row only. Older session programs send the name alone.
  const auto* idValue = notification.userInfo.find("machine_id");
  const std::string* machineId = idValue ? idValue->asString() : nullptr;
  if (machineId && !machineId->empty()) {
    auto own = std::find_if(filteredAllComputers_.begin(), filteredAllComputers_.end(),
                            [&](const HLVHost& h) { return h.machine_id == *machineId; });
    if (own != filteredAllComputers_.end() && own->connectionInProgressType != CT::notInProgress)
      resetProgressStatusForHost(own->machine_id);
    return;
  }
  auto it = std::find_if(filteredAllComputers_.begin(), filteredAllComputers_.end(),
                         [&](const HLVHost& h) { return h.host_name == stop->hostName; });
  // A computer the pane does not list has no row to stop; handing the pane's list to the
  // directory here would put back an older list over a newer one.
  if (it == filteredAllComputers_.end())
    return;
  if (it->connectionInProgressType == CT::notInProgress)
    return;
  removeHost(it->host_name);
}

void HLVHostListViewController::removeHost(const std::optional<std::string>& named) {
  if (!MainQueue::shared().isMainThread()) {
    onMain(alive_, [this, named] { removeHost(named); });
    return;
  }
  auto it = std::find_if(filteredAllComputers_.begin(), filteredAllComputers_.end(),
                         [&](const HLVHost& h) { return h.host_name == named; });
  if (it == filteredAllComputers_.end())
    return;
  if (it->connectionInProgressType != CT::notInProgress) {
    resetProgressStatusForHost(it->machine_id);
    return;
  }
  std::vector<HLVHost> rest;
  for (const auto& h : filteredAllComputers_)
    if (h.host_name != named)
      rest.push_back(h.copy());
  if (processHostList)
    processHostList(std::move(rest));
}

void HLVHostListViewController::disableComputer() {
  if (HLVUserPrefManager::shared().isclickedDisable()) {
    HLVLogger::log("HLVHostListViewController: disableComputer: isclickedDisable == true");
    return;
  }
  if (disableAccess)
    disableAccess(false);
}

void HLVHostListViewController::removeHost(const std::optional<std::string>& machineId,
                                           ByMachineId) {
  if (!machineId)
    return;
  const auto record = preferences ? preferences() : std::nullopt;
  if (!record || !record->ConfiguredState.value_or(false) || record->uniqueId != machineId)
    return;
  isHostRemoved_ = true;
  if (disableAccessAfterRemoval)
    disableAccessAfterRemoval();
}

void HLVHostListViewController::resetProgressStatusForHost(
    const std::optional<std::string>& machineId) {
  auto it = std::find_if(filteredAllComputers_.begin(), filteredAllComputers_.end(),
                         [&](const HLVHost& h) { return h.machine_id == machineId; });
  const std::optional<std::string> target =
      it == filteredAllComputers_.end() ? std::nullopt : it->machine_id;
  if (target)
    busy_.erase(*target);
  const auto clear = [&](HLVHost& h) {
    if (h.machine_id == target)
      h.connectionInProgressType = CT::notInProgress;
  };
  forEachHost(completeGroupList_, clear);
  for (auto& h : filteredAllComputers_)
    clear(h);
  onMain(alive_, [this] { refilter(); });
}

void HLVHostListViewController::connectRow(int row, ConnectionType type) {
  const auto* host = hostAtRow(row);
  if (!host || type == CT::notInProgress || host->connectionInProgressType != CT::notInProgress)
    return;
  const HLVHost chosen = host->copy();
  const auto mark = [&](HLVHost& h) {
    if (h.machine_id == chosen.machine_id)
      h.connectionInProgressType = type;
  };
  if (chosen.machine_id)
    busy_[*chosen.machine_id] = type;
  forEachHost(completeGroupList_, mark);
  for (auto& h : filteredAllComputers_)
    mark(h);
  refilter();
  if (onConnect)
    onConnect(chosen, type);
}

void HLVHostListViewController::moreAction(int row) {
  if (row < 0) {
    selectedHost_.reset();
    return;
  }
  const auto* host = hostAtRow(row);
  if (!host)
    return;
  if (host->connectionInProgressType != CT::notInProgress) {
    post(HLVNotificationPayloads::halvaneConnectionAborted(host->host_name.value_or(""),
                                                           host->machine_id));
    resetProgressStatusForHost(host->machine_id);
    return;
  }
  selectedHost_ = *host;
  if (onContextMenu) {
    const QRect r = outlineView->visualRect(model_->indexFor(itemAtRow(row), 2));
    onContextMenu(row, outlineView->viewport()->mapToGlobal(r.topRight()));
  }
}

void HLVHostListViewController::doubleClickRow(int row) {
  const auto item = itemAtRow(row);
  if (item.group < 0)
    return;
  if (item.isGroup()) {
    expandItem(item.group);
    return;
  }
  // Only an online, idle computer other than this one: the others do nothing, silently.
  const auto* host = hostAtRow(row);
  if (host && doubleClickStartsConnect(*host, cellPrefs().uniqueId))
    connectRow(row, CT::remoteAccess);
}

// ---------------------------------------------------------------- outline

void HLVHostListViewController::expandItem(int groupIndex) {
  if (groupIndex < 0 || groupIndex >= static_cast<int>(filteredGroups_.size()))
    return;
  auto& group = filteredGroups_[static_cast<std::size_t>(groupIndex)];
  const bool open = !group.isExpanded;
  if (group.hosts)
    for (auto& h : *group.hosts)
      h.isSelected = false;
  group.isExpanded = open;
  const bool allOpen = std::all_of(filteredGroups_.begin(), filteredGroups_.end(),
                                   [](const HLVHostGroup& g) { return g.isExpanded; });
  onMain(alive_, [this, allOpen] {
    if (changeGroupCollapseStatus)
      changeGroupCollapseStatus(allOpen ? 1 : 0);
  });
  outlineView->setExpanded(model_->indexFor({groupIndex, -1}), open);
}

void HLVHostListViewController::collapseOrExpandGroup(int tag) {
  for (int g = 0; g < static_cast<int>(filteredGroups_.size()); ++g)
    outlineView->setExpanded(model_->indexFor({g, -1}), tag == 1);
}

void HLVHostListViewController::highlight(int row) {
  cellPrefs();
  const auto item = itemAtRow(row);
  if (item.group < 0)
    return;
  hoveredRow_ = row;
  delegate_->hoveredRow = row;
  if (const auto* host = model_->hostAt(item); host && !hostlist::inProgress(*host))
    placeRowWidget(row, true);
  outlineView->viewport()->update();
}

void HLVHostListViewController::unHighlight(int row) {
  const auto item = itemAtRow(row);
  if (item.group < 0)
    return;
  if (hoveredRow_ == row) {
    hoveredRow_ = -1;
    delegate_->hoveredRow = -1;
  }
  if (const auto* host = model_->hostAt(item); host && !hostlist::inProgress(*host))
    placeRowWidget(row, false);
  outlineView->viewport()->update();
}

void HLVHostListViewController::selectRows(const std::vector<int>& rows) {
  cellPrefs();
  QItemSelection selection;
  for (int row : rows) {
    const auto item = itemAtRow(row);
    const QModelIndex index = model_->indexFor(item, 0);
    if (!(model_->flags(index) & Qt::ItemIsSelectable))
      continue;
    selection.select(index, model_->indexFor(item, 2));
  }
  outlineView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> HLVHostListViewController::selectedRowNumbers() const {
  std::vector<int> rows;
  for (const auto& index : outlineView->selectionModel()->selectedRows())
    rows.push_back(model_->visualRow(model_->itemFor(index)));
  std::sort(rows.begin(), rows.end());
  return rows;
}

void HLVHostListViewController::renameHostLocally(const std::optional<std::string>& machineId,
                                                  const std::string& name) {
  std::optional<std::string> before;
  bool found = false;
  for (const auto& h : directoryComputers())
    if (h.machine_id == machineId) {
      before = h.host_name;
      found = true;
      break;
    }
  if (found)
    localNames_[machineId] = LocalName{before, name};
  forEachHost(completeGroupList_, [&](HLVHost& h) {
    if (h.machine_id == machineId)
      h.host_name = name;
  });
  refilter();
}

// A sent rename shows over the directory's name while the directory still has the name it
// had when the rename went out; once it shows the new name, another one, or no such
// computer, the directory speaks for the row again.
void HLVHostListViewController::applyLocalNames(std::vector<HLVHost>& flat) {
  for (auto it = localNames_.begin(); it != localNames_.end();) {
    const auto& id = it->first;
    const auto& local = it->second;
    const auto found = std::find_if(flat.begin(), flat.end(),
                                    [&id](const HLVHost& h) { return h.machine_id == id; });
    if (found == flat.end() || found->host_name != local.before) {
      it = localNames_.erase(it);
      continue;
    }
    const auto rename = [&](HLVHost& h) {
      if (h.machine_id == id)
        h.host_name = local.shown;
    };
    for (auto& h : flat)
      rename(h);
    forEachHost(completeGroupList_, rename);
    ++it;
  }
}

void HLVHostListViewController::showToast(const std::string& message, bool isError) {
  platform::dispatch::MainQueue::shared().async(
      [alive = std::weak_ptr<bool>(alive_), self = QPointer<HLVHostListViewController>(this),
       message, isError] {
        if (alive.lock() && self)
          HLVToastView::showToast(self.data(), message, isError);
      });
}

void HLVHostListViewController::setActionInProgress(const std::optional<std::string>& machineId,
                                                    bool busy) {
  if (busy) {
    ++heldRows_[machineId];
  } else if (const auto held = heldRows_.find(machineId); held != heldRows_.end()) {
    if (--held->second > 0)
      return;
    heldRows_.erase(held);
  }
  const auto mark = [&](HLVHost& h) {
    if (h.machine_id == machineId)
      h.isActionInProgress = busy;
  };
  forEachHost(completeGroupList_, mark);
  forEachHost(filteredGroups_, mark);
  for (auto& h : filteredAllComputers_)
    mark(h);
  // The last flow ended: the update that came meanwhile is applied now, not at the next
  // one, which in a quiet account may be hours away.
  if (heldRows_.empty() && updateWaiting_) {
    updateHostList();
    return;
  }
  refilter();
}

// ---------------------------------------------------------------- moving to a group

QMimeData* HLVHostListViewController::dragData(const std::vector<int>& rows) const {
  if (!hostlist::roleAllowsSelection(cellPrefs().userType))
    return nullptr;
  QStringList ids;
  for (int row : rows) {
    const auto* host = hostAtRow(row);
    if (!host || !host->machine_id || host->machine_id->find('\n') != std::string::npos)
      continue;
    const auto id = QString::fromStdString(*host->machine_id);
    if (!ids.contains(id))
      ids << id;
  }
  if (ids.isEmpty())
    return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMachineIdsMimeType), ids.join(QLatin1Char('\n')).toUtf8());
  return data;
}

// The shown computers a drag carries, in its order; only from our own outline.
std::vector<HLVHost> HLVHostListViewController::draggedComputers(const QMimeData* data,
                                                                 bool fromOwnView) const {
  std::vector<HLVHost> hosts;
  const auto type = QString::fromLatin1(kMachineIdsMimeType);
  if (!fromOwnView || !data || !data->hasFormat(type))
    return hosts;
  // The directory's record says which group a computer is in; the copy a row shows may
  // be the one of the recently accessed group.
  const auto directory = directoryComputers();
  const auto lines = QString::fromUtf8(data->data(type)).split(QLatin1Char('\n'));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const std::string id = line.toStdString();
    if (id.empty() || !seen.insert(id).second)
      continue;
    auto it = std::find_if(directory.begin(), directory.end(),
                           [&](const HLVHost& h) { return h.machine_id == id; });
    if (it != directory.end())
      hosts.push_back(it->copy());
  }
  return hosts;
}

namespace {

// A drop moves something when the target is a real group and one of the computers is in
// another group.
bool dropMoves(const HLVHostGroup& group, const std::vector<HLVHost>& hosts) {
  if (group.team_id == std::string(HLVConstants::HostList::recentlyAccessedGroupID))
    return false;
  // A computer without a group is in the default group.
  const auto groupOf = [](const HLVHost& h) {
    return h.group_info && h.group_info->empty()
               ? std::optional<std::string>(HLVConstants::HostList::defaultGroupID)
               : h.group_info;
  };
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const HLVHost& h) { return groupOf(h) != group.team_id; });
}

}  // namespace

void HLVHostListViewController::unHighlightGroups() {
  if (dropHighlight_ < 0)
    return;
  const int row = dropHighlight_;
  dropHighlight_ = -1;
  unHighlight(row);
}

int HLVHostListViewController::dropTarget(int row, const QMimeData* data, bool fromOwnView) {
  unHighlightGroups();
  // A computer's row stands for its group.
  const auto item = itemAtRow(row);
  if (item.group < 0 || item.group >= static_cast<int>(filteredGroups_.size()))
    return -1;
  const auto hosts = draggedComputers(data, fromOwnView);
  if (!dropMoves(filteredGroups_[static_cast<std::size_t>(item.group)], hosts))
    return -1;
  const int groupRow = model_->visualRow({item.group, -1});
  highlight(groupRow);
  dropHighlight_ = groupRow;
  return groupRow;
}

bool HLVHostListViewController::acceptDrop(int row, const QMimeData* data, bool fromOwnView) {
  unHighlightGroups();
  const auto item = itemAtRow(row);
  if (item.group < 0 || item.group >= static_cast<int>(filteredGroups_.size()))
    return false;
  const HLVHostGroup group = filteredGroups_[static_cast<std::size_t>(item.group)].withoutHosts();
  const auto hosts = draggedComputers(data, fromOwnView);
  if (!dropMoves(group, hosts))
    return false;
  move(hosts, group);
  return true;
}

void HLVHostListViewController::setGroupInfo(const std::optional<std::string>& machineId,
                                             const std::optional<std::string>& groupInfo,
                                             const std::optional<std::string>& onlyWhen) {
  const auto set = [&](HLVHost& h) {
    if (h.machine_id == machineId && (!onlyWhen || h.group_info == onlyWhen))
      h.group_info = groupInfo;
  };
  forEachHost(completeGroupList_, set);
  forEachHost(filteredGroups_, set);
  for (auto& h : filteredAllComputers_)
    set(h);
}

// The computers count as moved at once; the directory's next update shows them in their
// group. A refused move puts back the groups they had.
void HLVHostListViewController::move(const std::vector<HLVHost>& hosts,
                                     const HLVHostGroup& group) {
  if (!moveHosts) {
    HLVLogger::log("hostList: no groups call to move computers with");
    return;
  }
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& h : hosts) {
    if (h.machine_id)
      before.emplace(*h.machine_id, h.group_info);
    setGroupInfo(h.machine_id, group.team_id, std::nullopt);
  }
  const auto to = group.team_id;
  HLVLogger::log("hostList: moving " + std::to_string(hosts.size()) + " computers to a group");
  const auto alive = std::weak_ptr<bool>(alive_);
  moveHosts(
      HLVGroupsProtocol::joinedIds(hosts), HLVGroupsProtocol::joinedNames(hosts),
      group.team_name.value_or(""), "",
      [alive, this](const std::optional<HLVHostGroup>&) {
        MainQueue::shared().async([alive, this] {
          if (alive.lock())
            showToast(localized(HLVConstants::HostList::computersMoved.key), false);
        });
      },
      [alive, this, before, to](const std::string& text) {
        MainQueue::shared().async([alive, this, before, to, text] {
          if (!alive.lock())
            return;
          for (const auto& [id, groupInfo] : before)
            setGroupInfo(id, groupInfo, to);
          showToast(text, true);
        });
      });
}

// ---------------------------------------------------------------- personal key

void HLVHostListViewController::personalKey(int row) {
  const auto* host = hostAtRow(row);
  if (!host)
    return;
  if (personalKeyTarget_ && personalKeyWindow_ && personalKeyWindow_->isVisible()) {
    // One window for this computer: it comes to the front as it is.
    personalKeyWindow_->raise();
    personalKeyWindow_->activateWindow();
    return;
  }
  // The window acts on this computer whatever other rows are used meanwhile.
  personalKeyTarget_ = host->copy();
  setActionInProgress(personalKeyTarget_->machine_id, true);
  if (!personalKeyWindow_ && makePersonalKeyWindow)
    personalKeyWindow_ = makePersonalKeyWindow(this);
  if (!personalKeyWindow_) {
    HLVLogger::log("hostList: the personal-key window cannot open");
    endPersonalKeyChange();
    return;
  }
  personalKeyWindow_->show();
  personalKeyWindow_->raise();
  personalKeyWindow_->activateWindow();
}

void HLVHostListViewController::broadCastSetPersonalKey() {
  // A window whose flow has already ended (a log-out closed it) acts no more.
  if (!personalKeyTarget_)
    return;
  const auto record = preferences ? preferences() : std::nullopt;
  if (!record || record->UserType != std::string("User")) {
    sendBroadcastToSetPersonalKey();
  } else {
    HLVShellServices::shared()->showNotification(
        localized(HLVConstants::Alert::Title::halvane.key),
        localized(HLVConstants::ChangePersonalKey::personalKeyChanged.key), false);
  }
  endPersonalKeyChange();
}

void HLVHostListViewController::cancelSetPersonalKey() {
  if (!personalKeyTarget_)
    return;
  endPersonalKeyChange();
}

void HLVHostListViewController::endPersonalKeyChange() {
  const auto target = std::exchange(personalKeyTarget_, std::nullopt);
  if (target)
    setActionInProgress(target->machine_id, false);
}

// The stored key goes to the computer the window was opened for.
void HLVHostListViewController::sendBroadcastToSetPersonalKey() {
  HLVLogger::log("sendBroadcastToSetPersonalKey called");
  if (!personalKeyTarget_ || !sendPersonalKey)
    return;
  sendPersonalKey(*personalKeyTarget_, preferences ? preferences() : std::nullopt);
}

void HLVHostListViewController::selectionDidChange() {
  if (syncingSelection_)
    return;
  std::set<std::pair<int, int>> selected;
  for (const auto& index : outlineView->selectionModel()->selectedRows()) {
    const auto item = model_->itemFor(index);
    if (!item.isGroup())
      selected.insert({item.group, item.host});
  }
  for (int g = 0; g < static_cast<int>(filteredGroups_.size()); ++g) {
    auto& group = filteredGroups_[static_cast<std::size_t>(g)];
    if (!group.hosts)
      continue;
    for (int h = 0; h < static_cast<int>(group.hosts->size()); ++h) {
      auto& host = (*group.hosts)[static_cast<std::size_t>(h)];
      const bool now = selected.count({g, h}) > 0;
      if (host.isSelected && !now)
        unHighlight(model_->visualRow({g, h}));
      host.isSelected = now;
    }
  }
  for (auto& h : filteredAllComputers_)
    h.isSelected = false;
}

// ---------------------------------------------------------------- row buttons

// Real buttons only on the row under the pointer and on rows whose start is under way; the
// delegate paints the controls of the other rows, which become real under the pointer.
void HLVHostListViewController::placeRowWidgets() {
  if (busy_.empty())
    return;
  const auto rows = hostlist::outlineRows(filteredGroups_);
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const auto* host = model_->hostAt(rows[static_cast<std::size_t>(row)]);
    if (host && hostlist::inProgress(*host))
      placeRowWidget(row, false);
  }
}

void HLVHostListViewController::placeRowWidget(int row, bool hovered) {
  const auto item = itemAtRow(row);
  const auto* host = model_->hostAt(item);
  if (!host)
    return;
  const auto& prefs = cachedPrefs();
  const auto op = hostlist::operationCell(*host, prefs, hovered);
  const auto st = hostlist::statusCell(*host, prefs, hovered, hovered && onContextMenu != nullptr);
  const QModelIndex opIndex = model_->indexFor(item, 1);
  const QModelIndex stIndex = model_->indexFor(item, 2);
  const bool anyOp =
      hovered ? (op.buttonsView || op.connectingLabel || op.personalKeyImage) : op.connectingLabel;
  const bool anySt = hovered ? (st.moreButton || st.personalKeyButton || st.wakeOnLANButton)
                             : hostlist::inProgress(*host);
  const auto button = [](QWidget* parent, const char* name, const QString& text,
                         const QString& description) {
    return platform::ui::named(new QPushButton(text, parent), name, description);
  };
  const auto rowOfItem = [this, item] { return model_->visualRow(item); };
  if (!anyOp) {
    if (outlineView->indexWidget(opIndex))
      outlineView->setIndexWidget(opIndex, nullptr);
  } else {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(2, 0, 2, 0);
    if (op.connectingLabel) {
      auto* label = new QLabel(QStringLiteral("Connecting..."), w);
      platform::ui::named(label, "connectingLabel");
      auto* spinner = new QProgressBar(w);
      platform::ui::named(spinner, "loadingIndicator", "Connecting");
      spinner->setRange(0, 0);
      spinner->setTextVisible(false);
      spinner->setMaximumWidth(40);
      l->addWidget(label);
      l->addWidget(spinner);
    }
    if (op.connectButton) {
      auto* b = button(w, "connectButton", QStringLiteral("Connect"), "Start a remote session");
      connect(b, &QPushButton::clicked, this,
              [this, rowOfItem] { connectRow(rowOfItem(), CT::remoteAccess); });
      l->addWidget(b);
    }
    if (op.ftButton) {
      auto* b = button(w, "ftButton", QStringLiteral("Files"), "Transfer files");
      connect(b, &QPushButton::clicked, this,
              [this, rowOfItem] { connectRow(rowOfItem(), CT::fileTransfer); });
      l->addWidget(b);
    }
    if (op.endSessionButton) {
      auto* b = button(w, "endSessionButton", QStringLiteral("End session"),
                       "End the computer's session");
      connect(b, &QPushButton::clicked, this, [this, rowOfItem] {
        if (onEndSession)
          onEndSession(rowOfItem());
      });
      l->addWidget(b);
    }
    if (op.personalKeyImage) {
      auto* key = new QLabel(QStringLiteral("\u26BF"), w);
      platform::ui::named(key, "personalKeyImage", "Asks for its personal key");
      key->setToolTip(QStringLiteral("Asks for its personal key"));
      l->addWidget(key);
    }
    l->addStretch();
    w->setAccessibleName(QString::fromStdString(host->host_name.value_or("")));
    outlineView->setIndexWidget(opIndex, w);
  }
  if (!anySt) {
    if (outlineView->indexWidget(stIndex))
      outlineView->setIndexWidget(stIndex, nullptr);
  } else {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(2, 0, 2, 0);
    if (st.wakeOnLANButton) {
      auto* b = button(w, "wakeOnLANButton", QStringLiteral("Wake"), "Wake the computer");
      connect(b, &QPushButton::clicked, this, [this, rowOfItem] {
        if (onWakeOnLAN)
          onWakeOnLAN(rowOfItem());
      });
      l->addWidget(b);
    }
    if (st.personalKeyButton) {
      auto* b = button(w, "personalKeyButton", QStringLiteral("Key"),
                       "Change this computer's personal key");
      connect(b, &QPushButton::clicked, this, [this, rowOfItem] { personalKey(rowOfItem()); });
      l->addWidget(b);
    }
    if (st.moreButton) {
      const bool close = st.moreImage == "close";
      auto* b = button(w, "moreButton", close ? QStringLiteral("\u2715") : QStringLiteral("\u22EF"),
                       close ? "Stop starting the session" : "More actions");
      b->setProperty("image", QString::fromStdString(st.moreImage));
      connect(b, &QPushButton::clicked, this, [this, rowOfItem] { moreAction(rowOfItem()); });
      l->addWidget(b);
    }
    l->addStretch();
    outlineView->setIndexWidget(stIndex, w);
  }
}

}  // namespace viewer
