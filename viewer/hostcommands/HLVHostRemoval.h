#pragma once
// Removing a computer from the account, after the user confirmed: the back end deletes it;
// only once it confirms are the computer and the broker told (through the host-list socket,
// or through the host-side programs when this computer runs the host service), its
// comments deleted and, for an offline computer, the "removed" alert sent a second later.
// A refusal or failure is shown and nothing is announced. The waits are timers on the
// program's clock, never sleeps on the web client's thread.
#include <functional>
#include <optional>
#include <string>

#include "platform/store/PropertyList.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVHostConfigRecords.h"

namespace viewer::hostcommands {

class HLVHostRemoval {
 public:
  // What the removal asks of the host list. Each runs on the main thread.
  struct Hooks {
    // Writes a text to the host-list socket (dropped when there is none).
    std::function<void(const std::string& text)> sendOnSocket;
    // Posts a distributed notification to the host-side programs.
    std::function<void(const std::string& name, platform::store::PropertyList userInfo)> post;
    // The host list's removeHost(machineId:).
    std::function<void(const std::optional<std::string>& machineId)> removeHost;
    // Shows why the removal did not happen.
    std::function<void(const std::string& message)> showError;
    // Whether the host list still exists (its sends and removeHost are skipped otherwise).
    std::function<bool()> paneAlive;
  };

  // The question asked before anything is sent.
  static platform::ui::Alert confirmation(const HLVHost& host);
  // The bodies, each value as stored: the web-service client encodes every form value once.
  static HLVHostInfoRequest deletionRequest(const std::optional<UserPreferences>& prefs,
                                            const HLVHost& host);
  static HLDeleteCommentsRequest commentsRequest(const std::optional<UserPreferences>& prefs,
                                                 const std::optional<std::string>& machineId);
  static HLVEmailAlertRequest removedAlert(const std::optional<UserPreferences>& prefs,
                                           const std::optional<std::string>& hostName);

  // Sends the deletion for the computer as it is now (later changes of the list do not
  // reach it) and goes on when the back end answers.
  static void removeComputer(const HLVHost& host, Hooks hooks);

  static constexpr const char* kRemoveHostFromSuite = "RemoveHostFromSuiteNotification";
};

}  // namespace viewer::hostcommands
