/*
 * Shows the account's computers as a grouped outline, together with a loading bar, a search
 * message and an empty-list view. The pane wires the outline, its model and its delegate to list_,
 * which holds and filters the data. A directory update or a refilter runs the filter there and
 * comes back through reloadHostList(), which queues redraw() and then showEmptyState() on the main
 * queue. User actions go the other way: expansion, selection and sort signals are written into
 * list_, while row buttons call the hooks of rows_. syncingSelection_ is raised while the pane
 * itself changes the outline, so that those signals are not taken for the user's.
 */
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
#include "viewer/core/HLVUserPrefManager.h"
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

// A queued task can outlive the pane, and fn usually holds a bare pointer to it. The task
// therefore keeps only a weak reference to the flag and drops fn once the flag has gone with its
// owner.
void onMain(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  MainQueue::shared().async([weak = std::weak_ptr<bool>(alive), fn = std::move(fn)] {
    if (weak.lock())
      fn();
  });
}

}  // namespace

// The observers are not added here but at the first show, in viewDidLoad(). Preferences come from
// the shared manager unless the hook is replaced.
HLVHostListViewController::HLVHostListViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("HLVHostListViewController");
  setAccessibleName("hostList");
  setAccessibleDescription("The account's computers");
  hooks.preferences = [] { return HLVUserPrefManager::shared().getPreferences(); };
  setupViews();
}

HLVHostListViewController::~HLVHostListViewController() {
  *alive_ = false;
  // The observers' handlers hold a bare pointer to the pane, so they must be gone before its
  // members are.
  removeObservers();
  // The outline reads the pane's lists through its model: it goes before they do, as a
  // shown outline still asks for row sizes while it is taken down.
  delete outlineView;
  outlineView = nullptr;
}

void HLVHostListViewController::later(std::function<void()> fn) {
  onMain(alive_, std::move(fn));
}

QPoint HLVHostListViewController::menuPosition(int row) const {
  // visualRect() answers in viewport coordinates, so the viewport maps the point, not the outline,
  // whose header would shift it.
  const QRect r = outlineView->visualRect(model_->indexFor(itemAtRow(row), 2));
  return outlineView->viewport()->mapToGlobal(r.topRight());
}

int HLVHostListViewController::groupRow(int group) const {
  // A host of -1 stands for the group's own row; computers count from 0 within their group.
  return model_->visualRow({group, -1});
}

void HLVHostListViewController::setupViews() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outlineView = new hostlist::HLVMouseEventsOutlineView(this);
  // The model keeps this pointer and reads the shown groups in place. A filter run replaces the
  // vector's contents, not the vector, so the pointer holds, but the outline follows only after
  // redraw() has reset the model.
  model_ = new hostlist::HLVHostOutlineModel(&list_.filteredGroups(), this);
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
  // The name column takes what the other two leave: in a viewport 800 wide, 800 - 260 - 160 gives
  // it 380. The last section's own stretching is switched off, or the status column would not keep
  // its 160.
  outlineView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  outlineView->header()->setStretchLastSection(false);
  outlineView->header()->resizeSection(1, 260);
  outlineView->header()->resizeSection(2, 160);
  layout->addWidget(outlineView);

  loadingIndicator = new QProgressBar(this);
  platform::ui::named(loadingIndicator, "loadingIndicator", "Loading the computers");
  // An empty range, 0 to 0, makes the bar run without showing a percentage.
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
  // The hook is looked up at each call, so it may be set after the views are built.
  outlineView->menuForRow = [this](int row, const QPoint& pos) {
    if (rows_.hooks.onContextMenu)
      rows_.hooks.onContextMenu(row, pos);
  };
  outlineView->dragData = [this](const std::vector<int>& rows) { return dragData(rows); };
  outlineView->dropTarget = [this](int row, const QMimeData* data, bool own) {
    return dropTarget(row, data, own);
  };
  outlineView->dropAt = [this](int row, const QMimeData* data, bool own) {
    acceptDrop(row, data, own);
  };
  outlineView->dragEnded = [this] { drag_.unHighlightGroups(); };
  connect(outlineView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    doubleClickRow(model_->visualRow(model_->itemFor(index)));
  });
  // Serves both expanded and collapsed. Calls made while syncingSelection_ is up come from
  // redraw(), which only repeats flags list_ already has. For the others the new state goes into
  // list_, the tracker forgets its row because the rows below have moved, and busy rows that have
  // just come into view get their real widgets.
  const auto expansion = [this](const QModelIndex& index, bool expanded) {
    if (syncingSelection_)
      return;
    const auto item = model_->itemFor(index);
    if (!item.isGroup() || item.group >= static_cast<int>(list_.filteredGroups().size()))
      return;
    list_.groupExpansionChanged(item.group, expanded);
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
            // Only the name and status columns sort. A click on another header leaves the order
            // last chosen in force.
            if (section == hostlist::HLVHostOutlineModel::nameColumn)
              sortDescriptorsDidChange(hostlist::SortOrder{"name", order == Qt::AscendingOrder});
            else if (section == hostlist::HLVHostOutlineModel::statusColumn)
              sortDescriptorsDidChange(hostlist::SortOrder{"status", order == Qt::AscendingOrder});
          });
}

// Reads the preferences anew and renews the cache that painting uses. Without a record the
// defaults of CellPrefs are returned and cached too, and a missing isPersonalKeySet counts as
// false.
hostlist::CellPrefs HLVHostListViewController::cellPrefs() const {
  hostlist::CellPrefs p;
  const auto record = preferencesRecord();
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
  // The first caller fills the cache. The reference returned is to the cache itself, so a later
  // cellPrefs() changes what it shows.
  if (!prefsCache_)
    cellPrefs();
  return *prefsCache_;
}

// ---------------------------------------------------------------- life cycle

void HLVHostListViewController::viewDidLoad() {
  // showEvent() comes here at every show; the registration and the first fill must happen once.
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

// Decides at each show whether a connection has to be started. The checks run from the strongest
// reason to leave things alone to the weakest, and the loading bar goes up only when none of them
// applies.
void HLVHostListViewController::viewDidAppear() {
  addLocalObserver();
  if (hooks.isConnectionON && hooks.isConnectionON())
    return;
  if (hooks.takeShouldAutoLogin && hooks.takeShouldAutoLogin()) {
    autoLogin();
    return;
  }
  // A configured account with something to show needs no new connection. One group without
  // computers still counts as empty: 0 computers and 1 group go on to connect, 0 computers and 2
  // groups return here. A missing ConfiguredState counts as not configured.
  const auto record = preferencesRecord();
  if (record && record->ConfiguredState.value_or(false) &&
      (!list_.directoryComputers().empty() || list_.directoryGroups().size() > 1))
    return;
  startLoadingIndicator();
  if (hooks.initiateConnection)
    hooks.initiateConnection();
}

void HLVHostListViewController::addLocalObserver() {
  // Both registerForNotifications() and every viewDidAppear() come here; a nonzero id means the
  // observer is already in place.
  if (localObserver_)
    return;
  localObserver_ = platform::notify::LocalCenter::shared().addObserver(
      N::hostListUpdate, [this](const Notification&) { updateHostList(); });
}

// The observers are added once per signed-in period: a second registration (the main
// window registers again at every update after sign-in) would run each handler twice.
void HLVHostListViewController::registerForNotifications() {
  addLocalObserver();
  // The filled list of ids is the mark of a finished registration. It also covers the wake
  // observer added at the end, so the two must be added and removed together.
  if (!distributedObservers_.empty())
    return;
  HLVLogger::log("hostList: registerForNotifications");
  auto& center = platform::notify::DistributedCenter::shared();
  const auto add = [&](const char* name, platform::notify::Handler handler) {
    distributedObservers_.push_back(center.addObserver(name, std::move(handler)));
  };
  const auto nothing = [](const Notification&) {};
  add(N::sendWolMessageToHost, [this](const Notification& n) {
    if (hooks.onWolMessage)
      hooks.onWolMessage(n);
  });
  add(N::unableToConnect, nothing);
  add(N::refreshHostListRow, nothing);
  add(N::passwordchangederror, [this](const Notification&) { passwordChangedError(); });
  const auto broadcast = [this](const Notification& n) {
    if (hooks.onBroadcastMessage)
      hooks.onBroadcastMessage(n);
  };
  add(N::broadcastMessege, broadcast);
  add(N::broadcastMessegeViewer, broadcast);
  add(N::refreshHostList, nothing);
  add(N::emailAlertNotification, [this](const Notification& n) {
    if (hooks.onEmailAlert)
      hooks.onEmailAlert(n);
  });
  add(N::startProgress, nothing);
  add(N::stopProgress, [this](const Notification& n) { stopProgressIndicator(n); });
  add(N::stopProgressViewer, [this](const Notification& n) { stopProgressIndicator(n); });
  add(N::connectingRow, nothing);
  add(N::disableHalvaneService, [this](const Notification&) {
    if (hooks.onServiceDisabled)
      hooks.onServiceDisabled();
  });
  add(N::themeChangeNotification,
      [this](const Notification&) { reloadHostListAfterThemeChange(); });
  wakeObserver_ =
      platform::system::SleepWatcher::shared().addDidWakeObserver([this] { receiveWakeNote(); });
}

// Each id is cleared once its observer is removed, so a second call, such as the destructor's,
// does nothing. Later shows bring back only the local observer, because viewDidLoad() does its
// work once; the distributed ones and the wake observer need a new call of
// registerForNotifications().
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

// Empties the data at once and leaves the redraw to a queued refilter. The column sort is not
// among the things list_.reset() clears, so the next list is sorted the same way.
void HLVHostListViewController::resetViews() {
  list_.reset();
  rows_.reset();
  key_.reset();
  drag_.unHighlightGroups();
  later([this] { refilter(); });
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

void HLVHostListViewController::reloadHostList(bool searchInProgress) {
  // While the loading bar is up no redraw is queued. The filter's result stays in list_, and
  // updateHostList() in the flow lowers the flag through stopLoadingIndicator() before it filters
  // again.
  if (isProgressLoading_)
    return;
  // As the directory stood at its last update: every change of it comes with one.
  const bool directoryEmpty = list_.directoryEmpty();
  // The order matters: showEmptyState() restores the selection by row, and those rows exist only
  // after redraw() has reset the model and reopened the groups.
  later([this] { redraw(); });
  later([this, searchInProgress, directoryEmpty] {
    showEmptyState(searchInProgress, directoryEmpty);
  });
}

// Brings the outline in line with list_. The preferences are read first because the painting that
// follows uses the cache.
void HLVHostListViewController::redraw() {
  cellPrefs();
  // Resetting the model also drops the outline's selection. Were the handler not muted,
  // selectionDidChange() could write that empty selection into list_ and clear the isSelected
  // flags that showEmptyState() is about to read.
  syncingSelection_ = true;
  // The hovered row was a number in the old list and may now belong to another computer.
  hoveredRow_ = -1;
  delegate_->hoveredRow = -1;
  outlineView->tracker().reset();
  model_->reset();
  const auto& shown = list_.filteredGroups();
  // The reset has closed the groups in the view, so those flagged as open are opened again.
  for (int g = 0; g < static_cast<int>(shown.size()); ++g)
    if (shown[static_cast<std::size_t>(g)].isExpanded)
      outlineView->setExpanded(model_->indexFor({g, -1}), true);
  syncingSelection_ = false;
  placeRowWidgets();
}

// Chooses between the outline and a message. An empty directory hides the outline even when a
// group is left in the shown list. With a search under way the message is that nothing was found;
// otherwise it says that no computers were added yet or, if the directory has some, that this view
// has none.
void HLVHostListViewController::showEmptyState(bool searchInProgress, bool directoryEmpty) {
  const auto& shown = list_.filteredGroups();
  if (shown.empty() || directoryEmpty) {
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
      // For these two roles an empty directory is explained inside the empty-list view; in the
      // other cases the text goes to the separate label below it.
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
    // The selection is rebuilt from the isSelected flags. With the handler active, a selected
    // computer in a closed group, which is skipped below for having no row, would lose its flag.
    syncingSelection_ = true;
    QItemSelection selection;
    for (int g = 0; g < static_cast<int>(shown.size()); ++g) {
      const auto& group = shown[static_cast<std::size_t>(g)];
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
  // The flag goes up at once, the widgets change later: a reloadHostList() that comes in between
  // is already held off.
  isProgressLoading_ = true;
  later([this] {
    noComputersView->hide();
    searchResultField->hide();
    loadingIndicator->show();
    outlineView->hide();
    refilter();
  });
}

void HLVHostListViewController::stopLoadingIndicator() {
  isProgressLoading_ = false;
  later([this] {
    loadingIndicator->hide();
    // Shown for now; if the filter finds nothing to list, the showEmptyState() it queues hides the
    // outline again.
    outlineView->show();
  });
}

void HLVHostListViewController::reloadHostListAfterThemeChange() {
  later([this] { refilter(); });
}

// ---------------------------------------------------------------- view and search

void HLVHostListViewController::viewTypeChanged(const std::string& title) {
  // Titles must match exactly, case included: "all computers" finds no type and the view stays as
  // it is. The namespace is spelled out because the pane's own viewType() would hide the free
  // function.
  const auto type = viewer::viewType(title);
  if (!type)
    return;
  clearSelection();
  list_.viewTypeChanged(*type);
}

void HLVHostListViewController::searchDidEnter() {
  clearSelection();
  list_.applyFilter(true);
}

void HLVHostListViewController::textDidChange(HLVSearchField*) {
  searchDidEnter();
}

void HLVHostListViewController::clearSelection() {
  // The flags are cleared first, in the shown groups and the flat list. The outline then follows
  // with the handler muted, as there is nothing left to write back.
  list_.clearSelected();
  syncingSelection_ = true;
  outlineView->clearSelection();
  syncingSelection_ = false;
}

// ---------------------------------------------------------------- outline

void HLVHostListViewController::expandItem(int groupIndex) {
  // toggleGroup() indexes the shown groups without a check of its own, so the range is tested
  // here.
  if (groupIndex < 0 || groupIndex >= static_cast<int>(list_.filteredGroups().size()))
    return;
  const bool open = list_.toggleGroup(groupIndex);
  // Taken now, so that the window hears the state this click produced. With two groups of which
  // one is open, opening the other sends 1; closing either after that sends 0.
  const bool allOpen = list_.allGroupsOpen();
  later([this, allOpen] {
    if (list_.hooks.changeGroupCollapseStatus)
      list_.hooks.changeGroupCollapseStatus(allOpen ? 1 : 0);
  });
  // toggleGroup() has changed the shown group only. The signal this call sets off is what copies
  // the state to the master list, through groupExpansionChanged(), and it does so only in a group
  // view without a search text.
  outlineView->setExpanded(model_->indexFor({groupIndex, -1}), open);
}

// A tag of 1 opens every group, any other value closes them. The handler is left active on purpose
// of the data: each group that really changes reports its new state to list_, which alters flags
// but not the number of groups, so the loop's indices hold.
void HLVHostListViewController::collapseOrExpandGroup(int tag) {
  for (int g = 0; g < static_cast<int>(list_.filteredGroups().size()); ++g)
    outlineView->setExpanded(model_->indexFor({g, -1}), tag == 1);
}

void HLVHostListViewController::highlight(int row) {
  // The buttons offered depend on role and permissions, so a hover reads them again.
  cellPrefs();
  const auto item = itemAtRow(row);
  if (item.group < 0)
    return;
  hoveredRow_ = row;
  delegate_->hoveredRow = row;
  // A busy row keeps the widgets it has; hover buttons would replace its progress display.
  if (const auto* host = model_->hostAt(item); host && !hostlist::inProgress(*host))
    placeRowWidget(row, true);
  outlineView->viewport()->update();
}

void HLVHostListViewController::unHighlight(int row) {
  const auto item = itemAtRow(row);
  if (item.group < 0)
    return;
  // The pointer may have entered another row already, and this is also called for rows that lost
  // their selection. With row 4 hovered, a call for row 2 removes the buttons of row 2 and leaves
  // 4 highlighted.
  if (hoveredRow_ == row) {
    hoveredRow_ = -1;
    delegate_->hoveredRow = -1;
  }
  if (const auto* host = model_->hostAt(item); host && !hostlist::inProgress(*host))
    placeRowWidget(row, false);
  outlineView->viewport()->update();
}

// Replaces the selection with the given rows; group rows, and computers the role may not select,
// are passed over. The handler is not muted, so the flags in list_ follow through
// selectionDidChange(). An empty list clears the selection.
void HLVHostListViewController::selectRows(const std::vector<int>& rows) {
  cellPrefs();
  QItemSelection selection;
  for (int row : rows) {
    const auto item = itemAtRow(row);
    const QModelIndex index = model_->indexFor(item, 0);
    if (!(model_->flags(index) & Qt::ItemIsSelectable))
      continue;
    // The range covers columns 0 to 2 because selectedRows() reports a row only when all its
    // columns are selected.
    selection.select(index, model_->indexFor(item, 2));
  }
  outlineView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> HLVHostListViewController::selectedRowNumbers() const {
  std::vector<int> rows;
  for (const auto& index : outlineView->selectionModel()->selectedRows())
    rows.push_back(model_->visualRow(model_->itemFor(index)));
  // The selection model gives the rows in no fixed order; callers get them from top to bottom.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void HLVHostListViewController::showToast(const std::string& message, bool isError) {
  // The message is copied into the task, so the caller's string need not last until the toast
  // appears.
  platform::dispatch::MainQueue::shared().async(
      [alive = std::weak_ptr<bool>(alive_), self = QPointer<HLVHostListViewController>(this),
       message, isError] {
        if (alive.lock() && self)
          HLVToastView::showToast(self.data(), message, isError);
      });
}

// Hands the outline's selection to list_ as (group, computer) places, which returns those that
// lost it. If {0,0} and {0,1} were selected and only {0,1} still is, {0,0} comes back and its row
// gives up its hover buttons.
void HLVHostListViewController::selectionDidChange() {
  if (syncingSelection_)
    return;
  std::set<std::pair<int, int>> selected;
  for (const auto& index : outlineView->selectionModel()->selectedRows()) {
    const auto item = model_->itemFor(index);
    if (!item.isGroup())
      selected.insert({item.group, item.host});
  }
  for (const auto& [g, h] : list_.setSelected(selected))
    unHighlight(model_->visualRow({g, h}));
}

// ---------------------------------------------------------------- row buttons

// Real buttons only on the row under the pointer and on rows whose start is under way; the
// delegate paints the controls of the other rows, which become real under the pointer.
void HLVHostListViewController::placeRowWidgets() {
  if (rows_.busyHosts().empty())
    return;
  // The position in this list is the row number in the outline: a group's row, then its computers
  // if it is open.
  const auto rows = hostlist::outlineRows(list_.filteredGroups());
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const auto* host = model_->hostAt(rows[static_cast<std::size_t>(row)]);
    if (host && hostlist::inProgress(*host))
      placeRowWidget(row, false);
  }
}

// Builds the widgets of one row's operation and status cells anew, or removes them when the cell
// needs none. Group rows have no host and are left alone. For an idle row, hovered as false
// therefore means removal, and the delegate paints the cell again.
void HLVHostListViewController::placeRowWidget(int row, bool hovered) {
  const auto item = itemAtRow(row);
  const auto* host = model_->hostAt(item);
  if (!host)
    return;
  const auto& prefs = cachedPrefs();
  const auto op = hostlist::operationCell(*host, prefs, hovered);
  // The button for more actions is offered only under the pointer, and only if something is there
  // to open the menu.
  const auto st =
      hostlist::statusCell(*host, prefs, hovered, hovered && rows_.hooks.onContextMenu != nullptr);
  const QModelIndex opIndex = model_->indexFor(item, 1);
  const QModelIndex stIndex = model_->indexFor(item, 2);
  // Away from the pointer a widget is kept only for what is in progress: the connecting label
  // here, the status cell's controls below.
  const bool anyOp =
      hovered ? (op.buttonsView || op.connectingLabel || op.personalKeyImage) : op.connectingLabel;
  const bool anySt = hovered ? (st.moreButton || st.personalKeyButton || st.wakeOnLANButton)
                             : hostlist::inProgress(*host);
  const auto button = [](QWidget* parent, const char* name, const QString& text,
                         const QString& description) {
    return platform::ui::named(new QPushButton(text, parent), name, description);
  };
  // The buttons remember the item, not the row, since groups above may open or close before the
  // click. With two computers in an open group 0, item {1,0} is row 4; once group 0 is closed it
  // is row 2.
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
        if (rows_.hooks.onEndSession)
          rows_.hooks.onEndSession(rowOfItem());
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
    // The outline takes ownership of the container and disposes of the one it replaces, so nothing
    // is deleted here.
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
        if (rows_.hooks.onWakeOnLAN)
          rows_.hooks.onWakeOnLAN(rowOfItem());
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
      // One button serves two purposes: with the "close" image it stops a start under way,
      // otherwise it offers more actions. Both clicks go to moreAction(), so the difference here
      // is only in what is shown.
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
