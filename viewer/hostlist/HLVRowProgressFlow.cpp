/*
 * Marks a computer's row busy when a start is asked for, passes the start to a hook, and clears
 * the mark when a stop report, a removal by name or the row's close button ends it. The busy state
 * is kept twice: in busy_, keyed by machine id, and in connectionInProgressType of the list's
 * stored records. connectRow and resetProgressStatusForHost change the two together and then have
 * the list filtered again, so a new way to start or stop a row should go through them.
 */
#include "viewer/hostlist/HLVRowProgressFlow.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostlist/HLVHostConnector.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace viewer {

using CT = HLVRowProgressFlow::ConnectionType;

void HLVRowProgressFlow::reset() {
  selectedHost_.reset();
  busy_.clear();
}

void HLVRowProgressFlow::stopProgressIndicator(const platform::notify::Notification& notification) {
  if (!notification.userInfo.isDict())
    return;
  const auto stop = record::instanceOf<HLVStopProgressHost>(notification.userInfo);
  // sessionType is compared as text: a report without one, or with the number 2 instead of the
  // text, stops nothing.
  if (!stop || stop->sessionType != "2")
    return;
  const auto& listed = pane_.list().filteredAllComputers();
  // Two computers may share a name: a report that names its computer's machine id stops that
  // row only. Older session programs send the name alone.
  const auto* idValue = notification.userInfo.find("machine_id");
  const std::string* machineId = idValue ? idValue->asString() : nullptr;
  // A non-empty id decides alone. If it is unlisted or its row is idle, the name is not tried, so
  // a report for t2 cannot stop t1 when both are called Twin.
  if (machineId && !machineId->empty()) {
    auto own = std::find_if(listed.begin(), listed.end(),
                            [&](const HLVHost& h) { return h.machine_id == *machineId; });
    if (own != listed.end() && own->connectionInProgressType != CT::notInProgress)
      resetProgressStatusForHost(own->machine_id);
    return;
  }
  auto it = std::find_if(listed.begin(), listed.end(),
                         [&](const HLVHost& h) { return h.host_name == stop->hostName; });
  // A computer the pane does not list has no row to stop; handing the pane's list to the
  // directory here would put back an older list over a newer one.
  if (it == listed.end())
    return;
  // removeHostNamed drops an idle computer from the list, so a stop report for an idle row has to
  // end here.
  if (it->connectionInProgressType == CT::notInProgress)
    return;
  removeHostNamed(it->host_name);
}

void HLVRowProgressFlow::removeHostNamed(const std::optional<std::string>& named) {
  if (!platform::dispatch::MainQueue::shared().isMainThread()) {
    pane_.later([this, named] { removeHostNamed(named); });
    return;
  }
  const auto& listed = pane_.list().filteredAllComputers();
  auto it = std::find_if(listed.begin(), listed.end(),
                         [&](const HLVHost& h) { return h.host_name == named; });
  if (it == listed.end())
    return;
  if (it->connectionInProgressType != CT::notInProgress) {
    resetProgressStatusForHost(it->machine_id);
    return;
  }
  // All computers with this name are left out, not just the one found: of Alpha, Beta, Gamma and
  // Delta, removing Beta hands on the other three.
  std::vector<HLVHost> rest;
  for (const auto& h : listed)
    if (h.host_name != named)
      rest.push_back(h.copy());
  if (hooks.processHostList)
    hooks.processHostList(std::move(rest));
}

void HLVRowProgressFlow::disableComputer() {
  if (HLVUserPrefManager::shared().isclickedDisable()) {
    HLVLogger::log("HLVHostListViewController: disableComputer: isclickedDisable == true");
    return;
  }
  if (hooks.disableAccess)
    hooks.disableAccess(false);
}

void HLVRowProgressFlow::removeHostWithMachineId(const std::optional<std::string>& machineId) {
  // Two empty optionals compare equal, so without this check a missing id would match preferences
  // that have no uniqueId.
  if (!machineId)
    return;
  const auto record = pane_.preferencesRecord();
  if (!record || !record->ConfiguredState.value_or(false) || record->uniqueId != machineId)
    return;
  isHostRemoved_ = true;
  if (hooks.disableAccessAfterRemoval)
    hooks.disableAccessAfterRemoval();
}

void HLVRowProgressFlow::resetProgressStatusForHost(const std::optional<std::string>& machineId) {
  auto& list = pane_.list();
  const auto& listed = list.filteredAllComputers();
  auto it = std::find_if(listed.begin(), listed.end(),
                         [&](const HLVHost& h) { return h.machine_id == machineId; });
  const std::optional<std::string> target = it == listed.end() ? std::nullopt : it->machine_id;
  // An entry left in busy_ would mark the row busy again at the next directory update.
  if (target)
    busy_.erase(*target);
  list.forEachStoredCopy([&](HLVHost& h) {
    if (h.machine_id == target)
      h.connectionInProgressType = CT::notInProgress;
  });
  // Queued rather than run at once, because machineId may refer to a record of the filtered list
  // that the caller is still using.
  pane_.later([&list] { list.refilter(); });
}

void HLVRowProgressFlow::connectRow(int row, ConnectionType type) {
  const auto* host = pane_.hostAtRow(row);
  if (!host || type == CT::notInProgress || host->connectionInProgressType != CT::notInProgress)
    return;
  // host points into the filtered list, which is filtered again below, so the hook gets a copy
  // taken beforehand.
  const HLVHost chosen = host->copy();
  if (chosen.machine_id)
    busy_[*chosen.machine_id] = type;
  auto& list = pane_.list();
  list.forEachStoredCopy([&](HLVHost& h) {
    if (h.machine_id == chosen.machine_id)
      h.connectionInProgressType = type;
  });
  list.refilter();
  if (hooks.onConnect)
    hooks.onConnect(chosen, type);
}

void HLVRowProgressFlow::moreAction(int row) {
  if (row < 0) {
    selectedHost_.reset();
    return;
  }
  const auto* host = pane_.hostAtRow(row);
  if (!host)
    return;
  // On a busy row the button closes instead of opening the menu: the abort notice goes out first,
  // then the row is reset.
  if (host->connectionInProgressType != CT::notInProgress) {
    post(HLVNotificationPayloads::halvaneConnectionAborted(host->host_name.value_or(""),
                                                           host->machine_id));
    resetProgressStatusForHost(host->machine_id);
    return;
  }
  selectedHost_ = *host;
  if (hooks.onContextMenu)
    hooks.onContextMenu(row, pane_.menuPosition(row));
}

void HLVRowProgressFlow::doubleClickRow(int row) {
  const auto item = pane_.itemAtRow(row);
  if (item.group < 0)
    return;
  if (item.isGroup()) {
    pane_.expandItem(item.group);
    return;
  }
  // Only an online, idle computer other than this one: the others do nothing, silently.
  const auto* host = pane_.hostAtRow(row);
  if (host && doubleClickStartsConnect(*host, pane_.cellPrefs().uniqueId))
    connectRow(row, CT::remoteAccess);
}

}  // namespace viewer
