/*
 * Moves the selected computers to a group that the user picks from a searchable list. Three free
 * functions work without widgets: they prepare the list and title, filter by the search text, and
 * name the group a lone computer leaves. On its first show the dialog fills itself from
 * selectedHosts, which must be set by then, and from the directory lists; picking a row sets
 * selectedGroup and turns Save on. okAction() starts the call, and the answer returns through the
 * main queue: success runs onMoved and closes, failure keeps the window open with the message.
 */
#include "viewer/groups/HLVAssignGroupViewController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/groups/HLVGroupCalls.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/groups/HLVGroupNameRules.h"

namespace viewer::groups {

using platform::ui::named;

// Works out what the dialog opens with: the groups on offer, without the one that all picks are
// already in, and the title. It also rewrites selectedHosts in place, so the caller's records
// change.
AssignSetup assignSetup(std::vector<HLVHost>& selectedHosts,
                        const std::vector<HLVHostGroup>& directoryGroups,
                        const std::vector<HLVHost>& allComputers) {
  AssignSetup setup;
  // The recently-accessed group is no place to move to. It is recognised by its display text, not
  // by an id; a group without a name stays in.
  const std::string recently = HLVConstants::HostList::recentlyAccessed.text();
  for (const auto& g : directoryGroups)
    if (g.team_name != recently)
      setup.groups.push_back(g.copy());

  // An empty group id becomes "-1", so that picks with "" and with "-1" count as one group below.
  // An unset id is left unset.
  for (auto& h : selectedHosts)
    if (h.group_info && h.group_info->empty())
      h.group_info = "-1";

  // Picks from the recently-accessed group stand for their records in the directory; a
  // pick without one leaves the selection itself to decide.
  std::vector<const HLVHost*> resolved;
  for (const auto& h : selectedHosts) {
    if (h.group_info != "-2")
      continue;
    // Stopping at the first match adds at most one record per pick, which the size comparison
    // below relies on.
    for (const auto& c : allComputers)
      if (c.machine_id == h.machine_id) {
        resolved.push_back(&c);
        break;
      }
  }
  std::vector<const HLVHost*> list;
  // The directory records are used only if every pick has one. With one pick at "-2" and another
  // at "7", one of two is resolved, so the selection itself is compared, the ids differ and no
  // group is dropped.
  if (!selectedHosts.empty() && resolved.size() == selectedHosts.size())
    list = resolved;
  else
    for (const auto& h : selectedHosts)
      list.push_back(&h);
  if (!list.empty()) {
    const auto first = list.front()->group_info;
    const bool oneGroup = std::all_of(list.begin(), list.end(),
                                      [&](const HLVHost* h) { return h->group_info == first; });
    // A move into the group they all share would change nothing, so it is not offered. Picks from
    // different groups keep the full list, since each group is a real target for some of them.
    if (oneGroup)
      std::erase_if(setup.groups, [&](const HLVHostGroup& g) { return g.team_id == first; });
  }

  // Without a name on the first pick the title stays unset, and setupViews() leaves the label as
  // it was.
  if (!selectedHosts.empty() && selectedHosts.front().host_name) {
    const std::string& name = *selectedHosts.front().host_name;
    // Three picks starting with "Desk" give "Desk + 2 more", and the tool tip lists all three, one
    // to a line; a pick without a name leaves an empty line.
    if (selectedHosts.size() >= 2) {
      setup.title = name + " + " + std::to_string(selectedHosts.size() - 1) + " more";
      std::string tip;
      for (std::size_t i = 0; i < selectedHosts.size(); ++i) {
        if (i)
          tip += '\n';
        tip += selectedHosts[i].host_name.value_or("");
      }
      setup.titleToolTip = tip;
    } else {
      setup.title = name;
      setup.titleToolTip = name;
    }
  }
  return setup;
}

// Finds the text anywhere in the name, whatever its case, and keeps the order. An empty text
// returns every group, nameless ones included; any other text leaves those out.
std::vector<HLVHostGroup> searchGroups(const std::vector<HLVHostGroup>& groups,
                                       const std::string& text) {
  if (text.empty())
    return groups;
  const std::string needle = lowercased(text);
  std::vector<HLVHostGroup> out;
  for (const auto& g : groups)
    if (g.team_name && lowercased(*g.team_name).find(needle) != std::string::npos)
      out.push_back(g);
  return out;
}

// Returns the name of the group that a single computer is leaving, or "" when there is no one
// answer: several picks, no group id, or an id the directory does not know.
std::string assignFromGroup(const std::vector<HLVHost>& selectedHosts,
                            const std::vector<HLVHostGroup>& directoryGroups,
                            const std::vector<HLVHost>& allComputers) {
  if (selectedHosts.size() != 1)
    return "";
  const HLVHost& h = selectedHosts.front();
  std::optional<std::string> id = h.group_info;
  // "-2" marks a pick from the recently-accessed group, so the real id has to come from the
  // directory. Starting from an empty id makes a pick without a record end in "" instead of being
  // looked up as "-2".
  if (id == "-2") {
    id = std::string();
    for (const auto& c : allComputers)
      if (c.host_name == h.host_name) {
        id = c.group_info.value_or("");
        break;
      }
  }
  if (!id || id->empty())
    return "";
  // The alert names the group the computer left, so the id becomes that group's name.
  for (const auto& g : directoryGroups)
    if (g.team_id == id)
      return g.team_name.value_or("");
  return "";
}

HLVAssignGroupViewController::HLVAssignGroupViewController(QWidget* parent, DirectoryLists lists)
    : QDialog(parent), lists_(std::move(lists)) {
  setWindowModality(Qt::ApplicationModal);
  setObjectName(QStringLiteral("HLVAssignGroupViewController"));
  titleLabel = new QLabel(this);
  // Computer names come from outside; by default a QLabel would render one that looks like markup
  // as rich text.
  titleLabel->setTextFormat(Qt::PlainText);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  titleLabel->setFont(bold);
  searchField = new HLVSearchField(this);
  selectGroupTableView = new QTableWidget(this);
  selectGroupTableView->setColumnCount(1);
  selectGroupTableView->horizontalHeader()->hide();
  selectGroupTableView->horizontalHeader()->setStretchLastSection(true);
  selectGroupTableView->verticalHeader()->hide();
  selectGroupTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  selectGroupTableView->setSelectionMode(QAbstractItemView::SingleSelection);
  selectGroupTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  noSearchResultTextField = new QLabel(this);
  noSearchResultTextField->setText(qs(HLVConstants::HostList::noSearchResults.text()));
  noSearchResultTextField->hide();
  progressIndicator = makeSpinner(this);
  errorLabel = new QLabel(this);
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);
  saveButton = new HLVRoundedButton(this);
  cancelButton = new HLVBorderedButton(this);
  saveButton->setText(qs(HLVConstants::Alert::Button::save.text()));
  cancelButton->setText(qs(HLVConstants::Alert::Button::cancel.text()));
  named(titleLabel, "titleLabel", "The computers being moved");
  named(searchField, "searchField", "Search the groups");
  named(selectGroupTableView, "selectGroupTableView", "The groups to move to");
  named(noSearchResultTextField, "noSearchResultTextField", "No group matches");
  named(progressIndicator, "progressIndicator", "Working");
  named(errorLabel, "errorLabel", "Message");
  named(saveButton, "saveButton", "Moves the computers");
  named(cancelButton, "cancelButton", "Closes without moving");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(titleLabel);
  layout->addWidget(searchField);
  layout->addWidget(selectGroupTableView);
  layout->addWidget(noSearchResultTextField);
  layout->addWidget(progressIndicator);
  layout->addWidget(errorLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(saveButton);
  layout->addLayout(buttons);
  resize(380, 420);

  searchField->setSearchDelegate(this);
  connect(selectGroupTableView, &QTableWidget::itemSelectionChanged, this,
          [this] { tableViewSelectionDidChange(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { okAction(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

HLVAssignGroupViewController::~HLVAssignGroupViewController() {
  // The child widgets are deleted only in the QWidget destructor, after this class's part is gone.
  // Clearing the delegate first keeps a late text change from calling into it.
  searchField->setSearchDelegate(nullptr);
}

void HLVAssignGroupViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Filling waits for the first show because selectedHosts is not a constructor argument. The flag
  // keeps a later show from resetting the search and the pick.
  if (!appeared_) {
    appeared_ = true;
    setupViews();
  }
}

void HLVAssignGroupViewController::setupViews() {
  // This copy is kept for okAction(), which looks up the old group's name in it. A missing
  // provider counts as an empty list.
  directoryGroups_ = lists_.groups ? lists_.groups() : std::vector<HLVHostGroup>{};
  std::vector<HLVHost> none;
  // Bound by reference, so the ids that assignSetup() rewrites are the ones okAction() reads
  // later; none stands in when there is no selection.
  std::vector<HLVHost>& hosts = selectedHosts ? *selectedHosts : none;
  AssignSetup setup =
      assignSetup(hosts, directoryGroups_, lists_.allComputers ? lists_.allComputers() : none);
  groups = std::move(setup.groups);
  filteredGroups = groups;
  if (setup.title) {
    titleLabel->setText(qs(*setup.title));
    platform::ui::setPlainToolTip(titleLabel, qs(setup.titleToolTip.value_or("")));
    titleLabel->setAccessibleDescription(titleLabel->text());
  }
  setWindowTitle(titleLabel->text());
  saveButton->setTitleColor(QColor(Qt::white));
  // Save starts off. Selecting row 0 below turns it on through tableViewSelectionDidChange(), so
  // with no groups to offer it stays off.
  saveButton->setEnabled(false);
  reloadTable();
  selectGroupTableView->setFocus();
  if (!filteredGroups.empty())
    selectGroupTableView->selectRow(0);
}

void HLVAssignGroupViewController::reloadTable() {
  // Keeps itemSelectionChanged quiet while rows go and come, or the handler could read a row of
  // the old list against the new filteredGroups. Row i must show filteredGroups[i], as that
  // handler indexes by row.
  QSignalBlocker block(selectGroupTableView);
  selectGroupTableView->clearContents();
  selectGroupTableView->setRowCount(static_cast<int>(filteredGroups.size()));
  for (int i = 0; i < static_cast<int>(filteredGroups.size()); ++i) {
    auto* item = new QTableWidgetItem(
        qs(filteredGroups[static_cast<std::size_t>(i)].team_name.value_or("")));
    selectGroupTableView->setItem(i, 0, item);
  }
}

void HLVAssignGroupViewController::textDidChange(HLVSearchField*) {
  // The pick is dropped before filtering, so Save cannot act on a group that the new search has
  // hidden.
  selectedGroup.reset();
  selectedGroupName.reset();
  saveButton->setEnabled(false);
  // Filters the full list, not the last result, so deleting letters brings groups back.
  filteredGroups = searchGroups(groups, searchField->text().toStdString());
  noSearchResultTextField->setVisible(filteredGroups.empty());
  reloadTable();
}

void HLVAssignGroupViewController::tableViewSelectionDidChange() {
  const auto rows = selectGroupTableView->selectionModel()->selectedRows();
  if (rows.isEmpty())
    return;
  const int row = rows.front().row();
  if (row < 0 || row >= static_cast<int>(filteredGroups.size()))
    return;
  // A copy, which stays valid when filteredGroups is replaced.
  selectedGroup = filteredGroups[static_cast<std::size_t>(row)];
  selectedGroupName = selectedGroup->team_name;
  saveButton->setEnabled(true);
}

void HLVAssignGroupViewController::okAction() {
  if (!selectedHosts || selectedHosts->empty())
    return;
  // Ids, names and the old group's name are all taken from this one copy, so they describe the
  // same computers.
  const std::vector<HLVHost> hosts = *selectedHosts;
  const std::string from = assignFromGroup(
      hosts, directoryGroups_, lists_.allComputers ? lists_.allComputers() : std::vector<HLVHost>{});
  startLoadingIndicator();
  const WeakLife life = life_;
  // Copied out of the dialog, because the answer may come after it has been destroyed and onMoved
  // must run even then.
  auto moved = onMoved;
  HLVGroupCalls::move(
      HLVGroupCalls::joinedIds(hosts), HLVGroupCalls::joinedNames(hosts),
      selectedGroup ? selectedGroup->team_name.value_or("") : "", from,
      [this, life, moved](const std::optional<HLVHostGroup>&) {
        platform::dispatch::MainQueue::shared().async([this, life, moved] {
          if (moved)
            moved();
          // Checked after moved(), which may itself destroy the dialog; this is touched only while
          // life holds.
          if (!life.expired())
            QDialog::done(QDialog::Accepted);
        });
      },
      [this, life](const std::string& text) {
        // If the dialog has gone by then, the message is dropped with it.
        onMainWhileAlive(life, [this, text] { stopLoadingIndicator(text, true); });
      });
}

void HLVAssignGroupViewController::cancel() {
  QDialog::reject();
}

void HLVAssignGroupViewController::startLoadingIndicator() {
  // The button list must match the one in stopLoadingIndicator(), so that what is set aside here
  // is what comes back there.
  startBusy(progressIndicator, errorLabel, {saveButton});
  actionInProgress = true;
}

void HLVAssignGroupViewController::stopLoadingIndicator(const std::optional<std::string>& message,
                                                        bool isError) {
  endBusy(progressIndicator, errorLabel, {saveButton}, message, isError);
  actionInProgress = false;
}

void HLVAssignGroupViewController::closeEvent(QCloseEvent* event) {
  if (!windowShouldClose()) {
    // Ignoring the event keeps the window open; otherwise QDialog handles the close as a reject.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace viewer::groups
