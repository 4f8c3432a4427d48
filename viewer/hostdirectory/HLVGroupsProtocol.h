#pragma once
// The four group calls of the screens that change groups: create, rename, delete, and move
// computers into a group (followed by the moved-computers e-mail alert). They change
// nothing in memory: the broker's group update brings the change to the directory.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer {

class HLVGroupsProtocol {
 public:
  using SuccessHandler = std::function<void(const std::optional<HLVHostGroup>&)>;
  using FailureHandler = std::function<void(const std::string&)>;

  virtual ~HLVGroupsProtocol() = default;

  // Each returns at once. The handlers run on the web client's completion thread, except
  // the failure for a missing proxy topic or token, which runs at once and sends nothing.
  static void createGroup(const std::string& groupName,
                          const std::string& machineIds,
                          SuccessHandler successHandler,
                          FailureHandler failureHandler);
  static void renameGroup(const std::optional<std::string>& oldGroupName,
                          const std::optional<std::string>& newGroupName,
                          SuccessHandler successHandler,
                          FailureHandler failureHandler);
  static void deleteGroup(const std::string& groupName,
                          SuccessHandler successHandler,
                          FailureHandler failureHandler);
  // machineIds and hostNames are the computers' ids and names joined by ",".
  static void move(const std::string& machineIds,
                   const std::string& hostNames,
                   const std::string& toGroupNamed,
                   const std::string& fromGroupNamed,
                   SuccessHandler successHandler,
                   FailureHandler failureHandler);
  // The move call's two texts: the computers' machine ids and names, each joined by ","
  // (an absent value as the empty text), in the given order.
  static std::string joinedIds(const std::vector<HLVHost>& hosts);
  static std::string joinedNames(const std::vector<HLVHost>& hosts);
};

}  // namespace viewer
