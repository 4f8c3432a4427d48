#pragma once
// The host list's drag-and-move flow: computers dragged onto a group move into it at once,
// and a refused move puts back the groups they had. It owns the group row lit up under
// the pointer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVGroupsProtocol.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

class QMimeData;

namespace viewer {

class HLVHostListViewController;

class HLVDragMoveFlow {
 public:
  struct Hooks {
    // The groups call that moves computers into a group; it reports exactly one outcome.
    std::function<void(const std::string& machineIds,
                       const std::string& hostNames,
                       const std::string& toGroupNamed,
                       const std::string& fromGroupNamed,
                       HLVGroupsProtocol::SuccessHandler,
                       HLVGroupsProtocol::FailureHandler)>
        moveHosts;
  };

  // Machine ids, one a line; only drags that started in this outline are taken.
  static constexpr const char* kMachineIdsMimeType = "application/x-halvane-machine-ids";

  explicit HLVDragMoveFlow(HLVHostListViewController& pane) : pane_(pane) {}

  Hooks hooks;

  QMimeData* dragData(const std::vector<int>& rows) const;
  int dropTarget(int row, const QMimeData* data, bool fromOwnView);
  bool acceptDrop(int row, const QMimeData* data, bool fromOwnView);
  // The drag ended or left: no group stays lit.
  void unHighlightGroups();
  // The group row lit as the drop target; -1 when none.
  int dropHighlight() const { return dropHighlight_; }

 private:
  std::vector<HLVHost> draggedComputers(const QMimeData* data, bool fromOwnView) const;
  void move(const std::vector<HLVHost>& hosts, const HLVHostGroup& group);
  void setGroupInfo(const std::optional<std::string>& machineId,
                    const std::optional<std::string>& groupInfo,
                    const std::optional<std::string>& onlyWhen);

  HLVHostListViewController& pane_;
  int dropHighlight_ = -1;
};

}  // namespace viewer
