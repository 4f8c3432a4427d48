/*
 * Lets the user move computers to another group by dragging them in the host list. A drag carries
 * machine ids, which are looked up in the directory again while hovering and on the drop; both use
 * the same rule, so a row that is highlighted is also one that accepts the drop. An accepted drop
 * changes the group in the list's copies at once and then calls the moveHosts hook, whose failure
 * callback puts the old groups back. At most one row is remembered as highlighted, and a negative
 * row means none.
 */
#include "viewer/hostlist/HLVDragMoveFlow.h"

#include <QMimeData>
#include <QStringList>

#include <algorithm>
#include <map>
#include <set>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace viewer {

using platform::dispatch::MainQueue;

// Returns a new object without a parent, which the caller has to take over, or null when the role
// may not select or no row gives a usable id.
QMimeData* HLVDragMoveFlow::dragData(const std::vector<int>& rows) const {
  if (!hostlist::roleAllowsSelection(pane_.cellPrefs().userType))
    return nullptr;
  QStringList ids;
  for (int row : rows) {
    const auto* host = pane_.hostAtRow(row);
    // A newline separates the ids in the drag data, so an id containing one would come back as
    // two.
    if (!host || !host->machine_id || host->machine_id->find('\n') != std::string::npos)
      continue;
    const auto id = QString::fromStdString(*host->machine_id);
    // A computer can be shown in its own group and in the recently accessed one; selecting both
    // rows gives its id once.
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
std::vector<HLVHost> HLVDragMoveFlow::draggedComputers(const QMimeData* data,
                                                       bool fromOwnView) const {
  std::vector<HLVHost> hosts;
  const auto type = QString::fromLatin1(kMachineIdsMimeType);
  if (!fromOwnView || !data || !data->hasFormat(type))
    return hosts;
  // The directory's record says which group a computer is in; the copy a row shows may
  // be the one of the recently accessed group.
  const auto directory = pane_.list().directoryComputers();
  const auto lines = QString::fromUtf8(data->data(type)).split(QLatin1Char('\n'));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const std::string id = line.toStdString();
    // Splitting empty data still gives one empty line, which is no id.
    if (id.empty() || !seen.insert(id).second)
      continue;
    auto it = std::find_if(directory.begin(), directory.end(),
                           [&](const HLVHost& h) { return h.machine_id == id; });
    // An id the directory no longer has is left out without notice.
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
    // With an empty group_info, a drop on the default group compares equal and moves nothing.
    return h.group_info && h.group_info->empty()
               ? std::optional<std::string>(HLVConstants::HostList::defaultGroupID)
               : h.group_info;
  };
  // False for an empty list, so a drag with no known computers is refused. One computer from
  // elsewhere is enough, and then the whole selection is sent.
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const HLVHost& h) { return groupOf(h) != group.team_id; });
}

}  // namespace

void HLVDragMoveFlow::unHighlightGroups() {
  if (dropHighlight_ < 0)
    return;
  // The member is cleared before the pane is called, so a nested call finds nothing left to undo.
  const int row = dropHighlight_;
  dropHighlight_ = -1;
  pane_.unHighlight(row);
}

int HLVDragMoveFlow::dropTarget(int row, const QMimeData* data, bool fromOwnView) {
  unHighlightGroups();
  // A computer's row stands for its group.
  const auto item = pane_.itemAtRow(row);
  const auto& shown = pane_.list().filteredGroups();
  if (item.group < 0 || item.group >= static_cast<int>(shown.size()))
    return -1;
  const auto hosts = draggedComputers(data, fromOwnView);
  if (!dropMoves(shown[static_cast<std::size_t>(item.group)], hosts))
    return -1;
  const int groupRow = pane_.groupRow(item.group);
  pane_.highlight(groupRow);
  dropHighlight_ = groupRow;
  return groupRow;
}

bool HLVDragMoveFlow::acceptDrop(int row, const QMimeData* data, bool fromOwnView) {
  unHighlightGroups();
  const auto item = pane_.itemAtRow(row);
  const auto& shown = pane_.list().filteredGroups();
  if (item.group < 0 || item.group >= static_cast<int>(shown.size()))
    return false;
  // A copy, so the id and name stay as they were while move works on the list.
  const HLVHostGroup group = shown[static_cast<std::size_t>(item.group)].withoutHosts();
  const auto hosts = draggedComputers(data, fromOwnView);
  if (!dropMoves(group, hosts))
    return false;
  move(hosts, group);
  return true;
}

// Changes every copy of the computer in the list. With onlyWhen set, copies whose group differs
// from it are left alone.
void HLVDragMoveFlow::setGroupInfo(const std::optional<std::string>& machineId,
                                   const std::optional<std::string>& groupInfo,
                                   const std::optional<std::string>& onlyWhen) {
  pane_.list().forEachCopy([&](HLVHost& h) {
    if (h.machine_id == machineId && (!onlyWhen || h.group_info == onlyWhen))
      h.group_info = groupInfo;
  });
}

// The computers count as moved at once; the directory's next update shows them in their
// group. A refused move puts back the groups they had.
void HLVDragMoveFlow::move(const std::vector<HLVHost>& hosts, const HLVHostGroup& group) {
  if (!hooks.moveHosts) {
    HLVLogger::log("hostList: no groups call to move computers with");
    return;
  }
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& h : hosts) {
    // The hosts are copies made before any change, so group_info here is still the old group.
    if (h.machine_id)
      before.emplace(*h.machine_id, h.group_info);
    setGroupInfo(h.machine_id, group.team_id, std::nullopt);
  }
  const auto to = group.team_id;
  HLVLogger::log("hostList: moving " + std::to_string(hosts.size()) + " computers to a group");
  const auto alive = pane_.aliveToken();
  hooks.moveHosts(
      HLVGroupsProtocol::joinedIds(hosts), HLVGroupsProtocol::joinedNames(hosts),
      group.team_name.value_or(""), "",
      [alive, this](const std::optional<HLVHostGroup>&) {
        // The answer is handled on the main queue, and the token is checked there before this or
        // the pane is touched, as the pane may have gone in the meantime.
        MainQueue::shared().async([alive, this] {
          if (alive.lock())
            pane_.showToast(localizedString(HLVConstants::HostList::computersMoved.key), false);
        });
      },
      [alive, this, before, to](const std::string& text) {
        MainQueue::shared().async([alive, this, before, to, text] {
          if (!alive.lock())
            return;
          // Puts back only what this move set. If a computer went from A to B and then on to C
          // before B was refused, its group is no longer B and it stays in C.
          for (const auto& [id, groupInfo] : before)
            setGroupInfo(id, groupInfo, to);
          pane_.showToast(text, true);
        });
      });
}

}  // namespace viewer
