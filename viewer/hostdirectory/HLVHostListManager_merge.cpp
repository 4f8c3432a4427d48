// The host-list manager's merge: the group fetch, the merge of hosts into groups, full and
// changed host lists, their banners and key pruning, and the move to the configured group.
// Everything here runs on the directory queue.
#include <algorithm>
#include <cctype>
#include <climits>
#include <unordered_map>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/hostdirectory/HLVHostListManagerDetail.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

using namespace directory_detail;

namespace {

// Hosts are told apart by machine id; a host without one by its name.
std::string identity(const HLVHost& h) {
  if (h.machine_id)
    return "i" + *h.machine_id;
  return h.host_name ? "n" + *h.host_name : std::string("-");
}

// The hosts that are in exactly one of the two lists, and whether there is exactly one.
std::optional<HLVHost> singleDifference(const std::vector<HLVHost>& before,
                                        const std::vector<HLVHost>& after) {
  std::unordered_map<std::string, const HLVHost*> old, now;
  for (const auto& h : before)
    old.emplace(identity(h), &h);
  for (const auto& h : after)
    now.emplace(identity(h), &h);
  const HLVHost* only = nullptr;
  std::size_t count = 0;
  for (const auto& [key, host] : old)
    if (!now.count(key) && ++count == 1)
      only = host;
  for (const auto& [key, host] : now)
    if (!old.count(key) && ++count == 1)
      only = host;
  if (count != 1)
    return std::nullopt;
  return *only;
}

// The directory keeps its hosts online, in session, then offline, each part by name.
constexpr bool kNameAscending = true;
constexpr bool kStatusAscending = true;

// Where the host's status puts it among the parts; nothing for a status the list leaves out.
std::optional<int> statusPart(const HLVHost& h) {
  if (!h.host_status)
    return std::nullopt;
  int part;
  if (*h.host_status == "1")
    part = 0;
  else if (*h.host_status == "2")
    part = 1;
  else if (*h.host_status == "0")
    part = 2;
  else
    return std::nullopt;
  return kStatusAscending ? part : 2 - part;
}

// The index at which sorting `sorted` with `host` appended would put the host, when `sorted`
// is already in the directory's order for uniqueId and neither `host` nor anything that left
// the list is this computer. The sort is stable, so the host goes after every name that is
// equal to its own; this computer, online, leads the online part out of name order.
std::optional<std::size_t> sortedPosition(const std::vector<HLVHost>& sorted,
                                          const HLVHost& host,
                                          const std::optional<std::string>& uniqueId) {
  static_assert(kNameAscending, "the search below is for names in ascending order");
  const auto part = statusPart(host);
  if (!part)
    return std::nullopt;
  auto begin = std::partition_point(sorted.begin(), sorted.end(),
                                    [&](const HLVHost& h) { return *statusPart(h) < *part; });
  auto end = std::partition_point(begin, sorted.end(),
                                  [&](const HLVHost& h) { return *statusPart(h) == *part; });
  if (begin != end && isText(begin->host_status, "1") && begin->machine_id == uniqueId)
    ++begin;
  const auto key = HLVHostListUtil::sortKey(host.host_name);
  const auto at = std::upper_bound(begin, end, key, [](const std::u32string& k, const HLVHost& h) {
    return k < HLVHostListUtil::sortKey(h.host_name);
  });
  return static_cast<std::size_t>(at - sorted.begin());
}

}  // namespace

std::optional<std::int64_t> parseCloseTime(const std::optional<std::string>& text) {
  if (!text || text->size() != 19)
    return std::nullopt;
  const std::string& s = *text;
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9')
        return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
       se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se)
    return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 59)
    return std::nullopt;
  return ((((static_cast<std::int64_t>(*y) * 12 + *mo) * 31 + *d) * 24 + *h) * 60 + *mi) * 60 + *se;
}

// ---- group fetch and merge ----

void HLVHostListManager::fetchGroupDetails() {
  HLVLogger::log("hostListManager: fetchGroupDetails");
  if (isGroupFetchInProgress)
    return;
  const auto p = storedPrefs();
  if (p && isText(p->UserType, "User"))
    return;
  if (isGroupFetchInProgress.exchange(true))
    return;
  queue_.async([this] { getGroupDetails(); });
}

void HLVHostListManager::getGroupDetails() {
  const auto p = storedPrefs();
  HLVHostGroupRequest request;
  if (p) {
    request.token = p->viewerToken;
    request.proxy_topic = p->proxyTopic;
  }
  const auto items = form::queryItems(record::toJson(request));
  const auto generation = generation_.load();
  HLVJSONHandler<std::vector<HLVHostGroup>> handler =
      [life = std::weak_ptr<Life>(life_), generation](
          bool success, const std::optional<HLVJSONReponse<std::vector<HLVHostGroup>>>& answer,
          const std::optional<HLVErrorList>& errors) {
        std::vector<HLVHostGroup> groups;
        if (success && answer && isText(answer->status, "OK") && answer->message) {
          groups = *answer->message;
        } else if (!success) {
          const auto text = firstErrorText(errors);
          HLVLogger::log("fetchGroupDetails: " + text.value_or("API Error"));
        }
        post(life, [groups = std::move(groups), generation](HLVHostListManager& m) mutable {
          m.finishGroupFetch(std::move(groups), generation);
        });
      };
  HLVJSPManager::makeServiceCall<std::string, std::vector<HLVHostGroup>>(
      HLVHostType::jspApi, APIEndPoints::JSP::group_details, std::nullopt, HLVNilValue, items,
      HLVHTTPMethod::get, false, false, std::optional<std::vector<HLVHostGroup>>(), nullptr,
      std::move(handler), nullptr);
}

void HLVHostListManager::finishGroupFetch(std::vector<HLVHostGroup> groups,
                                          std::uint64_t generation) {
  // An answer for a signed-out or refreshed account is dropped; the log-out or refresh that
  // made it stale has already let the next fetch start.
  if (generation != generation_.load())
    return;
  // The fetch ends with its merge, not with the announcement, which a later log-out or
  // account refresh may drop; before the merge, so whoever hears the announcement finds
  // the fetch over.
  isGroupFetchInProgress = false;
  processGroups(std::move(groups));
}

std::vector<HLVHost> HLVHostListManager::sortByRecentlyAccessed(
    const std::vector<HLVHost>& hosts) const {
  struct Entry {
    std::int64_t when;
    const HLVHost* host;
  };
  std::vector<Entry> kept;
  for (const auto& h : hosts) {
    if (h.viewer_session_close_time && h.viewer_session_close_time->empty())
      continue;
    // A time that does not parse counts as the oldest, so the order stays strict and weak.
    kept.push_back({parseCloseTime(h.viewer_session_close_time).value_or(INT64_MIN), &h});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return a.when > b.when; });
  std::vector<HLVHost> out;
  for (std::size_t i = 0; i < kept.size() && i < 10; ++i) {
    HLVHost copy = kept[i].host->copy();
    copy.group_info = HLVConstants::HostList::recentlyAccessedGroupID;
    out.push_back(std::move(copy));
  }
  return out;
}

void HLVHostListManager::processGroups(std::vector<HLVHostGroup> groups) {
  const auto p = storedPrefs();
  const std::string recent = HLVConstants::HostList::recentlyAccessed.text();
  const std::string dflt = HLVConstants::HostList::defaultGroup.text();
  const std::string mine = HLVConstants::HostList::myComputer.text();
  const std::string mines = HLVConstants::HostList::myComputers.text();

  std::string defaultName = dflt;
  if (p && p->UserType) {
    std::string lower = *p->UserType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "user")
      defaultName = computers_().size() < 2 ? mine : mines;
  }

  std::erase_if(groups, [&](const HLVHostGroup& g) {
    return g.team_name && (*g.team_name == recent || *g.team_name == dflt || *g.team_name == mine ||
                           *g.team_name == mines);
  });
  groups = sort(groups, true);

  // team_id -> the groups that carry it; hosts are dealt out in one pass.
  std::unordered_map<std::string, std::vector<std::size_t>> byId;
  std::vector<std::size_t> withoutId;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i].hosts = std::vector<HLVHost>{};
    if (groups[i].team_id)
      byId[*groups[i].team_id].push_back(i);
    else
      withoutId.push_back(i);
  }
  HLVHostGroup defaultGroup;
  defaultGroup.team_id = HLVConstants::HostList::defaultGroupID;
  defaultGroup.team_name = defaultName;
  defaultGroup.hosts = std::vector<HLVHost>{};
  // Two passes over the hosts: first where each goes, then every list filled at its size.
  struct Place {
    const std::vector<std::size_t>* groups;
    bool inDefault;
  };
  std::vector<Place> places;
  places.reserve(computers_().size());
  std::vector<std::size_t> counts(groups.size() + 1, 0);
  for (const auto& h : computers_()) {
    Place place{&withoutId, false};
    if (h.group_info) {
      auto it = byId.find(*h.group_info);
      place.groups = it == byId.end() ? nullptr : &it->second;
      place.inDefault =
          h.group_info->empty() || *h.group_info == HLVConstants::HostList::defaultGroupID;
    }
    if (place.inDefault)
      ++counts[groups.size()];
    if (place.groups)
      for (auto i : *place.groups)
        ++counts[i];
    places.push_back(place);
  }
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i].hosts->reserve(counts[i]);
  defaultGroup.hosts->reserve(counts[groups.size()]);
  for (std::size_t k = 0; k < places.size(); ++k) {
    const HLVHost& h = computers_()[k];
    if (places[k].inDefault)
      defaultGroup.hosts->push_back(h);
    if (places[k].groups)
      for (auto i : *places[k].groups)
        groups[i].hosts->push_back(h);
  }
  groups.insert(groups.begin(), std::move(defaultGroup));
  auto recentHosts = sortByRecentlyAccessed(computers_());
  if (!recentHosts.empty()) {
    HLVHostGroup recentGroup;
    recentGroup.team_id = HLVConstants::HostList::recentlyAccessedGroupID;
    recentGroup.team_name = recent;
    recentGroup.hosts = std::move(recentHosts);
    groups.insert(groups.begin(), std::move(recentGroup));
  }
  setGroups(std::move(groups));
  didUpdateGroupList();
}

void HLVHostListManager::didUpdateGroupList() {
  auto snap =
      std::make_shared<const HLVDirectorySnapshot>(HLVDirectorySnapshot{groupsPtr_, computersPtr_});
  {
    std::lock_guard lock(publishMutex_);
    published_ = snap;
  }
  const auto generation = generation_.load();
  platform::dispatch::MainQueue::shared().async(
      [life = std::weak_ptr<Life>(life_), snap, generation] {
        auto l = life.lock();
        if (!l)
          return;
        HLVHostListManager* self;
        {
          std::lock_guard lock(l->mutex);
          self = l->self;
          if (!self || generation != self->generation_.load())
            return;
          std::shared_ptr<const HLVDirectorySnapshot> previous;
          {
            std::lock_guard plock(self->publishMutex_);
            previous = std::move(self->announced_);
            self->announced_ = snap;
          }
          // Freeing a whole directory is the queue's work, not the main thread's.
          self->queue_.async([previous = std::move(previous)] {});
        }
        platform::notify::LocalCenter::shared().post(HLVNotificationNames::hostListUpdate);
      });
}

void HLVHostListManager::setGroups(std::vector<HLVHostGroup> groups) {
  groupsPtr_ = std::make_shared<const std::vector<HLVHostGroup>>(std::move(groups));
}

void HLVHostListManager::setComputers(std::vector<HLVHost> hosts) {
  computersPtr_ = std::make_shared<const std::vector<HLVHost>>(std::move(hosts));
}

void HLVHostListManager::processHostList(std::vector<HLVHost> hostList) {
  showUserLevelNotification(hostList, true);
  removeStoredPersonalKeyForRemovedHost(hostList);
  applyHostList(std::move(hostList));
}

void HLVHostListManager::applyHostList(std::vector<HLVHost> hostList) {
  const auto p = storedPrefs();
  sortedFor_ = p ? p->uniqueId : std::nullopt;
  setComputers(
      sortByStatusAndName(std::move(hostList), kNameAscending, kStatusAscending, sortedFor_));
  mergeGroups();
}

void HLVHostListManager::mergeGroups() {
  if (!isGroupFetchInProgress)
    processGroups(groupRecords(groups_()));
}

void HLVHostListManager::processIncrementalHost(const std::vector<HLVHost>& hostList) {
  if (hostList.empty())
    return;
  showUserLevelNotification(hostList, false);
  const HLVHost& changed = hostList.front();
  const std::string id = changed.machine_id.value_or("");
  const auto p = storedPrefs();
  const auto uniqueId = p ? p->uniqueId : std::nullopt;
  // This computer may lead the list out of name order: when it comes or goes, sort again.
  bool sortAgain = changed.machine_id == uniqueId || sortedFor_ != uniqueId;
  const auto& now = computers_();
  const auto leaves = [&](const HLVHost& h) { return h.machine_id.value_or("") == id; };
  for (const auto& h : now)
    if (leaves(h) && h.machine_id == uniqueId)
      sortAgain = true;
  // The rest stays in order, and the host goes where a stable sort would put it: after every
  // equal name. Hosts that leave are in order too, so the place can be found among them.
  const std::optional<std::size_t> at =
      sortAgain ? std::optional<std::size_t>(now.size()) : sortedPosition(now, changed, uniqueId);
  std::vector<HLVHost> next;
  next.reserve(now.size() + 1);
  for (std::size_t i = 0; i <= now.size(); ++i) {
    if (at == i)
      next.push_back(changed);
    if (i < now.size() && !leaves(now[i]))
      next.push_back(now[i]);
  }
  // The full-list step would compare the list with itself: no banner, no key to prune.
  if (sortAgain) {
    applyHostList(std::move(next));
    return;
  }
  setComputers(std::move(next));
  mergeGroups();
}

void HLVHostListManager::showUserLevelNotification(const std::vector<HLVHost>& hostList,
                                                   bool isFullList) {
  const auto p = storedPrefs();
  if (!p || !p->UserLevelNotificationIsActive.value_or(false))
    return;
  const auto& uniqueId = p->uniqueId;
  std::optional<std::string> name;
  const char* suffix = nullptr;
  if (!isFullList && !hostList.empty()) {
    const HLVHost& fresh = hostList.front();
    if (fresh.machine_id == uniqueId)
      return;
    auto old = std::find_if(computers_().begin(), computers_().end(),
                            [&](const HLVHost& h) { return h.machine_id == fresh.machine_id; });
    if (old == computers_().end()) {
      name = fresh.host_name;
      suffix = " is Added";
    } else if (isText(old->host_status, "1") && isText(fresh.host_status, "0")) {
      name = old->host_name;
      suffix = " is Offline";
    } else if (isText(old->host_status, "0") && isText(fresh.host_status, "1")) {
      name = old->host_name;
      suffix = " is Online";
    } else {
      return;
    }
  } else {
    const auto diff = singleDifference(computers_(), hostList);
    if (!diff || diff->machine_id == uniqueId)
      return;
    if (hostList.size() < computers_().size()) {
      const auto disabled =
          platform::store::UserDefaults::standard().objectForKey("selfHostDisabled");
      if (disabled.asBoolean().value_or(false))
        return;
      suffix = " is Removed";
    } else {
      suffix = " is Added";
    }
    name = diff->host_name;
  }
  HLVShellServices::shared()->showNotification(HLVConstants::Alert::Title::halvane.text(),
                                              name.value_or("") + suffix, false);
}

void HLVHostListManager::removeStoredPersonalKeyForRemovedHost(
    const std::vector<HLVHost>& hostList) {
  if (hostList.size() >= computers_().size())
    return;
  const auto diff = singleDifference(computers_(), hostList);
  if (!diff)
    return;
  auto& store = HLVUserPrefManager::shared();
  auto p = store.getPreferences();
  if (!p || diff->machine_id == p->uniqueId || !diff->machine_id || !p->personalKeyDict ||
      p->personalKeyDict->empty())
    return;
  if (p->personalKeyDict->erase(*diff->machine_id) == 0)
    return;
  store.writeUserPreference(p);
}

void HLVHostListManager::moveToGroup() {
  const auto p = storedPrefs();
  if (!p || !p->ConfiguredState.value_or(false) || !p->isServiceEnabled.value_or(false))
    return;
  auto& defaults = platform::store::UserDefaults::standard();
  const auto chosen = defaults.objectForKey("configureGroupName");
  if (!chosen.asString())
    return;
  const std::string groupName = *chosen.asString();
  const auto list = visibleGroups();
  auto group = std::find_if(list.begin(), list.end(), [&](const HLVHostGroup& g) {
    return g.team_name == std::optional<std::string>(groupName);
  });
  auto host = std::find_if(computers_().begin(), computers_().end(),
                           [&](const HLVHost& h) { return h.machine_id == p->uniqueId; });
  if (group == list.end() || host == computers_().end() || !group->team_id)
    return;
  HLVLogger::log("******** Moving " + host->host_name.value_or("") + " to group " + groupName +
                 " ********");
  viewer::post(HLVNotificationPayloads::hostDetailsUpdate(*group->team_id));
  defaults.removeObject("configureGroupName");
  HLVJSPManager::sendEmailAlert(
      APIEndPoints::JSP::addComputerAlert,
      HLVEmailAlertRequest::own(p->viewerToken, p->proxyTopic, host->host_name));
}

}  // namespace viewer
