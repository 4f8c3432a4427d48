#pragma once
// Account-level operations shared by the status item, the application delegate, the
// host-list manager, the sign-in container and the host-list pane: refreshing the rights
// the account's administrator set, and quitting.
#include <functional>
#include <optional>

#include "viewer/webservice/HLVResponse.h"

namespace viewer {

class HLVUserAccountProtocol {
 public:
  // succeeded (status "OK"), applied (the rights were stored), changed (the user type
  // changed).
  using RefreshCallback = std::function<void(bool succeeded, bool applied, bool changed)>;

  virtual ~HLVUserAccountProtocol() = default;

  // Returns at once; the callback runs on the web client's completion thread.
  void refreshUserPlanType(RefreshCallback callback);
  // Main thread.
  void quitApplication();

  // What the answer to the refresh does; the web call's completion.
  static void completeRefresh(bool success,
                              const std::optional<HLVResponse>& response,
                              const std::optional<HLVErrorList>& errors,
                              const RefreshCallback& callback);

 protected:
  // Takes this computer out of always-on service; with shouldQuit the program ends once
  // that is reported.
  virtual void disableRemoteAccess(bool shouldQuit);
};

}  // namespace viewer
