/*
 * Orders hosts and groups by text keys and filters groups by host status. The single-key orderings
 * run through stableByKey on keys from sortKey, while the combined one first splits the hosts by
 * status and then orders each part by name. Name ordering of hosts has one extra step, in byName,
 * that lifts this computer to the front while it is online. Status is handled as the digit text
 * the records carry, so rawValue turns the enum into that text before the filter compares it.
 */
#include "viewer/hostdirectory/HLVHostListUtil.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <numeric>

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer {

const char* rawValue(HLVHostStatus status) {
  switch (status) {
    case HLVHostStatus::offline:
      return "0";
    case HLVHostStatus::online:
      return "1";
    case HLVHostStatus::inSession:
      return "2";
  }
  // Reached only by a value outside the three enumerators, as a cast can produce; it reads as
  // offline.
  return "0";
}

std::u32string HLVHostListUtil::sortKey(const std::optional<std::string>& text) {
  if (!text || text->empty())
    return {};
  bool ascii = true;
  std::u32string out;
  out.reserve(text->size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and slip
  // past the test below.
  for (unsigned char c : *text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  if (ascii)
    return out;
  // Composing makes "e" followed by U+0301 and the single U+00E9 yield the same key.
  const QString folded =
      QString::fromStdString(*text).toLower().normalized(QString::NormalizationForm_C);
  // Whole code points, not UTF-16 units: surrogates start at 0xD800, so characters above U+FFFF
  // would otherwise sort before those at U+E000 to U+FFFF.
  const auto ucs4 = folded.toUcs4();
  return std::u32string(ucs4.begin(), ucs4.end());
}

namespace {

// Builds each key once, sorts indices over the keys, then moves the items out in that order, so no
// comparison has to fold text again.
template <class T, class KeyFn>
std::vector<T> stableByKey(std::vector<T> items, bool ascending, KeyFn keyOf) {
  std::vector<std::u32string> keys;
  keys.reserve(items.size());
  for (const auto& item : items)
    keys.push_back(keyOf(item));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Descending swaps the operands instead of reversing the result, so equal keys keep their input
  // order: keys b, a, a stay at indices 0, 1, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
  });
  std::vector<T> out;
  out.reserve(items.size());
  // The indices are a permutation, so no item is moved from twice.
  for (auto i : order)
    out.push_back(std::move(items[i]));
  return out;
}

std::vector<HLVHost> byName(std::vector<HLVHost> hosts,
                            std::optional<bool> isAscending,
                            const std::optional<std::string>& uniqueId);

bool sameId(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

}  // namespace

namespace {
std::vector<HLVHost> byName(std::vector<HLVHost> hosts,
                            std::optional<bool> isAscending,
                            const std::optional<std::string>& uniqueId) {
  auto sorted = stableByKey(std::move(hosts), isAscending.value_or(false),
                            [](const HLVHost& h) { return HLVHostListUtil::sortKey(h.host_name); });
  auto self = std::find_if(sorted.begin(), sorted.end(),
                           [&](const HLVHost& h) { return sameId(h.machine_id, uniqueId); });
  // An absent status differs from "1" too, so such a host stays where its name puts it.
  if (self == sorted.end() || self->host_status != std::optional<std::string>("1"))
    return sorted;
  // Taken out before the erase, which shifts later hosts into its slot and invalidates the
  // iterator: a, b, zed becomes zed, a, b.
  HLVHost mine = std::move(*self);
  sorted.erase(self);
  sorted.insert(sorted.begin(), std::move(mine));
  return sorted;
}
}  // namespace

std::vector<HLVHost> HLVHostListUtil::sortByName(const std::vector<HLVHost>& hosts,
                                                 std::optional<bool> isAscending,
                                                 const std::optional<std::string>& uniqueId) {
  return byName(hosts, isAscending, uniqueId);
}

// Compares the status as text, so ascending gives absent, "0", "1", "2", then a value such as "7".
// Unlike sortByStatusAndName it drops no host, and it puts offline before online.
std::vector<HLVHost> HLVHostListUtil::sortByStatus(const std::vector<HLVHost>& hosts,
                                                   std::optional<bool> isAscending) {
  return stableByKey(hosts, isAscending.value_or(false),
                     [](const HLVHost& h) { return sortKey(h.host_status); });
}

std::vector<HLVHost> HLVHostListUtil::sortByStatusAndName(
    const std::vector<HLVHost>& hosts,
    std::optional<bool> isNameAscending,
    std::optional<bool> isStatusAscending,
    const std::optional<std::string>& uniqueId) {
  // The temporary copy selects the moving overload and leaves the caller's hosts intact.
  return sortByStatusAndName(std::vector<HLVHost>(hosts), isNameAscending, isStatusAscending,
                             uniqueId);
}

std::vector<HLVHost> HLVHostListUtil::sortByStatusAndName(
    std::vector<HLVHost>&& hosts,
    std::optional<bool> isNameAscending,
    std::optional<bool> isStatusAscending,
    const std::optional<std::string>& uniqueId) {
  std::vector<HLVHost> online, inSession, offline;
  std::size_t counts[3] = {0, 0, 0};
  // The counts only size the reservations. An unknown status is counted with offline, which at
  // worst reserves too much; the loop below decides what is kept.
  for (const auto& h : hosts)
    if (h.host_status)
      ++counts[*h.host_status == "1" ? 0 : *h.host_status == "2" ? 1 : 2];
  online.reserve(counts[0]);
  inSession.reserve(counts[1]);
  offline.reserve(counts[2]);
  for (auto& h : hosts) {
    if (!h.host_status)
      continue;
    if (*h.host_status == "1")
      online.push_back(std::move(h));
    else if (*h.host_status == "2")
      inSession.push_back(std::move(h));
    else if (*h.host_status == "0")
      offline.push_back(std::move(h));
  }
  // Summed before byName takes the three vectors over.
  const std::size_t total = online.size() + inSession.size() + offline.size();
  std::vector<std::vector<HLVHost>> parts;
  parts.push_back(byName(std::move(online), isNameAscending, uniqueId));
  parts.push_back(byName(std::move(inSession), isNameAscending, uniqueId));
  parts.push_back(byName(std::move(offline), isNameAscending, uniqueId));
  // This computer leads its own part only, so with the parts reversed it heads the last one, not
  // the whole list.
  if (!isStatusAscending.value_or(false))
    std::reverse(parts.begin(), parts.end());
  std::vector<HLVHost> out;
  out.reserve(total);
  for (auto& part : parts)
    std::move(part.begin(), part.end(), std::back_inserter(out));
  return out;
}

std::vector<HLVHostGroup> HLVHostListUtil::sort(const std::vector<HLVHostGroup>& groups,
                                                std::optional<bool> isAscending) {
  return stableByKey(groups, isAscending.value_or(false),
                     [](const HLVHostGroup& g) { return sortKey(g.team_name); });
}

void HLVHostListUtil::sort(std::vector<HLVHostGroup>& groups,
                           const std::optional<HLVSortDescriptor>& descriptor,
                           const std::optional<std::string>& uniqueId) {
  if (!descriptor || !descriptor->key)
    return;
  // Only the hosts within a group move; the groups keep their order. Keys match exactly, so "Name"
  // changes nothing, and a group without a host list stays without one.
  for (auto& group : groups) {
    if (!group.hosts)
      continue;
    if (*descriptor->key == "name")
      group.hosts = sortByName(*group.hosts, descriptor->ascending, uniqueId);
    else if (*descriptor->key == "status")
      group.hosts = sortByStatus(*group.hosts, descriptor->ascending);
  }
}

std::vector<HLVHostGroup> HLVHostListUtil::filterHosts(const std::vector<HLVHostGroup>& groups,
                                                       HLVHostStatus ofType) {
  const std::string digit = rawValue(ofType);
  const std::string recent = HLVConstants::HostList::recentlyAccessed.text();
  std::vector<HLVHostGroup> kept;
  for (const auto& group : groups) {
    if (group.team_name == recent)
      continue;
    HLVHostGroup copy = group;
    // A group with no host list at all is kept, while one whose list is empty after filtering is
    // dropped.
    if (copy.hosts) {
      std::vector<HLVHost> matching;
      for (const auto& h : *copy.hosts)
        if (h.host_status == digit)
          matching.push_back(h);
      copy.hosts = std::move(matching);
      if (copy.hosts->empty())
        continue;
    }
    kept.push_back(std::move(copy));
  }
  return kept;
}

// Gives no id both when there are no preferences and when they hold none.
std::optional<std::string> HLVHostListUtil::storedUniqueId() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  return prefs ? prefs->uniqueId : std::nullopt;
}

}  // namespace viewer
