#pragma once
// The orderings and the status filter of hosts and groups that the directory and the
// screens share. Names compare lower-cased and canonically normalised, an absent name as
// the empty text; every sort is stable.
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer {

enum class HLVHostStatus { offline, online, inSession };
// "0", "1", "2".
const char* rawValue(HLVHostStatus status);

// What a list column asks for: its key ("name", "status") and direction.
struct HLVSortDescriptor {
  std::optional<std::string> key;
  bool ascending = true;
};

class HLVHostListUtil {
 public:
  virtual ~HLVHostListUtil() = default;

  // The key the text order compares: lower-cased, canonically composed code points.
  static std::u32string sortKey(const std::optional<std::string>& text);

  // An ascending flag that is absent or false sorts descending. This computer (machine id
  // equal to uniqueId), when online, comes first either way.
  static std::vector<HLVHost> sortByName(const std::vector<HLVHost>& hosts,
                                         std::optional<bool> isAscending,
                                         const std::optional<std::string>& uniqueId);
  static std::vector<HLVHost> sortByStatus(const std::vector<HLVHost>& hosts,
                                           std::optional<bool> isAscending);
  // Online, in session, offline (reversed when isStatusAscending is not true), each part by
  // name; hosts of any other status are left out.
  static std::vector<HLVHost> sortByStatusAndName(const std::vector<HLVHost>& hosts,
                                                  std::optional<bool> isNameAscending,
                                                  std::optional<bool> isStatusAscending,
                                                  const std::optional<std::string>& uniqueId);
  // The same, moving the hosts instead of copying them.
  static std::vector<HLVHost> sortByStatusAndName(std::vector<HLVHost>&& hosts,
                                                  std::optional<bool> isNameAscending,
                                                  std::optional<bool> isStatusAscending,
                                                  const std::optional<std::string>& uniqueId);
  static std::vector<HLVHostGroup> sort(const std::vector<HLVHostGroup>& groups,
                                        std::optional<bool> isAscending);
  // Reorders the hosts inside each group for a "name" or "status" descriptor.
  static void sort(std::vector<HLVHostGroup>& groups,
                   const std::optional<HLVSortDescriptor>& descriptor,
                   const std::optional<std::string>& uniqueId);
  // The groups that keep hosts of this status, each a copy holding only those hosts; the
  // recently-accessed group never stays. The given groups are left as they were, since
  // they may be records others hold.
  static std::vector<HLVHostGroup> filterHosts(const std::vector<HLVHostGroup>& groups,
                                               HLVHostStatus ofType);

  // The same with this computer's id read from the user preferences.
  static std::optional<std::string> storedUniqueId();
};

}  // namespace viewer
