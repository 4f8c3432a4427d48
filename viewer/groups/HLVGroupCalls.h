#pragma once
// The group windows' road to the groups protocol. Every call ends in exactly one outcome:
// an answer that is neither a success nor carries an error text (which the protocol
// reports to no handler) fails with the text of "ERROR_TRYAGAIN", so that no window stays
// busy for good. Handlers run on the web client's thread, or at once on the caller's
// when the preferences lack the proxy topic or the token.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVGroupsProtocol.h"
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer::groups {

class HLVGroupCalls {
 public:
  using Success = HLVGroupsProtocol::SuccessHandler;
  using Failure = HLVGroupsProtocol::FailureHandler;

  static void createGroup(const std::string& name, const std::string& machineIds, Success, Failure);
  static void renameGroup(const std::optional<std::string>& oldName,
                          const std::string& newName,
                          Success,
                          Failure);
  static void deleteGroup(const std::string& name, Success, Failure);
  static void move(const std::string& machineIds,
                   const std::string& hostNames,
                   const std::string& toGroupNamed,
                   const std::string& fromGroupNamed,
                   Success,
                   Failure);

  // The move call's two texts: the computers' machine ids and names, each joined by ","
  // (an absent value as the empty text), in the given order.
  static std::string joinedIds(const std::vector<HLVHost>& hosts);
  static std::string joinedNames(const std::vector<HLVHost>& hosts);
};

}  // namespace viewer::groups
