#pragma once
// The host list relays the "EMAIL_ALERT" distributed notification of the host-side
// programs as an e-mail alert call. This is the choice of alert and body; the call itself
// goes through HLVJSPManager::sendEmailAlert.
#include <optional>
#include <string>

#include "platform/store/PropertyList.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVURL.h"

namespace viewer {

struct HLVRelayedEmailAlert {
  APIEndPoints::JSP alertType;
  HLVEmailAlertRequest request;
  bool operator==(const HLVRelayedEmailAlert&) const = default;
};

// "OP" (exact, upper case) picks the alert: "RENAME", "RESTART" or "DELETE". token and
// proxy_topic come from the user preferences; "host_name", "host_old_name" and
// "viewer_pt" fill the rest, a missing one leaving its field absent. Nothing when the
// user info is not a dictionary of texts or "OP" names no alert.
std::optional<HLVRelayedEmailAlert> relayedEmailAlert(const platform::store::PropertyList* userInfo,
                                                      const std::optional<std::string>& token,
                                                      const std::optional<std::string>& proxyTopic);

}  // namespace viewer
